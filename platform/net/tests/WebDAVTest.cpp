// WebDAV against Apache's mod_dav with Digest authentication: PUT of a file
// streamed from disk, MKCOL, PROPFIND and DELETE, the server's copy checked
// on disk.

#include "NetTestPeer.hpp"
#include "net/URLError.hpp"
#include "net/detail/NetText.hpp"
#include "testing/Eventually.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/stat.h>

using namespace nettest;

namespace {

constexpr const char* kDavRealm = "lumdav";
constexpr const char* kDavUser = "uploader";
constexpr const char* kDavPassword = "s3cret-pass";

std::string readWholeFile(const std::string& path)
{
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
        const std::string apache = "/usr/sbin/apache2";
        const std::string modules = "/usr/lib/apache2/modules";
        if (::access(apache.c_str(), X_OK) != 0
            || ::access((modules + "/mod_dav_fs.so").c_str(), R_OK) != 0)
            GTEST_SKIP() << "Apache with mod_dav is not installed";
        root_ = folder_.path();
        www_ = folder_ / "www";
        std::filesystem::create_directories(www_ + "/upload");
        std::filesystem::create_directories(folder_ / "lock");
        {
            std::ofstream users(folder_ / "digest.users");
            users << kDavUser << ":" << kDavRealm << ":"
                  << net::detail::md5Hex(
                         std::string(kDavUser) + ":" + kDavRealm + ":" + kDavPassword)
                  << "\n";
        }
        // As root Apache serves as another user, which then needs the folders.
        std::string userLines;
        if (::geteuid() == 0) {
            const passwd* account = ::getpwnam("www-data");
            if (!account)
                account = ::getpwnam("nobody");
            if (!account)
                GTEST_SKIP() << "no unprivileged account for Apache";
            userLines = "User #" + std::to_string(account->pw_uid) + "\nGroup #"
                + std::to_string(account->pw_gid) + "\n";
            ::chmod(root_.c_str(), 0711);
            for (const std::string& path : { www_, www_ + "/upload", folder_ / "lock" })
                if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
                    GTEST_SKIP() << "cannot hand the upload folder to Apache's user";
            ::chmod((folder_ / "digest.users").c_str(), 0644);
        }
        port_ = freePort();
        std::ofstream config(folder_ / "httpd.conf");
        config << "ServerRoot \"" << root_ << "\"\n"
               << "ServerName 127.0.0.1\n"
               << "Listen 127.0.0.1:" << port_ << "\n"
               << "PidFile \"" << (folder_ / "httpd.pid") << "\"\n"
               << "DefaultRuntimeDir \"" << root_ << "\"\n"
               << "Mutex file:" << (folder_ / "lock") << " default\n"
               << "ErrorLog \"" << (folder_ / "error.log") << "\"\n"
               << "LogLevel warn\n"
               << userLines;
        for (const char* module : { "mpm_event", "authn_core", "authn_file", "authz_core",
                 "authz_user", "auth_digest", "dav", "dav_fs" })
            config << "LoadModule " << module << "_module \"" << modules << "/mod_" << module
                   << ".so\"\n";
        config << "DavLockDB \"" << (folder_ / "lock/DavLock") << "\"\n"
               << "DocumentRoot \"" << www_ << "\"\n"
               << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
               << "<Directory \"" << www_ << "\">\n"
               << "  AllowOverride None\n"
               << "  Dav On\n"
               << "  AuthType Digest\n"
               << "  AuthName \"" << kDavRealm << "\"\n"
               << "  AuthDigestProvider file\n"
               << "  AuthUserFile \"" << (folder_ / "digest.users") << "\"\n"
               << "  Require valid-user\n"
               << "</Directory>\n";
        config.close();
        if (!apache_.start({ apache, "-f", folder_ / "httpd.conf", "-X" }, false))
            GTEST_SKIP() << "Apache could not start";
        bool exited = false;
        bool ready = lumtest::eventually(
            [&] {
                int status = 0;
                exited = exited || ::waitpid(apache_.pid(), &status, WNOHANG) == apache_.pid();
                return exited || portAccepts(port_);
            },
            std::chrono::seconds(60));
        if (exited || !ready)
            GTEST_SKIP() << "Apache did not start: " << readWholeFile(folder_ / "error.log");
    }

    std::string url(const std::string& path) const { return local(port_, path); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "Apache error log:\n" << readWholeFile(folder_ / "error.log");
    }

    // Loads the request, answering challenges with the account.
    Recorder load(
        const fnd::Ref<net::URLRequest>& request, const std::string& password = kDavPassword)
    {
        Recorder recorder;
        recorder.onChallenge = [password](net::URLConnection& connection,
                                   net::URLAuthenticationChallenge& challenge) {
            EXPECT_EQ(challenge.protectionSpace()->authenticationMethod(),
                net::NSURLAuthenticationMethodHTTPDigest);
            EXPECT_EQ(challenge.protectionSpace()->realm(), kDavRealm);
            if (challenge.previousFailureCount() > 0)
                return connection.cancelAuthenticationChallenge(challenge);
            connection.useCredential(
                net::URLCredential::create(kDavUser, fnd::String(password)), challenge);
        };
        auto connection = net::URLConnection::create(*request, &recorder);
        EXPECT_TRUE(runUntil([&] { return recorder.done; }, 60));
        return recorder;
    }

    // As root, Apache's user must reach the folder: the test's own temporary
    // folder is private, so the fixture's goes under /tmp.
    TempFolder folder_ { ::geteuid() == 0 ? std::string("/tmp")
                                          : std::filesystem::temp_directory_path().string() };
    std::string root_;
    std::string www_;
    int port_ = 0;
    Process apache_;
};

TEST_F(ApacheDAV, PutMkcolPropfindAndDeleteWithDigest)
{
    // A file of random bytes, sent from disk.
    const std::string local = folder_ / "photo.bin";
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content)
        c = char(random());
    std::ofstream(local, std::ios::binary).write(content.data(), std::streamsize(content.size()));

    auto mkcol = requestFor(url("/upload/order-1/"));
    mkcol->setHTTPMethod("MKCOL");
    Recorder made = load(mkcol);
    ASSERT_FALSE(made.error) << made.error->description().utf8();
    EXPECT_EQ(made.response->statusCode(), 201);
    EXPECT_EQ(made.failureCounts, std::vector<int> { 0 });
    EXPECT_TRUE(std::filesystem::is_directory(www_ + "/upload/order-1"));

    auto put = requestFor(url("/upload/order-1/photo%201.bin"));
    put->setHTTPMethod("PUT");
    put->setHTTPBodyFile(fnd::String(local));
    put->setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    Recorder sent = load(put);
    ASSERT_FALSE(sent.error) << sent.error->description().utf8();
    EXPECT_EQ(sent.response->statusCode(), 201);
    EXPECT_EQ(sent.lastSent, int64_t(content.size()));
    EXPECT_TRUE(readWholeFile(www_ + "/upload/order-1/photo 1.bin") == content)
        << "the server's copy differs";

    auto propfind = requestFor(url("/upload/order-1/"));
    propfind->setHTTPMethod("PROPFIND");
    propfind->setValueForHTTPHeaderField("1", "Depth");
    propfind->setValueForHTTPHeaderField("text/xml; charset=utf-8", "Content-Type");
    const std::string query
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind "
          "xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/></D:prop></D:propfind>";
    propfind->setHTTPBody(fnd::Data::create(query.data(), query.size()));
    Recorder listed = load(propfind);
    ASSERT_FALSE(listed.error) << listed.error->description().utf8();
    EXPECT_EQ(listed.response->statusCode(), 207);
    EXPECT_NE(listed.body.find("photo%201.bin"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find(std::to_string(content.size())), std::string::npos) << listed.body;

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
    EXPECT_EQ(refused.failureCounts, (std::vector<int> { 0, 1 }));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), net::NSURLErrorUserCancelledAuthentication);
    EXPECT_TRUE(std::filesystem::is_directory(www_ + "/upload/order-1"));
}

} // namespace
