// Asynchronous and synchronous loads: one libcurl easy handle per attempt,
// with redirects, authentication challenges, cookies and limits handled here.

#include "net/URLConnection.hpp"

#include "net/DigestReuse.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopSource.hpp"
#include "fnd/Timer.hpp"
#include "net/CookieStorage.hpp"
#include "net/DigestReuse.hpp"
#include "net/NetSettings.hpp"
#include "net/URLError.hpp"
#include "net/URLProtocol.hpp"
#include "net/Redaction.hpp"
#include "net/detail/BodySource.hpp"
#include "net/detail/HTTPAuth.hpp"
#include "net/detail/NetEngine.hpp"
#include "net/detail/NetText.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

FND_DEFINE_CLASS_NAMED(net::URLConnection, "NSURLConnection", nullptr)

namespace net {

fnd::RunLoopMode synchronousLoadMode()
{
    return fnd::RunLoopMode("NetSynchronousLoadMode");
}

fnd::Ref<URLRequest> URLConnectionDelegate::willSendRequest(URLConnection&, fnd::Ref<URLRequest> request,
    const fnd::Ref<URLResponse>&)
{
    return request;
}

void URLConnectionDelegate::didReceiveAuthenticationChallenge(URLConnection& connection,
    URLAuthenticationChallenge& challenge)
{
    connection.continueWithoutCredentialForAuthenticationChallenge(challenge);
}

namespace {

// Bytes of a response body kept while deciding whether it is delivered
// (a redirect or a challenge that is then not followed).
constexpr size_t kHeldBodyLimit = 1 << 20;
// Bytes libcurl reads or sends per callback.
constexpr size_t kTransferBufferBytes = 512 * 1024;
// The longest pass of a synchronous wait between two looks at its abort flag.
constexpr double kAbortCheckSeconds = 0.05;

int64_t urlErrorForCurl(CURLcode code)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return NSURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return NSURLErrorTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return NSURLErrorNetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL: // schemes are checked first: here a reply that is not HTTP/1.x
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
        return NSURLErrorBadServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return NSURLErrorHTTPTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
        return NSURLErrorDataLengthExceedsMaximum;
    case CURLE_BAD_CONTENT_ENCODING:
        return NSURLErrorCannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION:
        return NSURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return NSURLErrorSecureConnectionFailed;
    default:
        return NSURLErrorUnknown;
    }
}

bool sameOrigin(const fnd::URL& a, const fnd::URL& b)
{
    return originOf(a) == originOf(b);
}

bool isHTTPScheme(const fnd::URL& url)
{
    auto scheme = url.scheme();
    return scheme && (detail::equalsIgnoringCase(scheme->utf8(), "http") || detail::equalsIgnoringCase(scheme->utf8(), "https"));
}

bool isPlainHTTPToRemote(const fnd::URL& url)
{
    auto scheme = url.scheme();
    auto host = url.host();
    return scheme && detail::equalsIgnoringCase(scheme->utf8(), "http") && !(host && isLoopbackHost(host->utf8()));
}

// The request target for Digest: path and query as sent.
std::string digestURIOf(const fnd::URL& url)
{
    std::string_view text = url.absoluteString().utf8();
    size_t scheme = text.find("://");
    size_t slash = scheme == std::string_view::npos ? std::string_view::npos : text.find('/', scheme + 3);
    std::string uri = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
    size_t hash = uri.find('#');
    if (hash != std::string::npos)
        uri.resize(hash);
    return uri;
}

CURLcode addExtraAuthority(CURL*, void* sslContext, void* user)
{
    const auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_file(store, path->c_str()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

} // namespace

struct URLConnection::Impl final : detail::EngineClient, URLProtocolClient {
    URLConnection* owner = nullptr;
    URLConnectionDelegate* delegate = nullptr;
    fnd::Ref<URLRequest> original;
    fnd::Ref<URLRequest> current;
    fnd::Ref<fnd::RunLoop> loop;
    std::thread::id loopThread;
    fnd::Ref<URLConnection> keepAlive; // while running

    // Cancellation and the callback handshake.
    std::mutex callbackMutex;
    std::condition_variable callbackEnded;
    bool cancelled = false;
    int callbacksRunning = 0;
    bool started = false;
    bool ended = false;

    // The attempt in flight.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<detail::BodySource> body; // null: no body
    std::shared_ptr<detail::EngineLife> engineLife; // of the engine that served `easy`
    int64_t bodyLength = 0;
    std::string extraCAFile;
    std::string proxy;
    std::string urlText;
    char curlErrorText[CURL_ERROR_SIZE] = {};
    NetLimits limits;

    // The response being read.
    int status = 0;
    HeaderFields responseHeaders;
    uint64_t headerBytes = 0;
    uint64_t bodyBytesSeen = 0;
    bool headerTooLarge = false;
    bool bodyTooLarge = false;
    bool holding = false; // a redirect or challenge: keep the body aside
    std::string held;
    fnd::Ref<HTTPURLResponse> response;
    std::atomic<int64_t> written { 0 };

    // Redirects and authentication.
    int redirects = 0;
    std::string authorization; // sent with every attempt to the same origin
    bool preemptiveAttempt = false; // the attempt carries the client's reused Digest answer
    bool attemptHadCredential = false;
    int failures = 0;
    fnd::Ref<URLCredential> lastCredential;
    fnd::Ref<URLAuthenticationChallenge> pendingChallenge;
    detail::AuthChallenge pendingAuth;

    // Synchronous loads.
    bool synchronous = false;

    // The time-out: the longest time without a byte in either direction,
    // watched by a timer on the connection's loop.
    double idleLimit = 60.0;
    std::chrono::steady_clock::time_point lastProgress;
    curl_off_t progressDown = 0, progressUp = 0;
    fnd::Ref<fnd::Timer> idleTimer;

    ~Impl() { stopIdleTimer(); }

    void noteProgress() { lastProgress = std::chrono::steady_clock::now(); }

    void stopIdleTimer()
    {
        if (idleTimer)
            idleTimer->invalidate();
        idleTimer = nullptr;
    }

    // Fires when the time-out would end if no byte moves before then.
    void armIdleTimer()
    {
        stopIdleTimer();
        const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastProgress).count();
        fnd::Date due = fnd::Date::dateWithTimeIntervalSinceNow(std::max(0.0, idleLimit - idle));
        idleTimer = fnd::Timer::create(due, 0, false, [this](fnd::Timer&) { checkIdle(); });
        loop->addTimer(idleTimer, fnd::RunLoopMode::commonModes());
        loop->addTimer(idleTimer, synchronousLoadMode());
    }

    void checkIdle()
    {
        if (ended || !easy || isCancelled())
            return;
        const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastProgress).count();
        if (idle < idleLimit)
            return armIdleTimer();
        // The transfer leaves the engine (after its callbacks, if one runs) and the load fails.
        stopIdleTimer();
        CURL* stalled = easy;
        curl_slist* headers = headerList;
        std::shared_ptr<detail::BodySource> source = std::move(body);
        easy = nullptr;
        headerList = nullptr;
        detail::Engine::current().discard(stalled, [stalled, headers, source] {
            curl_easy_cleanup(stalled);
            if (headers)
                curl_slist_free_all(headers);
        });
        fail(NSURLErrorTimedOut, fnd::String::format("no byte was sent or received for %g seconds", idleLimit));
    }

    bool onLoopThread() const { return std::this_thread::get_id() == loopThread; }

    template<class F>
    void callDelegate(F&& body)
    {
        {
            std::lock_guard lock(callbackMutex);
            if (cancelled || !delegate)
                return;
            ++callbacksRunning;
        }
        body(*delegate);
        std::lock_guard lock(callbackMutex);
        if (--callbacksRunning == 0)
            callbackEnded.notify_all();
    }

    bool isCancelled()
    {
        std::lock_guard lock(callbackMutex);
        return cancelled;
    }

    void finish()
    {
        ended = true;
        fnd::Ref<URLConnection> last = std::move(keepAlive);
        (void)last;
    }

    void fail(int64_t code, const fnd::String& description, std::optional<long> engineCode = std::nullopt)
    {
        if (ended)
            return;
        fnd::String failing = current && current->URL() ? current->URL()->absoluteString() : fnd::String();
        auto error = makeURLError(code, failing, description);
        if (engineCode) {
            auto info = fnd::dynamicRefCast<fnd::Dictionary>(error->userInfo()->mutableCopy());
            info->setObject(fnd::Value(int64_t(*engineCode)), fnd::Value(kNetEngineErrorCodeKey));
            error = fnd::Error::create(error->domain(), error->code(), info);
        }
        callDelegate([&](URLConnectionDelegate& d) { d.didFailWithError(*owner, error); });
        finish();
    }

    void deliverResponse(const fnd::Ref<URLResponse>& delivered)
    {
        callDelegate([&](URLConnectionDelegate& d) { d.didReceiveResponse(*owner, delivered); });
    }

    void deliverData(const void* bytes, size_t length)
    {
        if (length == 0)
            return;
        auto data = fnd::Data::create(bytes, length);
        callDelegate([&](URLConnectionDelegate& d) { d.didReceiveData(*owner, *data); });
    }

    // --- Starting -------------------------------------------------------

    void begin()
    {
        fnd::Ref<URLRequest> first = current;
        fnd::Ref<URLRequest> answered;
        bool asked = false;
        callDelegate([&](URLConnectionDelegate& d) {
            asked = true;
            answered = d.willSendRequest(*owner, first, nullptr);
        });
        if (isCancelled())
            return finish();
        if (asked && !answered)
            return fail(NSURLErrorCancelled, "cancelled");
        if (answered)
            current = answered->clone();
        if (!current->URL())
            return fail(NSURLErrorBadURL, "bad URL");
        if (auto handler = URLProtocolRegistry::handlerForRequest(*current)) {
            handler->startLoading(*current, *this);
            if (!ended)
                fail(NSURLErrorUnknown, "the scheme handler did not finish the load");
            return;
        }
        launch();
    }

    // URLProtocolClient: a native scheme handler answers.
    void didReceiveResponse(fnd::Ref<URLResponse> answer) override { deliverResponse(answer); }
    void didLoadData(const fnd::Data& data) override { deliverData(data.bytes(), data.length()); }
    void didFinishLoading() override
    {
        if (ended)
            return;
        callDelegate([&](URLConnectionDelegate& d) { d.didFinishLoading(*owner); });
        finish();
    }
    void didFailWithError(fnd::Ref<fnd::Error> error) override
    {
        if (ended)
            return;
        callDelegate([&](URLConnectionDelegate& d) { d.didFailWithError(*owner, error); });
        finish();
    }

    void releaseAttempt()
    {
        stopIdleTimer();
        if (headerList)
            curl_slist_free_all(headerList);
        headerList = nullptr;
        body = nullptr;
        if (easy)
            curl_easy_cleanup(easy);
        easy = nullptr;
    }

    void launch()
    {
        const fnd::URL& url = *current->URL();
        if (!isHTTPScheme(url))
            return fail(NSURLErrorUnsupportedURL, "unsupported URL");
        if (!url.host() || url.host()->isEmpty())
            return fail(NSURLErrorBadURL, "bad URL");
        preemptiveAttempt = false;
        if (authorization.empty() && current->digestReuse() && !current->valueForHTTPHeaderField("Authorization"))
            if (auto reused = current->digestReuse()->authorizationFor(url, current->HTTPMethod().utf8(), digestURIOf(url))) {
                authorization = *reused;
                preemptiveAttempt = true;
            }
        bool carriesCredential = !authorization.empty() || current->valueForHTTPHeaderField("Authorization")
            || url.user() || url.password();
        if (carriesCredential && isPlainHTTPToRemote(url))
            return fail(NSURLErrorAppTransportSecurityRequiresSecureConnection,
                "credentials are not sent over plain http to a host that is not a loopback address");

        limits = netLimits();
        status = 0;
        responseHeaders = HeaderFields();
        headerBytes = 0;
        bodyBytesSeen = 0;
        holding = false;
        held.clear();
        response = nullptr;
        written.store(0);
        bodyLength = 0;

        // Every body file is opened and measured now, before any byte goes out.
        int64_t bodyCode = 0;
        fnd::String bodyProblem;
        body = detail::BodySource::open(*current, bodyCode, bodyProblem);
        if (bodyCode != 0) {
            releaseAttempt();
            return fail(bodyCode, bodyProblem);
        }
        if (body)
            bodyLength = body->length();
        bool hasBody = body != nullptr;

        easy = curl_easy_init();
        if (!easy)
            return fail(NSURLErrorUnknown, "the HTTP engine could not start");
        urlText = std::string(url.absoluteString().utf8());
        size_t fragment = urlText.find('#');
        if (fragment != std::string::npos)
            urlText.resize(fragment);
        curl_easy_setopt(easy, CURLOPT_URL, urlText.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlErrorText);
        // Large transfer buffers: far fewer run-loop passes and callbacks per byte.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kTransferBufferBytes));
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, long(kTransferBufferBytes));
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        // TLS: always verified; the extra authority adds to the system store.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        const char* extra = std::getenv(kExtraCAFileVariable.data());
        extraCAFile = extra ? extra : "";
        if (!extraCAFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraAuthority);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extraCAFile);
        }
        proxy = detail::proxyForURL(current->proxySettings().get(), url);
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()); // "" also turns off libcurl's own variables
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // The request's time-out (fractions kept) is the longest time without
        // progress, watched by armIdleTimer: never an average speed or a total time.
        idleLimit = current->timeoutInterval() > 0 ? current->timeoutInterval() : 60.0;
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, long(std::ceil(idleLimit * 1000))));
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<uint64_t>(limits.maxResponseBodyBytes, INT64_MAX)));

        std::string method(current->HTTPMethod().utf8());
        if (method.empty() || method.find_first_of(" \r\n\t") != std::string::npos)
            return releaseAndFail(NSURLErrorBadURL, "bad request method");
        if (method == "HEAD")
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        else if (method != "GET" || hasBody)
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (hasBody) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodyLength));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, this);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::onSeek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
        } else if (method != "GET" && method != "HEAD") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        }

        bool hasContentType = false;
        for (const auto& [name, value] : current->headers().fields()) {
            std::string_view n = name.utf8();
            std::string_view v = value.utf8();
            if (n.find_first_of(":\r\n") != std::string_view::npos || v.find_first_of("\r\n") != std::string_view::npos)
                continue; // a header may not smuggle another one
            if (detail::equalsIgnoringCase(n, "Content-Length") || detail::equalsIgnoringCase(n, "Host"))
                continue;
            if (detail::equalsIgnoringCase(n, "Authorization") && !authorization.empty())
                continue;
            if (detail::equalsIgnoringCase(n, "Content-Type"))
                hasContentType = true;
            headerList = curl_slist_append(headerList, (std::string(n) + ": " + std::string(v)).c_str());
        }
        if (!hasContentType && (method != "GET" && method != "HEAD"))
            headerList = curl_slist_append(headerList, "Content-Type:");
        if (!authorization.empty())
            headerList = curl_slist_append(headerList, ("Authorization: " + authorization).c_str());
        if (current->HTTPShouldHandleCookies() && !current->valueForHTTPHeaderField("Cookie")) {
            fnd::String cookies = HTTPCookieStorage::shared().cookieHeaderForURL(url);
            if (!cookies.isEmpty())
                headerList = curl_slist_append(headerList, ("Cookie: " + std::string(cookies.utf8())).c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        attemptHadCredential = !authorization.empty();
        progressDown = progressUp = 0;
        noteProgress();
        armIdleTimer();
        detail::Engine& engine = detail::Engine::current();
        engineLife = engine.life();
        engine.add(easy, this);
    }

    void releaseAndFail(int64_t code, const fnd::String& description)
    {
        releaseAttempt();
        fail(code, description);
    }

    // --- Engine callbacks --------------------------------------------------

    static size_t onRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        if (self->isCancelled())
            return CURL_READFUNC_ABORT;
        self->noteProgress();
        if (!self->body)
            return CURL_READFUNC_ABORT;
        ssize_t n = self->body->read(buffer, size * count);
        return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
    }

    static int onSeek(void* user, curl_off_t offset, int origin)
    {
        auto* self = static_cast<Impl*>(user);
        if (origin != SEEK_SET)
            return CURL_SEEKFUNC_CANTSEEK;
        return self->body && self->body->seek(int64_t(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }

    static size_t onHeader(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        size_t length = size * count;
        self->noteProgress();
        self->headerBytes += length;
        if (self->headerBytes > self->limits.maxHeaderBytes) {
            self->headerTooLarge = true;
            return 0;
        }
        std::string_view line(buffer, length);
        if (line.starts_with("HTTP/")) {
            self->status = 0;
            self->responseHeaders = HeaderFields();
            size_t space = line.find(' ');
            if (space != std::string_view::npos && line.size() >= space + 4) {
                int code = 0;
                auto [end, ec] = std::from_chars(line.data() + space + 1, line.data() + space + 4, code);
                if (ec == std::errc() && end == line.data() + space + 4)
                    self->status = code;
            }
            return length;
        }
        std::string_view content = detail::trimmed(line);
        if (content.empty()) {
            if (self->status >= 200 || (self->status == 0 && self->headerBytes > 2)) {
                self->headersComplete();
                if (self->isCancelled())
                    return 0;
            }
            self->headerBytes = self->status >= 100 && self->status < 200 ? 0 : self->headerBytes;
            return length;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !self->responseHeaders.fields().empty())
            return length; // obsolete line folding: dropped
        size_t colon = content.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return length; // malformed line: ignored
        self->responseHeaders.add(detail::trimmed(content.substr(0, colon)),
            fnd::String(detail::trimmed(content.substr(colon + 1))));
        return length;
    }

    void headersComplete()
    {
        response = HTTPURLResponse::create(current->URL(), status, responseHeaders);
        if (current->HTTPShouldHandleCookies())
            HTTPCookieStorage::shared().setCookiesFromResponseHeaders(responseHeaders, *current->URL());
        bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
            && responseHeaders.value("Location");
        bool challenge = status == 401 && responseHeaders.value("WWW-Authenticate");
        holding = redirect || challenge;
        if (!holding)
            deliverResponse(response);
    }

    static size_t onWrite(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        size_t length = size * count;
        self->noteProgress();
        self->bodyBytesSeen += length;
        if (self->bodyBytesSeen > self->limits.maxResponseBodyBytes) {
            self->bodyTooLarge = true;
            return 0;
        }
        if (!self->response)
            self->headersComplete();
        if (self->holding) {
            if (self->held.size() < kHeldBodyLimit)
                self->held.append(buffer, std::min(length, kHeldBodyLimit - self->held.size()));
        } else {
            self->deliverData(buffer, length);
        }
        return self->isCancelled() ? 0 : length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
    {
        auto* self = static_cast<Impl*>(user);
        if (received != self->progressDown || sent != self->progressUp) {
            self->progressDown = received;
            self->progressUp = sent;
            self->noteProgress();
        }
        int64_t before = self->written.load();
        if (sent > before) {
            self->written.store(sent);
            int64_t total = self->bodyLength;
            self->callDelegate([&](URLConnectionDelegate& d) { d.didSendBodyData(*self->owner, sent - before, sent, total); });
        }
        return self->isCancelled() ? 1 : 0;
    }

    void transferDone(CURL* done, CURLcode result) override
    {
        (void)done;
        long engineCode = long(result);
        std::string description = curlErrorText[0] ? curlErrorText : curl_easy_strerror(result);
        releaseAttempt();
        if (isCancelled())
            return finish();
        if (headerTooLarge)
            return fail(NSURLErrorBadServerResponse, "the response header is too large", engineCode);
        if (bodyTooLarge)
            return fail(NSURLErrorDataLengthExceedsMaximum, "the response body is larger than the limit", engineCode);
        if (result != CURLE_OK)
            return fail(urlErrorForCurl(result), fnd::String(description), engineCode);
        if (!response)
            headersComplete();
        if (holding && status == 401)
            return challengeReceived();
        if (holding)
            return redirectReceived();
        callDelegate([&](URLConnectionDelegate& d) { d.didFinishLoading(*owner); });
        finish();
    }

    void deliverHeld()
    {
        holding = false;
        deliverResponse(response);
        deliverData(held.data(), held.size());
        held.clear();
        if (ended)
            return;
        callDelegate([&](URLConnectionDelegate& d) { d.didFinishLoading(*owner); });
        finish();
    }

    void redirectReceived()
    {
        const fnd::URL& from = *current->URL();
        auto target = fnd::URL::URLWithString(*responseHeaders.value("Location"), &from);
        if (target)
            target = target->absoluteURL();
        if (!target || !target->host())
            return fail(NSURLErrorRedirectToNonExistentLocation, "the redirect location is not a URL");
        if (!isHTTPScheme(*target))
            return fail(NSURLErrorUnsupportedURL, "redirect to an unsupported scheme");
        if (++redirects > limits.maxRedirects)
            return fail(NSURLErrorHTTPTooManyRedirects, "too many redirects");
        bool downgrade = detail::equalsIgnoringCase(from.scheme()->utf8(), "https")
            && detail::equalsIgnoringCase(target->scheme()->utf8(), "http");
        if (downgrade)
            return fail(NSURLErrorAppTransportSecurityRequiresSecureConnection, "redirect from https to http refused");
        auto next = current->clone();
        next->setURL(target);
        std::string method(current->HTTPMethod().utf8());
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            next->setHTTPMethod("GET");
            next->setHTTPBody(nullptr);
            next->headers().remove("Content-Type");
        }
        if (!sameOrigin(from, *target) && !current->allowsRedirectsWithSecretsTo(*target)) {
            // Another origin gets neither the body again nor any secret: a
            // redirect that keeps the body is not followed, one that does
            // not goes on without the credentials.
            if (next->hasHTTPBody())
                return fail(NSURLErrorRequestBodyStreamExhausted,
                    fnd::String::format("the redirect to %s would send the request's body to another origin: not followed",
                        originOf(*target).c_str()));
            std::vector<fnd::String> secrets;
            for (const auto& field : next->headers().fields())
                if (next->isSecretHTTPHeaderField(field.first.utf8()))
                    secrets.push_back(field.first);
            for (const auto& name : secrets)
                next->headers().remove(name.utf8());
            authorization.clear();
            failures = 0;
            lastCredential = nullptr;
        }
        fnd::Ref<URLResponse> redirectResponse = response;
        fnd::Ref<URLRequest> answered = next;
        callDelegate([&](URLConnectionDelegate& d) { answered = d.willSendRequest(*owner, next, redirectResponse); });
        if (isCancelled())
            return finish();
        if (!answered)
            return deliverHeld();
        current = answered->clone();
        if (!current->URL())
            return fail(NSURLErrorBadURL, "bad URL");
        launch();
    }

    void challengeReceived()
    {
        std::vector<std::string> values;
        for (const auto& [name, value] : responseHeaders.fields())
            if (detail::equalsIgnoringCase(name.utf8(), "WWW-Authenticate"))
                values.emplace_back(value.utf8());
        auto challenges = detail::parseChallenges(values);
        const detail::AuthChallenge* chosen = nullptr;
        for (const auto& c : challenges)
            if (c.scheme == "digest" && !c.realm.empty() && !c.nonce.empty() && (!c.hasQop || c.offersQopAuth))
                chosen = chosen ? chosen : &c;
        for (const auto& c : challenges)
            if (!chosen && c.scheme == "basic")
                chosen = &c;
        if (!chosen)
            return deliverHeld(); // nothing this engine can answer: the 401 is the answer
        if (preemptiveAttempt) {
            // A reused answer that is refused (a stale nonce) is no failure
            // of the credential: the challenge is answered as usual.
            preemptiveAttempt = false;
            authorization.clear();
            current->digestReuse()->forget();
        } else if (attemptHadCredential) {
            ++failures;
        }
        pendingAuth = *chosen;
        const fnd::URL& url = *current->URL();
        fnd::String scheme = fnd::String(detail::lowercased(url.scheme()->utf8()));
        int port = url.port() ? *url.port() : (scheme == "https" ? 443 : 80);
        auto space = URLProtectionSpace::create(*url.host(), port, scheme, fnd::String(chosen->realm),
            chosen->scheme == "digest" ? NSURLAuthenticationMethodHTTPDigest : NSURLAuthenticationMethodHTTPBasic);
        pendingChallenge = fnd::make<URLAuthenticationChallenge>(space, failures, lastCredential, response, owner);
        fnd::Ref<URLAuthenticationChallenge> challenge = pendingChallenge;
        bool called = false;
        callDelegate([&](URLConnectionDelegate& d) {
            called = true;
            d.didReceiveAuthenticationChallenge(*owner, *challenge);
        });
        if (!called && !ended && !isCancelled())
            finish();
    }

    // Answers to the pending challenge, on the loop's thread.
    void answerChallenge(URLAuthenticationChallenge& challenge, int kind, fnd::Ref<URLCredential> credential)
    {
        if (ended || isCancelled() || pendingChallenge.get() != &challenge)
            return;
        pendingChallenge = nullptr;
        if (kind == 2)
            return fail(NSURLErrorUserCancelledAuthentication, "authentication cancelled");
        if (kind == 1 || !credential)
            return deliverHeld();
        if (isPlainHTTPToRemote(*current->URL()))
            return fail(NSURLErrorAppTransportSecurityRequiresSecureConnection,
                "credentials are not sent over plain http to a host that is not a loopback address");
        auto value = detail::authorizationValue(pendingAuth, credential->user().utf8(), credential->password().utf8(),
            current->HTTPMethod().utf8(), digestURIOf(*current->URL()), detail::randomHex(16));
        if (!value)
            return deliverHeld();
        authorization = *value;
        lastCredential = credential;
        if (const auto& reuse = current->digestReuse(); reuse && reuse->isFor(credential->user(), credential->password()))
            reuse->remember(*current->URL(), pendingAuth);
        launch();
    }
};

URLConnection::URLConnection(const URLRequest& request, URLConnectionDelegate* delegate) : impl_(std::make_unique<Impl>())
{
    impl_->owner = this;
    impl_->delegate = delegate;
    impl_->original = request.clone();
    impl_->current = request.clone();
}

URLConnection::~URLConnection()
{
    // A connection is only destroyed once it no longer runs (it keeps itself alive).
    impl_->releaseAttempt();
}

fnd::Ref<URLConnection> URLConnection::create(const URLRequest& request, URLConnectionDelegate* delegate,
    bool startImmediately)
{
    auto connection = fnd::Ref<URLConnection>::adopt(new URLConnection(request, delegate));
    if (startImmediately)
        connection->start();
    return connection;
}

void URLConnection::start()
{
    Impl& impl = *impl_;
    if (impl.started)
        return;
    impl.started = true;
    impl.loop = fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current());
    impl.loopThread = std::this_thread::get_id();
    impl.keepAlive = fnd::Ref<URLConnection>::retain(this);
    if (impl.synchronous) {
        impl.begin();
        return;
    }
    // The first callbacks come from the run loop, never from inside start().
    fnd::Ref<URLConnection> self = impl.keepAlive;
    if (!impl.loop->perform([self] { self->impl_->begin(); }))
        impl.finish();
}

void URLConnection::startForSynchronousWait()
{
    impl_->synchronous = true;
    start();
}

void URLConnection::cancel()
{
    Impl& impl = *impl_;
    {
        std::unique_lock lock(impl.callbackMutex);
        if (impl.cancelled)
            return;
        impl.cancelled = true;
        if (impl.started && !impl.onLoopThread())
            impl.callbackEnded.wait(lock, [&] { return impl.callbacksRunning == 0; });
    }
    if (!impl.started)
        return;
    // The teardown runs on the loop's thread. A loop that closes first (its
    // thread ends) drops the queued teardown unrun: the teardown then runs as
    // it is dropped, so the transfer leaves the engine and the connection
    // stops keeping itself alive.
    struct Teardown {
        fnd::Ref<URLConnection> self;
        bool done = false;
        void run()
        {
            if (done)
                return;
            done = true;
            Impl& inner = *self->impl_;
            inner.stopIdleTimer();
            if (inner.easy) {
                CURL* easy = inner.easy;
                curl_slist* headers = inner.headerList;
                std::shared_ptr<detail::BodySource> source = std::move(inner.body);
                inner.easy = nullptr;
                inner.headerList = nullptr;
                auto cleanup = [easy, headers, source] {
                    curl_easy_cleanup(easy);
                    if (headers)
                        curl_slist_free_all(headers);
                };
                // An engine destroyed at thread exit has let go of the transfer.
                if (detail::Engine::currentIsAlive())
                    detail::Engine::current().discard(easy, std::move(cleanup));
                else
                    cleanup();
            }
            inner.finish();
        }
        ~Teardown()
        {
            if (!done && self->impl_->onLoopThread())
                run();
        }
    };
    auto teardown = std::make_shared<Teardown>();
    teardown->self = fnd::Ref<URLConnection>::retain(this);
    if (!impl.loop->perform([teardown] { teardown->run(); })) {
        // The loop's thread has closed it: nothing runs there any more, so
        // the handle is freed once that thread's engine has let go of it.
        teardown->done = true;
        if (impl.easy && impl.engineLife) {
            CURL* easy = impl.easy;
            curl_slist* headers = impl.headerList;
            std::shared_ptr<detail::BodySource> source = std::move(impl.body);
            impl.easy = nullptr;
            impl.headerList = nullptr;
            impl.engineLife->releaseAfterEngine([easy, headers, source] {
                curl_easy_cleanup(easy);
                if (headers)
                    curl_slist_free_all(headers);
            });
        }
        impl.finish();
    }
}

const fnd::Ref<URLRequest>& URLConnection::originalRequest() const noexcept
{
    return impl_->original;
}

fnd::Ref<URLRequest> URLConnection::currentRequest() const
{
    return impl_->current;
}

int64_t URLConnection::bytesWritten() const noexcept
{
    return impl_->written.load();
}

void URLConnection::useCredential(fnd::Ref<URLCredential> credential, URLAuthenticationChallenge& challenge)
{
    if (impl_->onLoopThread())
        return impl_->answerChallenge(challenge, 0, std::move(credential));
    fnd::Ref<URLConnection> self = fnd::Ref<URLConnection>::retain(this);
    auto held = fnd::Ref<URLAuthenticationChallenge>::retain(&challenge);
    impl_->loop->perform([self, held, credential] { self->impl_->answerChallenge(*held, 0, credential); });
}

void URLConnection::continueWithoutCredentialForAuthenticationChallenge(URLAuthenticationChallenge& challenge)
{
    if (impl_->onLoopThread())
        return impl_->answerChallenge(challenge, 1, nullptr);
    fnd::Ref<URLConnection> self = fnd::Ref<URLConnection>::retain(this);
    auto held = fnd::Ref<URLAuthenticationChallenge>::retain(&challenge);
    impl_->loop->perform([self, held] { self->impl_->answerChallenge(*held, 1, nullptr); });
}

void URLConnection::cancelAuthenticationChallenge(URLAuthenticationChallenge& challenge)
{
    if (impl_->onLoopThread())
        return impl_->answerChallenge(challenge, 2, nullptr);
    fnd::Ref<URLConnection> self = fnd::Ref<URLConnection>::retain(this);
    auto held = fnd::Ref<URLAuthenticationChallenge>::retain(&challenge);
    impl_->loop->perform([self, held] { self->impl_->answerChallenge(*held, 2, nullptr); });
}

namespace {

// Collects a synchronous load.
class SynchronousCollector final : public URLConnectionDelegate {
public:
    explicit SynchronousCollector(SynchronousChallengePolicy policy) : policy_(policy) { }
    void didReceiveAuthenticationChallenge(URLConnection& connection, URLAuthenticationChallenge& challenge) override
    {
        if (policy_ == SynchronousChallengePolicy::Cancel)
            connection.cancelAuthenticationChallenge(challenge);
        else
            connection.continueWithoutCredentialForAuthenticationChallenge(challenge);
    }
    void didReceiveResponse(URLConnection&, const fnd::Ref<URLResponse>& answer) override
    {
        response = answer;
        body = fnd::Data::createMutable();
    }
    void didReceiveData(URLConnection& connection, const fnd::Data& data) override
    {
        if (body->length() + data.length() > netLimits().maxBufferedBodyBytes) {
            error = makeURLError(NSURLErrorDataLengthExceedsMaximum, fnd::String(), "the response body is larger than the limit");
            connection.cancel();
            finished();
            return;
        }
        body->appendData(data);
    }
    void didFinishLoading(URLConnection&) override { finished(); }
    void didFailWithError(URLConnection&, const fnd::Ref<fnd::Error>& failure) override
    {
        error = failure;
        finished();
    }
    void finished()
    {
        done = true;
        if (wake)
            wake->signal();
    }

    fnd::Ref<URLResponse> response;
    fnd::Ref<fnd::Data> body = fnd::Data::createMutable();
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::RunLoopSource> wake;
    bool done = false;

private:
    SynchronousChallengePolicy policy_;
};

} // namespace

fnd::Ref<fnd::Data> URLConnection::sendSynchronousRequest(const URLRequest& request, fnd::Ref<URLResponse>* outResponse,
    fnd::Ref<fnd::Error>* outError)
{
    return sendSynchronousRequest(request, outResponse, outError, nullptr);
}

fnd::Ref<fnd::Data> URLConnection::sendSynchronousRequest(const URLRequest& request, fnd::Ref<URLResponse>* outResponse,
    fnd::Ref<fnd::Error>* outError, const std::atomic<bool>* abort)
{
    return sendSynchronousRequest(request, outResponse, outError, abort, SynchronousChallengePolicy::ContinueWithoutCredential);
}

fnd::Ref<fnd::Data> URLConnection::sendSynchronousRequest(const URLRequest& request, fnd::Ref<URLResponse>* outResponse,
    fnd::Ref<fnd::Error>* outError, const std::atomic<bool>* abort, SynchronousChallengePolicy challenges)
{
    auto aborted = [&] {
        return makeURLError(NSURLErrorCancelled,
            redactedURLString(request.URL() ? request.URL()->absoluteString() : fnd::String()), "the load was aborted");
    };
    if (abort && abort->load(std::memory_order_acquire)) {
        if (outResponse)
            *outResponse = nullptr;
        if (outError)
            *outError = aborted();
        return nullptr;
    }
    SynchronousCollector collector(challenges);
    auto connection = fnd::Ref<URLConnection>::adopt(new URLConnection(request, &collector));
    fnd::RunLoop& loop = fnd::RunLoop::current();
    collector.wake = fnd::RunLoopSource::create([] { });
    loop.addSource(collector.wake, synchronousLoadMode());
    connection->impl_->synchronous = true;
    connection->start();
    // Each pass of the private mode ends within the abort check's period.
    const double pass = abort ? kAbortCheckSeconds : 1.0;
    while (!collector.done) {
        if (abort && abort->load(std::memory_order_acquire)) {
            connection->cancel();
            collector.response = nullptr;
            collector.error = aborted();
            break;
        }
        loop.runMode(synchronousLoadMode(), fnd::Date::dateWithTimeIntervalSinceNow(pass));
    }
    collector.wake->invalidate();
    if (outResponse)
        *outResponse = collector.response;
    if (collector.error) {
        if (outError)
            *outError = collector.error;
        return nullptr;
    }
    return fnd::dynamicRefCast<fnd::Data>(collector.body->copy());
}

} // namespace net
