// The order upload through the real messenger to the fake print server's
// upload folder: waits for files on the fake clock, the cyclic walk, file
// URLs, progress reports, failures and cancellation.

#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/coordinator/OrderTestSupport.hpp"
#include "pressmark/resources/PSAssetThumbnailProtocol.hpp"
#include "pressmark/upload/PSOrderUploader.hpp"

#include "fnd/Clock.hpp"
#include "fnd/NotificationCenter.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace fnd;
using pmtest::OrderTestHost;
using pmtest::runMainLoopUntil;

namespace {

// Tests build an order with coordinatorForFiles, start it with beginUploadProcessToHost, and pump
// the main loop until the host, the uploader or the coordinator reports the awaited state. The
// fixture collects the file names from the will-upload notifications in started_, so a test can
// check which files were begun, in what order and how often, apart from what the server stored.
class OrderUploadTest : public pmtest::ScriptedOrderFixture {
protected:
    void SetUp() override
    {
        pmtest::ScriptedOrderFixture::SetUp();
        // A skip raised inside the base SetUp returns only from that function, so it has to be
        // checked again here before the observer is added.
        if (IsSkipped())
            return;
        // The handler writes to started_ through the captured this, so it must not run after the
        // fixture is gone. The token is therefore kept as a member.
        token_ = NotificationCenter::defaultCenter().addObserver(this, String(ISOrderHandlerWillUploadFileNotification),
            nullptr, [this](const Notification& note) {
                // The temporary folder's path is dropped, so a path ending in /b.jpg is recorded
                // as "b.jpg" and can be compared with a literal.
                started_.push_back(std::filesystem::path(note.userInfo()->objectForKey(Value("Path")).asString().str())
                                       .filename()
                                       .string());
            });
    }
    /// An order of assets with these file names (in the temporary folder).
    Ref<PSOrderCoordinator> coordinatorForFiles(OrderTestHost& host, const std::vector<std::string>& names)
    {
        // No file is created here. A test decides which files exist by writing them before or
        // after the upload begins, and an empty list of names gives an order without assets.
        Ref<Array> assets = Array::createMutable();
        for (const auto& name : names)
            assets->addObject(Value(Dictionary::create({ { "id", name }, { "Path", folder_.file(name) } })));
        return loadedCoordinator(&host, assets.get());
    }
    std::string destination(const char* folder = "upload") const { return "http://localhost:" + port_ + "/" + folder; }
    std::string uploaded(const std::string& name) const
    {
        // A file that was never stored reads as an empty string, not as an error, so comparing
        // with non-empty text also proves that the upload arrived.
        std::ifstream in(server_.root() + "/uploads/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pmtest::TempFolder folder_;
    std::vector<std::string> started_;
    // Members are destroyed in reverse order, so the token goes before the vector its handler
    // appends to.
    ObserverToken token_;
};

// Registration is checked right after loading, with no upload begun, and covers both the asset's
// own path and the path nested in its "Thumbnail" dictionary. Cancelling must withdraw both.
TEST_F(OrderUploadTest, OrderFilesAreServedToThePagesOnlyWhileTheOrderRuns)
{
    OrderTestHost host;
    pmtest::writeFile(folder_.file("shown.jpg"), "jpeg");
    pmtest::writeFile(folder_.file("small.jpg"), "thumbnail");
    Ref<Array> assets = Array::create({ Value(Dictionary::create({ { "id", "S" }, { "Path", folder_.file("shown.jpg") },
        { "Thumbnail", Dictionary::create({ { "Path", folder_.file("small.jpg") } }) } })) });
    Ref<PSOrderCoordinator> coordinator = loadedCoordinator(&host, assets.get());
    for (const char* name : { "shown.jpg", "small.jpg" })
        EXPECT_TRUE(PSAssetThumbnailProtocol::isFileRegisteredForRunningOrder(String(folder_.file(name)))) << name;
    coordinator->cancelOrder();
    for (const char* name : { "shown.jpg", "small.jpg" })
        EXPECT_FALSE(PSAssetThumbnailProtocol::isFileRegisteredForRunningOrder(String(folder_.file(name)))) << name;
}

TEST_F(OrderUploadTest, RetriedFileGoesToTheSameURL)
{
    pmtest::ScriptedAlerts alerts;
    alerts.answers = { 1, 0 }; // Retry, then Cancel
    OrderTestHost host;
    pmtest::writeFile(folder_.file("r.jpg"), "retried");
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "r.jpg" });
    // The base already ends in "/upload" and the path is "/". If joining them left an extra slash,
    // or a retry added one, the request would show up under "/upload//r.jpg", which is counted
    // below.
    coordinator->beginUploadProcessToHost(String(destination()), String("/"), String("orders"), String("wrong"), std::nullopt);
    // The password is refused on both attempts, so the run can end only through the second alert's
    // Cancel. Two attempts of two requests each give the 4 expected below.
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->isCancelled(); }));
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(server_.count("/upload/r.jpg"), 4); // each attempt: the challenge and the answer
    EXPECT_EQ(server_.count("/upload//r.jpg"), 0);
}

TEST_F(OrderUploadTest, EmptyOrderCompletesAtOnce)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, {});
    coordinator->beginUploadProcessToHost(String(destination()), String("/"), String("orders"), String("pw"), std::nullopt);
    // The loop is not pumped after the begin call, so completion has to be reported before that
    // call returns.
    EXPECT_EQ(host.count("printService:didUploadAssetsForOrder:"), 1);
    EXPECT_FALSE(coordinator->isUploading());
    // With no files there are no bytes to divide by, and the percentage must stay at 0.
    EXPECT_EQ(coordinator->orderUploader()->progressPercent(), 0);
}

TEST_F(OrderUploadTest, FilesGoInKeyOrderAndWaitingFilesArePickedUpLater)
{
    // The uploader's waits end only when a test advances this clock, so no real time is spent on
    // them.
    ManualClock clock(Date::now());
    OrderTestHost host;
    pmtest::writeFile(folder_.file("b.jpg"), "second file");
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "a.jpg", "b.jpg" });
    PSOrderUploader& uploader = *coordinator->orderUploader();
    coordinator->beginUploadProcessToHost(String(destination()), String("/"), String("orders"), String("pw"), std::nullopt);
    // a.jpg is not written yet: b.jpg goes first, then the uploader waits.
    ASSERT_TRUE(runMainLoopUntil([&] { return uploader.isWaiting(); }));
    EXPECT_EQ(started_, (std::vector<std::string> { "b.jpg" }));
    EXPECT_EQ(uploaded("b.jpg"), "second file");
    // Each advance ends one wait, the walk finds a.jpg still missing, and the counter goes from 0
    // to 1 and then to 2. The condition also asks for isWaiting, because advancing before the next
    // wait has begun would not end that wait.
    for (int wait = 1; wait <= 2; ++wait) {
        clock.advance(PSOrderUploader::kWaitSeconds);
        ASSERT_TRUE(runMainLoopUntil([&] { return uploader.attemptsToUploadFileAtNextPath() == wait && uploader.isWaiting(); }));
    }
    pmtest::writeFile(folder_.file("a.jpg"), "first file"); // readable during the third wait
    clock.advance(PSOrderUploader::kWaitSeconds);
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didUploadAssetsForOrder:") == 1; }));
    // The walk comes back to a.jpg without sending b.jpg a second time.
    EXPECT_EQ(started_, (std::vector<std::string> { "b.jpg", "a.jpg" }));
    EXPECT_EQ(uploaded("a.jpg"), "first file");
    // A successful send clears the count of failed attempts, which stood at 2 before the last
    // wait.
    EXPECT_EQ(uploader.attemptsToUploadFileAtNextPath(), 0);
    EXPECT_EQ(uploader.sentFilesCount(), 2);
    // a.jpg did not exist when the upload began, so the percentage is held to an upper bound here,
    // not to an exact value.
    EXPECT_LE(uploader.progressPercent(), 100.0);
}

TEST_F(OrderUploadTest, FilesThatNeverArriveEndInTerminateAfterSevenWaits)
{
    ManualClock clock(Date::now());
    pmtest::ScriptedAlerts alerts;
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "never.jpg" });
    PSOrderUploader& uploader = *coordinator->orderUploader();
    coordinator->beginUploadProcessToHost(String(destination()), String("/"), String("orders"), String("pw"), std::nullopt);
    // Waiting is checked at the top of each round because the seventh failed attempt leads to the
    // alert and cancellation, with no eighth wait to look for.
    for (int wait = 1; wait <= 7; ++wait) {
        ASSERT_TRUE(runMainLoopUntil([&] { return uploader.isWaiting(); }));
        clock.advance(PSOrderUploader::kWaitSeconds);
        ASSERT_TRUE(runMainLoopUntil([&] { return uploader.attemptsToUploadFileAtNextPath() == wait; }));
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->isCancelled(); }));
    EXPECT_EQ(alerts.titles(), (std::vector<std::string> { "There was a problem with one of your files." }));
    EXPECT_TRUE(started_.empty());
}

TEST_F(OrderUploadTest, CancellationEndsThePendingWait)
{
    ManualClock clock(Date::now());
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "late.jpg" });
    PSOrderUploader& uploader = *coordinator->orderUploader();
    coordinator->beginUploadProcessToHost(String(destination()), String("/"), String("orders"), String("pw"), std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return uploader.isWaiting(); }));
    coordinator->cancelOrder();
    // The wait must be over as soon as cancelOrder returns, without pumping the loop.
    EXPECT_FALSE(uploader.isWaiting());
    // The file now exists and the clock moves past two whole waits, so a timer left over from the
    // cancelled order would find it and add a name to started_.
    pmtest::writeFile(folder_.file("late.jpg"), "too late");
    clock.advance(PSOrderUploader::kWaitSeconds * 2);
    settle();
    EXPECT_TRUE(started_.empty());
}

TEST_F(OrderUploadTest, FileURLsHaveOneSlashBeforeTheName)
{
    // A base with or without a trailing slash must give the same URL.
    for (const char* base : { "https://up.corvane.com/orders", "https://up.corvane.com/orders/" })
        EXPECT_EQ(PSOrderUploader::fileURL(base, "a.jpg"), "https://up.corvane.com/orders/a.jpg");
}

TEST_F(OrderUploadTest, ProgressStartsAfterTheFirstFileAndAChunkWithoutBytesCountsNothing)
{
    OrderTestHost host;
    pmtest::writeFile(folder_.file("one.jpg"), std::string(1000, 'x'));
    pmtest::writeFile(folder_.file("two.jpg"), std::string(3000, 'y'));
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "one.jpg", "two.jpg" });
    PSOrderUploader& uploader = *coordinator->orderUploader();
    size_t messagesAtBegin = 99;
    // Clearing the messages left by loading makes the count below cover this upload alone.
    host.messages.clear();
    coordinator->beginUploadProcessToHost(String(destination()), String(), String("orders"), String("pw"), std::nullopt);
    messagesAtBegin = host.uploadMessages.size();
    EXPECT_EQ(host.count("printService:didBeginUploadingAssets:uploader:"), 1);
    EXPECT_EQ(messagesAtBegin, 0u);
    // The call is made by hand before the loop has run, so no file is finished and progress has to
    // stay at 0.
    uploader.didSendChunk(Dictionary::create().get()); // no "BytesSent": 0 bytes of the current file
    EXPECT_EQ(uploader.progressPercent(), 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didUploadAssetsForOrder:") == 1; }));
    EXPECT_GE(host.uploadMessages.size(), 3u); // after file one, before file two, after file two
    // A find result of 0 means that the last message begins with "Transferred".
    EXPECT_EQ(host.uploadMessages.back().find("Transferred"), 0u);
    EXPECT_EQ(uploader.progressPercent(), 100.0);
    // The total is the sum of both files, 1000 + 3000 bytes, and sending all of it gives exactly
    // 100 percent.
    EXPECT_EQ(uploader.totalFileSizes(), 4000u);
}

TEST_F(OrderUploadTest, RefusedUploadReachesTheCoordinatorUnchanged)
{
    pmtest::ScriptedAlerts alerts;
    alerts.answers = { 0 }; // Cancel
    OrderTestHost host;
    pmtest::writeFile(folder_.file("c.jpg"), "data");
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "c.jpg" });
    coordinator->beginUploadProcessToHost(String(destination()), String(), String("orders"), String("wrong"), std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return coordinator->isCancelled(); }));
    EXPECT_EQ(alerts.shown.at(0).title, "An error occurred while uploading one of your files.");
    // The cancel request reaches the server after the coordinator is already marked cancelled, so
    // it needs a wait of its own before its body can be read.
    ASSERT_TRUE(runMainLoopUntil([&] { return requests("wa/cancelOrder") == 1; }));
    EXPECT_NE(requestBody("wa/cancelOrder", 1).find("dataUploadFailed"), std::string::npos);
}

TEST_F(OrderUploadTest, UploadsGoOnlyToTrustedHostsAndBareHostsGetHttps)
{
    OrderTestHost host;
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "x.jpg" });
    // This host is turned down inside the begin call: the order is cancelled at once and the
    // uploader never receives a destination.
    coordinator->beginUploadProcessToHost(String("files.example.org"), String("/up"), String("u"), String("p"), std::nullopt);
    EXPECT_TRUE(coordinator->isCancelled());
    EXPECT_FALSE(coordinator->isUploading());
    EXPECT_EQ(coordinator->orderUploader()->destinationURLString(), std::nullopt);

    Ref<PSOrderCoordinator> trusted = coordinatorForFiles(host, { "x.jpg" });
    trusted->beginUploadProcessToHost(String("up.corvane.com"), String("/orders"), String("u"), String("p"), std::nullopt);
    EXPECT_TRUE(trusted->isUploading());
    EXPECT_EQ(trusted->orderUploader()->destinationURLString(), std::optional<String>("https://up.corvane.com/orders"));
    trusted->cancelOrder();
}

TEST_F(OrderUploadTest, PageUpdatesStartOneUploadAtATime)
{
    OrderTestHost host;
    pmtest::writeFile(folder_.file("big.jpg"), std::string(400 * 1024, 'z'));
    Ref<PSOrderCoordinator> coordinator = coordinatorForFiles(host, { "big.jpg" });
    // Here the page script starts the upload: it sets host and path on the order context and then
    // reports the change, instead of the test calling beginUploadProcessToHost.
    std::string update = "orderContext.takeValue_forKey_('http://localhost:" + port_ + "', 'uploadHost');"
        "orderContext.takeValue_forKey_('/slowupload', 'uploadPath');"
        "orderContext.didUpdateContext()";
    coordinator->callPageFunction("run", { Value(update) });
    // The first transfer is still running, since the loop has not been pumped, so the same update
    // must not start a second one. After completion the third update may, which brings started_ to
    // 2.
    coordinator->callPageFunction("run", { Value(update) });
    EXPECT_EQ(started_.size(), 1u);
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didUploadAssetsForOrder:") == 1; }));
    coordinator->callPageFunction("run", { Value(update) });
    EXPECT_EQ(started_.size(), 2u);
    ASSERT_TRUE(runMainLoopUntil([&] { return host.count("printService:didUploadAssetsForOrder:") == 2; }));
}

} // namespace
