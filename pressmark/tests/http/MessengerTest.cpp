// The HTTP messenger against the fake print service: data requests and their
// user info, answers to challenges, compressed answers, failures, uploads with
// their chunk and file notifications, retries and cancellation.

#include "pressmark/additions/ISDataEncoding.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"
#include "pressmark/http/ISNewMessenger.hpp"
#include "pressmark/responses/ISServerResponse.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/fixtures/ApacheDAVServer.hpp"
#include "pressmark/tests/fixtures/FakePrintServer.hpp"
#include "pressmark/tests/http/MessengerTestSupport.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Each test gets its own server, coordinator, messenger and recorder. A test calls messenger_ and
// then waits through recorder_, which runs the main run loop until the notifications are in and no
// transaction runs. Notes pile up across calls, so a test with several steps clears
// recorder_->notes before the next one, or only() would count the old notes too.
class Messenger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here also skips the test body, so no test runs with the null messenger_ and
        // recorder_ that this early return leaves behind.
        if (auto reason = server_.start())
            GTEST_SKIP() << *reason;
        coordinator_ = pmtest::TestCoordinator::create();
        messenger_ = ISNewMessenger::initWithCoordinator(coordinator_.get());
        // Comes last because the recorder takes a reference to the messenger and observes that
        // object alone. As the last member it is also destroyed first, while the messenger it
        // refers to still exists.
        recorder_ = std::make_unique<pmtest::MessengerRecorder>(*messenger_);
    }
    String url(const std::string& path) const { return String(server_.url(path)); }
    Ref<ISHTTPAuthenticationContainer> account() const
    {
        return ISHTTPAuthenticationContainer::initWithUsername(pmtest::FakePrintServer::kUser,
            pmtest::FakePrintServer::kPassword);
    }
    // Waits until at least one note is in and all transactions have ended, then checks that there
    // is exactly one. The result refers into recorder_->notes, so it must not be used after the
    // notes are cleared or another one arrives. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    const pmtest::MessengerNote& only()
    {
        EXPECT_TRUE(recorder_->waitFor(1));
        EXPECT_EQ(recorder_->notes.size(), 1u);
        // Gives the caller something to refer to when nothing arrived. It has no userInfo, so
        // text() gives "", has() false and integer() 0.
        static const pmtest::MessengerNote none;
        return recorder_->notes.empty() ? none : recorder_->notes.back();
    }
    // Gives "" both for a note without user info and for one without "ResponseData", so a test
    // that cares about the difference asks has() as well. The length comes from the data, since
    // the bytes need not end in a null.
    std::string responseText(const pmtest::MessengerNote& note) const
    {
        Ref<Data> data = note.userInfo ? note.userInfo->objectForKey("ResponseData").asData() : nullptr;
        return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
    }

    pmtest::FakePrintServer server_;
    Ref<pmtest::TestCoordinator> coordinator_;
    Ref<ISNewMessenger> messenger_;
    std::unique_ptr<pmtest::MessengerRecorder> recorder_;
};

} // namespace

TEST_F(Messenger, SuccessfulDataRequestsCarryTheirBodyAndTheCompressionHeaders)
{
    struct Case {
        const char* label;
        std::function<void(ISNewMessenger&)> call;
        std::string body; // expected "ResponseData" ("" means absent)
        const char* compressed;
        // 0 is expected wherever no usable length was announced: the hint -12 must not come out as
        // -12, nor 12abc as 12.
        int64_t uncompressedLength;
    } cases[] = {
        { "bodiless GET", [&](ISNewMessenger& m) { m.getDataFromURL(url("/empty"), nullptr); }, "", "NO", 0 },
        { "bodiless DELETE", [&](ISNewMessenger& m) { m.deletePathAtURL(url("/empty"), nullptr); }, "", "NO", 0 },
        { "POST echoes",
            [&](ISNewMessenger& m) { m.postData(Data::create("order form", 10), url("/echo")); }, "order form", "NO", 0 },
        { "compressed", [&](ISNewMessenger& m) { m.getDataFromURL(url("/compressed?size=5000"), nullptr); }, "*",
            "YES", 5000 },
        { "flag y, lying hint",
            [&](ISNewMessenger& m) { m.getDataFromURL(url("/compressed?size=50&flag=y&hint=-12"), nullptr); }, "*",
            "YES", 0 },
        { "flag 1 is not YES, text hint",
            [&](ISNewMessenger& m) { m.getDataFromURL(url("/compressed?size=50&flag=1&hint=12abc"), nullptr); }, "*",
            "NO", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The calls run one at a time. Without clearing, the second case would already find the
        // first one's note and only() would see two.
        recorder_->notes.clear();
        c.call(*messenger_);
        const pmtest::MessengerNote& note = only();
        EXPECT_EQ(note.name, ISSendDataNotification);
        EXPECT_EQ(note.text("Status"), "OK");
        EXPECT_TRUE(note.has("MessengerContext"));
        // A status code is present only in failure notes; success is told by "Status" alone.
        EXPECT_FALSE(note.has("StatusCode"));
        // The flag y counts as YES but 1 does not, so the value is matched against certain words
        // and not read as a number.
        EXPECT_EQ(note.text("CompressedResponse"), c.compressed);
        EXPECT_EQ(note.integer("UncompressedDataLength"), c.uncompressedLength);
        // Three kinds of expectation: "" wants the key absent, "*" leaves the body unchecked here
        // because it is compressed, and other text must match exactly.
        if (c.body.empty()) {
            EXPECT_FALSE(note.has("ResponseData"));
        } else if (c.body != "*") {
            EXPECT_EQ(responseText(note), c.body);
        }
    }
    // The compressed answer inflates to what the length header says.
    recorder_->notes.clear();
    // Asked for again because the loop cleared that note; the one left over belongs to the last
    // case, whose length is 0.
    messenger_->getDataFromURL(url("/compressed?size=5000"), nullptr);
    const pmtest::MessengerNote& note = only();
    ASSERT_TRUE(note.has("ResponseData"));
    // The reported length, 5000, is passed on as the size to inflate to, so this also checks that
    // a receiver can use the note's two values together.
    Ref<Data> inflated = ISNSDataCompressionExtensions::dataByUncompressingWithZlib(
        *note.userInfo->objectForKey("ResponseData").asData(), uint64_t(note.integer("UncompressedDataLength")));
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->length(), 5000u);
}

TEST_F(Messenger, ResponsePackagesArriveInBothForms)
{
    struct Case {
        const char* path;
        // Selects both the expected class and the place of the order id, which the two forms keep
        // at different depths.
        bool current;
        bool success;
        const char* orderId;
    } cases[] = {
        { "/package/current", true, true, "A1" },
        { "/package/legacy", false, false, "B2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        recorder_->notes.clear();
        messenger_->getDataFromURL(url(c.path), nullptr);
        const pmtest::MessengerNote& note = only();
        ASSERT_TRUE(note.has("ResponseData"));
        Ref<Dictionary> dictionary
            = ISXMLEncoding::dictionaryWithXMLData(*note.userInfo->objectForKey("ResponseData").asData());
        Ref<ISServerResponsePackage> package = ISServerResponsePackage::responsePackageWithDictionary(dictionary.get());
        ASSERT_TRUE(package);
        // The cast gives null for the legacy form, so this checks which class the factory chose
        // from the dictionary, not just that it made a package.
        EXPECT_EQ(bool(dynamicRefCast<ISConcreteServerResponsePackage>(package)), c.current);
        EXPECT_EQ(package->statusIsSuccess(), c.success);
        Ref<ISServerResponse> response = package->responseForMethod("initializeOrder");
        ASSERT_TRUE(response);
        // In the current form the id is a value of the response itself, giving A1. In the legacy
        // form it sits one level down, in the dictionary under "data", giving B2.
        Value orderId = c.current ? response->responseValueForKey("orderId")
                                  : response->responseValueForKey("data").asDictionary()->objectForKey("orderId");
        EXPECT_EQ(orderId.stringValue(), String(c.orderId));
    }
}

TEST_F(Messenger, RequestsCarryTheLibrarysHeadersAndTheCallersData)
{
    Ref<Dictionary> callerData = Dictionary::create({ { "folder", "order-7" } });
    // The server answers this path with the request as it received it, so the checks below read
    // the sent method and headers from the response body.
    messenger_->makeDirectoryPathAtURL(url("/headers"), nullptr, callerData);
    const pmtest::MessengerNote& note = only();
    std::string text = responseText(note);
    EXPECT_NE(text.find("MKCOL\n"), std::string::npos) << text;
    EXPECT_NE(text.find("User-Agent: ISRezIrazuvav/100"), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Type: application/octet-stream"), std::string::npos) << text;
    // No account was passed, so no credentials may appear.
    EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
    Ref<ISNewMessengerContext> context = note.userInfo->objectForKey("MessengerContext").as<ISNewMessengerContext>();
    ASSERT_TRUE(context);
    // Compares pointers: the caller gets back the same dictionary object it handed in, not an
    // equal copy.
    EXPECT_EQ(context->userInfo().get(), callerData.get());
    EXPECT_EQ(context->sendType(), kISSendTypeData);
    EXPECT_EQ(context->requestMethod(), String("MKCOL"));
    EXPECT_FALSE(context->allowsRetryFromError());
}

TEST_F(Messenger, FailuresAreReportedWithTheirStatus)
{
    // A loopback port that was free a moment ago, so the connection fails before there is any HTTP
    // status to report.
    std::string closed = "http://127.0.0.1:" + std::to_string(pmtest::ApacheDAVServer::freeLoopbackPort()) + "/x";
    struct Case {
        const char* label;
        std::string url;
        int status; // 0: no "StatusCode"
        // False only for the empty URL: no request can be built from it, so there is no context to
        // hand out.
        bool hasContext;
    } cases[] = {
        { "server error", server_.url("/status/500"), 500, true },
        { "not found", server_.url("/status/404"), 404, true },
        { "nothing listens", closed, 0, true },
        { "no URL", "", 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        recorder_->notes.clear();
        messenger_->getDataFromURL(String(c.url), nullptr);
        const pmtest::MessengerNote& note = only();
        EXPECT_EQ(note.name, ISSendDataNotification);
        EXPECT_EQ(note.text("Status"), "ERROR");
        // Presence and value are checked apart, since an absent code also reads as 0. For 404 the
        // key must exist and hold 404; with nothing listening it must be missing.
        EXPECT_EQ(note.has("StatusCode"), c.status > 0);
        EXPECT_EQ(note.integer("StatusCode"), c.status);
        EXPECT_EQ(note.has("MessengerContext"), c.hasContext);
        // Data requests are not retried; one that could not be built says so.
        EXPECT_EQ(note.text("Retry"), c.hasContext ? "" : "NO");
    }
}

TEST_F(Messenger, ChallengesAreAnsweredOnce)
{
    struct Case {
        const char* label;
        std::string path;
        bool withAccount;
        const char* status;
        int statusCode;
        // Two means a first request without accepted credentials and one more that answers the
        // challenge. It stays at one when there is no challenge to answer or no account to answer
        // with, and /always401 must not reach three.
        int requests; // what the server saw
    } cases[] = {
        { "Basic", "/basic/a", true, "OK", 0, 2 },
        { "Digest with qop", "/digest/b", true, "OK", 0, 2 },
        { "second 401 is reported", "/always401", true, "ERROR", 401, 2 },
        { "401 without a challenge", "/noauth401", true, "ERROR", 401, 1 },
        { "no account", "/basic/c", false, "ERROR", 401, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        recorder_->notes.clear();
        // Makes the count below belong to this case alone.
        server_.resetCounts();
        messenger_->getDataFromURL(url(c.path), c.withAccount ? account() : nullptr);
        const pmtest::MessengerNote& note = only();
        EXPECT_EQ(note.text("Status"), c.status);
        // 0 stands for a note without a status code, as in the two OK cases: the first 401 was
        // answered and must not show up in the final note.
        EXPECT_EQ(note.integer("StatusCode"), c.statusCode);
        EXPECT_EQ(server_.count(c.path), c.requests);
        if (std::string(c.status) == "OK") {
            EXPECT_EQ(responseText(note), "welcome GET");
        }
    }
}

TEST_F(Messenger, ResponseBodiesPastTheLimitAreRefused)
{
    // The settings are shared by the whole process, so the old ones are kept and put back for the
    // tests that follow.
    pressmark::PressmarkSettings saved = pressmark::settings();
    pressmark::PressmarkSettings small = saved;
    small.maximumDecompressedLength = 4096;
    pressmark::setSettings(small);
    // The echo comes back uncompressed, so 100000 bytes against a limit of 4096 shows that the
    // limit holds for plain bodies too, whatever the setting's name suggests.
    messenger_->postData(Data::dataWithLength(100000), url("/echo"));
    const pmtest::MessengerNote& note = only();
    // Restored only after only() has waited, since the limit must still hold while the answer
    // arrives, and before the checks. No ASSERT may stand between the two setSettings calls, as
    // its early return would leave the small limit in place.
    pressmark::setSettings(saved);
    EXPECT_EQ(note.text("Status"), "ERROR");
    EXPECT_FALSE(note.has("ResponseData"));
}

TEST_F(Messenger, UploadPostsTheChunkAndThenTheFileNotificationWithTheFinalCount)
{
    pmtest::TempFolder folder;
    // 204803 bytes, so the size is not a whole number of kilobytes and a count rounded to blocks
    // would not match.
    std::string content(200 * 1024 + 3, 'p');
    pmtest::writeFile(folder.file("photo.jpg"), content);
    // The space in the URL is intended: the file read back below must have a plain space in its
    // name.
    messenger_->putFile(String(folder.file("photo.jpg")), url("/upload/photo 1.jpg"), pmtest::FakePrintServer::kUser,
        pmtest::FakePrintServer::kPassword);
    // Two is the least that can arrive, a chunk note and the file note. More chunk notes may come
    // before them, so only the last two are checked by position.
    ASSERT_TRUE(recorder_->waitFor(2));
    std::vector<std::string> names = recorder_->names();
    // Guards the index below: with fewer than two names, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), ISSendFileNotification);
    EXPECT_EQ(names[names.size() - 2], ISSendChunkNotification);
    for (const pmtest::MessengerNote& note : recorder_->notes) {
        EXPECT_EQ(note.text("Status"), "OK");
        // Progress may stop short of the file size in early notes but must never pass it.
        EXPECT_LE(note.integer("BytesSent"), int64_t(content.size()));
    }
    EXPECT_EQ(recorder_->notes.back().integer("BytesSent"), int64_t(content.size()));
    EXPECT_EQ(recorder_->notes[names.size() - 2].integer("BytesSent"), int64_t(content.size()));
    std::ifstream stored(server_.root() + "/uploads/photo 1.jpg", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string received((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), content.size());
    // Compared as a bool, so a mismatch does not print two strings of 200 KB; the size check above
    // gives the first hint.
    EXPECT_TRUE(received == content);
}

// The steps build on each other: the file missing in the second step is written for the retry, and
// the same file is then sent with a wrong password.
TEST_F(Messenger, UploadFailuresAndTheirRetry)
{
    pmtest::TempFolder folder;
    // Nothing to send: "File Error" and nothing else.
    messenger_->putFile("", url("/upload/x"), "u", "p");
    const pmtest::MessengerNote& empty = only();
    EXPECT_EQ(empty.name, ISSendFileNotification);
    EXPECT_EQ(empty.text("Status"), "File Error");
    // "Status" is the only key, so there is no context and therefore nothing to retry with.
    EXPECT_EQ(empty.userInfo->count(), 1u);

    // A missing file fails before anything is sent, and may be retried.
    recorder_->notes.clear();
    std::string path = folder.file("late.bin");
    messenger_->putFile(String(path), url("/upload/late.bin"), pmtest::FakePrintServer::kUser,
        pmtest::FakePrintServer::kPassword);
    const pmtest::MessengerNote& failed = only();
    EXPECT_EQ(failed.name, ISSendFileNotification);
    EXPECT_EQ(failed.text("Status"), "ERROR");
    EXPECT_EQ(failed.text("Retry"), "YES");
    EXPECT_FALSE(failed.has("StatusCode"));
    // The server was never contacted, which fits the missing "StatusCode".
    EXPECT_EQ(server_.count("/upload/late.bin"), 0);
    // Taken out before the notes are cleared: the Ref keeps the context alive, while `failed`
    // refers to a note that is about to go.
    Ref<ISNewMessengerContext> context = failed.userInfo->objectForKey("MessengerContext").as<ISNewMessengerContext>();
    ASSERT_TRUE(context);

    pmtest::writeFile(path, "now it is there");
    recorder_->notes.clear();
    // The context alone is enough for the retry. Neither the path, the URL nor the account is
    // given again, and the file is looked up afresh, so it is found this time.
    messenger_->retryChunkWithContext(context);
    ASSERT_TRUE(recorder_->waitFor(2));
    // A file this small gives exactly one chunk note before the file note, so the whole list can
    // be compared.
    EXPECT_EQ(recorder_->names(), (std::vector<std::string> { std::string(ISSendChunkNotification),
                                      std::string(ISSendFileNotification) }));
    // The 15 characters of "now it is there".
    EXPECT_EQ(recorder_->notes.back().integer("BytesSent"), 15);

    // A refused account: the 401 is reported, retryable.
    recorder_->notes.clear();
    messenger_->putFile(String(path), url("/upload/refused.bin"), "orders", "wrong");
    // only() also proves that no chunk note was posted for the refused upload.
    const pmtest::MessengerNote& refused = only();
    EXPECT_EQ(refused.text("Status"), "ERROR");
    EXPECT_EQ(refused.integer("StatusCode"), 401);
    EXPECT_EQ(refused.text("Retry"), "YES");
}

// retryChunkWithContext serves data requests as well as uploads; the send type stored in the
// context decides which notification reports the result.
TEST_F(Messenger, DataRetryFromAFailureNotificationSendsTheRequestAgain)
{
    messenger_->postData(Data::create("again", 5), url("/status/503"));
    const pmtest::MessengerNote& failed = only();
    Ref<ISNewMessengerContext> context = failed.userInfo->objectForKey("MessengerContext").as<ISNewMessengerContext>();
    ASSERT_TRUE(context);
    recorder_->notes.clear();
    messenger_->retryChunkWithContext(context);
    const pmtest::MessengerNote& again = only();
    EXPECT_EQ(again.name, ISSendDataNotification);
    EXPECT_EQ(again.integer("StatusCode"), 503);
    // The first request and the retry. The fixture starts a new server for each test, so nothing
    // else is in the count.
    EXPECT_EQ(server_.count("/status/503"), 2);

    // A retry that cannot be built is reported under its own kind.
    for (int32_t sendType : { kISSendTypeData, kISSendTypeChunk }) {
        SCOPED_TRACE(sendType);
        Ref<ISNewMessengerContext> bare = ISNewMessengerContext::create(); // no request to send
        // The only thing this context knows, and enough to choose the notification name.
        bare->setSendType(sendType);
        recorder_->notes.clear();
        messenger_->retryChunkWithContext(bare);
        const pmtest::MessengerNote& note = only();
        EXPECT_EQ(note.name, sendType == kISSendTypeData ? ISSendDataNotification : ISSendChunkNotification);
        EXPECT_EQ(note.text("Status"), "ERROR");
        // Without a request, trying again cannot help, unlike the missing file above, which is
        // reported with "YES".
        EXPECT_EQ(note.text("Retry"), "NO");
    }
}

TEST_F(Messenger, ACallWhileCancelledStartsNothingAndSaysSo)
{
    coordinator_->setIsCancelled(true);
    messenger_->getDataFromURL(url("/empty"), nullptr);
    // Read before the run loop has run: the call itself uses up the cancelled flag, so one
    // cancellation stops one call and the next goes through.
    EXPECT_FALSE(coordinator_->isCancelled());
    EXPECT_EQ(messenger_->runningTransactionCount(), 0u);
    const pmtest::MessengerNote& note = only();
    EXPECT_EQ(note.name, ISResponseForCancelledTransactionWasReceivedNotification);
    // No user info means no context either, so a cancelled call can be told only by the
    // notification's name.
    EXPECT_FALSE(note.userInfo);
    EXPECT_EQ(server_.count("/empty"), 0);

    // The next call runs.
    recorder_->notes.clear();
    messenger_->getDataFromURL(url("/empty"), nullptr);
    EXPECT_EQ(only().name, ISSendDataNotification);
}

TEST_F(Messenger, TerminateTransactionCancelsEveryRunningTransaction)
{
    pmtest::TempFolder folder;
    pmtest::writeFile(folder.file("a.bin"), std::string(1000, 'a'));
    messenger_->getDataFromURL(url("/slow?seconds=20"), nullptr);
    messenger_->postData(Data::create("x", 1), url("/slow?seconds=20"));
    // Both requests must have reached the server first, so that the termination meets two
    // transactions that are really under way. The count leaves out the query string.
    ASSERT_TRUE(lumtest::eventually([&] { return server_.count("/slow") == 2; }));
    messenger_->terminateTransaction();
    // The limit of 10 seconds is shorter than the 20 seconds the server takes, so the transactions
    // can only have ended by being cancelled.
    ASSERT_TRUE(recorder_->waitFor(2, std::chrono::seconds(10)));
    EXPECT_EQ(recorder_->names(), (std::vector<std::string> {
                                      std::string(ISResponseForCancelledTransactionWasReceivedNotification),
                                      std::string(ISResponseForCancelledTransactionWasReceivedNotification) }));

    // A request made after the termination is not affected by it.
    recorder_->notes.clear();
    messenger_->getDataFromURL(url("/empty"), nullptr);
    EXPECT_EQ(only().name, ISSendDataNotification);
}

TEST_F(Messenger, TerminateTransactionStopsAPolledUpload)
{
    pmtest::TempFolder folder;
    // 32 MiB (33554432 bytes), large enough that the upload is still going on when it is
    // terminated.
    pmtest::writeFile(folder.file("big.bin"), std::string(32 << 20, 'u'));
    messenger_->putFile(String(folder.file("big.bin")), url("/slowupload/big.bin"), pmtest::FakePrintServer::kUser,
        pmtest::FakePrintServer::kPassword);
    ASSERT_TRUE(lumtest::eventually([&] { return server_.count("/slowupload/big.bin") == 1; }));
    messenger_->terminateTransaction();
    // One note is the least to expect: chunk notes may come before the cancellation, so the checks
    // below look at the last name and at what must not be there.
    ASSERT_TRUE(recorder_->waitFor(1, std::chrono::seconds(10)));
    std::vector<std::string> names = recorder_->names();
    EXPECT_EQ(names.back(), ISResponseForCancelledTransactionWasReceivedNotification);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(ISSendFileNotification)), 0);
}

// The same upload as against the fake service, but against a real Apache, with its own setup
// because the fixture starts the fake server.
TEST(MessengerApache, PutAnsweredWithDigestPostsTheFileNotification)
{
    pmtest::ApacheDAVServer apache;
    if (auto reason = apache.start())
        GTEST_SKIP() << *reason;
    Ref<pmtest::TestCoordinator> coordinator = pmtest::TestCoordinator::create();
    Ref<ISNewMessenger> messenger = ISNewMessenger::initWithCoordinator(coordinator.get());
    pmtest::MessengerRecorder recorder(*messenger);
    pmtest::TempFolder folder;
    std::string content(512 * 1024, 'd');
    pmtest::writeFile(folder.file("page.jpg"), content);
    messenger->putFile(String(folder.file("page.jpg")), String(apache.origin() + "/upload/page.jpg"),
        pmtest::ApacheDAVServer::kUser, pmtest::ApacheDAVServer::kPassword);
    // The number of chunk notes is not fixed, so this waits for at least two, and only the last
    // one is checked.
    ASSERT_TRUE(recorder.waitFor(2, std::chrono::seconds(60)));
    EXPECT_EQ(recorder.names().back(), ISSendFileNotification);
    EXPECT_EQ(recorder.notes.back().text("Status"), "OK") << apache.errorLog();
    // Must be exactly the file's 524288 bytes, so a body sent a second time after a challenge may
    // not be counted twice.
    EXPECT_EQ(recorder.notes.back().integer("BytesSent"), int64_t(content.size()));
    EXPECT_EQ(std::filesystem::file_size(apache.documentRoot() + "/upload/page.jpg"), content.size());
}
