// Redirects to another origin against two local servers: the first answers
// with a redirect, the second records whatever reaches it. No body and no
// secret header (nor a credential answered to a challenge) may travel to an
// origin the request does not allow; within the origin, and to an allowed
// one, everything goes on as before.

#include "NetTestPeer.hpp"

#include "testing/RecordingHTTPServer.hpp"

#include "net/CookieStorage.hpp"
#include "net/URLError.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace nettest;
using lumtest::CannedResponse;
using lumtest::RecordedRequest;
using lumtest::RecordingHTTPServer;

namespace {

// Each test starts recording servers, sends a request through the loader and then judges mainly by
// what the servers received. A redirector or a lambda plays the first origin and Destination the
// second; a different address or just a different port makes it another origin. signedRequest sets
// the headers listed here and expectNoSecret looks for them, so a secret header added to one
// belongs in the other as well.
const char* const kSecretHeaders[] = { "Authorization", "Cookie", "X-Api-Token", "Proxy-Authorization" };

// The second origin: records what arrives and answers a short body.
struct Destination {
    explicit Destination(const std::string& address)
        : server([](const RecordedRequest&) { return CannedResponse { 200, { { "Content-Type", "text/plain" } }, "arrived" }; },
              address)
    {
    }
    RecordingHTTPServer server;
};

// The first origin: every request is redirected with `status` to `location`.
std::unique_ptr<RecordingHTTPServer> redirector(int status, std::string location)
{
    // Both values are captured by copy because the server goes on answering after this function
    // has returned.
    return std::make_unique<RecordingHTTPServer>(
        [status, location](const RecordedRequest&) { return CannedResponse::redirect(status, location); });
}

// Carries every header of kSecretHeaders and one harmless header as a control.
fnd::Ref<net::URLRequest> signedRequest(const std::string& url, const std::string& method)
{
    auto request = requestFor(url);
    request->setHTTPMethod(fnd::String(method));
    request->setValueForHTTPHeaderField("Basic YWxpY2U6c2VjcmV0", "Authorization");
    request->setValueForHTTPHeaderField("session=s3cr3t", "Cookie");
    request->setValueForHTTPHeaderField("t0k3n", "X-Api-Token");
    request->setValueForHTTPHeaderField("proxy-pass", "Proxy-Authorization");
    // The other three are standard header names, while this one is the application's own and has
    // to be marked. The mark is in lower case and the header is not, so the names must match
    // without regard to case.
    request->markHTTPHeaderFieldSecret("x-api-token");
    // Has to survive a redirect, which shows that headers are dropped by name and not all
    // together.
    request->setValueForHTTPHeaderField("plain value", "X-Plain");
    return request;
}

// What one synchronous load gave back. After a refused redirect the body is null and the error is
// set.
struct Outcome {
    fnd::Ref<fnd::Data> body;
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> error;
};

Outcome send(const net::URLRequest& request)
{
    Outcome out;
    out.body = net::URLConnection::sendSynchronousRequest(request, &out.response, &out.error);
    return out;
}

void expectNoSecret(const RecordedRequest& arrived)
{
    // GoogleTest evaluates the streamed message only when the check fails, so the header is
    // dereferenced only when it is there.
    for (const char* name : kSecretHeaders)
        EXPECT_FALSE(arrived.header(name)) << name << " reached the other origin: " << *arrived.header(name);
}

} // namespace

TEST(RedirectSecrets, ABodyIsNeverSentAgainToAnotherOrigin)
{
    TempFolder folder;
    const std::string file = folder / "photo.jpg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a request reads it.
    std::ofstream(file, std::ios::binary) << "JPEG bytes of the photo";
    // The ways to give a request its body: bytes in memory, a whole file, and a list of parts that
    // mixes both. Each has to be held back in the same way.
    struct BodyForm {
        const char* label;
        std::function<void(net::URLRequest&)> apply;
    } forms[] = {
        { "bytes", [](net::URLRequest& r) { r.setHTTPBody(fnd::Data::create("api_sig=abc&photo=...", 21)); } },
        { "file", [&](net::URLRequest& r) { r.setHTTPBodyFile(fnd::String(file)); } },
        { "parts", [&](net::URLRequest& r) {
             r.setHTTPBodyParts({ net::BodyPart::bytes("--b\r\nauth_token=t\r\n"), net::BodyPart::fileRange(fnd::String(file)) });
         } },
    };
    // Only pairs of status and method that keep the method and therefore the body. A POST answered
    // with 302 would become a GET and has its place in the next test.
    struct Hop {
        int status;
        const char* method;
        const char* destination; // another host, or the same host on another port
    } hops[] = {
        { 307, "POST", "127.0.0.2" },
        { 308, "POST", "127.0.0.2" },
        { 307, "PUT", "127.0.0.1" },
        { 302, "PUT", "127.0.0.2" }, // 301 and 302 keep every method but POST, and its body
        { 301, "PROPFIND", "127.0.0.1" },
    };
    // Three body forms times five hops make fifteen loads. Each one gets new servers, so the
    // counts of recorded requests start at zero.
    for (const auto& form : forms)
        for (const auto& hop : hops) {
            SCOPED_TRACE(std::string(form.label) + " " + hop.method + " " + std::to_string(hop.status) + " to " + hop.destination);
            Destination other(hop.destination);
            ASSERT_TRUE(other.server.listening());
            auto first = redirector(hop.status, other.server.origin() + "/services/upload/");
            auto request = signedRequest(first->origin() + "/services/upload/", hop.method);
            form.apply(*request);
            Outcome out = send(*request);
            ASSERT_TRUE(out.error);
            // The load fails as a whole; the request is not sent on with an empty body.
            EXPECT_EQ(out.error->code(), net::NSURLErrorRequestBodyStreamExhausted);
            // The message has to name the origin that was refused, so that a caller can tell where
            // the redirect pointed.
            EXPECT_NE(out.error->description().utf8().find(other.server.origin()), std::string_view::npos)
                << out.error->description().utf8();
            EXPECT_FALSE(out.body);
            // One request with its body shows that the first hop went out in full and that the
            // refusal came at the redirect, without a second try.
            ASSERT_EQ(first->requests().size(), 1u);
            EXPECT_FALSE(first->requests()[0].body.empty()) << "the first origin got the body";
            EXPECT_TRUE(other.server.requests().empty()) << "the other origin was sent " << other.server.requests()[0].method;
        }
}

TEST(RedirectSecrets, ARedirectWithoutBodyGoesOnWithoutTheSecrets)
{
    // A GET (any status), and a POST turned into a GET by 302 or 303.
    struct Case {
        int status;
        const char* method;
        bool withBody;
        // The method the second origin has to see: GET and HEAD stay as they are, and a POST
        // becomes a GET.
        const char* arrivesAs;
    } cases[] = {
        { 302, "GET", false, "GET" },
        { 307, "GET", false, "GET" },
        { 308, "HEAD", false, "HEAD" },
        { 302, "POST", true, "GET" },
        { 303, "POST", true, "GET" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        Destination other("127.0.0.2");
        auto first = redirector(c.status, other.server.origin() + "/next?x=1");
        auto request = signedRequest(first->origin() + "/start", c.method);
        // Only the two POST cases have a body. The change to GET drops it, so nothing is left to
        // hold back and the redirect may go on.
        if (c.withBody)
            request->setHTTPBody(fnd::Data::create("secret form", 11));
        Outcome out = send(*request);
        ASSERT_FALSE(out.error) << out.error->description().utf8();
        // The cast gives null for a response that is not HTTP, which the next assertion catches.
        auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(out.response);
        ASSERT_TRUE(http);
        EXPECT_EQ(http->statusCode(), 200);
        ASSERT_EQ(other.server.requests().size(), 1u);
        const RecordedRequest arrived = other.server.requests()[0];
        EXPECT_EQ(arrived.method, c.arrivesAs);
        // Path and query come from the Location value, not from the /start that was first asked
        // for.
        EXPECT_EQ(arrived.target, "/next?x=1");
        EXPECT_TRUE(arrived.body.empty());
        expectNoSecret(arrived);
        EXPECT_EQ(arrived.header("X-Plain"), std::optional<std::string>("plain value"));
    }
}

TEST(RedirectSecrets, TheSameOriginAndAnAllowedOneKeepBodyAndSecrets)
{
    // Within the origin: the body and every header go on.
    RecordingHTTPServer self([](const RecordedRequest& r) {
        // The relative location resolves against this same server, so /a leads to /b without
        // leaving the origin. The status 307 keeps the POST and its body.
        return r.path() == "/a" ? CannedResponse::redirect(307, "/b") : CannedResponse { 200, {}, "b" };
    });
    auto request = signedRequest(self.origin() + "/a", "POST");
    request->setHTTPBody(fnd::Data::create("abcdef", 6));
    Outcome out = send(*request);
    ASSERT_FALSE(out.error) << out.error->description().utf8();
    // The first request is /a and the second is /b, so index 1 below is the redirected one.
    ASSERT_EQ(self.requests().size(), 2u);
    RecordedRequest second = self.requests()[1];
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(second.body, "abcdef");
    for (const char* name : kSecretHeaders)
        EXPECT_TRUE(second.header(name)) << name;

    // Another origin that the caller allows gets them too.
    Destination other("127.0.0.2");
    auto first = redirector(308, other.server.origin() + "/up");
    auto allowed = signedRequest(first->origin() + "/up", "POST");
    allowed->setHTTPBody(fnd::Data::create("abcdef", 6));
    // The path /anything differs from the /up that is loaded, so only the origin part of this URL
    // may count.
    allowed->allowRedirectsWithSecretsToOrigin(*fnd::URL::URLWithString(fnd::String(other.server.origin() + "/anything")));
    out = send(*allowed);
    ASSERT_FALSE(out.error) << out.error->description().utf8();
    ASSERT_EQ(other.server.requests().size(), 1u);
    EXPECT_EQ(other.server.requests()[0].body, "abcdef");
    EXPECT_EQ(other.server.requests()[0].header("X-Api-Token"), std::optional<std::string>("t0k3n"));
    // The allowance names one origin: the same host on another port is another.
    Destination third("127.0.0.2");
    auto again = redirector(308, third.server.origin() + "/up");
    auto notThere = signedRequest(again->origin() + "/up", "POST");
    notThere->setHTTPBody(fnd::Data::create("abcdef", 6));
    notThere->allowRedirectsWithSecretsToOrigin(*fnd::URL::URLWithString(fnd::String(other.server.origin())));
    out = send(*notThere);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), net::NSURLErrorRequestBodyStreamExhausted);
    EXPECT_TRUE(third.server.requests().empty());
}

TEST(RedirectSecrets, ACredentialAnsweredToAChallengeStaysWithItsOrigin)
{
    Destination other("127.0.0.1"); // another port
    // The lambda refers to the destination, which is declared first and therefore outlives this
    // server.
    RecordingHTTPServer first([&](const RecordedRequest& r) {
        // Without credentials the answer is a challenge; once the header is there, the same path
        // redirects to the second origin.
        if (!r.header("Authorization"))
            return CannedResponse { 401, { { "WWW-Authenticate", "Basic realm=\"upload\"" } }, "who?" };
        return CannedResponse::redirect(307, other.server.origin() + "/elsewhere");
    });
    Recorder recorder;
    recorder.onChallenge = [](net::URLConnection& c, net::URLAuthenticationChallenge& challenge) {
        c.useCredential(net::URLCredential::create("alice", "secret"), challenge);
    };
    auto connection = net::URLConnection::create(*requestFor(first.origin() + "/protected"), &recorder);
    ASSERT_TRUE(runUntil([&] { return recorder.done; }));
    ASSERT_FALSE(recorder.error) << recorder.error->description().utf8();
    EXPECT_EQ(recorder.body, "arrived");
    // The first request went without credentials and was challenged, the second carried the
    // answer.
    ASSERT_EQ(first.requests().size(), 2u);
    EXPECT_TRUE(first.requests()[1].header("Authorization"));
    ASSERT_EQ(other.server.requests().size(), 1u);
    // Here the loader added the Authorization header itself, and the request never held one. It
    // has to be dropped all the same.
    expectNoSecret(other.server.requests()[0]);
}

TEST(RedirectSecrets, StoredCookiesFollowTheirOwnDomainNotTheRedirect)
{
    // A cookie the first host set is not sent to a second host.
    Destination other("127.0.0.2");
    RecordingHTTPServer first([&](const RecordedRequest& r) {
        if (r.path() == "/login")
            return CannedResponse { 200, { { "Set-Cookie", "ZQSID=order-session; Path=/" } }, "in" };
        return CannedResponse::redirect(302, other.server.origin() + "/next");
    });
    // This load only puts the cookie into the shared storage. The next request has no Cookie
    // header of its own, so whatever arrives with it comes from there.
    ASSERT_FALSE(send(*requestFor(first.origin() + "/login")).error);
    Outcome out = send(*requestFor(first.origin() + "/go"));
    ASSERT_FALSE(out.error);
    ASSERT_EQ(first.requests().size(), 2u);
    EXPECT_NE(first.requests()[1].header("Cookie").value_or("").find("ZQSID=order-session"), std::string::npos);
    ASSERT_EQ(other.server.requests().size(), 1u);
    // The second server needs another address for this check, as a second port is not enough:
    // cookies are matched by host and not by port.
    EXPECT_FALSE(other.server.requests()[0].header("Cookie"));
    // The shared storage outlives the test, so the cookie is removed before another test can send
    // it.
    net::HTTPCookieStorage::shared().deleteCookiesNamed("ZQSID", *fnd::URL::URLWithString(fnd::String(first.origin())));
}
