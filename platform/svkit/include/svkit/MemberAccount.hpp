#pragma once
// sv::MemberAccount and sv::SecondaryUser: the service account and the
// secondary users it owns, over the account API (JSON over https under the
// account service URL, Digest-authenticated; see doc/Protocol.md).
// The service never returns passwords: the secondary-user list maps each name
// to what the caller's password lookup gives, or the null value.
// Endpoints: the account service URL and the sign-up page are process-wide
// settings (setServiceEndpoints), defaulting to the service's own hosts.
// Ownership: calls return transactions the caller owns; the delegate is not owned.
// Threads: as BrennetSession: one thread at a time per account; the
// synchronous flag is atomic and read once per call.

#include "svkit/Transaction.hpp"

#include "fnd/String.hpp"

#include <atomic>
#include <functional>
#include <optional>

namespace sv {

struct Reply;

struct ServiceEndpoints {
    fnd::String accountServiceURL = "https://account.nimbrel.lumetra.net/account/v1";
    fnd::String signUpURL = "https://www.nimbrel.lumetra.net/signup";
};
/// Replaces the endpoints for the process (thread-safe).
void setServiceEndpoints(const ServiceEndpoints& endpoints);
ServiceEndpoints serviceEndpoints();

class MemberAccount final : public fnd::Object {
    FND_CLASS(MemberAccount, fnd::Object)
    /// accountWithName:password:applicationID:; null when the account service
    /// URL is not https (or http to a loopback host).
    static fnd::Ref<MemberAccount> accountWithName(const fnd::String& name, const fnd::String& password, const fnd::String& applicationID);

    void setIsSynchronous(bool synchronous) { synchronous_.store(synchronous); }
    void setTransactionDelegate(TransactionDelegate* delegate) { delegate_.store(delegate); }
    /// Where _secondaryUserInfo finds the passwords the caller keeps (keychain).
    void setSecondaryPasswordLookup(std::function<std::optional<fnd::String>(const fnd::String&)> lookup);

    /// 1 when the service accepts the name and password, else 0 (always synchronous).
    int validateCredentials();
    /// Result: true, or error 102.
    fnd::Ref<Transaction> credentialsAreValid();
    /// Result: {"firstname", "lastname"}.
    fnd::Ref<Transaction> _accountInfo();
    /// Result: user name -> password (from the lookup) or null.
    fnd::Ref<Transaction> _secondaryUserInfo();
    fnd::Ref<Transaction> createSecondaryUserWithName(const fnd::String& name, const fnd::String& password);
    fnd::Ref<Transaction> resetPassword(const fnd::String& password, const fnd::String& secondaryUserName);
    fnd::Ref<Transaction> removeSecondaryUserNamed(const fnd::String& name);
    /// The sign-up page with the escaped "app" query value.
    static fnd::String signUpURLWithApplicationID(const fnd::String& applicationID);

    const Credential& credential() const { return credential_; }
    fnd::String name() const { return fnd::String(credential_.name()); }
    fnd::String password() const { return fnd::String(credential_.password()); }
    const fnd::String& applicationID() const { return applicationID_; }

private:
    MemberAccount(Credential credential, fnd::String applicationID, std::string base, std::string host, int port, std::string scheme);
    fnd::Ref<Transaction> call(const char* method, const std::string& path, const std::string& body,
        std::function<int64_t(const Reply&, fnd::Value&)> decode, bool synchronous);

    Credential credential_;
    fnd::String applicationID_;
    std::string base_, host_, scheme_;
    int port_;
    std::atomic<bool> synchronous_ { false };
    std::atomic<TransactionDelegate*> delegate_ { nullptr };
    std::function<std::optional<fnd::String>(const fnd::String&)> lookup_;
};

/// A secondary user of an account: its own credential, owned by the account.
class SecondaryUser final : public fnd::Object {
    FND_CLASS(SecondaryUser, fnd::Object)
    static fnd::Ref<SecondaryUser> initWithName(const fnd::String& name, const fnd::String& password, const fnd::String& owner,
        const fnd::String& applicationID);
    /// The access-list principal "/principals/<owner>/<name>".
    static fnd::String principalIDWithName(const fnd::String& name, const fnd::String& owner);
    const Credential& credential() const { return credential_; }
    const fnd::String& applicationID() const { return applicationID_; }

private:
    SecondaryUser(Credential credential, fnd::String applicationID)
        : credential_(std::move(credential)), applicationID_(std::move(applicationID)) { }
    Credential credential_;
    fnd::String applicationID_;
};

} // namespace sv

using SV_SVMemberAccount = sv::MemberAccount;
using SV_SVSecondaryUser = sv::SecondaryUser;
