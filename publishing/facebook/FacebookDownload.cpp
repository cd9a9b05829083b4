// The download engine: one image fetched synchronously on the calling thread.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/KVWHostObjects.hpp"

#include "fnd/Log.hpp"
#include "net/NetSettings.hpp"
#include "net/Redaction.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"

namespace {

// Fetches one image and returns its bytes, or null on failure. The URL is checked before any
// request is made, and the reply is then checked for data, status and length. Each refusal goes
// through the local `fail`, which passes the error to the parent operation, if there is one, and
// to setError.
constexpr double kDownloadTimeout = 60.0;

// https, or plain http to a loopback host.
bool isAllowedDownloadURL(const fnd::URL& url)
{
    auto scheme = url.scheme();
    auto host = url.host();
    if (!scheme || !host || host->isEmpty())
        return false;
    // Lowercased first, so "HTTPS" is accepted as well.
    fnd::String lower = scheme->lowercaseString();
    return lower == "https" || (lower == "http" && net::isLoopbackHost(host->utf8()));
}

} // namespace

fnd::Ref<fnd::Data> KVWFacebookPlugin::downloadImage(const fnd::String& urlText)
{
    auto fail = [&](const fnd::Ref<fnd::Error>& error) -> fnd::Ref<fnd::Data> {
        // Redacted before it is stored or logged; the raw error goes no further than this line.
        fnd::Ref<fnd::Error> redacted = net::redactedError(error);
        if (_parentOperation)
            _parentOperation->setError(redacted);
        setError(redacted);
        fnd::log("Facebook: download failed: %@", redacted->description());
        return nullptr;
    };
    auto url = fnd::URL::URLWithString(urlText);
    if (!url || !isAllowedDownloadURL(*url))
        return fail(net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(urlText),
            "images are downloaded over https only"));
    auto request = net::URLRequest::create(url, net::URLRequestCachePolicy::UseProtocolCachePolicy, kDownloadTimeout);
    // Redirects keep the request's header fields, so every hop carries the host's User-Agent.
    if (_manager)
        request->setValueForHTTPHeaderField(_manager->defaultUserAgent(), "User-Agent");
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> error;
    // Challenges are cancelled (-1012): no credential of the session goes to an image host.
    fnd::Ref<fnd::Data> data = net::URLConnection::sendSynchronousRequest(*request, &response, &error, &_abortFlag,
        net::SynchronousChallengePolicy::Cancel);
    // Data can be missing without an error being set, so a general one is made to keep `fail` from
    // receiving null.
    if (!data)
        return fail(error ? error : net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(urlText), "no image"));
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
    // Only 200 to 299 passes, so the body of a 404 page is not taken for an image. A response that
    // is not HTTP skips this test.
    if (http && (http->statusCode() < 200 || http->statusCode() > 299))
        return fail(net::makeURLError(net::NSURLErrorBadServerResponse, net::redactedURLString(urlText),
            fnd::String::format("the image host answered status %d", int(http->statusCode()))));
    // An empty body is a failure too, so a non-null result has at least one byte.
    if (data->length() == 0)
        return fail(net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(urlText), "the image is empty"));
    return data;
}
