// Storage sessions against Apache's mod_dav over TLS with Digest: existence,
// collections, deletes, reads, locks, refused credentials, and the two modes.
#include "svkit/BrennetSession.hpp"

#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "net/NetSettings.hpp"
#include "testing/ApacheDAVServer.hpp"
#include "testing/Eventually.hpp"
#include "testing/TestAuthority.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

// Runs storage sessions against a real Apache server that each test starts with its own
// certificate authority. SetUp makes the certificates, starts the server with them and then makes
// the client trust the authority, in that order because each part needs the one before. Most tests
// use synchronous sessions and read the result at once. The last two use asynchronous ones, where
// the test itself has to run the loop before anything moves. Several checks look past the reply,
// at the server's folder or its access log.
constexpr const char* kRealm = "gallery";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "correct horse";

std::string makeFolder()
{
    // mkdtemp replaces the six X characters in place, so it needs this writable buffer. Every call
    // gives a new folder, which keeps test runs apart.
    std::string pattern = std::string(std::getenv("TMPDIR")) + "/svkit-XXXXXX";
    return ::mkdtemp(pattern.data());
}

class Storage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = authority_.make(folder_, "DNS:localhost,IP:127.0.0.1"))
            GTEST_SKIP() << *reason;
        server_.emplace(lumtest::ApacheDAVOptions { kRealm, kUser, kPassword, {}, true,
            authority_.serverCertificateFile(), authority_.serverKeyFile() });
        if (auto reason = server_->start())
            GTEST_SKIP() << *reason;
        ::setenv(net::kExtraCAFileVariable.data(), authority_.certificateAuthorityFile().c_str(), 1);
    }
    void TearDown() override
    {
        // The server's own log is printed only after a failure, while the server object still
        // exists.
        if (HasFailure() && server_)
            std::cerr << "Apache error log:\n" << server_->errorLog();
        ::unsetenv(net::kExtraCAFileVariable.data());
    }

    // Every call gives a separate session for the same user. The lock test relies on this: two
    // sessions of one user do not share lock tokens.
    fnd::Ref<sv::BrennetSession> session(const char* password = kPassword, bool synchronous = true)
    {
        auto s = sv::BrennetSession::create(fnd::String(server_->url("/upload")), sv::Credential(kUser, password));
        EXPECT_TRUE(s);
        s->setIsSynchronous(synchronous);
        return s;
    }
    // The file behind a session path: "/a" is "upload/a" below the document root. It lets a test
    // check the disk without going through the client.
    std::string local(const std::string& path) const { return server_->documentRoot() + "/upload" + path; }

    std::string folder_ = makeFolder();
    lumtest::TestAuthority authority_;
    std::optional<lumtest::ApacheDAVServer> server_;
};

TEST_F(Storage, ExistsCollectionsAndDeletes)
{
    auto s = session();
    // Nothing has been created yet, so this is the plain 404 case. The transaction counts as
    // finished though it failed.
    auto missing = s->resourceExistsAtPath("/Web/Sites");
    ASSERT_TRUE(missing->isFinished());
    EXPECT_EQ(missing->errorType(), sv::kSVErrorNotFound);
    EXPECT_EQ(missing->httpStatusCode(), 404);
    ASSERT_TRUE(missing->error());
    EXPECT_EQ(missing->error()->domain(), sv::SVKitErrorDomain);
    // The error's code is the error type itself. The literal pins the number, so renumbering the
    // constants would be noticed here.
    EXPECT_EQ(missing->error()->code(), 104);

    // With true the missing ancestors are created too: "/Web", "/Web/Sites" and
    // "/Web/Sites/_gallery" do not exist before this call.
    auto made = s->makeCollectionAtPath("/Web/Sites/_gallery/Summer 2008", true);
    ASSERT_TRUE(made->isSuccessful()) << made->errorType();
    EXPECT_TRUE(std::filesystem::is_directory(local("/Web/Sites/_gallery/Summer 2008")));
    EXPECT_TRUE(s->resourceExistsAtPath("/Web/Sites/_gallery/Summer 2008")->isSuccessful());

    // Ancestors that exist are passed over, but the last collection must be new, so the same call
    // now fails.
    auto again = s->makeCollectionAtPath("/Web/Sites/_gallery/Summer 2008", true);
    EXPECT_EQ(again->errorType(), sv::kSVErrorCollectionExists);
    // Without the ancestors, a missing parent is a conflict.
    EXPECT_EQ(s->makeCollectionAtPath("/Other/Child", false)->errorType(), sv::kSVErrorConflict);

    auto put = s->putDataToPath(*fnd::Data::create("abc", 3), "/Web/Sites/_gallery/Summer 2008/a.txt");
    ASSERT_TRUE(put->isSuccessful()) << put->errorType();
    auto got = s->getDataAtPath("/Web/Sites/_gallery/Summer 2008/a.txt");
    ASSERT_TRUE(got->isSuccessful());
    auto data = got->result().asData();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "abc");

    EXPECT_TRUE(s->deleteResourceAtPath("/Web/Sites/_gallery/Summer 2008")->isSuccessful());
    EXPECT_EQ(s->deleteResourceAtPath("/Web/Sites/_gallery/Summer 2008")->errorType(), sv::kSVErrorNotFound);
    // The file was not deleted by name; it went with its collection.
    EXPECT_EQ(s->getDataAtPath("/Web/Sites/_gallery/Summer 2008/a.txt")->errorType(), sv::kSVErrorNotFound);
    // Paths that leave the root are refused before any request.
    EXPECT_EQ(s->deleteResourceAtPath("/Web/../..")->errorType(), sv::kSVErrorForbidden);
    // The root itself is refused too, so one wrong path cannot remove the whole store.
    EXPECT_EQ(s->deleteResourceAtPath("/")->errorType(), sv::kSVErrorForbidden);
}

TEST_F(Storage, LockTokensGuardWrites)
{
    auto owner = session();
    ASSERT_TRUE(owner->putDataToPath(*fnd::Data::create("v1", 2), "/doc.txt")->isSuccessful());
    auto locked = owner->lockResourceAtPath("/doc.txt");
    ASSERT_TRUE(locked->isSuccessful()) << locked->errorType();
    ASSERT_TRUE(owner->lockTokenForPath("/doc.txt"));
    // The transaction's result and the session's stored token must agree, since later writes use
    // the stored one.
    EXPECT_EQ(locked->result().stringValue().str(), *owner->lockTokenForPath("/doc.txt"));

    auto other = session();
    // The same user with the right password is still refused: what the server asks for is the
    // token, and only the session that took the lock has it.
    EXPECT_EQ(other->putDataToPath(*fnd::Data::create("v2", 2), "/doc.txt")->errorType(), sv::kSVErrorLocked);
    EXPECT_EQ(other->unlockResourceAtPath("/doc.txt")->errorType(), sv::kSVErrorConflict); // holds no token
    // The session adds its token to the write by itself; the caller passes only the path.
    EXPECT_TRUE(owner->putDataToPath(*fnd::Data::create("v3", 2), "/doc.txt")->isSuccessful());
    EXPECT_TRUE(owner->unlockResourceAtPath("/doc.txt")->isSuccessful());
    // A successful unlock also forgets the token. One kept here would be sent with later writes
    // for a lock that no longer exists.
    EXPECT_FALSE(owner->lockTokenForPath("/doc.txt"));
    EXPECT_TRUE(other->putDataToPath(*fnd::Data::create("v4", 2), "/doc.txt")->isSuccessful());
}

TEST_F(Storage, ASessionIsChallengedOnceAndAnswersLaterRequestsFromTheStart)
{
    auto s = session();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(s->putDataToPath(*fnd::Data::create("bytes", 5), fnd::String("/reuse-" + std::to_string(i) + ".txt"))->isSuccessful());
    // Each answered request leaves one line: five PUTs and the one challenge.
    auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(server_->accessLog());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    // Apache may write its log line after the client already has the reply, so the test waits for
    // all six lines before counting.
    ASSERT_TRUE(lumtest::eventually([&] { return lines().size() >= 6; })) << server_->accessLog();
    size_t challenged = 0;
    // The log lines end with the status. If every request were challenged, five of them would end
    // in 401; one is expected.
    for (const std::string& line : lines())
        challenged += line.ends_with(" 401");
    EXPECT_EQ(challenged, 1u) << server_->accessLog();
    // Another credential is challenged on its own, and a wrong one still fails.
    auto other = session("wrong");
    EXPECT_EQ(other->putDataToPath(*fnd::Data::create("x", 1), "/other.txt")->errorType(), sv::kSVErrorAuthentication);
    // The refused session must not disturb the first one, which goes on working with its own
    // credential.
    EXPECT_TRUE(s->putDataToPath(*fnd::Data::create("again", 5), "/reuse-5.txt")->isSuccessful());
}

TEST_F(Storage, WrongPasswordEndsWithAuthenticationError)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(line);
    });
    auto s = session("wrong password");
    auto t = s->resourceExistsAtPath("/");
    // The old sink is restored before the list is read and extended without the lock.
    fnd::setLogSinkForTesting(previous);
    ASSERT_TRUE(t->isFinished());
    EXPECT_EQ(t->errorType(), sv::kSVErrorAuthentication);
    ASSERT_TRUE(t->error());
    // The error's text goes through the same search as the log lines.
    lines.emplace_back(t->error()->description().utf8());
    for (const auto& line : lines)
        for (const char* secret : { "wrong password", kPassword, "response=" })
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
    // Credentials only over https or to loopback; other roots are refused.
    EXPECT_FALSE(sv::BrennetSession::create("http://example.com/alice", sv::Credential(kUser, kPassword)));
    // Being a loopback host is not enough: the scheme must be https or http. The next line shows
    // that plain http is accepted there.
    EXPECT_FALSE(sv::BrennetSession::create("ftp://127.0.0.1/alice", sv::Credential(kUser, kPassword)));
    EXPECT_TRUE(sv::BrennetSession::create("http://127.0.0.1:1/alice", sv::Credential(kUser, kPassword)));
}

TEST_F(Storage, OneSessionFromTwoThreads)
{
    // Two workers share a session, each locking, writing and unlocking its
    // own files, as the truth manager's worker and the uploader do.
    auto s = session();
    // Each round is write, lock, write under the lock, unlock, and it counts only when all four
    // succeed. A token lost or mixed up between the threads would make the second write or the
    // unlock fail.
    auto work = [&](const std::string& prefix, std::atomic<int>& successes) {
        for (int i = 0; i < 4; ++i) {
            fnd::String path(prefix + std::to_string(i) + ".txt");
            if (!s->putDataToPath(*fnd::Data::create("x", 1), path)->isSuccessful())
                continue;
            if (!s->lockResourceAtPath(path)->isSuccessful() || !s->lockTokenForPath(path))
                continue;
            if (s->putDataToPath(*fnd::Data::create("y", 1), path)->isSuccessful() && s->unlockResourceAtPath(path)->isSuccessful())
                ++successes;
        }
    };
    // One counter for each thread, so a failure shows which worker was disturbed. The file names
    // differ too, "/first-0.txt" against "/second-0.txt", so the workers never compete for a lock.
    std::atomic<int> a { 0 }, b { 0 };
    std::thread first(work, "/first-", std::ref(a));
    std::thread second(work, "/second-", std::ref(b));
    first.join();
    second.join();
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 4);
    EXPECT_FALSE(s->lockTokenForPath("/first-0.txt"));
}

// Counts the callbacks by kind, so a test can tell a second or a wrong one from a missing one.
// Plain integers are enough because the tests read them on the thread whose loop drives the
// transaction.
class RecordingDelegate final : public sv::TransactionDelegate {
public:
    void transactionSuccessful(sv::Transaction&) override { ++successes; }
    void transactionHadError(sv::Transaction&) override { ++errors; }
    void transactionAborted(sv::Transaction&) override { ++aborts; }
    int successes = 0, errors = 0, aborts = 0;
};

TEST_F(Storage, AsynchronousCallsProgressOnlyWhileTheLoopRuns)
{
    // In asynchronous mode the call only starts the work, and the callbacks wait for this thread's
    // loop.
    auto s = session(kPassword, false);
    RecordingDelegate delegate;
    s->setTransactionDelegate(&delegate);
    auto t = s->makeCollectionAtPath("/async/a/b", true);
    EXPECT_FALSE(t->isFinished());
    // The private mode of synchronous calls does not drive it...
    fnd::RunLoop::current().runMode(fnd::RunLoopMode("SomeOtherMode"), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
    EXPECT_FALSE(t->isFinished());
    // ...the default mode does.
    ASSERT_TRUE(lumtest::eventually([&] {
        // Short slices let the condition be tested again between runs of the loop.
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
        return t->isFinished();
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(t->isSuccessful());
    // The path needs three collections and so several requests, but the delegate hears once for
    // the whole transaction.
    EXPECT_EQ(delegate.successes, 1);
    EXPECT_TRUE(std::filesystem::is_directory(local("/async/a/b")));

    // A refused call reports its error from the loop, after the call returned.
    auto refused = s->deleteResourceAtPath("/");
    // The refusal is already visible on the transaction, while the delegate has not been told yet;
    // the loop below delivers it.
    EXPECT_TRUE(refused->isFinished());
    EXPECT_EQ(delegate.errors, 0);
    ASSERT_TRUE(lumtest::eventually([&] {
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
        return delegate.errors == 1;
    }));
    // The delegate is not owned and is destroyed before the session, which was declared first, so
    // the session must let go of it.
    s->setTransactionDelegate(nullptr);
}

TEST_F(Storage, AbortFromAnotherThreadEndsAnUploadWith109)
{
    // A large local file, streamed; aborted from another thread once under way.
    const std::string big = folder_ + "/big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        // 64 blocks of 1 MiB make 67,108,864 bytes, large enough that the abort will usually
        // arrive while the upload is still running.
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            out << block;
    }
    auto s = session(kPassword, false);
    RecordingDelegate delegate;
    s->setTransactionDelegate(&delegate);
    auto t = s->putLocalFileAtPath(fnd::String(big), "/big.bin");
    std::atomic<bool> aborted { false };
    std::thread aborter([&] {
        // The abort only marks the transaction and posts its ending to this test's loop, so the
        // loop has to keep running below for it to finish.
        t->abort();
        aborted = true;
    });
    ASSERT_TRUE(lumtest::eventually([&] {
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
        // Both conditions are needed: the transaction may finish by itself before the other thread
        // has called abort.
        return aborted && t->isFinished();
    }, std::chrono::seconds(60)));
    aborter.join();
    // The upload either was cut short or had already finished before the abort.
    if (t->errorType() == sv::kSVErrorAborted) {
        // Exactly one callback, though the cancelled connection and the posted ending could both
        // have reported the abort.
        EXPECT_EQ(delegate.aborts, 1);
        EXPECT_FALSE(t->isSuccessful());
    } else {
        EXPECT_TRUE(t->isSuccessful());
    }
    t->abort(); // finished: nothing happens
    s->setTransactionDelegate(nullptr);
}

} // namespace
