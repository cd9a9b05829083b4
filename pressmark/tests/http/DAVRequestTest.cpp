// WebDAV upload against Apache with Digest: the file streamed and stored,
// bytes written counted, a refused password, a stream error and an
// unreadable file ending in the failed state with the stream released.

#include "pressmark/http/PSDAVRequest.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/fixtures/ApacheDAVServer.hpp"
#include "testing/RunLoopWait.hpp"

#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace fnd;

namespace {

// Runs this thread's run loop until the upload finished (bounded).
bool davRunUntilFinished(const PSDAVRequest& upload, double seconds = 60)
{
    // A fractional number of seconds has to be cast explicitly to whole milliseconds: 60 becomes
    // 60000 and 0.5 becomes 500.
    return lumtest::runLoopUntil(RunLoop::current(), [&] { return upload.isFinished(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)),
        std::chrono::milliseconds(50));
}

// Returns an empty string when the file cannot be opened, so a missing upload shows up as a
// mismatch in the comparison.
std::string davFileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own server, started in SetUp. The tests that need no server use plain TEST
// under another suite name, so they still run where Apache cannot be started.
class DAVUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() returns a reason only when it fails, and the test is then skipped, not failed.
        if (auto reason = server_.start())
            GTEST_SKIP() << *reason;
    }
    void TearDown() override
    {
        // TearDown runs before server_ is destroyed, so the log can still be read here.
        if (HasFailure())
            std::cerr << "Apache error log:\n" << server_.errorLog();
    }
    pmtest::ApacheDAVServer server_;
};

} // namespace

TEST(PSDAVRequest, URLJoinsAndEscapesAndNothingIsWrittenBeforeTheStream)
{
    Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost("https://h.example:8443", "u", "p");
    // The space becomes %20, the percent sign %25 and ü its two UTF-8 bytes, %C3%BC, while the
    // slashes stay as separators.
    upload->setPath("/orders/a b%/ü.jpg");
    EXPECT_EQ(upload->url(), "https://h.example:8443/orders/a%20b%25/%C3%BC.jpg");
    // Setting a path replaces the earlier one. The missing leading slash is supplied, and "?" and
    // "=" are not escaped.
    upload->setPath("x?y=1");
    EXPECT_EQ(upload->url(), "https://h.example:8443/x?y=1");
    EXPECT_EQ(upload->bytesTransferred(), 0);
    EXPECT_FALSE(upload->readStream());
    EXPECT_EQ(upload->httpStatusCode(), 0);
    // A 401 without headers holds no challenge, so there is nothing to answer.
    EXPECT_FALSE(upload->addAuthenticationForResponse(*net::HTTPURLResponse::create(nullptr, 401, {})));
}

TEST(PSDAVRequest, UnreadableFileOrStreamErrorFailsWithTheStreamReleased)
{
    pmtest::TempFolder folder;
    pmtest::writeFile(folder.file("a.bin"), "abc");
    // Nothing listens on this port, so the readable file in the last row fails on the connection,
    // while the first two rows fail on the file itself.
    std::string closedOrigin = "http://127.0.0.1:" + std::to_string(pmtest::ApacheDAVServer::freeLoopbackPort());
    struct Case {
        const char* label;
        std::string host;
        std::string file;
    } cases[] = {
        { "missing file", closedOrigin, folder.file("missing.bin") },
        { "folder as file", closedOrigin, folder.path().string() },
        { "nothing listens", closedOrigin, folder.file("a.bin") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost(String(c.host), "u", "p");
        upload->putFile(String(c.file), "/upload/a.bin");
        ASSERT_TRUE(davRunUntilFinished(*upload));
        EXPECT_EQ(upload->transactionState(), kPSDAVTransactionStateFailed);
        EXPECT_FALSE(upload->readStream());
        EXPECT_EQ(upload->bytesTransferred(), 0);
        // Status 0 means that no response was received, as opposed to a refusal, which keeps its
        // 401.
        EXPECT_EQ(upload->httpStatusCode(), 0);
    }
}

TEST_F(DAVUpload, PutWithDigestStoresTheFileAndReportsTheBytesWritten)
{
    pmtest::TempFolder folder;
    // The size is 307205 bytes, deliberately not a round block size, so a lost or repeated tail
    // would change the count. The fixed seed gives the same bytes on each run.
    std::string content(300 * 1024 + 5, '\0');
    std::mt19937 random(11);
    for (char& c : content)
        c = char(random());
    pmtest::writeFile(folder.file("photo.jpg"), content);

    Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost(String(server_.origin()), pmtest::ApacheDAVServer::kUser,
        pmtest::ApacheDAVServer::kPassword);
    upload->putFile(String(folder.file("photo.jpg")), "/upload/order 1.jpg");
    ASSERT_TRUE(davRunUntilFinished(*upload));
    EXPECT_EQ(upload->transactionState(), kPSDAVTransactionStateDone);
    EXPECT_EQ(upload->httpStatusCode(), 201);
    ASSERT_TRUE(upload->readStream()); // kept for the poller until it cleans up
    // The count must equal the file size once, even if the body was sent again after the
    // challenge.
    EXPECT_EQ(upload->bytesTransferred(), int64_t(content.size()));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300 KB of binary data.
    EXPECT_TRUE(davFileContents(server_.documentRoot() + "/upload/order 1.jpg") == content);

    // The same request object puts a second file; the old stream is gone.
    pmtest::writeFile(folder.file("small.txt"), "hello");
    // The count has to start afresh with the new stream: 5 for "hello", not 307210.
    upload->putFile(String(folder.file("small.txt")), "/upload/small.txt");
    ASSERT_TRUE(davRunUntilFinished(*upload));
    EXPECT_EQ(upload->transactionState(), kPSDAVTransactionStateDone);
    EXPECT_EQ(upload->bytesTransferred(), 5);
    // finishLoad releases the stream, and without a stream bytesTransferred reports 0.
    upload->finishLoad();
    EXPECT_EQ(upload->bytesTransferred(), 0);
}

TEST_F(DAVUpload, RefusedCredentialsFailWithTheStatusKept)
{
    pmtest::TempFolder folder;
    pmtest::writeFile(folder.file("a.bin"), "abc");
    struct Case {
        const char* label;
        const char* user;
        const char* password;
    } cases[] = {
        { "wrong password", pmtest::ApacheDAVServer::kUser, "wrong" },
        { "no account", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost(String(server_.origin()), c.user, c.password);
        upload->putFile(String(folder.file("a.bin")), "/upload/a.bin");
        ASSERT_TRUE(davRunUntilFinished(*upload));
        EXPECT_EQ(upload->transactionState(), kPSDAVTransactionStateFailed);
        EXPECT_EQ(upload->httpStatusCode(), 401);
        EXPECT_FALSE(upload->readStream());
    }
    // Both rows target the same path, so one check after the loop shows that neither left a file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(server_.documentRoot() + "/upload/a.bin"));
}

TEST_F(DAVUpload, SynchronousPutAnswersTheChallenge)
{
    pmtest::TempFolder folder;
    pmtest::writeFile(folder.file("a.bin"), "synchronous");
    Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost(String(server_.origin()), pmtest::ApacheDAVServer::kUser,
        pmtest::ApacheDAVServer::kPassword);
    // The call returns the final status itself, so no run loop helper is needed. 201 is the answer
    // after authentication, not the 401 that came before it.
    EXPECT_EQ(upload->synchronousPutFile(String(folder.file("a.bin")), "/upload/s.bin"), 201);
    EXPECT_EQ(davFileContents(server_.documentRoot() + "/upload/s.bin"), "synchronous");
}
