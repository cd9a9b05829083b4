// WebDAV against Apache's mod_dav with Digest authentication: PUT of a file
// streamed from disk, MKCOL, PROPFIND and DELETE, the server's copy checked
// on disk.

#include "NetTestPeer.hpp"
#include "net/URLError.hpp"
#include "testing/ApacheDAVServer.hpp"
#include "testing/Eventually.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sstream>

using namespace nettest;

namespace {

// Runs one upload folder through its life on a real Apache: create the folder, upload a file, list
// it, delete the file, and finally try a delete with a wrong password. The steps depend on each
// other and have to stay in this order. Every request goes through load, which answers the Digest
// challenge, waits for the end and returns the Recorder. Results are checked twice, by the status
// code and by looking into the server's document root on disk.
constexpr const char* kDavRealm = "lumdav";
constexpr const char* kDavUser = "uploader";
constexpr const char* kDavPassword = "s3cret-pass";

std::string readWholeFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, so a missing upload shows up as a
    // difference in content.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Apache started in the foreground on a configuration in a temporary folder.
class ApacheDAV : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A returned text is the reason why the server did not start. The test is then skipped,
        // and the root and port below are not read.
        if (std::optional<std::string> reason = server_.start())
            GTEST_SKIP() << *reason;
        www_ = server_.documentRoot();
        port_ = server_.port();
    }

    std::string url(const std::string& path) const { return local(port_, path); }
    void TearDown() override
    {
        // The server's log is printed only for a failed test, where it may explain a status code.
        if (HasFailure())
            std::cerr << "Apache error log:\n" << server_.errorLog();
    }

    // Loads the request, answering challenges with the account.
    Recorder load(
        const fnd::Ref<net::URLRequest>& request, const std::string& password = kDavPassword)
    {
        Recorder recorder;
        // The password is captured by copy because this callback is returned inside the Recorder
        // and outlives the parameter.
        recorder.onChallenge = [password](net::URLConnection& connection,
                                   net::URLAuthenticationChallenge& challenge) {
            EXPECT_EQ(challenge.protectionSpace()->authenticationMethod(),
                net::NSURLAuthenticationMethodHTTPDigest);
            EXPECT_EQ(challenge.protectionSpace()->realm(), kDavRealm);
            // A second challenge means that the password was refused. Sending the same one again
            // could not succeed, so the load is cancelled and ends with an error.
            if (challenge.previousFailureCount() > 0)
                return connection.cancelAuthenticationChallenge(challenge);
            connection.useCredential(
                net::URLCredential::create(kDavUser, fnd::String(password)), challenge);
        };
        auto connection = net::URLConnection::create(*request, &recorder);
        EXPECT_TRUE(runUntil([&] { return recorder.done; }, 60));
        return recorder;
    }

    // The server is set up with the same realm and account that load expects and sends, so these
    // constants must stay in step.
    lumtest::ApacheDAVServer server_ { { kDavRealm, kDavUser, kDavPassword, {} } };
    TempFolder folder_; // the local files
    std::string www_;
    int port_ = 0;
};

TEST_F(ApacheDAV, PutMkcolPropfindAndDeleteWithDigest)
{
    // A file of random bytes, sent from disk.
    const std::string local = folder_ / "photo.bin";
    // 3 MiB and 17 bytes, 3145745 in all, so the length is no multiple of a usual buffer size and
    // a lost last piece would be noticed.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    for (char& c : content)
        c = char(random());
    std::ofstream(local, std::ios::binary).write(content.data(), std::streamsize(content.size()));

    auto mkcol = requestFor(url("/upload/order-1/"));
    mkcol->setHTTPMethod("MKCOL");
    Recorder made = load(mkcol);
    ASSERT_FALSE(made.error) << made.error->description().utf8();
    EXPECT_EQ(made.response->statusCode(), 201);
    // Exactly one challenge came, and it had no failure before it.
    EXPECT_EQ(made.failureCounts, std::vector<int> { 0 });
    EXPECT_TRUE(std::filesystem::is_directory(www_ + "/upload/order-1"));

    // The %20 in the URL has to become a space in the file name on the server's disk.
    auto put = requestFor(url("/upload/order-1/photo%201.bin"));
    put->setHTTPMethod("PUT");
    put->setHTTPBodyFile(fnd::String(local));
    put->setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    Recorder sent = load(put);
    ASSERT_FALSE(sent.error) << sent.error->description().utf8();
    EXPECT_EQ(sent.response->statusCode(), 201);
    // The progress count ends at the file size, even if a challenge makes the body go out more
    // than once.
    EXPECT_EQ(sent.lastSent, int64_t(content.size()));
    // A plain comparison keeps megabytes of binary data out of the failure message.
    EXPECT_TRUE(readWholeFile(www_ + "/upload/order-1/photo 1.bin") == content)
        << "the server's copy differs";

    auto propfind = requestFor(url("/upload/order-1/"));
    propfind->setHTTPMethod("PROPFIND");
    // Depth 1 asks for the folder and its direct members, which is how the uploaded file gets into
    // the answer.
    propfind->setValueForHTTPHeaderField("1", "Depth");
    propfind->setValueForHTTPHeaderField("text/xml; charset=utf-8", "Content-Type");
    const std::string query
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind "
          "xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/></D:prop></D:propfind>";
    propfind->setHTTPBody(fnd::Data::create(query.data(), query.size()));
    Recorder listed = load(propfind);
    ASSERT_FALSE(listed.error) << listed.error->description().utf8();
    EXPECT_EQ(listed.response->statusCode(), 207);
    // The listing gives names as URLs, so the space is still written as %20 here.
    EXPECT_NE(listed.body.find("photo%201.bin"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find(std::to_string(content.size())), std::string::npos) << listed.body;

    // Removes only the file. The folder has to stay for the refused delete below.
    auto remove = requestFor(url("/upload/order-1/photo%201.bin"));
    remove->setHTTPMethod("DELETE");
    Recorder removed = load(remove);
    ASSERT_FALSE(removed.error) << removed.error->description().utf8();
    EXPECT_EQ(removed.response->statusCode(), 204);
    EXPECT_FALSE(std::filesystem::exists(www_ + "/upload/order-1/photo 1.bin"));

    // A wrong password is challenged again, with the failure counted; cancelling gives -1012.
    auto denied = requestFor(url("/upload/order-1/"));
    denied->setHTTPMethod("DELETE");
    Recorder refused = load(denied, "wrong");
    // The first challenge reports 0 failures and is answered with the wrong password; the second
    // reports 1 and is cancelled.
    EXPECT_EQ(refused.failureCounts, (std::vector<int> { 0, 1 }));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), net::NSURLErrorUserCancelledAuthentication);
    // The refused DELETE must not have touched the folder.
    EXPECT_TRUE(std::filesystem::is_directory(www_ + "/upload/order-1"));
}

} // namespace
