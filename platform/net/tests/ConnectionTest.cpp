// Asynchronous and synchronous loads against the local Python server.

#include "NetTestPeer.hpp"

#include "testing/Eventually.hpp"

#include "fnd/Thread.hpp"
#include "net/NetSettings.hpp"
#include "net/URLError.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace nettest;

namespace {

// Fixture for loads against one server shared by the suite. The network limits are global to the
// process, so they are put back to their defaults both before and after each test; a lowered limit
// would otherwise carry over into later loads.
class Connection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new Process;
        if (!startPythonServer(*server_)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "python3 test server could not start";
        // Starts from known limits even when an earlier test elsewhere in the same process changed
        // them.
        net::setNetLimits(net::NetLimits());
    }
    void TearDown() override { net::setNetLimits(net::NetLimits()); }
    static std::string url(const std::string& path) { return local(server_->port(), path); }

    static Process* server_;
};

Process* Connection::server_ = nullptr;

// The recorder notes the thread in its response, data and finish callbacks, and each must be the
// thread that created the connection, because its run loop delivers them.
TEST_F(Connection, LoopbackGetDeliversResponseDataAndFinishOnTheStartingThread)
{
    Recorder recorder;
    auto connection = net::URLConnection::create(*requestFor(url("/hello")), &recorder);
    // Nothing is reported from inside create/start: callbacks come from the run loop.
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_TRUE(runUntil([&] { return recorder.done; }));
    EXPECT_EQ(recorder.events.front(), "send");
    EXPECT_EQ(recorder.events.back(), "finish");
    ASSERT_TRUE(recorder.response);
    EXPECT_EQ(recorder.response->statusCode(), 200);
    EXPECT_EQ(recorder.response->MIMEType(), "text/plain");
    EXPECT_EQ(recorder.response->textEncodingName(), "utf-8");
    // "hello world" has 11 bytes.
    EXPECT_EQ(recorder.response->expectedContentLength(), 11);
    EXPECT_EQ(recorder.body, "hello world");
    for (auto id : recorder.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// Each block has its own recorder, declared before the connection, so the local connection
// reference is released first and the recorder it reports to is still alive at that point.
TEST_F(Connection, RedirectsRestartTheBodyAndMayBeRewrittenOrRefused)
{
    {
        Recorder recorder;
        auto c = net::URLConnection::create(*requestFor(url("/chain/3")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        EXPECT_EQ(recorder.redirects.size(), 3u);
        EXPECT_EQ(recorder.body, "end of chain"); // no byte of the 3xx bodies
        // A followed redirect is reported through willSendRequest only. Just the final answer
        // counts as a response, so three hops still give one.
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "response"), 1);
    }
    {
        Recorder recorder;
        // The hook changes the proposed request and returns it, so the load goes to /echo instead
        // of /hello.
        recorder.onRedirect = [&](fnd::Ref<net::URLRequest> request) {
            request->setURL(fnd::URL::URLWithString(fnd::String(url("/echo"))));
            return request;
        };
        auto c = net::URLConnection::create(*requestFor(url("/redirect?to=/hello")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(recorder.body.rfind("method=GET", 0), 0u) << recorder.body;
    }
    {
        Recorder recorder;
        // A null request refuses the redirect. The 302 then becomes the result, with its own body.
        recorder.onRedirect = [](fnd::Ref<net::URLRequest>) { return fnd::Ref<net::URLRequest>(); };
        auto c = net::URLConnection::create(*requestFor(url("/redirect?to=/hello")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        ASSERT_TRUE(recorder.response);
        EXPECT_EQ(recorder.response->statusCode(), 302);
        EXPECT_EQ(recorder.body, "moved");
    }
    {
        auto limits = net::netLimits();
        // The chain has five hops and two are allowed, so the load must fail with an error and not
        // stop quietly at a 3xx answer. TearDown restores the limit.
        limits.maxRedirects = 2;
        net::setNetLimits(limits);
        Recorder recorder;
        auto c = net::URLConnection::create(*requestFor(url("/chain/5")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        ASSERT_TRUE(recorder.error);
        EXPECT_EQ(recorder.error->code(), net::NSURLErrorHTTPTooManyRedirects);
    }
}

TEST_F(Connection, CancelFromAnotherThreadStopsASlowBodyWithNoFurtherCallback)
{
    Recorder recorder;
    std::atomic<int> callbacksAfterCancel { 0 };
    std::atomic<bool> cancelled { false };
    // Runs in the data callback on the test's thread, while the flag is set on the canceller's
    // thread, hence the atomics. The flag is set only after cancel() has returned, so a callback
    // that sees it came too late.
    recorder.onData = [&] {
        if (cancelled.load())
            callbacksAfterCancel++;
    };
    auto connection = net::URLConnection::create(*requestFor(url("/slow")), &recorder);
    // Waits for three data callbacks, so the cancel hits a body that is already flowing.
    ASSERT_TRUE(runUntil([&] { return recorder.dataCallbacks > 2; }));
    auto canceller = fnd::Thread::detach([&] {
        connection->cancel();
        cancelled = true;
    });
    ASSERT_TRUE(canceller);
    // The lambda above refers to locals of this test. Once the flag is seen, the canceller has
    // finished with the connection and the other locals it captures.
    ASSERT_TRUE(runUntil([&] { return cancelled.load(); }));
    // Serve the loop a little: nothing more may arrive.
    size_t eventsAtCancel = recorder.events.size();
    // The condition is never true, so the loop runs for the full 0.3 seconds and the result
    // carries no information.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(callbacksAfterCancel.load(), 0);
    EXPECT_EQ(recorder.events.size(), eventsAtCancel);
    // A cancelled load ends silently: neither finish nor fail is reported.
    EXPECT_FALSE(recorder.done);
}

// A time-out is the longest time without a byte in either direction, its
// fractions kept; never an average speed or a total time. Each case has a
// margin of a second or more between the server's pauses and the time-out.
TEST_F(Connection, TimeOutIsTheLongestTimeWithoutProgress)
{
    // In the burst case, 20 bytes arrive and then nothing for 3 s, more than the 2 s allowed, so
    // fewer than 60 arrive. In the last case, seven bytes have six gaps of 1.2 s, at least 7.2 s
    // in all. That exceeds the 5 s time-out, yet no single gap comes near it.
    struct Case {
        const char* label;
        const char* path;
        double timeout;
        bool timesOut;
        size_t length;
    } cases[] = {
        { "stalls after one byte, half a second", "/trickle?gap=0&count=10", 0.5, true, 10 },
        { "bursts of 20 bytes 3 s apart, 2 s", "/trickle?gap=3&count=60&burst=20", 2.0, true, 60 },
        // Slower than a byte a second and longer in all than the time-out, but
        // never idle near it: 3.8 s of margin for a loaded machine.
        { "a byte every 1.2 s (under a byte a second), 5 s", "/trickle?gap=1.2&count=7", 5.0, false, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Recorder recorder;
        auto request = requestFor(url(c.path));
        request->setTimeoutInterval(c.timeout);
        auto connection = net::URLConnection::create(*request, &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }, 25.0));
        if (c.timesOut) {
            ASSERT_TRUE(recorder.error);
            EXPECT_EQ(recorder.error->code(), net::NSURLErrorTimedOut);
            // Bytes received before the time-out are still delivered, so the body may be partial
            // but must not be complete.
            EXPECT_LT(recorder.body.size(), c.length);
        } else {
            // The message is evaluated only when the check fails, which is when there is an error
            // to read.
            EXPECT_FALSE(recorder.error) << recorder.error->code();
            EXPECT_EQ(recorder.body, std::string(c.length, 't'));
        }
    }
}

// Checks that a connection is not kept alive for ever by teardown work left on the loop of a
// thread that has ended.
TEST_F(Connection, AThreadEndingBeforeACancelledTransferIsTornDownReleasesTheConnection)
{
    // Outlives the worker and ends up as the only expected owner, which is why the retain count
    // must fall to exactly 1.
    fnd::Ref<net::URLConnection> connection;
    auto worker = fnd::Thread::detach([&] {
        Recorder recorder;
        auto local = net::URLConnection::create(*requestFor(url("/slow")), &recorder);
        // Makes sure the transfer is live before the cancel, so there is something to tear down.
        runUntil([&] { return recorder.dataCallbacks > 0; });
        // The teardown is queued on this thread's loop, which never runs again.
        local->cancel();
        connection = local;
    });
    ASSERT_TRUE(worker);
    // The worker must be done before `connection` is read here, since its lambda writes that
    // variable.
    ASSERT_TRUE(lumtest::eventually([&] { return !worker->isRunning(); }, std::chrono::seconds(20)));
    // The thread's loop closes just after it stops running; its dropped
    // teardown then lets the connection go.
    EXPECT_TRUE(lumtest::eventually([&] { return connection->retainCount() == 1; }, std::chrono::seconds(20)));
}

// The loads run strictly one after another: each waits for its end before the next starts, so the
// idle connection is there to be used again. The server counts connections under the given name,
// and after 20 loads that count must still be 1.
TEST_F(Connection, SequentialLoadsToOneHostReuseOneConnection)
{
    std::string last;
    for (int i = 0; i < 20; ++i) {
        Recorder recorder;
        auto connection = net::URLConnection::create(*requestFor(url("/peer?name=reuse")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        last = recorder.body;
    }
    EXPECT_EQ(last, "connections=1");
}

// Any complete HTTP answer is a success, whatever its status: 404 and 401 give data and no error.
// Only loads that cannot produce a usable answer give an error, and then no data.
TEST_F(Connection, SynchronousLoadAnswersDataResponseAndError)
{
    struct Case {
        const char* label;
        std::string url;
        std::string body;
        int status;
        // 0 means that the load should succeed; any other value is the expected error code, and
        // body and status are then not looked at.
        int64_t error;
    };
    TempFolder folder;
    // The closed port comes from freePort, which has released it again, so no server of this test
    // listens there. The gzip row expects the decoded text, 100 times "compressed ", or 1100
    // bytes. These are full URLs because some rows do not go to the test server.
    const Case cases[] = {
        { "ok", url("/hello"), "hello world", 200, 0 },
        { "not found", url("/nothing"), "not found", 404, 0 },
        { "gzip body decoded", url("/gzip"), [] { std::string s; for (int i = 0; i < 100; ++i) s += "compressed "; return s; }(), 200, 0 },
        { "closed port", local(freePort(), "/"), "", 0, net::NSURLErrorCannotConnectToHost },
        { "unsupported scheme", "ftp://127.0.0.1/x", "", 0, net::NSURLErrorUnsupportedURL },
        { "plain 401 without challenge", url("/plain401"), "no challenge here", 401, 0 },
        { "malformed challenge", url("/badchallenge"), "bad", 401, 0 },
        { "header line without a colon", url("/malformed"), "", 0, net::NSURLErrorBadServerResponse },
        { "content length that lies", url("/lie"), "", 0, net::NSURLErrorNetworkConnectionLost },
        { "early close", url("/early-close"), "", 0, net::NSURLErrorNetworkConnectionLost },
        { "not HTTP at all", url("/garbage"), "", 0, net::NSURLErrorBadServerResponse },
        { "header too large", url("/hugeheader"), "", 0, net::NSURLErrorBadServerResponse },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::Ref<net::URLResponse> response;
        fnd::Ref<fnd::Error> error;
        auto data = net::URLConnection::sendSynchronousRequest(*requestFor(c.url), &response, &error);
        if (c.error) {
            EXPECT_FALSE(data);
            // Stops the test here if there is no error object, as the next lines read from it.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "NSURLErrorDomain");
            EXPECT_EQ(error->code(), c.error) << error->description().utf8();
        } else {
            ASSERT_TRUE(data) << (error ? error->description().utf8() : "");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), c.body);
            auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
            ASSERT_TRUE(http);
            EXPECT_EQ(http->statusCode(), c.status);
        }
    }
    // A body file that does not exist.
    auto request = requestFor(url("/echo"));
    request->setHTTPMethod("PUT");
    // The folder exists but the file does not, so the failure is about the file itself and not its
    // parent path.
    request->setHTTPBodyFile(fnd::String(folder / "missing"));
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*request, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), net::NSURLErrorFileDoesNotExist);
}

TEST_F(Connection, BodyLimitsHoldForPlainAndCompressedBodies)
{
    // Copies the current limits and changes one field, so the others keep their defaults.
    auto limits = net::netLimits();
    // The limit is 1048576 bytes. The plain body asks for 4000000, so it must be stopped and not
    // returned cut short.
    limits.maxResponseBodyBytes = 1 << 20;
    net::setNetLimits(limits);
    for (const char* path : { "/large?n=4000000", "/bomb" }) {
        SCOPED_TRACE(path);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(net::URLConnection::sendSynchronousRequest(*requestFor(url(path)), nullptr, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), net::NSURLErrorDataLengthExceedsMaximum);
    }
}

// ru_maxrss is the highest resident size the process has had so far, in kilobytes on Linux. It
// never goes down, so the difference between two calls shows how far the peak rose in between.
long maxResidentKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Uploads 100 MiB and checks the byte count at the server, the progress totals and the growth in
// memory, then checks that a 307 sends a small body again.
TEST_F(Connection, PutOfALargeFileStreamsFromDiskAndReportsBytesSent)
{
    TempFolder folder;
    const std::string path = folder / "big.bin";
    const int64_t size = 100LL << 20;
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 100; ++i) {
            // Gives each MiB a different first byte, 0 to 99, so the blocks are not all identical.
            block[0] = char(i);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // Taken after the file is written, so that the buffer used for writing is already part of the
    // peak.
    long before = maxResidentKilobytes();
    Recorder recorder;
    auto request = requestFor(url("/echo"));
    request->setHTTPMethod("PUT");
    request->setHTTPBodyFile(fnd::String(path));
    auto connection = net::URLConnection::create(*request, &recorder);
    ASSERT_TRUE(runUntil([&] { return recorder.done; }, 120));
    ASSERT_FALSE(recorder.error) << recorder.error->description().utf8();
    EXPECT_EQ(recorder.response->statusCode(), 200);
    EXPECT_NE(recorder.body.find("length=104857600"), std::string::npos) << recorder.body;
    EXPECT_EQ(recorder.lastSent, size);
    EXPECT_EQ(recorder.expectedSend, size);
    // Holding the whole body in memory would raise the peak by about 100 MiB. The bound of 40 MiB
    // leaves room for buffers but not for that.
    EXPECT_LT(maxResidentKilobytes() - before, 40 * 1024) << "the body was not streamed";

    // A 307 redirect keeps method and body.
    Recorder again;
    auto small = requestFor(url("/redirect?code=307&to=/echo"));
    small->setHTTPMethod("POST");
    small->setHTTPBody(fnd::Data::create("abcdef", 6));
    auto c2 = net::URLConnection::create(*small, &again);
    ASSERT_TRUE(runUntil([&] { return again.done; }));
    EXPECT_EQ(again.redirects.size(), 1u);
    // Checks both lines together: the method was not turned into GET, and all six bytes arrived at
    // the new address.
    EXPECT_NE(again.body.find("method=POST\nlength=6"), std::string::npos) << again.body;
}

// Three loads cover a right answer at once, a wrong one followed by a cancel, and an answer given
// from another thread.
TEST_F(Connection, DigestChallengeIsAnsweredWithTheDelegatesCredential)
{
    {
        Recorder recorder;
        recorder.onChallenge = [](net::URLConnection& c, net::URLAuthenticationChallenge& challenge) {
            EXPECT_EQ(challenge.protectionSpace()->authenticationMethod(), net::NSURLAuthenticationMethodHTTPDigest);
            EXPECT_EQ(challenge.protectionSpace()->realm(), "lumtest");
            c.useCredential(net::URLCredential::create("alice", "secret"), challenge);
        };
        auto c = net::URLConnection::create(*requestFor(url("/digest")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        // One challenge with no earlier failure: the first credential was accepted.
        EXPECT_EQ(recorder.failureCounts, std::vector<int>({ 0 }));
        EXPECT_EQ(recorder.body, "digest ok");
    }
    {
        // A wrong password: the next challenge counts the failure; then cancel.
        Recorder recorder;
        recorder.onChallenge = [](net::URLConnection& c, net::URLAuthenticationChallenge& challenge) {
            // The first challenge has count 0 and gets the wrong password; the second has count 1
            // and is cancelled. Without the count, the hook would send the same wrong password
            // each time.
            if (challenge.previousFailureCount() == 0)
                c.useCredential(net::URLCredential::create("alice", "wrong"), challenge);
            else
                c.cancelAuthenticationChallenge(challenge);
        };
        auto c = net::URLConnection::create(*requestFor(url("/digest")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        EXPECT_EQ(recorder.failureCounts, std::vector<int>({ 0, 1 }));
        ASSERT_TRUE(recorder.error);
        EXPECT_EQ(recorder.error->code(), net::NSURLErrorUserCancelledAuthentication);
    }
    {
        // Basic, answered from another thread.
        Recorder recorder;
        fnd::Ref<fnd::Thread> answerer;
        recorder.onChallenge = [&](net::URLConnection& c, net::URLAuthenticationChallenge& challenge) {
            // The answer may come after this callback has returned, so the thread needs its own
            // references to the challenge and the connection. The lambda copies both.
            auto held = fnd::Ref<net::URLAuthenticationChallenge>::retain(&challenge);
            auto connection = fnd::Ref<net::URLConnection>::retain(&c);
            // The callback returns without an answer. The load waits for the credential while the
            // run loop goes on.
            answerer = fnd::Thread::detach([held, connection] {
                connection->useCredential(net::URLCredential::create("alice", "secret"), *held);
            });
        };
        auto c = net::URLConnection::create(*requestFor(url("/basic")), &recorder);
        ASSERT_TRUE(runUntil([&] { return recorder.done; }));
        EXPECT_EQ(recorder.body, "basic ok");
    }
}

TEST_F(Connection, CookiesSetByAResponseComeBackUntilDeletedByName)
{
    auto& store = net::HTTPCookieStorage::shared();
    // The cookie store is shared by the whole process, so cookies from other tests must go before
    // the exact header is compared.
    store.deleteAllCookies();
    ASSERT_TRUE(net::URLConnection::sendSynchronousRequest(*requestFor(url("/setcookie")), nullptr, nullptr));
    auto echo = net::URLConnection::sendSynchronousRequest(*requestFor(url("/echo")), nullptr, nullptr);
    ASSERT_TRUE(echo);
    std::string text(reinterpret_cast<const char*>(echo->bytes()), echo->length());
    EXPECT_NE(text.find("cookie=session=abc123; theme=dark"), std::string::npos) << text;
    EXPECT_EQ(text.find("evil"), std::string::npos); // a foreign Domain attribute is refused
    auto where = fnd::URL::URLWithString(fnd::String(url("/")));
    // The URL limits which cookies are considered. The return value is how many were deleted, here
    // just "session".
    EXPECT_EQ(store.deleteCookiesNamed("session", *where), 1u);
    echo = net::URLConnection::sendSynchronousRequest(*requestFor(url("/echo")), nullptr, nullptr);
    text.assign(reinterpret_cast<const char*>(echo->bytes()), echo->length());
    // The "cookie=" before it and the newline after it show that "theme" is now the only cookie
    // sent.
    EXPECT_NE(text.find("cookie=theme=dark\n"), std::string::npos) << text;
    // Leaves the shared store empty for the tests that follow.
    store.deleteAllCookies();
}

} // namespace
