// The REST client against the REST fake over TLS: argument text and
// signature, GET and multipart POST calls, upload and replace bodies, reply
// reading and errors, the settings' endpoints.
#include "FlickrTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "publishhost/KVWStringAdditions.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RecordingHTTPServer.hpp"

#include "net/URLError.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

using fltest::Peer;

// Checks the exact requests the REST client sends and the errors it makes of the replies. The
// FlickrRESTText tests need no server: they call the static text helpers and the settings. The
// FlickrREST tests use a plug-in that already has a token and a fake shared through Peer; they may
// script one reply for a method, make the call, then read the recorded calls or the plug-in's
// error. A scripted reply serves one call, tests that count calls first clear those of their own
// preparation, and an abort lasts until cleanupOperation.
class FlickrREST : public SocialPluginFixture<fltest::Peer, fltest::World, KVWFlickrPlugin, true> {
protected:
    /// Uploads a small photo through the model; its id.
    std::string upload(const std::string& title)
    {
        // The title is written into the file, so photos with different titles have different
        // bytes. The empty last argument of sendPhoto makes it a new upload rather than a
        // replacement.
        std::string path = fltest::writeFile("photo.jpg", "\xff\xd8 bytes of " + title);
        return plugin().sendPhoto(fnd::String(path), "photo.jpg", { fnd::String("title=") + fnd::String(title) }, {}).str();
    }

};

TEST(FlickrRESTText, SignatureBaseRunsSortedKeysAndValuesTogether)
{
    std::vector<fnd::String> args = { "method=flickr.auth.getFrob", "api_key=K" };
    // The false flag asks for the signature's form: api_key sorts before method although given
    // second, and the '=' and '&' signs are dropped.
    EXPECT_EQ(KVWFlickrPlugin::getParamString(args, false), "api_keyKmethodflickr.auth.getFrob");
    // The secret "S" is put in front of that same text before the MD5 digest is taken.
    EXPECT_EQ(KVWFlickrPlugin::getSignature(args, "S"), KVWStringAdditions::md5Digest("Sapi_keyKmethodflickr.auth.getFrob"));
    // The signature covers the raw value, whatever its escaping in a query.
    EXPECT_EQ(KVWFlickrPlugin::getParamString({ "description=x&perms=delete", "a=1" }, false), "a1descriptionx&perms=delete");
}

TEST(FlickrRESTText, QueriesEscapeOutsideTheUnreservedSetAndNeverEndWithAnAmpersand)
{
    struct Case {
        std::vector<fnd::String> args;
        const char* query;
    };
    // An argument without '=' stays bare, and names are escaped as well as values. A '&' or '='
    // inside a value becomes %26 or %3D, so it cannot start another argument. Text is escaped byte
    // by byte: the two UTF-8 bytes C3 A9 become %C3%A9.
    const Case cases[] = {
        { {}, "" },
        { { "a" }, "a" },
        { { "b=2", "a=1" }, "a=1&b=2" },
        { { "description=x&perms=delete" }, "description=x%26perms%3Ddelete" },
        { { "t=a b/c?d+e@f" }, "t=a%20b%2Fc%3Fd%2Be%40f" },
        { { "t=\xc3\xa9t\xc3\xa9" }, "t=%C3%A9t%C3%A9" },
        { { "k y=v" }, "k%20y=v" },
        { { "safe=A-z_0.9~" }, "safe=A-z_0.9~" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KVWFlickrPlugin::getParamString(c.args, true), c.query) << c.query;
}

TEST(FlickrRESTText, SettingsAreHttpsExceptForLoopback)
{
    FlickrSettings settings;
    EXPECT_EQ(settings.restEndpoint(), "https://api.flickr.com/services/rest/?");
    EXPECT_EQ(settings.uploadEndpoint(), "https://up.flickr.com/services/upload/");
    EXPECT_EQ(settings.replaceEndpoint(), "https://up.flickr.com/services/replace/");
    EXPECT_EQ(settings.authorizationPage(), "https://www.flickr.com/services/auth/fresh/?");
    // Three refusals: plain http to a host that is not loopback, a scheme other than http or https
    // even on loopback, and a host containing a user part.
    EXPECT_FALSE(settings.apply(kFlickrRESTHostSetting, fnd::String("http://api.example.com")));
    EXPECT_FALSE(settings.apply(kFlickrUploadHostSetting, fnd::String("ftp://127.0.0.1")));
    EXPECT_FALSE(settings.apply(kFlickrWebHostSetting, fnd::String("a@b.example")));
    // A refused value leaves the earlier endpoint in place.
    EXPECT_EQ(settings.restEndpoint(), "https://api.flickr.com/services/rest/?");
    // Loopback may use plain http and keeps its port, which lets tests run against a local server.
    EXPECT_TRUE(settings.apply(kFlickrRESTHostSetting, fnd::String("http://127.0.0.1:8080")));
    EXPECT_EQ(settings.restEndpoint(), "http://127.0.0.1:8080/services/rest/?");
    // A bare host name is accepted and gets https.
    EXPECT_TRUE(settings.apply(kFlickrReplaceHostSetting, fnd::String("up.example.com")));
    EXPECT_EQ(settings.replaceEndpoint(), "https://up.example.com/services/replace/");
}

TEST_F(FlickrREST, ACallWithoutArgumentsSendsOnlyTheSignedFourAndCheckTokenAddsNoToken)
{
    // The caller passes nothing, so the method, key, token and signature are all added by the
    // client.
    ASSERT_TRUE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false));
    // Here the caller supplies auth_token itself; the client must not add it a second time.
    ASSERT_TRUE(plugin()._callFlickrAPIMethod("flickr.auth.checkToken", { fnd::String("auth_token=") + plugin().token() }, false));
    auto seen = fltest::calls();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& call : seen) {
        EXPECT_TRUE(call["ok"].get<bool>()) << call.dump();
        // Comparing the whole list, not just looking for the names, rules out a fifth or repeated
        // argument.
        EXPECT_EQ(call["keys"], nlohmann::json({ "api_key", "api_sig", "auth_token", "method" })) << call.dump();
        EXPECT_EQ(call["http"], "GET");
    }
}

TEST_F(FlickrREST, AValueWithDelimitersReachesTheServiceAsOneValueByGetAndPost)
{
    // setMeta needs a photo the fake knows, hence the upload first.
    const std::string photo = upload("first");
    ASSERT_FALSE(photo.empty());
    for (bool post : { false, true }) {
        // Drops the upload's request on the first pass and the earlier calls on the second, so
        // exactly one call is left to count.
        Peer::fake->clearRequests();
        // Each text holds something that would read as an argument of its own, "&perms=delete" or
        // "&is_public=1", if a delimiter got through unescaped.
        const std::string description = post ? "x&perms=delete \xc3\xa9" : "y&is_public=1?/+";
        ASSERT_TRUE(plugin()._callFlickrAPIMethod("flickr.photos.setMeta",
            { fnd::String("photo_id=") + fnd::String(photo), "title=t", fnd::String("description=") + fnd::String(description) }, post));
        auto seen = fltest::calls();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["http"], post ? "POST" : "GET");
        EXPECT_EQ(seen[0]["args"]["description"], description);
        EXPECT_FALSE(seen[0]["args"].contains("perms"));
    }
    // The POST pass ran last, so its description is the one stored now. In the reply's XML its '&'
    // is written as &amp;.
    auto info = plugin()._callFlickrAPIMethod("flickr.photos.getInfo", { fnd::String("photo_id=") + fnd::String(photo) }, false);
    ASSERT_TRUE(info);
    EXPECT_NE(info->XMLString().utf8().find("x&amp;perms=delete"), std::string_view::npos);
}

TEST_F(FlickrREST, APostPutsTheSignatureAmongSortedFieldsAndClosesTheBody)
{
    const std::string photo = upload("p");
    Peer::fake->clearRequests();
    ASSERT_TRUE(plugin()._callFlickrAPIMethod("flickr.photos.getPerms", { fnd::String("photo_id=") + fnd::String(photo) }, true));
    auto seen = fltest::calls();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0]["ok"].get<bool>()) << seen[0].dump();
    std::string body = Peer::fake->body(seen[0]["body"].get<int>());
    // The expected body is built from the fake's own key and secret, independently of the fields
    // the client sent.
    std::vector<std::string> args = { "method=flickr.photos.getPerms", "api_key=" + Peer::fake->apiKey(),
        "auth_token=" + plugin().token().str(), "photo_id=" + photo };
    // This copy is taken before api_sig joins the list, because the signature covers only the
    // other arguments.
    std::vector<fnd::String> signedArgs(args.begin(), args.end());
    args.push_back("api_sig=" + KVWFlickrPlugin::getSignature(signedArgs, fnd::String(Peer::fake->secret())).str());
    // Sorting again moves the signature from the end to its place between api_key and auth_token.
    std::sort(args.begin(), args.end());
    std::string golden;
    for (const auto& arg : args) {
        size_t eq = arg.find('=');
        // Each field is a boundary line, a header, an empty line, the value and a line break. The
        // value starts after the first '='.
        golden += "--GdSdDiEgRfGfUtGaHaCbFp\r\nContent-Disposition: form-data; name=\"" + arg.substr(0, eq) + "\"\r\n\r\n"
            + arg.substr(eq + 1) + "\r\n";
    }
    // The two extra dashes after the boundary mark the end of a multipart body.
    golden += "--GdSdDiEgRfGfUtGaHaCbFp--\r\n";
    EXPECT_EQ(body, golden);
}

TEST_F(FlickrREST, UploadAndReplaceBodiesPutThePhotoLast)
{
    // The byte FF never occurs in UTF-8, so a client that treated the photo as text would spoil
    // the body and fail the comparison.
    const std::string bytes = "\xff\xd8\xff\xe0 not really a jpeg";
    const std::string path = fltest::writeFile("upload.jpg", bytes);
    const std::string id = plugin().sendPhoto(fnd::String(path), "IMG 1.jpg", { "title=T", "is_public=0" }, {}).str();
    ASSERT_FALSE(id.empty());
    // Passing the photo's id as the last argument sends the file to the replace service, and the
    // same id must come back.
    const std::string replaced = plugin().sendPhoto(fnd::String(path), "IMG 1.jpg", {}, fnd::String(id)).str();
    EXPECT_EQ(replaced, id);
    auto seen = fltest::calls();
    ASSERT_EQ(seen.size(), 2u);
    const std::string B = "GdSdDiEgRfGfUtGaHaCbFp";
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(seen[n]["ok"].get<bool>()) << seen[n].dump();
        EXPECT_EQ(seen[n]["flickr"], n == 0 ? "upload" : "replace");
        std::vector<std::string> args = { "api_key=" + Peer::fake->apiKey(), "auth_token=" + plugin().token().str() };
        // The upload signs its title and visibility, while the replacement signs only the photo's
        // id besides the key and token.
        if (n == 0) {
            args.push_back("title=T");
            args.push_back("is_public=0");
        } else {
            args.push_back("photo_id=" + id);
        }
        std::vector<fnd::String> signedArgs(args.begin(), args.end());
        // The photo's bytes are not part of the signed text; only the form fields are.
        args.push_back("api_sig=" + KVWFlickrPlugin::getSignature(signedArgs, fnd::String(Peer::fake->secret())).str());
        std::sort(args.begin(), args.end());
        std::string golden;
        for (const auto& arg : args) {
            size_t eq = arg.find('=');
            golden += "--" + B + "\r\nContent-Disposition: form-data; name=\"" + arg.substr(0, eq) + "\"\r\n\r\n" + arg.substr(eq + 1) + "\r\n";
        }
        // The file part is added after the loop. Sorted by name, "photo" would come before
        // "photo_id" and "title", but it has to close the body.
        golden += "--" + B + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"IMG 1.jpg\"\r\nContent-Type: image/jpg\r\n\r\n"
            + bytes + "\r\n--" + B + "--\r\n";
        EXPECT_EQ(Peer::fake->body(seen[n]["body"].get<int>()), golden) << n;
    }
}

TEST_F(FlickrREST, AnUnreadableFileFailsBeforeAnyByteIsSent)
{
    const std::string id = plugin().sendPhoto(fnd::String(fltest::uniquePath("missing.jpg")), "x.jpg", { "title=T" }, {}).str();
    EXPECT_TRUE(id.empty());
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorFileDoesNotExist);
    // The file has to be opened before the connection is, or a request would have been recorded
    // here.
    EXPECT_TRUE(fltest::calls().empty());
}

TEST_F(FlickrREST, AnUploadReplyWithoutAPhotoIDIsAFailureWithAnError)
{
    struct Case {
        const char* reply;
        int64_t code;
        std::string_view domain;
    };
    // An empty, cut-off or err-less reply gives the unknown error, bytes that are not text give a
    // decoding error, and a success with an empty id gives a bad server response. Only an err
    // element's own code is reported in the Flickr domain.
    const Case cases[] = {
        { "", net::NSURLErrorUnknown, fnd::NSURLErrorDomain },
        { "\xff\xfe not text", net::NSURLErrorCannotDecodeContentData, fnd::NSURLErrorDomain },
        { "<rsp stat=\"ok\"", net::NSURLErrorUnknown, fnd::NSURLErrorDomain },
        { "<rsp stat=\"ok\"><photoid></photoid></rsp>", net::NSURLErrorBadServerResponse, fnd::NSURLErrorDomain },
        { "<rsp stat=\"fail\"><err code=\"5\" msg=\"Filetype was not recognised\"/></rsp>", 5, kFlickrErrorDomain },
        { "<rsp stat=\"fail\"/>", net::NSURLErrorUnknown, fnd::NSURLErrorDomain },
    };
    const std::string path = fltest::writeFile("upload.jpg", "bytes");
    for (const auto& c : cases) {
        // Scripted anew for each case, since one reply serves one upload.
        fltest::script("upload", c.reply);
        EXPECT_TRUE(plugin().sendPhoto(fnd::String(path), "u.jpg", { "title=T" }, {}).isEmpty()) << c.reply;
        ASSERT_TRUE(plugin().error()) << c.reply;
        EXPECT_EQ(plugin().error()->code(), c.code) << c.reply;
        EXPECT_EQ(plugin().error()->domain(), c.domain) << c.reply;
    }
}

TEST_F(FlickrREST, FailReplisGiveTheServiceErrorAndEveryCallSetsItsOwnError)
{
    // The script fails only the next call, which lets the same method succeed further down.
    fltest::script("flickr.photosets.getList", fltest::failReply(98, "m"));
    EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->domain(), kFlickrErrorDomain);
    EXPECT_EQ(plugin().error()->code(), 98);
    EXPECT_EQ(plugin().error()->localizedDescription(), "m");

    // A success clears it: no stale error survives into a later call.
    EXPECT_TRUE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false));
    EXPECT_FALSE(plugin().error());

    struct Case {
        const char* reply;
        int64_t code;
    };
    // C3 announces a two-byte character but 28 cannot continue it, hence the decoding error. An
    // err element counts even under another root and without a stat. A code too large for 64 bits
    // is held at INT64_MAX instead of wrapping.
    const Case cases[] = {
        { "", net::NSURLErrorUnknown },
        { "\xc3\x28", net::NSURLErrorCannotDecodeContentData },
        { "<rsp", net::NSURLErrorUnknown },
        { "<rsp/>", net::NSURLErrorUnknown },
        { "<rsp stat=\"fail\"><err msg=\"no code\"/></rsp>", net::NSURLErrorUnknown },
        { "<other><err code=\"7\"/></other>", 7 },
        { "<rsp stat=\"fail\"><err code=\"99999999999999999999999\" msg=\"huge\"/></rsp>", INT64_MAX },
    };
    for (const auto& c : cases) {
        fltest::script("flickr.photosets.getList", c.reply);
        EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false)) << c.reply;
        ASSERT_TRUE(plugin().error()) << c.reply;
        EXPECT_EQ(plugin().error()->code(), c.code) << c.reply;
    }
    // A fail reply whose err has a code but no message carries no user information.
    fltest::script("flickr.photosets.getList", "<rsp stat=\"fail\"><err code=\"4\"/></rsp>");
    EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false));
    ASSERT_TRUE(plugin().error());
    // The user information is an empty dictionary, not a null one, so it can be read without a
    // check.
    EXPECT_EQ(plugin().error()->userInfo()->count(), 0u);
}

TEST_F(FlickrREST, RemovingALocationThatIsNotThereIsSuccess)
{
    const std::string photo = upload("geo");
    const fnd::String arg = fnd::String("photo_id=") + fnd::String(photo);
    // The model answers code 2 for a photo without a location.
    EXPECT_TRUE(plugin()._callFlickrAPIMethod("flickr.photos.geo.removeLocation", { arg }, false));
    EXPECT_FALSE(plugin().error());
    // Only code 2 means there was nothing to remove; code 1 from the same method is still an
    // error.
    fltest::script("flickr.photos.geo.removeLocation", fltest::failReply(1, "Photo not found"));
    EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photos.geo.removeLocation", { arg }, false));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), 1);
    // Code 2 of another method stays a failure.
    fltest::script("flickr.photos.getInfo", fltest::failReply(2, "x"));
    EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photos.getInfo", { arg }, false));
}

TEST_F(FlickrREST, WithoutATokenNothingIsSentAndAnAbortEndsTheCall)
{
    // A second plug-in on the same host, but with no account set. It is pointed at the fake so
    // that a request sent by mistake would show up there.
    auto other = fnd::make<KVWFlickrPlugin>();
    ASSERT_TRUE(world_->host->initPlugin(*other));
    fltest::World::pointAtFake(*other);
    EXPECT_FALSE(other->_callFlickrAPIMethod("flickr.photosets.getList", {}, false));
    ASSERT_TRUE(other->error());
    EXPECT_EQ(other->error()->code(), net::NSURLErrorUserAuthenticationRequired);
    EXPECT_TRUE(fltest::calls().empty());

    // The abort comes before the call and still cancels it: the state holds until
    // cleanupOperation, after which the last call succeeds.
    plugin().abortOperation();
    EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorCancelled);
    plugin().cleanupOperation();
    EXPECT_TRUE(plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false));
}

TEST_F(FlickrREST, AnAbortEndsALargeUploadFromAnotherThread)
{
    const std::string path = fltest::uniquePath("large.jpg");
    {
        // The inner block closes the stream, so the whole file, 24 blocks of 1 MiB, is on disk
        // before the upload reads it.
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 24; ++i)
            out << block;
    }
    // Slows the fake down so the upload is still under way when the abort arrives.
    fltest::fetch(Peer::fake->origin() + "/_test/control", R"({"slow_upload": true})");
    const std::string started = Peer::fake->root() + "/upload-started";
    // sendPhoto blocks this thread, so another one must abort. It waits for the fake's marker
    // file, which makes the abort hit a running upload and not one yet to start.
    std::thread aborter([&] {
        lumtest::eventually([&] { return std::filesystem::exists(started); });
        plugin().abortOperation();
    });
    const fnd::String id = plugin().sendPhoto(fnd::String(path), "large.jpg", { "title=T" }, {});
    aborter.join();
    // The fake is shared, so its speed is restored before the assertions; a failed ASSERT would
    // return early and leave it slow for later tests.
    fltest::fetch(Peer::fake->origin() + "/_test/control", R"({"slow_upload": false})");
    // A marker left behind would let a later run abort before its upload had begun.
    std::filesystem::remove(started);
    EXPECT_TRUE(id.isEmpty());
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorCancelled);
    plugin().cleanupOperation();
}

TEST_F(FlickrREST, DownloadsCancelChallengesAndSendNoAuthorization)
{
    EXPECT_FALSE(plugin().downloadImage(fnd::String(Peer::fake->origin() + "/_test/challenge")));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorUserCancelledAuthentication);
    // Plain http to a host that is not loopback is refused as a bad URL.
    EXPECT_FALSE(plugin().downloadImage("http://example.com/x.jpg"));
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorBadURL);
    for (const auto& line : Peer::fake->requestLines())
        EXPECT_FALSE(nlohmann::json::parse(line)["authorization"].get<bool>());

    // A download redirected to another server (127.0.0.2) that challenges.
    lumtest::SocialRestFake other("other-key", "other-secret", "127.0.0.2");
    if (auto reason = other.start())
        GTEST_SKIP() << *reason;
    // The client reads its extra authorities from one file, but each fake has a certificate file
    // of its own. Without both in it, the redirect would fail on the certificate before reaching
    // the challenge.
    const std::string both = fltest::uniquePath("both-ca.pem");
    {
        std::ofstream out(both);
        out << std::ifstream(Peer::fake->certificateAuthorityFile()).rdbuf() << std::ifstream(other.certificateAuthorityFile()).rdbuf();
    }
    const std::string variable(net::kExtraCAFileVariable);
    ::setenv(variable.c_str(), both.c_str(), 1);
    // The first server only redirects; the challenge comes from the second, whose address differs,
    // so this checks the rule still holds after a change of host.
    EXPECT_FALSE(plugin().downloadImage(fnd::String(Peer::fake->origin() + "/_test/redirect?to=" + other.origin() + "/_test/challenge")));
    ::setenv(variable.c_str(), Peer::fake->certificateAuthorityFile().c_str(), 1);
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorUserCancelledAuthentication);
    // The failure must reach the host's operation too, not just the plug-in.
    ASSERT_TRUE(world_->operation->error());
    auto lines = other.requestLines();
    ASSERT_EQ(lines.size(), 1u); // the challenge was not answered with a second request
    EXPECT_FALSE(nlohmann::json::parse(lines[0])["authorization"].get<bool>()) << lines[0];
}

TEST_F(FlickrREST, NoSecretReachesALogLineOrAnError)
{
    // Capturing starts before the first call so that the lines of the successful upload are
    // searched as well.
    lumtest::LogCapture log;
    const std::string photo = upload("secret check");
    fltest::script("flickr.photos.getInfo", fltest::failReply(1, "Photo not found"));
    plugin()._callFlickrAPIMethod("flickr.photos.getInfo", { fnd::String("photo_id=") + fnd::String(photo) }, false);
    std::vector<std::string> texts;
    if (plugin().error())
        texts.push_back(plugin().error()->description().str());
    // An empty reply takes the upload down a different error path from the service error above.
    fltest::script("upload", "");
    plugin().sendPhoto(fnd::String(fltest::writeFile("x.jpg", "x")), "x.jpg", { "title=T" }, {});
    if (plugin().error())
        texts.push_back(plugin().error()->description().str());
    // Nothing is expected to listen on port 1, so the next calls fail to connect. Errors of that
    // kind often quote the URL, which here holds the key, token and signature.
    plugin().setGlobalSetting(fnd::String("127.0.0.1:1"), fnd::String(kFlickrRESTHostSetting));
    plugin()._callFlickrAPIMethod("flickr.photosets.getList", {}, false);
    ASSERT_TRUE(plugin().error());
    texts.push_back(plugin().error()->description().str());
    plugin().getFrob();
    texts.push_back(plugin().error() ? plugin().error()->description().str() : "");
    for (const auto& line : log.lines())
        texts.push_back(line);
    // Without any captured line the search below would pass without having proved anything about
    // the log.
    ASSERT_FALSE(log.lines().empty());
    for (const auto& text : texts) {
        EXPECT_EQ(text.find(Peer::fake->apiKey()), std::string::npos) << text;
        EXPECT_EQ(text.find(Peer::fake->secret()), std::string::npos) << text;
        EXPECT_EQ(text.find(plugin().token().str()), std::string::npos) << text;
    }
}

} // namespace

TEST_F(FlickrREST, ARedirectToAnotherHostGetsNeitherThePhotoNorTheSignedArguments)
{
    // The second host would accept anything; nothing may reach it.
    lumtest::RecordingHTTPServer other(
        [](const lumtest::RecordedRequest&) {
            // Any request gets a success with ids in it, so following the redirect would make the
            // calls below succeed instead of failing unnoticed.
            return lumtest::CannedResponse { 200, {}, "<rsp stat=\"ok\"><photoid>66</photoid><photoset id=\"9\"/></rsp>" };
        },
        "127.0.0.2");
    // These two statuses tell a client to repeat the same method and body at the new address,
    // which is what would carry the photo and signed fields along.
    for (int status : { 307, 308 }) {
        SCOPED_TRACE(status);
        lumtest::RecordingHTTPServer first([&](const lumtest::RecordedRequest& r) {
            // The target keeps the original path, so the second host would see an ordinary service
            // request.
            return lumtest::CannedResponse::redirect(status, other.origin() + r.target);
        });
        ASSERT_TRUE(first.listening() && other.listening());
        // Both settings accept this plain http origin because it is a loopback address.
        plugin().setGlobalSetting(fnd::String(first.origin()), fnd::String(kFlickrUploadHostSetting));
        plugin().setGlobalSetting(fnd::String(first.origin()), fnd::String(kFlickrRESTHostSetting));

        const std::string path = fltest::writeFile("photo.jpg", "\xff\xd8 the photo's bytes");
        EXPECT_TRUE(plugin().sendPhoto(fnd::String(path), "photo.jpg", { "title=T" }, {}).isEmpty());
        ASSERT_TRUE(plugin().error());
        // The client will not supply the body a second time, so the redirected request ends with
        // this error.
        EXPECT_EQ(plugin().error()->code(), net::NSURLErrorRequestBodyStreamExhausted);
        // The same rule is checked for a form POST without a file, which carries the token and
        // signature too.
        EXPECT_FALSE(plugin()._callFlickrAPIMethod("flickr.photosets.create", { "title=Set", "primary_photo_id=66" }, true));
        ASSERT_TRUE(plugin().error());
        EXPECT_EQ(plugin().error()->code(), net::NSURLErrorRequestBodyStreamExhausted);

        // The first host was sent both signed bodies; the second nothing.
        auto sent = first.requests();
        // One request for each call: the upload first, then the set's creation.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].path(), "/services/upload/");
        EXPECT_NE(sent[0].body.find("the photo's bytes"), std::string::npos);
        EXPECT_NE(sent[1].body.find("flickr.photosets.create"), std::string::npos);
        // Confirms the bodies really held the token, key and signature, so the second host's empty
        // record means they were withheld.
        for (const auto& request : sent)
            for (const char* field : { "name=\"auth_token\"", "name=\"api_key\"", "name=\"api_sig\"" })
                EXPECT_NE(request.body.find(field), std::string::npos) << field;
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(other.requests().empty()) << other.requests().front().target;
    }
}
