// The REST client and the download engine against the REST fake over TLS.
#include "FacebookTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RecordingHTTPServer.hpp"

#include "fnd/Array.hpp"
#include "net/MultipartBody.hpp"
#include "net/URLError.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using fbtest::Peer;


// Binds the shared fixture to the Facebook peer, world and plug-in and adds nothing of its own.
// Tests reach the plug-in through plugin() and get a session from world_->logIn(); those that need
// neither use plain TEST under FacebookRESTText.
class FacebookREST : public SocialPluginFixture<fbtest::Peer, fbtest::World, KVWFacebookPlugin> {
protected:

};

// Writes the bytes unchanged, in binary mode so that "\r\n" survives, and returns the path. The
// stream is a temporary, so the file is flushed and closed before the path is returned and can be
// read at once.
std::string writeFile(const std::string& leaf, const std::string& bytes)
{
    std::string path = fbtest::uniquePath(leaf);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The expected digest is taken over a base string written out by hand, so a change in order,
// separator or place of the secret shows up here.
TEST(FacebookRESTText, SignatureCoversTheSortedRawArgumentsWithoutTheFile)
{
    auto plugin = fnd::make<KVWFacebookPlugin>();
    std::vector<fnd::String> args = { "method=facebook.auth.createToken", "api_key=K", "v=1.0", "call_id=1.5" };
    // The four arguments sorted by name and joined without a separator; the final "S" is the
    // secret, not part of the version value.
    const fnd::String expected = KVWStringAdditions::md5Digest("api_key=Kcall_id=1.5method=facebook.auth.createTokenv=1.0S");
    EXPECT_EQ(plugin->getSignature(args, fnd::String("S")), expected);
    // Adding the file path and file name must leave the digest as it was, so neither takes part in
    // the signature.
    args.push_back("data=/x.jpg");
    args.push_back("filename=x.jpg");
    EXPECT_EQ(plugin->getSignature(args, fnd::String("S")), expected);
}

// Each case runs getParamString both ways: with true it gives the escaped query, with false the
// raw text that gets signed. Both are sorted, but only the query has "&" between arguments, and
// only the base drops "data" and "filename".
TEST(FacebookRESTText, QueriesEscapeEveryValueAndNeverEndWithAnAmpersand)
{
    struct Case {
        std::vector<fnd::String> args;
        const char* query;
        const char* base;
    };
    // Only the first "=" parts name from value: "title=a&b=c+d" keeps "title=" and escapes the
    // rest to "a%26b%3Dc%2Bd". An argument with no "=" stays bare, as "popup" does. Escaping works
    // on UTF-8 bytes, so "ë" becomes "%C3%AB".
    const std::vector<Case> cases = {
        { { "b=2", "a=1" }, "a=1&b=2", "a=1b=2" },
        { { "title=a&b=c+d" }, "title=a%26b%3Dc%2Bd", "title=a&b=c+d" },
        { { "" }, "&", "" }, // an empty bare argument: the single "&" stays
        { {}, "", "" },
        { { "popup", "v=1.0" }, "popup&v=1.0", "popupv=1.0" },
        { { "name=Zoë /?#" }, "name=Zo%C3%AB%20%2F%3F%23", "name=Zoë /?#" },
        { { "data=/x.jpg", "filename=x.jpg", "k=v" }, "data=%2Fx.jpg&filename=x.jpg&k=v", "k=v" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        fnd::String query = KVWFacebookPlugin::getParamString(c.args, true);
        EXPECT_EQ(query.str(), c.query);
        EXPECT_EQ(KVWFacebookPlugin::getParamString(c.args, false).str(), c.base);
        // The size test lets the lone "&" of the empty argument pass, and keeps back() from being
        // called on an empty string.
        if (query.utf8().size() > 1)
            EXPECT_NE(query.utf8().back(), '&');
    }
}

TEST(FacebookRESTText, TheMultipartBodyPutsTheFileLastUnderItsName)
{
    std::string path = writeFile("x.jpg", "JPEG");
    // Joins the built parts into one string, the body as it would go over the wire. It takes the
    // arguments by value, so each call starts from its own list.
    auto body = [&](std::vector<fnd::String> args) {
        net::MultipartBody multipart { std::string(KVWFacebookPlugin::kMultipartBoundary) };
        KVWFacebookPlugin::addParams(args, multipart);
        std::string out;
        for (const auto& part : multipart.build()) {
            if (part.isFile()) {
                // A file part holds only a path, so its bytes are read from disk here; other parts
                // carry their data in memory.
                std::ifstream in(part.path.str(), std::ios::binary);
                out += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            } else {
                out.append(reinterpret_cast<const char*>(part.data->bytes()), part.data->length());
            }
        }
        return out;
    };
    const std::string b = "--GdSdDiEgRfGfUtGaHaCbFp\r\n";
    // The arguments are given out of order on purpose. Plain fields come out sorted, alpha before
    // zeta, and the file follows them. "filename" makes no part of its own but names the file
    // part, and "flag", having no "=", is left out.
    EXPECT_EQ(body({ "filename=x.jpg", "zeta=1", fnd::String("data=" + path), "alpha=2", "flag" }),
        b + "Content-Disposition: form-data; name=\"alpha\"\r\n\r\n2\r\n" + b
            + "Content-Disposition: form-data; name=\"zeta\"\r\n\r\n1\r\n" + b
            + "Content-Disposition: form-data; filename=\"x.jpg\"\r\nContent-Type: image/jpg\r\n\r\nJPEG\r\n"
            + "--GdSdDiEgRfGfUtGaHaCbFp--\r\n");
    // Without "filename" the file part is named after the full path.
    EXPECT_NE(body({ fnd::String("data=" + path) }).find("filename=\"" + path + "\""), std::string::npos);
}

TEST_F(FacebookREST, ANonSessionCallWithoutASessionSendsNothing)
{
    // The call is refused locally: the caller gets null and an authentication error, and the empty
    // call list shows that no request reached the fake.
    EXPECT_FALSE(plugin()._callFacebookAPIMethod("facebook.photos.get", {}, false));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->domain(), "NSURLErrorDomain");
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorUserAuthenticationRequired);
    EXPECT_FALSE(plugin().error()->localizedDescription().isEmpty());
    EXPECT_TRUE(fbtest::calls().empty());
}

TEST_F(FacebookREST, CallsAreSignedCountedAndSendOnlyTheirArguments)
{
    // createToken has to work before there is a session, since a login starts with a token; other
    // methods are refused in that state, as the test above shows.
    auto token = plugin()._callFacebookAPIMethod("facebook.auth.createToken", {}, false);
    ASSERT_TRUE(token) << (plugin().error() ? plugin().error()->description().utf8() : "");
    EXPECT_FALSE(token->stringValue().isEmpty());
    ASSERT_TRUE(world_->logIn());
    EXPECT_TRUE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
    auto calls = fbtest::calls();
    // Two of the calls are made in this test, so logIn() must account for at least two more.
    ASSERT_GE(calls.size(), 4u);
    for (const auto& call : calls)
        EXPECT_TRUE(call["ok"].get<bool>()) << call.dump();
    // The first call came before the login and so has no session_key; the last came after it and
    // has one. Comparing the whole key list also catches an argument that should not have been
    // sent.
    EXPECT_EQ(calls.front()["keys"], nlohmann::json({ "api_key", "call_id", "method", "sig", "v" }));
    EXPECT_EQ(calls.back()["keys"], nlohmann::json({ "api_key", "call_id", "method", "session_key", "sig", "v" }));
    EXPECT_EQ(calls.back()["user_agent"], "Lumetra/1.0");
}

TEST_F(FacebookREST, ValuesWithDelimitersArriveIntactAndAddNoArgument)
{
    // An unescaped "&" in a value would split it into a further argument, and a bare "%" or "#"
    // would garble the query. The values therefore mix such characters and are compared as the
    // fake decoded them.
    ASSERT_TRUE(world_->logIn());
    auto album = plugin()._callFacebookAPIMethod("facebook.photos.createAlbum", { "name=a&b=c+d", "description=x=y&z" }, true);
    ASSERT_TRUE(album);
    auto aid = KVWXMLElementAdditions::elementForName(*album, "aid");
    ASSERT_TRUE(aid);
    // Drops the login and createAlbum calls from the record, so that calls[0] below is the edit.
    Peer::fake->clearRequests();
    ASSERT_TRUE(plugin()._callFacebookAPIMethod("facebook.photos.editAlbum",
        { fnd::String("aid=") + aid->stringValue(), "name=a&b=c+d", "description=100% /?#[]" }, false));
    auto calls = fbtest::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0]["ok"].get<bool>()) << calls[0].dump();
    EXPECT_EQ(calls[0]["args"]["name"], "a&b=c+d");
    EXPECT_EQ(calls[0]["args"]["description"], "100% /?#[]");
    // method, api_key, v, session_key, call_id, sig and the three given.
    EXPECT_EQ(calls[0]["keys"].size(), 9u);
}

TEST_F(FacebookREST, AnUploadBodyIsTheGoldenMultipartBody)
{
    ASSERT_TRUE(world_->logIn());
    auto album = plugin()._callFacebookAPIMethod("facebook.photos.createAlbum", { "name=A" }, true);
    ASSERT_TRUE(album);
    fnd::String aid = KVWXMLElementAdditions::elementForName(*album, "aid")->stringValue();
    // The length is given explicitly: 4 marker bytes, 12 of text, 2 for "\r\n" and 2 for "--" make
    // 20. The bytes end like the start of a boundary line, so the test also shows that file
    // content passes through unaltered.
    std::string path = writeFile("photo.jpg", std::string("\xff\xd8\xff\xe0 jpeg bytes \r\n--", 20));
    Peer::fake->clearRequests();
    auto reply = plugin()._callFacebookAPIMethod("facebook.photos.upload",
        { fnd::String("aid=") + aid, "caption=a&b", fnd::String("data=" + path), "filename=x.jpg" }, true);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(KVWXMLElementAdditions::elementForName(*reply, "pid"));
    auto calls = fbtest::calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0]["ok"].get<bool>()) << calls[0].dump();
    // The call record holds a number for the body, not the bytes; the fake hands them out by that
    // number.
    std::string bytes = Peer::fake->body(calls[0]["body"].get<int>());
    // The fields the plug-in adds have values of this call; rebuild them from the sent body.
    auto field = [&](const std::string& name) {
        // A value starts after the blank line that ends the part's header and runs to the next
        // "\r\n". A field that is missing gives an empty string, and the comparison with the
        // golden body then fails.
        std::string head = "name=\"" + name + "\"\r\n\r\n";
        size_t at = bytes.find(head);
        return at == std::string::npos ? std::string() : bytes.substr(at + head.size(), bytes.find("\r\n", at + head.size()) - at - head.size());
    };
    const std::string b = "--GdSdDiEgRfGfUtGaHaCbFp\r\n";
    auto part = [&](const std::string& name, const std::string& value) {
        return b + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // Fields stand in sorted order, with sig among them between session_key and v, and the file
    // comes last. Values of call_id, session_key and sig are copied from the sent body, so for
    // these three only place and framing are checked, not the value.
    std::string golden = part("aid", aid.str()) + part("api_key", Peer::fake->apiKey()) + part("call_id", field("call_id"))
        + part("caption", "a&b") + part("method", "facebook.photos.upload") + part("session_key", field("session_key"))
        + part("sig", field("sig")) + part("v", "1.0") + b
        + "Content-Disposition: form-data; filename=\"x.jpg\"\r\nContent-Type: image/jpg\r\n\r\n"
        + std::string("\xff\xd8\xff\xe0 jpeg bytes \r\n--", 20) + "\r\n--GdSdDiEgRfGfUtGaHaCbFp--\r\n";
    EXPECT_EQ(bytes, golden);
}

TEST_F(FacebookREST, AnErrorDocumentIsARootElement)
{
    ASSERT_TRUE(world_->logIn());
    // An error reported by the service comes back as an ordinary reply. A non-null result
    // therefore does not mean success; callers have to look at the root element's name.
    auto reply = plugin()._callFacebookAPIMethod("facebook.photos.get", { "aid=nosuchalbum" }, false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name(), "error_response");
    EXPECT_TRUE(KVWXMLElementAdditions::elementForName(*reply, "error_code"));
}

TEST_F(FacebookREST, EveryFailingCallSetsItsOwnError)
{
    ASSERT_TRUE(world_->logIn());
    struct Case {
        const char* name;
        std::string reply;
        std::string domain;
        int64_t code;
    };
    // An empty reply counts as a network error, while blank text reaches the parser and fails
    // there. Code 0 marks the cases where only the domain is compared.
    const std::vector<Case> cases = {
        { "empty reply", "", "NSURLErrorDomain", net::NSURLErrorUnknown },
        { "not well-formed", "<a><b></a>", "NSXMLParserErrorDomain", 0 },
        { "not UTF-8", std::string("<a>\xff\xfe</a>"), "NSXMLParserErrorDomain", 0 },
        { "blank text", " \n ", "NSXMLParserErrorDomain", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted reply serves one call only: the second call in this loop round gets a
        // normal answer.
        fbtest::script("facebook.users.getLoggedInUser", c.reply);
        EXPECT_FALSE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
        ASSERT_TRUE(plugin().error());
        EXPECT_EQ(plugin().error()->domain(), fnd::String(c.domain));
        if (c.code)
            EXPECT_EQ(plugin().error()->code(), c.code);
        // A call that succeeds leaves no stale error behind.
        EXPECT_TRUE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
        EXPECT_FALSE(plugin().error());
    }
    // An abort ends the call with -999 and sends nothing.
    Peer::fake->clearRequests();
    // The abort stays in force for later calls until cleanupOperation() clears it, so the call
    // after that one succeeds again.
    plugin().abortOperation();
    EXPECT_FALSE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorCancelled);
    EXPECT_TRUE(fbtest::calls().empty());
    plugin().cleanupOperation();
    EXPECT_TRUE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
}

TEST_F(FacebookREST, ChallengesAreCancelledAndNeverAnswered)
{
    ASSERT_TRUE(world_->logIn());
    fbtest::control({ { "challenge_rest", true } });
    EXPECT_FALSE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
    // Switched off before the assertion, because a failing ASSERT returns at once and would leave
    // the fake challenging.
    fbtest::control({ { "challenge_rest", false } });
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorUserCancelledAuthentication);

    // A download redirected to another server (127.0.0.2) that challenges.
    lumtest::SocialRestFake other("other-key", "other-secret", "127.0.0.2");
    if (auto reason = other.start())
        GTEST_SKIP() << *reason;
    // The variable names a single file, so both authorities are put into one. Without the second,
    // the TLS handshake with the other server would fail before any challenge was seen.
    const std::string both = fbtest::uniquePath("both-ca.pem");
    {
        // The inner block closes the stream, so the file is complete on disk before the variable
        // points to it.
        std::ofstream out(both);
        out << std::ifstream(Peer::fake->certificateAuthorityFile()).rdbuf() << std::ifstream(other.certificateAuthorityFile()).rdbuf();
    }
    const std::string variable(net::kExtraCAFileVariable);
    ::setenv(variable.c_str(), both.c_str(), 1);
    Peer::fake->clearRequests();
    EXPECT_FALSE(plugin().downloadImage(fnd::String(Peer::fake->origin() + "/_test/redirect?to=" + other.origin() + "/_test/challenge")));
    ::setenv(variable.c_str(), Peer::fake->certificateAuthorityFile().c_str(), 1);
    // A failed download reports its error in two places, the operation and the plug-in, and both
    // must carry the same code.
    ASSERT_TRUE(world_->operation->error());
    EXPECT_EQ(world_->operation->error()->code(), net::NSURLErrorUserCancelledAuthentication);
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorUserCancelledAuthentication);
    auto lines = other.requestLines();
    ASSERT_EQ(lines.size(), 1u); // the challenge was not answered with a second request
    // The one request that did arrive must not have carried credentials up front either.
    EXPECT_FALSE(nlohmann::json::parse(lines[0])["authorization"].get<bool>()) << lines[0];
}

TEST_F(FacebookREST, ADownloadKeepsTheUserAgentOnEveryHopAndNeedsHTTPS)
{
    ASSERT_TRUE(world_->logIn());
    auto album = plugin()._callFacebookAPIMethod("facebook.photos.createAlbum", { "name=A" }, true);
    fnd::String aid = KVWXMLElementAdditions::elementForName(*album, "aid")->stringValue();
    // The size is a round number that the length check below can use to show that the whole image
    // arrived after the redirect.
    std::string path = writeFile("photo.jpg", std::string(100000, 'p'));
    auto reply = plugin()._callFacebookAPIMethod("facebook.photos.upload", { fnd::String("aid=") + aid, fnd::String("data=" + path) }, true);
    ASSERT_TRUE(reply);
    fnd::String big = KVWXMLElementAdditions::elementForName(*reply, "src_big")->stringValue();
    Peer::fake->clearRequests();
    // The fake's redirect leads to the uploaded photo's own address, so one download makes two
    // requests, and each of them has to carry the user agent.
    auto data = plugin().downloadImage(fnd::String(Peer::fake->origin() + "/_test/redirect?to=" + big.str()));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 100000u);
    auto lines = fbtest::requests();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_EQ(line["user_agent"], "Lumetra/1.0") << line.dump();

    // Plain http to a host that is not loopback, a missing image, a bad URL.
    for (const std::string& url : { std::string("http://example.org/x.jpg"), Peer::fake->origin() + "/photos/nosuch.jpg", std::string("::") }) {
        SCOPED_TRACE(url);
        // Cleared in each round, so that the operation's error checked below comes from this URL
        // and not from the one before.
        world_->operation->setError(nullptr);
        EXPECT_FALSE(plugin().downloadImage(fnd::String(url)));
        EXPECT_TRUE(world_->operation->error());
        EXPECT_TRUE(plugin().error());
    }
}

TEST_F(FacebookREST, HostSettingsAreHTTPSExceptForLoopback)
{
    struct Case {
        const char* value;
        bool accepted;
        const char* endpoint;
    };
    // A value with a path or query is refused because "/restserver.php" is appended to it: after
    // "api.example.org/evil?x=" that suffix would end up as a query value and the request would go
    // to another path. Refused cases have no endpoint of their own.
    const std::vector<Case> cases = {
        { "api.example.org", true, "https://api.example.org/restserver.php" },
        { "https://api.example.org:8443", true, "https://api.example.org:8443/restserver.php" },
        { "http://127.0.0.1:8080", true, "http://127.0.0.1:8080/restserver.php" },
        { "http://api.example.org", false, nullptr },
        { "ftp://api.example.org", false, nullptr },
        { "api.example.org/evil?x=", false, nullptr },
        { "", false, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // New settings for each case, so a refused value must leave the default endpoint in place
        // and nothing carries over from an accepted one.
        FacebookSettings settings;
        EXPECT_EQ(settings.apply(kFacebookRESTHostSetting, fnd::String(c.value)), c.accepted);
        EXPECT_EQ(settings.restEndpoint(), c.accepted ? c.endpoint : "https://api.facebook.com/restserver.php");
    }
    FacebookSettings defaults;
    EXPECT_FALSE(defaults.lookUpPeopleByEmail);
    EXPECT_EQ(defaults.webOrigin(), "https://www.facebook.com");
}

TEST_F(FacebookREST, NoSecretReachesALogLineOrAnError)
{
    // Created before the login so that the lines logged while logging in are searched as well.
    lumtest::LogCapture capture;
    ASSERT_TRUE(world_->logIn());
    // Read after the login, when the session values exist. None may be empty: find("") matches at
    // position 0 in any text, so an empty entry would make every check below fail.
    std::vector<std::string> secrets = { Peer::fake->apiKey(), Peer::fake->secret(), plugin().password().str(),
        plugin().username().str(), plugin().token().str() };
    fbtest::control({ { "challenge_rest", true } });
    plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false);
    fbtest::control({ { "challenge_rest", false } });
    // Each error is kept in its own reference, because the next failing call replaces the
    // plug-in's current one.
    fnd::Ref<fnd::Error> challenged = plugin().error();
    // An element that is never closed makes the parser fail, the second of the three kinds of
    // error collected here.
    fbtest::script("facebook.users.getLoggedInUser", "<a>");
    plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false);
    fnd::Ref<fnd::Error> parse = plugin().error();
    // The session value is put into the address itself, so an error or log line that quoted the
    // full URL would be caught.
    plugin().downloadImage(fnd::String(Peer::fake->origin() + "/photos/nosuch.jpg?session_key=" + plugin().username().str()));
    fnd::Ref<fnd::Error> download = plugin().error();
    std::vector<std::string> texts = capture.lines();
    for (const auto& error : { challenged, parse, download }) {
        ASSERT_TRUE(error);
        texts.push_back(error->description().str());
        // The user info is searched separately, so a value held there counts even if the
        // description does not print it.
        if (error->userInfo())
            texts.push_back(error->userInfo()->description().str());
    }
    for (const auto& text : texts)
        for (const auto& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

} // namespace

// Statuses 307 and 308 tell a client to repeat the request with the same method and body, so
// following one would hand the photo and the session key to the second host. The upload has to
// fail instead.
TEST_F(FacebookREST, APhotoUploadRedirectedToAnotherHostSendsItNeitherThePhotoNorTheSession)
{
    ASSERT_TRUE(world_->logIn());
    // Answers with a valid upload reply, so if the redirect were followed the call would succeed
    // and the expectation of failure below would catch it.
    lumtest::RecordingHTTPServer other(
        [](const lumtest::RecordedRequest&) {
            return lumtest::CannedResponse { 200, {}, "<photos_upload_response><pid>1</pid></photos_upload_response>" };
        },
        "127.0.0.2");
    for (int status : { 307, 308 }) {
        SCOPED_TRACE(status);
        // Keeps the request's target and changes only the origin. A new first server for each
        // status gives each round its own list of requests.
        lumtest::RecordingHTTPServer first([&](const lumtest::RecordedRequest& r) {
            return lumtest::CannedResponse::redirect(status, other.origin() + r.target);
        });
        ASSERT_TRUE(first.listening() && other.listening());
        // Set again in each round, because the new first server has its own origin.
        plugin().setGlobalSetting(fnd::String(first.origin()), fnd::String(kFacebookRESTHostSetting));
        const std::string path = writeFile("photo.jpg", "\xff\xd8 the photo's bytes");
        // The arguments of an upload into an album, as the photo upload sends them.
        EXPECT_FALSE(plugin()._callFacebookAPIMethod("facebook.photos.upload",
            { "aid=100001", "caption=Beach", fbtest::S("data=") + fbtest::S(path), "filename=photo.jpg" }, true));
        ASSERT_TRUE(plugin().error());
        // The refused redirect reaches the caller as this code, the one for a body that cannot be
        // sent a second time.
        EXPECT_EQ(plugin().error()->code(), net::NSURLErrorRequestBodyStreamExhausted);

        auto sent = first.requests();
        // The first server must have had the complete upload, photo and session key included;
        // otherwise the empty list on the other server would prove nothing.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].body.find("the photo's bytes"), std::string::npos);
        EXPECT_NE(sent[0].body.find("name=\"session_key\""), std::string::npos);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(other.requests().empty()) << other.requests().front().target;
    }
}
