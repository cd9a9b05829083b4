#pragma once
// sv::BrennetSession: the account's storage on the service's network disk,
// WebDAV under the storage root URL (".../<owner>"). Paths are absolute
// inside the root ("/Web/Sites/_gallery/100001"); each segment is
// percent-escaped on the wire. Lock tokens the session takes are kept per
// path and sent with its later writes to that path. The wire format is
// written down in doc/Protocol.md.
// Credentials are answered only for the root's host and port, over https
// (http only to a loopback host), at most twice per request; then the call
// fails with error type 102.
// Ownership: calls return transactions the caller owns; the delegate is not owned.
// Threads: thread-safe: calls may come from several threads at once, each
// driven by the run loop of the thread that made it; the synchronous flag is
// atomic and read once per call; the lock-token table has its own mutex.

#include "svkit/Transaction.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace net {
class DigestReuse;
}

namespace sv {

struct Outcome;
struct Reply;

class BrennetSession final : public fnd::Object {
    FND_CLASS(BrennetSession, fnd::Object)
    /// How one call runs: as the synchronous flag says when the call is made,
    /// or synchronously whatever the flag says (for callers that share the
    /// session with a thread that flips the flag around its uploads).
    enum class CallMode { SessionFlag, Synchronous };

    /// initWithCredentials:andOwner: over the storage root; null when the
    /// URL is not https (or http to a loopback host).
    static fnd::Ref<BrennetSession> create(const fnd::String& storageRootURL, const Credential& credentials);

    void setIsSynchronous(bool synchronous) { synchronous_.store(synchronous); }
    bool isSynchronous() const { return synchronous_.load(); }
    const Credential& credentials() const { return credential_; }
    void setTransactionDelegate(TransactionDelegate* delegate) { delegate_.store(delegate); }

    /// PROPFIND depth 0: result true; a missing resource fails with 104.
    fnd::Ref<Transaction> resourceExistsAtPath(const fnd::String& path);
    /// MKCOL, with each missing ancestor first when asked; an existing last
    /// collection fails with 105 (existing ancestors are fine).
    fnd::Ref<Transaction> makeCollectionAtPath(const fnd::String& path, bool includingIntermediateCollections);
    /// DELETE; a missing resource fails with 104.
    fnd::Ref<Transaction> deleteResourceAtPath(const fnd::String& path);
    /// GET; result: the body (Data).
    fnd::Ref<Transaction> getDataAtPath(const fnd::String& path, const fnd::Dictionary* headers = nullptr,
        const fnd::Dictionary* queryParameters = nullptr);
    /// PUT of bytes; with the lock token of the path when the session holds one.
    fnd::Ref<Transaction> putDataToPath(const fnd::Data& data, const fnd::String& path, const fnd::Dictionary* headers = nullptr);
    /// PUT of a local file, streamed from disk.
    fnd::Ref<Transaction> putLocalFileAtPath(const fnd::String& localPath, const fnd::String& path);
    /// PUT of bytes as one range of the target (Content-Range "bytes s-e/*",
    /// inclusive offsets): the data's length must be rangeEnd - rangeStart + 1.
    fnd::Ref<Transaction> putDataToPath(const fnd::Data& data, const fnd::String& path, const fnd::Dictionary* headers,
        uint64_t rangeStart, uint64_t rangeEnd);
    /// MOVE to another path inside the root, replacing what is there.
    fnd::Ref<Transaction> moveResourceAtPath(const fnd::String& from, const fnd::String& to);
    /// PROPPATCH of one resource in one namespace: property name -> value
    /// (sent as escaped text). A property the server refuses fails the call.
    fnd::Ref<Transaction> _issuePropPatchAtPath(const fnd::String& path, const fnd::Dictionary& properties,
        const fnd::String& nameSpace, CallMode mode = CallMode::SessionFlag);
    /// PROPFIND depth 0 of every property; result: namespace -> (name -> text)
    /// of the resource's own (dead) properties, the DAV: ones left out.
    fnd::Ref<Transaction> propertiesOfResourceAtPath(const fnd::String& path);
    /// path -> (namespace -> (name -> value)): one PROPPATCH per resource, in
    /// the dictionary's order, each with one set per namespace; stops at the
    /// first failure, which failedPaths() names.
    fnd::Ref<Transaction> _setPropertiesForResourcesAtPaths(const fnd::Dictionary& properties,
        CallMode mode = CallMode::SessionFlag);
    /// OVERLAY: lays the source collection onto the destination (members,
    /// dead properties and access list; same-named members replaced), then
    /// the source is gone. Members that failed are named by failedPaths().
    fnd::Ref<Transaction> overlayResourceAtPath(const fnd::String& source, const fnd::String& destination,
        CallMode mode = CallMode::SessionFlag);
    /// ACL: principal (SV_kSVAllPrincipals, or an id of
    /// SecondaryUser::principalIDWithName, whose name "unauthenticated" means
    /// the visitors not signed in) -> {SV_kSVGrant or SV_kSVDeny -> rights
    /// (SV_kSVRead, SV_kSVReadComments, SV_kSVDiscover)}.
    fnd::Ref<Transaction> setAccessToEntity(const fnd::Dictionary& access, const fnd::String& path);
    /// LOCK (exclusive write, depth 0, 600 s); result: the token, kept for the path.
    fnd::Ref<Transaction> lockResourceAtPath(const fnd::String& path);
    /// UNLOCK with the kept token (none kept: fails with 107).
    fnd::Ref<Transaction> unlockResourceAtPath(const fnd::String& path);

    /// PINs: POST a new PIN for the resource ({kSVResourceType} from `info`);
    /// result: the PIN record (kSVMobilePublishPin, kSVMobilePublishAddress, ...).
    fnd::Ref<Transaction> createPinForResourceAtPath(const fnd::String& path, const fnd::Dictionary* info);
    /// Result: path -> PIN record, or null for a path without one.
    fnd::Ref<Transaction> pinsForResourcesAtPaths(const std::vector<fnd::String>& paths);
    fnd::Ref<Transaction> activatePin(const fnd::String& pin);
    fnd::Ref<Transaction> deactivatePin(const fnd::String& pin);
    fnd::Ref<Transaction> deletePin(const fnd::String& pin);

    std::optional<std::string> lockTokenForPath(const fnd::String& path) const;
    /// The escaped URL of a path inside the root.
    std::string urlForPath(const fnd::String& path) const;

private:
    BrennetSession(std::string root, std::string host, int port, std::string scheme, Credential credential);
    fnd::Ref<Transaction> run(struct StepList&& steps, CallMode mode = CallMode::SessionFlag);
    /// The root-relative path of a path the server names in a reply.
    std::string rootRelativePath(const std::string& serverPath) const;
    fnd::Ref<Transaction> failed(int64_t error);
    /// A step's plain-status reading that, on success, drops the lock token
    /// held for `key` (after an unlock, a delete or a move: no lock goes along).
    std::function<Outcome(const Reply&)> plainStatusDroppingToken(std::string key);
    /// One PIN call: `method` on "/pins/<pin><suffix>", answered by its status.
    fnd::Ref<Transaction> pinCall(const fnd::String& pin, const char* suffix, const char* method);

    std::string root_; // storage root, no trailing "/"
    std::string origin_; // scheme://host[:port] of the root
    std::string host_;
    int port_;
    std::string scheme_;
    Credential credential_;
    // The session's requests answer the server's last Digest challenge before being asked.
    std::shared_ptr<net::DigestReuse> digestReuse_;
    std::atomic<bool> synchronous_ { false };
    std::atomic<TransactionDelegate*> delegate_ { nullptr };
    mutable std::mutex tokensMutex_;
    std::map<std::string, std::string> tokens_; // path -> lock token
};

} // namespace sv

using SV_SVBrennetSession = sv::BrennetSession;
