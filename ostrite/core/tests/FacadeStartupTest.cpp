// The engine's start-up: the shared instance, its vocabulary (category and
// tasks, errors), shared numbers, tuning defaults, the strings table,
// readiness, background initialisation and the async render thread.

#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/facade/DGNumber.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/io/DGEngineErrors.hpp"
#include "ostrite/core/io/DGImageIOHooks.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"

#include "corwick/base/XTList.hpp"
#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/Eventually.hpp"

#include <thread>

using facadetest::engine;
using facadetest::startedEngine;

// Tests what the started engine offers the rest of the program: one shared instance, registered
// messages and errors, cached numbers, tuning values, localized strings and its links to threads.
// Most tests take the same engine through startedEngine, so those that change its state put it
// back or are written to stand repetition. The readiness test needs an engine that has not
// finished loading and therefore runs in isolation. Work handed to another thread is checked by
// polling, or by counting the subscribers on that thread's distributor.
TEST(OstriteStartup, SecondInitDoesNothing)
{
    Ostrite* first = &startedEngine();
    // The engine is already up, so this call must neither replace the instance nor leave it marked
    // as shutting down.
    OstriteInit();
    EXPECT_EQ(Ostrite::sharedInstance(), first);
    EXPECT_FALSE(DGEngineIsShuttingDown());
}

TEST(OstriteStartup, RegistersCategoryAndThirteenTasksInOrder)
{
    startedEngine();
    ASSERT_GE(kDGCategory, 0xA00u);
    // The name lookup and the exported variable must agree, as the task lookups below use the
    // variable as their category.
    EXPECT_EQ(XTMessage::messageCategoryForName(kDGCategoryName), kDGCategory);
    struct Case {
        const char* name;
        uint32_t number;
    };
    // The order of the rows is part of the test. A task's number follows from its position, from
    // 2047 for the first row to 2059 for the thirteenth, so a task registered in the middle would
    // shift those after it.
    const Case cases[] = {
        { kDGOnlineNotificationName, kDGOnlineNotification },
        { kDGOfflineNotificationName, kDGOfflineNotification },
        { kDG_OperationLoadedNotificationName, kDG_OperationLoadedNotification },
        { kDG_OperationLoadCompleteNotificationName, kDG_OperationLoadCompleteNotification },
        { kDG_BackgroundRenderTaskName, kDG_BackgroundRenderTask },
        { kDG_AsyncRenderImageTaskName, kDG_AsyncRenderImageTask },
        { kDG_ProxyRenderTaskName, kDG_ProxyRenderTask },
        { kDG_ProxyReadyNotificationName, kDG_ProxyReadyNotification },
        { kDG_ImageIOReadTaskName, kDG_ImageIOReadTask },
        { kDG_Tier2CacheFulfillmentTaskName, kDG_Tier2CacheFulfillment },
        { "OstriteBackgroundInitialization", kDG_BackgroundInitialization },
        { "DGPurgeAllCaches", kDG_PurgeAllCaches },
        { "DGContextMgrCleanup", kDG_CleanupContexts },
    };
    uint32_t expected = 2047;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number, expected);
        // Looks the number up by name as well, so a variable holding the right number under a
        // wrong name is caught.
        EXPECT_EQ(XTMessage::messageTaskForName(c.name, kDGCategory), expected);
        ++expected;
    }
    // The render session registered its category during the class initialisation
    // (and once more per installation since, as LateSessionInitializerRunsAtOnce does).
    EXPECT_GE(facadetest::sessionInitializerCalls().load(), 1);
    EXPECT_NE(XTMessage::messageCategoryForName("OstriteSessionCategoryName"), 0u);
}

TEST(OstriteStartup, LateSessionInitializerRunsAtOnce)
{
    startedEngine();
    static std::atomic<int> lateCalls { 0 };
    // The counter is static so that the lambda can reach it without a capture, and it therefore
    // keeps its value when the test is repeated in one process.
    lateCalls = 0;
    DGSetSessionMessagesInitializer([] { ++lateCalls; });
    EXPECT_EQ(lateCalls.load(), 1);
    const int before = facadetest::sessionInitializerCalls().load();
    // Puts the shared double back in place of the lambda. Installing it calls it once more, hence
    // the count of before + 1 and the lower bound, not an exact count, in the registration test.
    DGSetSessionMessagesInitializer(&facadetest::sessionMessagesDouble);
    EXPECT_EQ(facadetest::sessionInitializerCalls().load(), before + 1);
}

TEST(OstriteStartup, EngineErrorsAndTheirTexts)
{
    startedEngine();
    struct Case {
        XTError* error;
        uint32_t code;
    };
    // The checks below split the code: in 0x3011000D the leading 3 is the severity and the 11
    // after it the family, while the final digits, D and E, tell the two errors apart.
    for (const Case& c : { Case { DGErrorCreatingCGImage(), 0x3011000Du }, Case { DGErrorAllocatingBacking(), 0x3011000Eu } }) {
        ASSERT_NE(c.error, nullptr);
        EXPECT_EQ(c.error->errorCode(), c.code);
        EXPECT_EQ(c.error->severity(), 3u);
        EXPECT_EQ(c.error->family(), 0x11u);
        EXPECT_EQ(c.error->getSeverityString(), fnd::String("Error"));
        // The family has no name of its own, so the general fallback text is expected.
        EXPECT_EQ(c.error->getFamilyString(), fnd::String("Unknown family"));
        EXPECT_EQ(c.error->getCodeString(), fnd::String(""));
    }
    // Repeated calls must return the same object, so errors can be compared by pointer.
    EXPECT_EQ(DGErrorCreatingCGImage(), DGErrorCreatingCGImage());
}

TEST(DGNumberCache, KeepsTheFirstThousandDistinctNumbers)
{
    // Keys well away from those the rest of the engine asks for, new in each
    // run (the cache lasts for the process).
    static int32_t round = 0;
    // Each run takes a block of 65536 keys, 0x40000000 for the first and 0x40010000 for the
    // second. A block is far wider than the thousand numbers the cache keeps, so runs do not meet.
    const int32_t base = 0x40000000 + 0x10000 * round++;
    const uint32_t keptBefore = dgfacade::numberCacheCount();
    ASSERT_LE(keptBefore, kDGNumberCacheCapacity);
    // Measured and not assumed, because other code may have put numbers in the cache already. In a
    // repeated run the cache is full, so this is zero and the loop below does nothing.
    const int32_t roomLeft = static_cast<int32_t>(kDGNumberCacheCapacity - keptBefore);
    std::vector<fnd::Ref<fnd::Number>> kept;
    for (int32_t i = 0; i < roomLeft; ++i) {
        kept.push_back(DGNumber(base + i));
        // Sameness is judged by address. The references in kept hold every number alive, so a new
        // number cannot turn up at the address of a freed one and pass for it.
        ASSERT_EQ(DGNumber(base + i).get(), kept.back().get()) << "number " << i << " was not kept";
    }
    EXPECT_EQ(dgfacade::numberCacheCount(), kDGNumberCacheCapacity);
    // The next distinct integer gets a fresh number on every call.
    fnd::Ref<fnd::Number> first = DGNumber(base + roomLeft);
    // The first number is still held while the second is made, so two different addresses do mean
    // two objects.
    fnd::Ref<fnd::Number> second = DGNumber(base + roomLeft);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->intValue(), base + roomLeft);
    EXPECT_EQ(second->intValue(), base + roomLeft);
    // Unchanged, so a number that finds the cache full is neither added nor put in another's
    // place.
    EXPECT_EQ(dgfacade::numberCacheCount(), kDGNumberCacheCapacity);
    // Numbers kept earlier stay shared.
    if (!kept.empty()) {
        // The key base was the first one stored in this run, and filling the cache did not push it
        // out.
        EXPECT_EQ(DGNumber(base).get(), kept.front().get());
    }
}

TEST(DGNumberCache, NegativeIntegersKeepTheirValue)
{
    // Only the value is checked, since the cache may already be full and would then not keep this
    // number.
    fnd::Ref<fnd::Number> number = DGNumber(-5);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->intValue(), -5);
}

TEST(OstriteStartup, TuningDefaults)
{
    struct Case {
        const char* label;
        std::vector<std::pair<fnd::Value, fnd::Value>> entries;
        OstriteTuning expected;
    };
    // Counts and the limit treat zero differently. A tile size of zero or below is ignored and the
    // default of 2048 pages or 256 stays, while a tile limit of zero is taken as written and
    // replaces the default of 22. The second and last rows show the two side by side.
    const Case cases[] = {
        { "absent", {}, OstriteTuning {} },
        { "zero counts keep the defaults", { { fnd::Value("__tileSize"), fnd::Value(int64_t(0)) }, { fnd::Value("__ciTileSize"), fnd::Value(int64_t(0)) } },
            OstriteTuning {} },
        { "negative counts keep the defaults", { { fnd::Value("__tileSize"), fnd::Value(int64_t(-16)) } }, OstriteTuning {} },
        { "every key set",
            { { fnd::Value("__tileSize"), fnd::Value(int64_t(16)) }, { fnd::Value("__ciTileSize"), fnd::Value(int64_t(512)) },
                { fnd::Value("__useOpenCL"), fnd::Value(true) }, { fnd::Value("__useFullFloat"), fnd::Value(true) },
                { fnd::Value("__tileLimit"), fnd::Value(10.5f) } },
            OstriteTuning { 16, 512, true, true, 10.5f } },
        { "explicit NO and zero limit", { { fnd::Value("__useOpenCL"), fnd::Value(false) }, { fnd::Value("__tileLimit"), fnd::Value(0.0f) } },
            OstriteTuning { 2048, 256, false, false, 0.0f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new defaults object for each case keeps the keys of one row from leaking into the
        // next.
        fnd::Ref<fnd::UserDefaults> defaults = fnd::UserDefaults::create();
        defaults->registerDefaults(*fnd::Dictionary::create(c.entries));
        OstriteTuning tuning = Ostrite::readTuningDefaults(*defaults);
        EXPECT_EQ(tuning.tileSizeInPages, c.expected.tileSizeInPages);
        EXPECT_EQ(tuning.ciTileSize, c.expected.ciTileSize);
        EXPECT_EQ(tuning.useOpenCL, c.expected.useOpenCL);
        EXPECT_EQ(tuning.useFullFloat, c.expected.useFullFloat);
        EXPECT_FLOAT_EQ(tuning.tileLimit, c.expected.tileLimit);
    }
    // The shared instance read the standard defaults, which this test home leaves unset.
    Ostrite& facade = startedEngine();
    EXPECT_EQ(facade.ciTileSize(), 256);
    // The free function must report the same value as the facade, here as an unsigned number.
    EXPECT_EQ(DGEngineCITileSize(), 256u);
    EXPECT_FALSE(facade.useOpenCL());
    EXPECT_FALSE(facade.useFullFloat());
    EXPECT_FLOAT_EQ(facade.tileLimit(), 22.0f);
}

TEST(OstriteStartup, StringsComeFromTheEngineBundle)
{
    startedEngine();
    // Stops the test at once when the bundle is missing; otherwise the lookups below would fail
    // one by one and hide the cause.
    ASSERT_TRUE(Ostrite::bundle()) << "Ostrite.bundle is not beside the test program";
    EXPECT_EQ(Ostrite::localizedStringForKey("rawDecodeVersion_1"), fnd::String("1.1"));
    // An unknown key comes back as its own text, unless the caller gives a fallback as on the next
    // line.
    EXPECT_EQ(Ostrite::localizedStringForKey("noSuchEngineString"), fnd::String("noSuchEngineString"));
    EXPECT_EQ(Ostrite::localizedStringForKey("noSuchEngineString", "fallback"), fnd::String("fallback"));
    // The I/O helpers reach the same table through their hook.
    EXPECT_EQ(DGImageIOLocalizedString("kCGRenderingIntentPerceptual", "missing"), fnd::String("Perceptual"));
    EXPECT_EQ(DGImageIOLocalizedString("noSuchEngineString", "missing"), fnd::String("missing"));
}

TEST(OstriteStartup, TileSizeInPagesRebuildsTheTileTables)
{
    Ostrite& facade = engine();
    // The constant is a mask, one less than the page size: 4095 stands for pages of 4096 bytes.
    // The expected sizes below hold for that page size alone.
    if (kDG_VMPageAlignment + 1 != 4096)
        GTEST_SKIP() << "the worked tile sizes assume 4096-byte pages";
    // The starting value is checked first because it is the one restored at the end.
    ASSERT_EQ(facade.tileSizeInPages(), 2048u);
    EXPECT_EQ(tileSizeForFormat(kDGFormatRGBA16).width, 1024u);
    facade.setTileSizeInPages(16);
    EXPECT_EQ(facade.tileSizeInPages(), 16u);
    // Sixteen pages give 65536 bytes. A row of 149 pixels at 3 bytes is 447 bytes, padded to 448,
    // and 144 such rows take 64512 bytes, which fits.
    EXPECT_EQ(tileSizeForFormat(kDGFormatRGB8).width, 149u);
    EXPECT_EQ(tileSizeForFormat(kDGFormatRGB8).height, 144u);
    EXPECT_EQ(tileBPRForFormat(kDGFormatRGB8), 448u);
    // The tile tables are shared by the whole process, so the default goes back before other tests
    // ask for tile sizes.
    facade.setTileSizeInPages(2048);
    EXPECT_EQ(tileSizeForFormat(kDGFormatRGBA16).width, 1024u);
    // At 8 bytes a pixel, 1024 by 1024 fills 8388608 bytes, exactly 2048 pages of 4096.
    EXPECT_EQ(tileSizeForFormat(kDGFormatRGBA16).height, 1024u);
}

// F22: a load that reports a failure still releases the waiters, and every
// later wait returns at once.
TEST(OstriteReadiness, LoadCompleteReleasesWaitersWhateverItCarries)
{
    // Isolated because the first short wait must time out, which needs an engine that no load has
    // made ready yet. The message carries an error code and still has to release both the thread
    // blocked in waitTillReady and the timed wait. Readiness then stays set: waits of zero
    // milliseconds succeed repeatedly, and a last untimed wait returns instead of hanging.
    FACADE_RUN_ISOLATED({
        Ostrite& facade = startedEngine();
        EXPECT_FALSE(facade.waitTillReadyFor(std::chrono::milliseconds(20)));
        std::atomic<bool> released { false };
        std::thread waiter([&] {
            facade.waitTillReady();
            // Set only after the wait has returned, and read after the join, so a true value
            // proves the waiter got through.
            released = true;
        });
        auto message = XTMessage::createWithCategory(kDGCategory, kDG_OperationLoadCompleteNotification);
        message->setErrorCode(XTError::errCode(9));
        message->setValue(fnd::Value(int64_t(7)), kDG_OperationSynchronizationIDKey);
        XTThread::generalThread()->sendMessage(message);
        EXPECT_TRUE(facade.waitTillReadyFor(std::chrono::seconds(20)));
        waiter.join();
        EXPECT_TRUE(released.load());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(facade.waitTillReadyFor(std::chrono::milliseconds(0)));
        facade.waitTillReady();
    });
}

namespace {

// A target of background initialisation: its registered method records the
// thread it ran on.
class FacadeWarmUpTarget final : public fnd::Object {
    FND_CLASS(FacadeWarmUpTarget, fnd::Object)
    FacadeWarmUpTarget() = default;
    // Runs on the engine's thread while the test polls from its own, so both fields change under
    // one lock. Whoever sees the new count through calls therefore also finds the thread recorded.
    void warmUp()
    {
        std::lock_guard guard(lock_);
        thread_ = XTThread::currentThread();
        ++calls_;
    }
    int calls() const
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    fnd::Ref<XTThread> thread() const
    {
        std::lock_guard guard(lock_);
        return thread_;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex lock_;
    fnd::Ref<XTThread> thread_;
    int calls_ = 0;
};

// Ties the name to the member function. The test passes only a selector with this name, so the
// spelling here and there must match for the call to be found.
void setUpFacadeWarmUpTarget(fnd::ClassBuilder<FacadeWarmUpTarget>& builder)
{
    builder.method("warmUp", &FacadeWarmUpTarget::warmUp);
}

} // namespace

FND_DEFINE_CLASS(FacadeWarmUpTarget, setUpFacadeWarmUpTarget)

TEST(OstriteStartup, BackgroundInitializationRunsOnTheGeneralThread)
{
    Ostrite& facade = startedEngine();
    auto target = fnd::Ref<FacadeWarmUpTarget>::adopt(new FacadeWarmUpTarget());
    facade.backgroundInitializeTarget(target, fnd::Selector("warmUp"));
    // The method runs later on another thread, so the count is polled. The assertion ends the test
    // on a timeout, as the recorded thread would still be null.
    ASSERT_TRUE(lumtest::eventually([&] { return target->calls() == 1; }));
    EXPECT_EQ(target->thread(), XTThread::generalThread());
    EXPECT_EQ(facade.generalThread(), XTThread::generalThread());
    // Nothing is sent without a target or a selector.
    facade.backgroundInitializeTarget(nullptr, fnd::Selector("warmUp"));
    facade.backgroundInitializeTarget(target, fnd::Selector());
}

namespace {

// Asks the thread's distributor who would receive an async render message, by means of a fresh
// message of that category and task that is never sent. No list counts as zero subscribers.
uint32_t facadeAsyncRenderSubscribers(XTThread& thread)
{
    auto message = XTMessage::createWithCategory(kDGCategory, kDG_AsyncRenderImageTask);
    fnd::Ref<XTList> list = thread.distributor()->newSubscribersListForMessage(*message);
    return list ? list->count() : 0;
}

} // namespace

TEST(OstriteStartup, AsyncRenderThreadCarriesTheSubscription)
{
    Ostrite& facade = startedEngine();
    auto first = XTThread::createWithName("Facade Async Render A");
    auto second = XTThread::createWithName("Facade Async Render B");
    ASSERT_EQ(first->start(), XTError::noError());
    ASSERT_EQ(second->start(), XTError::noError());
    facade.setAsyncRenderThread(first);
    EXPECT_EQ(facade.asyncRenderThread(), first);
    EXPECT_EQ(facadeAsyncRenderSubscribers(*first), 1u);
    // Changing the thread must move the subscription and not add a second one: the first thread
    // drops to zero as the second gains one. Otherwise both threads would still be subscribed to
    // render messages.
    facade.setAsyncRenderThread(second);
    EXPECT_EQ(facadeAsyncRenderSubscribers(*first), 0u);
    EXPECT_EQ(facadeAsyncRenderSubscribers(*second), 1u);
    // Null removes the subscription without naming a successor. It comes before the threads are
    // stopped, so the shared engine is not left pointing at a stopped thread.
    facade.setAsyncRenderThread(nullptr);
    EXPECT_FALSE(facade.asyncRenderThread());
    EXPECT_EQ(facadeAsyncRenderSubscribers(*second), 0u);
    first->stop();
    second->stop();
}
