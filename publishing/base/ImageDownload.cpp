// The image download engine.
#include "publishing/base/ImageDownload.hpp"

#include "net/NetSettings.hpp"
#include "net/Redaction.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"

namespace publishing {

namespace {

constexpr double kDownloadTimeout = 60.0;

// https, or plain http to a loopback host.
bool isAllowedDownloadURL(const fnd::URL& url)
{
    // A text without a scheme or with an empty host is refused here, before any comparison of its
    // parts.
    auto scheme = url.scheme();
    auto host = url.host();
    if (!scheme || !host || host->isEmpty())
        return false;
    // Only the scheme is lower-cased for the comparison, so "HTTPS" passes like "https", while
    // "http" also needs a loopback host.
    fnd::String lower = scheme->lowercaseString();
    return lower == "https" || (lower == "http" && net::isLoopbackHost(host->utf8()));
}

} // namespace

fnd::Ref<fnd::Data> downloadImage(const fnd::String& urlText, const fnd::String& userAgent, const std::atomic<bool>* abort,
    fnd::Ref<fnd::Error>& error)
{
    // Each failure below leaves through this helper, which stores the redacted cause and returns
    // null, so a null result comes with `error` assigned. On success `error` is not touched.
    auto fail = [&](const fnd::Ref<fnd::Error>& cause) -> fnd::Ref<fnd::Data> {
        error = net::redactedError(cause);
        return nullptr;
    };
    auto url = fnd::URL::URLWithString(urlText);
    if (!url || !isAllowedDownloadURL(*url))
        return fail(net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(urlText),
            "images are downloaded over https only"));
    auto request = net::URLRequest::create(url, net::URLRequestCachePolicy::UseProtocolCachePolicy, kDownloadTimeout);
    if (!userAgent.isEmpty())
        request->setValueForHTTPHeaderField(userAgent, "User-Agent");
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> transportError;
    fnd::Ref<fnd::Data> data = net::URLConnection::sendSynchronousRequest(*request, &response, &transportError, abort,
        net::SynchronousChallengePolicy::Cancel);
    // Null data means the request itself failed. The transport's own error is preferred, and the
    // generic one covers a failure that reported none.
    if (!data)
        return fail(transportError ? transportError
                                   : net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(urlText), "no image"));
    // The status is tested only when the response is an HTTP one, as the cast gives null for other
    // kinds. 200 to 299 pass; 304 or 404 fails even if a body arrived.
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
    if (http && (http->statusCode() < 200 || http->statusCode() > 299))
        return fail(net::makeURLError(net::NSURLErrorBadServerResponse, net::redactedURLString(urlText),
            fnd::String::format("the image host answered status %d", int(http->statusCode()))));
    if (data->length() == 0)
        return fail(net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(urlText), "the image is empty"));
    return data;
}

} // namespace publishing
