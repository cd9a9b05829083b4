// The storage session: WebDAV requests and their replies.
#include "svkit/BrennetSession.hpp"

#include "JSONDecoders.hpp"
#include "TransactionImpl.hpp"
#include "ServiceOrigin.hpp"
#include "SessionRequests.hpp"
#include "URLEscape.hpp"

#include "fnd/ClassInfo.hpp"
#include "net/DigestReuse.hpp"
#include "net/NetSettings.hpp"
#include "fnd/URL.hpp"

#include <vector>

// Turns calls on a storage session into HTTP requests and packs them as steps, a step being a
// request paired with a function that judges its reply. Paths are checked first: a refused one
// ends in failed() without touching the network, the rest go through run(), which adds the
// session's credential, digest state and delegate. Resource calls build their URLs under the
// storage root, while pin calls go to the bare origin. The calls share a table of lock tokens,
// guarded by a mutex: a successful LOCK fills it, writes read it to prove they hold the lock, and
// a successful DELETE or UNLOCK clears the entry.
FND_DEFINE_CLASS_NAMED(sv::BrennetSession, "SV_SVBrennetSession", nullptr)

namespace sv {

using detail::canonicalPath;
using detail::hasDotSegment;
using detail::plainStatus;
using detail::segmentsOf;
using detail::setBody;

namespace {

fnd::Ref<net::URLRequest> request(const std::string& url, const char* method) { return detail::makeRequest(url, method); }

} // namespace

fnd::Ref<BrennetSession> BrennetSession::create(const fnd::String& storageRootURL, const Credential& credentials)
{
    // Both checks end in null, not in a failed transaction: a text that does not parse as a URL,
    // and an origin that privateServiceOrigin turns down.
    auto url = fnd::URL::URLWithString(storageRootURL);
    if (!url)
        return nullptr;
    auto origin = detail::privateServiceOrigin(*url);
    if (!origin)
        return nullptr;
    const std::string& scheme = origin->scheme;
    const std::string& host = origin->host;
    const int port = origin->port;
    std::string root(storageRootURL.utf8());
    size_t query = root.find_first_of("?#");
    if (query != std::string::npos)
        root.resize(query);
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    auto session = fnd::Ref<BrennetSession>::adopt(new BrennetSession(std::move(root), host, port, scheme, credentials));
    session->origin_ = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host)
        + (url->port() ? ":" + std::to_string(*url->port()) : std::string());
    return session;
}

// The digest state is built from credential_ and not from the parameter, which has been moved from
// by then. Members are initialized in declaration order, so credential_ has to stay declared
// before digestReuse_.
BrennetSession::BrennetSession(std::string root, std::string host, int port, std::string scheme, Credential credential)
    : root_(std::move(root)), host_(std::move(host)), port_(port), scheme_(std::move(scheme)), credential_(std::move(credential)),
      digestReuse_(std::make_shared<net::DigestReuse>(fnd::String(credential_.name()), fnd::String(credential_.password())))
{
}

std::string BrennetSession::urlForPath(const fnd::String& path) const
{
    std::string url = root_;
    auto segments = segmentsOf(path.utf8());
    for (const auto& s : segments)
        url += "/" + detail::escapeURLComponent(s);
    if (segments.empty())
        url += "/";
    return url;
}

std::string BrennetSession::rootRelativePath(const std::string& serverPath) const
{
    // The root's own path ("/<owner>") is taken off the front when present.
    std::string rootPath = "/";
    // The search for the path starts three characters after the scheme, past "://", or it would
    // stop at the slashes of the separator. A root with no path keeps "/" and nothing is stripped
    // below.
    if (size_t scheme = root_.find("://"); scheme != std::string::npos)
        if (size_t slash = root_.find('/', scheme + 3); slash != std::string::npos)
            rootPath = root_.substr(slash);
    std::string path = canonicalPath(serverPath);
    // The match needs the whole path or a "/" right after it. With the root path "/u", "/u/a"
    // becomes "/a", but "/ux/a" belongs to another owner and stays as it is.
    if (rootPath != "/" && (path == rootPath || path.rfind(rootPath + "/", 0) == 0))
        path = canonicalPath(path.substr(rootPath.size()));
    return path;
}

std::optional<std::string> BrennetSession::lockTokenForPath(const fnd::String& path) const
{
    std::lock_guard<std::mutex> lock(tokensMutex_);
    // Tokens are stored and looked up under the canonical path, so different spellings that
    // canonicalize alike find the same lock. The match is exact: a lock held on a parent is not
    // found for its child.
    auto it = tokens_.find(canonicalPath(path.utf8()));
    if (it == tokens_.end())
        return std::nullopt;
    return it->second;
}

fnd::Ref<Transaction> BrennetSession::run(StepList&& list, CallMode mode)
{
    // Either source can make a call synchronous: a mode of Synchronous overrides the session's
    // flag, and any other mode follows it.
    const bool synchronous = mode == CallMode::Synchronous || synchronous_.load(); // read once per call
    // Requests of all calls share one digest state, so what is learned from one exchange can serve
    // the next. Steps without a request are skipped.
    for (auto& step : list.steps)
        if (step.request)
            step.request->setDigestReuse(digestReuse_);
    return Transaction::Impl::run(std::move(list.steps), CredentialScope { credential_, host_, port_, scheme_ }, synchronous,
        delegate_.load());
}

fnd::Ref<Transaction> BrennetSession::failed(int64_t error)
{
    // Refusals found before sending come back as a transaction too, with the delegate passed
    // along, so callers handle them in the same way as errors from the service.
    return Transaction::Impl::failed(error, delegate_.load());
}

fnd::Ref<Transaction> BrennetSession::resourceExistsAtPath(const fnd::String& path)
{
    StepList list;
    // Dot segments are refused because a URL holding them can be resolved to a different resource
    // than the one named. An empty path is accepted here, unlike in the calls that write: it asks
    // about the root.
    if (hasDotSegment(segmentsOf(path.utf8()))) {
        return failed(kSVErrorForbidden);
    }
    auto r = request(urlForPath(path), "PROPFIND");
    // Depth 0 limits the question to the resource itself; without it the service could list a
    // collection's whole contents.
    r->setValueForHTTPHeaderField("0", "Depth");
    setBody(*r, "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>",
        "text/xml; charset=utf-8");
    list.steps.push_back({ r, [](const Reply& reply) { return plainStatus(reply); } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::makeCollectionAtPath(const fnd::String& path, bool includingIntermediateCollections)
{
    StepList list;
    auto segments = segmentsOf(path.utf8());
    if (segments.empty() || hasDotSegment(segments)) {
        // The root counts as an existing collection, so an empty path gets the same error as a 405
        // on the last step.
        return failed(segments.empty() ? kSVErrorCollectionExists : kSVErrorForbidden);
    }
    // For "/a/b/c" with intermediates, first is 1 and three requests go out, for "/a/", "/a/b/"
    // and "/a/b/c/". Without them first is 3, the loop below puts "/a/b" into the prefix, and only
    // the last request is made. There is at least one segment here, so first - 1 cannot wrap
    // round.
    size_t first = includingIntermediateCollections ? 1 : segments.size();
    std::string prefix;
    for (size_t i = 0; i < first - 1; ++i)
        prefix += "/" + segments[i];
    for (size_t n = first; n <= segments.size(); ++n) {
        prefix += "/" + segments[n - 1];
        bool last = n == segments.size();
        auto r = request(urlForPath(fnd::String(prefix)) + "/", "MKCOL");
        list.steps.push_back({ r, [last](const Reply& reply) {
            // A success on an ancestor only moves the chain on; the last step alone finishes the
            // call.
            if (reply.status >= 200 && reply.status < 300)
                return last ? Outcome::done(fnd::Value(true)) : Outcome::next();
            // An ancestor that is already there is what the chain needs, so 405 counts as progress
            // for it. For the collection asked for, it is an error.
            if (reply.status == 405) // the collection exists
                return last ? Outcome::fail(kSVErrorCollectionExists) : Outcome::next();
            return Outcome::fail(errorTypeForStatus(reply.status));
        } });
    }
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::deleteResourceAtPath(const fnd::String& path)
{
    StepList list;
    auto segments = segmentsOf(path.utf8());
    if (segments.empty() || hasDotSegment(segments)) {
        return failed(kSVErrorForbidden); // never the whole root
    }
    auto r = request(urlForPath(path), "DELETE");
    // A locked resource refuses changes from a request that does not present the lock's token, so
    // a token held for this path goes along in the If header.
    if (auto token = lockTokenForPath(path))
        r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
    list.steps.push_back({ r, plainStatusDroppingToken(canonicalPath(path.utf8())) });
    return run(std::move(list));
}

std::function<Outcome(const Reply&)> BrennetSession::plainStatusDroppingToken(std::string key)
{
    return [this, key = std::move(key)](const Reply& reply) {
        Outcome outcome = plainStatus(reply);
        // The token is dropped only on success. After a failure the lock may still stand, and a
        // retry needs the token.
        if (outcome.kind == Outcome::Done) {
            std::lock_guard<std::mutex> lock(tokensMutex_);
            tokens_.erase(key);
        }
        return outcome;
    };
}

fnd::Ref<Transaction> BrennetSession::getDataAtPath(const fnd::String& path, const fnd::Dictionary* headers,
    const fnd::Dictionary* queryParameters)
{
    StepList list;
    if (hasDotSegment(segmentsOf(path.utf8()))) {
        return failed(kSVErrorForbidden);
    }
    std::string url = urlForPath(path);
    if (queryParameters && queryParameters->count()) {
        // The first parameter follows "?" and the later ones "&", giving "?a=1&b=2". Keys and
        // values are both escaped, so an "&" or "=" inside one cannot split it.
        char separator = '?';
        for (const auto& [key, value] : *queryParameters) {
            url += separator;
            url += detail::escapeURLComponent(key.stringValue().utf8()) + "=" + detail::escapeURLComponent(value.stringValue().utf8());
            separator = '&';
        }
    }
    auto r = request(url, "GET");
    if (headers)
        for (const auto& [key, value] : *headers)
            r->setValueForHTTPHeaderField(value.stringValue(), key.stringValue().utf8());
    list.steps.push_back({ r, [](const Reply& reply) {
        if (reply.status >= 200 && reply.status < 300)
            return Outcome::done(fnd::Value(fnd::Data::create(reply.body.bytes(), reply.body.length())));
        return Outcome::fail(errorTypeForStatus(reply.status));
    } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::putDataToPath(const fnd::Data& data, const fnd::String& path, const fnd::Dictionary* headers)
{
    StepList list;
    auto segments = segmentsOf(path.utf8());
    if (segments.empty() || hasDotSegment(segments)) {
        return failed(kSVErrorForbidden);
    }
    auto r = request(urlForPath(path), "PUT");
    r->setHTTPBody(fnd::Data::create(data.bytes(), data.length()));
    if (headers)
        for (const auto& [key, value] : *headers)
            r->setValueForHTTPHeaderField(value.stringValue(), key.stringValue().utf8());
    if (auto token = lockTokenForPath(path))
        r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
    // Unlike DELETE, a successful PUT keeps the token, so further writes under the same lock can
    // present it.
    list.steps.push_back({ r, [](const Reply& reply) { return plainStatus(reply); } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::putLocalFileAtPath(const fnd::String& localPath, const fnd::String& path)
{
    StepList list;
    auto segments = segmentsOf(path.utf8());
    if (segments.empty() || hasDotSegment(segments)) {
        return failed(kSVErrorForbidden);
    }
    auto r = request(urlForPath(path), "PUT");
    // The request gets the file's path; this method does not read the file, so a missing file does
    // not show up here.
    r->setHTTPBodyFile(localPath);
    if (auto token = lockTokenForPath(path))
        r->setValueForHTTPHeaderField(fnd::String("(<" + *token + ">)"), "If");
    list.steps.push_back({ r, [](const Reply& reply) { return plainStatus(reply); } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::lockResourceAtPath(const fnd::String& path)
{
    StepList list;
    auto segments = segmentsOf(path.utf8());
    if (segments.empty() || hasDotSegment(segments)) {
        return failed(kSVErrorForbidden);
    }
    auto r = request(urlForPath(path), "LOCK");
    // Depth 0 locks the resource alone and not what lies below it; the timeout asks for ten
    // minutes.
    r->setValueForHTTPHeaderField("0", "Depth");
    r->setValueForHTTPHeaderField("Second-600", "Timeout");
    setBody(*r,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype><D:owner>svkit</D:owner></D:lockinfo>",
        "text/xml; charset=utf-8");
    std::string key = canonicalPath(path.utf8());
    list.steps.push_back({ r, [this, key](const Reply& reply) {
        if (reply.status < 200 || reply.status >= 300)
            return Outcome::fail(errorTypeForStatus(reply.status));
        // A success without a readable token counts as malformed, since the lock could then be
        // neither used for writes nor released from here.
        auto header = reply.response ? reply.response->valueForHTTPHeaderField("Lock-Token") : std::nullopt;
        if (!header)
            return Outcome::fail(kSVErrorMalformedReply);
        auto parsed = detail::lockTokenOfHeader(header->utf8());
        if (!parsed)
            return Outcome::fail(kSVErrorMalformedReply);
        std::string token = *parsed;
        {
            // The token is recorded before the outcome is returned, so a write started once the
            // call has finished already finds it. A new lock on the same path replaces the old
            // token. The stored text has no angle brackets, because the code that sends it adds
            // them.
            std::lock_guard<std::mutex> lock(tokensMutex_);
            tokens_[key] = token;
        }
        return Outcome::done(fnd::Value(fnd::String(token)));
    } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::unlockResourceAtPath(const fnd::String& path)
{
    StepList list;
    auto token = lockTokenForPath(path);
    // The service releases a lock only against its token, so without one no request is sent and
    // the call fails as a conflict.
    if (!token) {
        return failed(kSVErrorConflict);
    }
    auto r = request(urlForPath(path), "UNLOCK");
    // Lock-Token takes the token in angle brackets alone, whereas the If header wraps it in
    // parentheses as well.
    r->setValueForHTTPHeaderField(fnd::String("<" + *token + ">"), "Lock-Token");
    list.steps.push_back({ r, plainStatusDroppingToken(canonicalPath(path.utf8())) });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::createPinForResourceAtPath(const fnd::String& path, const fnd::Dictionary* info)
{
    fnd::String type = info ? info->objectForKey(fnd::String(kSVResourceType)).stringValue() : fnd::String();
    auto r = request(origin_ + "/pins/", "POST");
    // Pins do not live under the storage root, so the resource is named in the JSON body. Without
    // info the resource type is sent as an empty text.
    setBody(*r, detail::encodeObject({ { "path", canonicalPath(path.utf8()) }, { "resourceType", type.str() } }), "application/json");
    StepList list;
    list.steps.push_back({ r, [](const Reply& reply) {
        if (reply.status < 200 || reply.status >= 300)
            return Outcome::fail(errorTypeForStatus(reply.status));
        auto record = detail::decodePinRecord(reply.body);
        return record ? Outcome::done(fnd::Value(record)) : Outcome::fail(kSVErrorMalformedReply);
    } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::pinsForResourcesAtPaths(const std::vector<fnd::String>& paths)
{
    std::string url = origin_ + "/pins/";
    // Several paths are sent as a repeated parameter, "?path=...&path=...". An empty list leaves
    // the URL without a query.
    char separator = '?';
    for (const auto& path : paths) {
        url += separator;
        url += "path=" + detail::escapeURLComponent(canonicalPath(path.utf8()));
        separator = '&';
    }
    StepList list;
    list.steps.push_back({ request(url, "GET"), [](const Reply& reply) {
        if (reply.status < 200 || reply.status >= 300)
            return Outcome::fail(errorTypeForStatus(reply.status));
        auto map = detail::decodePinMap(reply.body);
        return map ? Outcome::done(fnd::Value(map)) : Outcome::fail(kSVErrorMalformedReply);
    } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::pinCall(const fnd::String& pin, const char* suffix, const char* method)
{
    // An empty pin must stop here: with the empty suffix that deletePin passes, the request would
    // be a DELETE on "/pins/" itself.
    if (pin.isEmpty())
        return failed(kSVErrorNotFound);
    StepList list;
    list.steps.push_back({ request(origin_ + "/pins/" + detail::escapeURLComponent(pin.utf8()) + suffix, method),
        [](const Reply& reply) { return plainStatus(reply); } });
    return run(std::move(list));
}

fnd::Ref<Transaction> BrennetSession::activatePin(const fnd::String& pin) { return pinCall(pin, "/activate", "POST"); }

fnd::Ref<Transaction> BrennetSession::deactivatePin(const fnd::String& pin)
{
    return pinCall(pin, "/deactivate", "POST");
}

fnd::Ref<Transaction> BrennetSession::deletePin(const fnd::String& pin) { return pinCall(pin, "", "DELETE"); }

} // namespace sv
