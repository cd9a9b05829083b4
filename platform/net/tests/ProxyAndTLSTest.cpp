// Proxies, the plain-http credential rule, TLS verification, native schemes
// and the stream form.

#include "NetTestPeer.hpp"

#include "net/HTTPStream.hpp"
#include "net/NetSettings.hpp"
#include "net/URLError.hpp"
#include "net/URLProtocol.hpp"
#include "testing/TestAuthority.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace nettest;

namespace {

// Loads URLs from a local Python server, used as origin, proxy or TLS endpoint, and from a scheme
// handler inside the process. Cases that need only a result load synchronously and compare the
// body text or the error code; cases that watch callbacks use a Recorder or a stream client and
// wait in runUntil until it reports the end. Proxy and certificate settings reach the loader
// through environment variables, which belong to the whole process, so they have to be unset
// again. A case skips when its server or tools cannot start.
std::string bodyText(const fnd::Ref<fnd::Data>& data)
{
    // A failed load returns null data, which reads as an empty string here, so the comparison
    // fails instead of dereferencing null.
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

TEST(Proxy, NonLoopbackGoesThroughTheProxyAndLoopbackDoesNot)
{
    Process origin, proxy;
    if (!startPythonServer(origin) || !startPythonServer(proxy, { "--proxy" }))
        GTEST_SKIP() << "python3 test server could not start";
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ::setenv("no_proxy", "skipped.test", 1);
    // The variables changed while the process was running, so the settings have to be read again
    // before anything looks at them.
    net::reloadSystemProxySettings();
    auto settings = net::systemProxySettings();
    EXPECT_EQ(settings->objectForKey(fnd::Value("HTTPProxy")).stringValue(), "127.0.0.1");
    EXPECT_EQ(settings->objectForKey(fnd::Value("HTTPPort")).integerValue(), proxy.port());

    // The test domain is reserved and resolves nowhere, so this body can only come from the proxy,
    // which answers with the absolute URL it was asked for.
    auto viaProxy = net::URLConnection::sendSynchronousRequest(*requestFor("http://example.test/page"), nullptr, nullptr);
    EXPECT_EQ(bodyText(viaProxy), "proxied http://example.test/page");
    // http_proxy is still set and no_proxy names only skipped.test, so the loopback exemption must
    // come from the loader itself. Had the proxy answered, the text would start with "proxied".
    auto direct = net::URLConnection::sendSynchronousRequest(*requestFor(local(origin.port(), "/hello")), nullptr, nullptr);
    EXPECT_EQ(bodyText(direct), "hello world");

    // Credentials to a plain-http host that is not loopback: an error, nothing sent.
    auto secret = requestFor("http://example.test/count?name=secret");
    secret->setValueForHTTPHeaderField("Basic YWxpY2U6c2VjcmV0", "Authorization");
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*secret, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorAppTransportSecurityRequiresSecureConnection);
    auto message = net::HTTPMessage::createRequest("GET", fnd::URL::URLWithString("http://user:pw@example.test/"));
    // Cleared so that the error of the load before cannot satisfy the next assertion.
    error = nullptr;
    // The same rule holds when the credentials are written in the URL and no Authorization header
    // is set by the caller.
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(message->request(), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorAppTransportSecurityRequiresSecureConnection);

    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    // Without this second reload, later tests in the process would keep the address of a proxy
    // that ends with this test.
    net::reloadSystemProxySettings();
}

TEST(Loopback, RecognisesLoopbackNamesAndAddresses)
{
    for (const char* host : { "localhost", "LOCALHOST", "a.localhost", "127.0.0.1", "127.9.8.7", "::1", "[::1]", "::ffff:127.0.0.1" })
        EXPECT_TRUE(net::isLoopbackHost(host)) << host;
    for (const char* host : { "example.com", "128.0.0.1", "10.0.0.1", "::2", "localhost.example.com", "" })
        EXPECT_FALSE(net::isLoopbackHost(host)) << host;
}

// A test authority and a server certificate for "localhost" only.
class TLS : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each step needs the one before: the tools make the certificate, and the server takes the
        // certificate files as arguments. A skip here also keeps the test body from running.
        if (!hasProgram("openssl") || !hasProgram("python3"))
            GTEST_SKIP() << "openssl or python3 missing";
        if (auto reason = authority_.make(folder_.path(), "DNS:localhost"))
            GTEST_SKIP() << *reason;
        if (!startPythonServer(server_, { "--tls", authority_.serverCertificateFile(), authority_.serverKeyFile() }))
            GTEST_SKIP() << "TLS test server could not start";
    }
    // GoogleTest calls this after a failed assertion or a skip as well, so the extra authority
    // does not stay in the environment for later tests.
    void TearDown() override { ::unsetenv(net::kExtraCAFileVariable.data()); }

    // Members are destroyed in reverse order, so the server goes first and the folder given to the
    // authority goes last. Keep this order.
    TempFolder folder_;
    lumtest::TestAuthority authority_;
    Process server_;
};

TEST_F(TLS, UnknownAuthorityFailsKnownOneSucceedsAndHostMismatchFails)
{
    const std::string port = std::to_string(server_.port());
    ::unsetenv(net::kExtraCAFileVariable.data());
    // A Recorder is used here, not a synchronous load, because the test also has to see how many
    // data callbacks came.
    Recorder unknown;
    auto c1 = net::URLConnection::create(*requestFor("https://localhost:" + port + "/hello"), &unknown);
    ASSERT_TRUE(runUntil([&] { return unknown.done; }));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->code(), net::NSURLErrorServerCertificateUntrusted) << unknown.error->description().utf8();
    // Verification has to fail before any byte of the body is handed on.
    EXPECT_EQ(unknown.dataCallbacks, 0);

    ::setenv(net::kExtraCAFileVariable.data(), authority_.certificateAuthorityFile().c_str(), 1);
    fnd::Ref<fnd::Error> error;
    // The same URL that has just failed now loads, so the variable must take effect for a new load
    // after an earlier one ran without it.
    auto data = net::URLConnection::sendSynchronousRequest(*requestFor("https://localhost:" + port + "/hello"), nullptr, &error);
    EXPECT_EQ(bodyText(data), "hello world") << (error ? error->description().utf8() : "");

    error = nullptr;
    // The authority is still accepted at this point, so the name alone is wrong: the certificate
    // holds DNS:localhost and the URL says 127.0.0.1. A name mismatch gives the same code as an
    // unknown authority.
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*requestFor("https://127.0.0.1:" + port + "/hello"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorServerCertificateUntrusted);

    // No downgrade: a redirect from https to http is refused.
    error = nullptr;
    // The target is a loopback address, where plain http loads otherwise, so the refusal must come
    // from the change of scheme. The expected code also tells it apart from a failed connection to
    // port 1.
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(
        *requestFor("https://localhost:" + port + "/redirect?to=http://127.0.0.1:1/hello"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorAppTransportSecurityRequiresSecureConnection);
}

// Answers requests inside the process: startLoading makes all its client calls before it returns,
// ending with either a failure or a finish.
class ThumbnailScheme final : public net::URLSchemeHandler {
public:
    bool canInitWithRequest(const net::URLRequest& request) const override
    {
        // The scheme may be null for a URL without one, and such a request is not claimed.
        // Lowercasing before the comparison lets PS-ASSET-THUMBNAIL match too.
        auto scheme = request.URL()->scheme();
        return scheme && scheme->lowercaseString() == "ps-asset-thumbnail";
    }
    void startLoading(const net::URLRequest& request, net::URLProtocolClient& client) override
    {
        // The failure ends the load, so the return keeps the response and data calls below from
        // following it.
        if (request.URL()->path() == "/missing")
            return client.didFailWithError(net::makeURLError(net::NSURLErrorResourceUnavailable, request.URL()->absoluteString(), "unavailable"));
        // The client expects the response first, then the data, then the finish.
        client.didReceiveResponse(net::URLResponse::create(request.URL(), "image/jpeg", -1, fnd::String()));
        client.didLoadData(*fnd::Data::create("JPEG", 4));
        client.didFinishLoading();
    }
};

TEST(SchemeHandler, RegisteredSchemeIsAnsweredNativelyInAnyCase)
{
    auto handler = fnd::make<ThumbnailScheme>();
    net::URLProtocolRegistry::registerHandler(handler);
    for (const char* url : { "ps-asset-thumbnail:///tmp/a.png", "PS-ASSET-THUMBNAIL:///tmp/a.png" }) {
        SCOPED_TRACE(url);
        Recorder recorder;
        auto c = net::URLConnection::create(*requestFor(url), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        // The handler creates a plain URLResponse and not an HTTP one, so the recorder is asked
        // for plainResponse.
        ASSERT_TRUE(recorder.plainResponse);
        EXPECT_EQ(recorder.plainResponse->MIMEType(), "image/jpeg");
        EXPECT_EQ(recorder.body, "JPEG");
    }
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*requestFor("ps-asset-thumbnail:///missing"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorResourceUnavailable);
    // The registry is shared by the whole process, so the handler is taken out again before other
    // tests load anything.
    net::URLProtocolRegistry::unregisterHandler(*handler);
}

TEST(ReadStream, DeliversEventsHeaderBodyAndBytesWritten)
{
    Process server;
    if (!startPythonServer(server))
        GTEST_SKIP() << "python3 test server could not start";
    auto message = net::HTTPMessage::createRequest("PUT", fnd::URL::URLWithString(fnd::String(local(server.port(), "/echo"))));
    ASSERT_TRUE(message);
    message->setBody(fnd::Data::create(std::string(100000, 'b').data(), 100000));
    ASSERT_TRUE(message->addBasicAuthentication("alice", "secret")); // loopback: allowed
    auto stream = net::HTTPReadStream::create(*message);
    std::string body;
    std::vector<net::StreamEvent> events;
    bool ended = false;
    // The event values are bits joined into a mask.
    stream->setClient(unsigned(net::StreamEvent::OpenCompleted) | unsigned(net::StreamEvent::HasBytesAvailable)
            | unsigned(net::StreamEvent::ErrorOccurred) | unsigned(net::StreamEvent::EndEncountered),
        [&](net::HTTPReadStream& s, net::StreamEvent event) {
            events.push_back(event);
            if (event == net::StreamEvent::HasBytesAvailable) {
                char buffer[16384];
                long n;
                // One event may stand for more bytes than the buffer holds, so reading goes on
                // until read returns zero or less. A negative result ends the loop without being
                // appended.
                while ((n = s.read(buffer, sizeof buffer)) > 0)
                    body.append(buffer, size_t(n));
            }
            if (event == net::StreamEvent::EndEncountered || event == net::StreamEvent::ErrorOccurred)
                ended = true;
        });
    ASSERT_TRUE(stream->open());
    ASSERT_TRUE(runUntil([&] { return ended; }));
    // Data events may come any number of times in between, so only the first and the last event
    // are fixed.
    EXPECT_EQ(events.front(), net::StreamEvent::OpenCompleted);
    EXPECT_EQ(events.back(), net::StreamEvent::EndEncountered);
    ASSERT_TRUE(stream->responseHeader());
    EXPECT_EQ(stream->responseHeader()->statusCode(), 200);
    EXPECT_NE(body.find("length=100000"), std::string::npos) << body;
    EXPECT_NE(body.find("authorization=Basic YWxpY2U6c2VjcmV0"), std::string::npos) << body;
    // Counts the body alone: exactly the 100000 bytes set above, without the request line and
    // headers.
    EXPECT_EQ(stream->requestBytesWritten(), 100000);
    stream->close();

    // Redirects are followed only when switched on.
    auto moved = net::HTTPMessage::createRequest("GET", fnd::URL::URLWithString(fnd::String(local(server.port(), "/redirect?to=/hello"))));
    for (bool follow : { false, true }) {
        // Each pass opens a new stream on the same message, so the redirect switch is the only
        // difference between the two.
        auto s = net::HTTPReadStream::create(*moved);
        s->setShouldAutoredirect(follow);
        bool done = false;
        s->setClient(unsigned(net::StreamEvent::EndEncountered) | unsigned(net::StreamEvent::HasBytesAvailable),
            [&](net::HTTPReadStream& r, net::StreamEvent e) {
                char buffer[256];
                // The body is read and thrown away, since only the status matters here.
                while (r.read(buffer, sizeof buffer) > 0) { }
                if (e == net::StreamEvent::EndEncountered)
                    done = true;
            });
        ASSERT_TRUE(s->open());
        ASSERT_TRUE(runUntil([&] { return done; }));
        // The header belongs to the last response taken: the 302 itself when redirects are off,
        // the 200 of /hello when they are on.
        EXPECT_EQ(s->responseHeader()->statusCode(), follow ? 200 : 302);
    }
}

} // namespace
