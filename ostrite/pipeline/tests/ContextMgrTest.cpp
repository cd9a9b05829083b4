// The context manager: per-thread reuse of unpinned implementations, the
// formats bitmap contexts exist for, the software switch, the cleanup of
// idle implementations (with an injected clock), its cron job and task, the
// bitmap implementations' backing, and the refusal of implementations that
// cannot render.

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTThread.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextImpl.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/contexts/DGQuartzContext.hpp"
#include "testing/Eventually.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

// The manager's clock while a test runs: seconds since the reference date.
std::atomic<double> gCtxMgrNow { 1000.0 };
// A plain function, since the manager is handed its address. The value behind it is atomic because
// cleanups also read the clock on other threads while a test moves it.
double ctxMgrTestClock() { return gCtxMgrNow.load(); }

// The manager's caches, clock and software switch are static and outlive a test, so the fixture
// sets the switches before each test and empties the caches after it. Tests move time by assigning
// gCtxMgrNow.
class ContextMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gCtxMgrNow = 1000.0;
        DGContextMgr::setClockForTesting(&ctxMgrTestClock);
        DGContextMgr::setUseSoftwareCIRenderer(false);
        working_ = DGColorSpace::newWorkingColorSpace();
        output_ = DGColorSpace::newsRGBColorSpace();
    }
    void TearDown() override
    {
        // Nothing this test made stays behind for the next one.
        gCtxMgrNow = 1e12;
        // Runs with the clock far ahead, so whatever is no longer pinned counts as idle for long
        // enough. The handles are locals of the test bodies and are gone by now; a pinned
        // implementation would survive this.
        DGContextMgr::cleanupContextHandler(nullptr);
        DGContextMgr::setClockForTesting(nullptr);
        DGContextMgr::setUseSoftwareCIRenderer(false);
    }
    // Two calls with equal arguments on one thread ask for the same cache key, because both use
    // the fixture's colour spaces. The result is null for a format without bitmap contexts.
    fnd::Ref<DGContext> bitmap(
        int format = kDGFormatARGB8, bool cached = true, bool accelerated = false)
    {
        return DGContextMgr::newBitmapContextCached(
            cached, format, working_.get(), output_.get(), accelerated);
    }
    // The key includes the calling thread, so this counts what the calling thread has cached,
    // whichever thread ran the cleanup.
    size_t bitmapCount(int format = kDGFormatARGB8, bool accelerated = false)
    {
        return DGContextMgr::cachedImplementationCount(DGContextMgr::Cache::Bitmap,
            DGContextMgr::bitmapCacheKey(format, working_.get(), output_.get(), accelerated));
    }
    fnd::Ref<DGColorSpace> working_;
    fnd::Ref<DGColorSpace> output_;
};

TEST_F(ContextMgrTest, HeldImplementationIsNotHandedOutAgainButAReleasedOneIs)
{
    auto first = bitmap();
    ASSERT_TRUE(first);
    // The raw pointer stays usable after the handle is dropped, because the cache still holds the
    // implementation.
    DGContextImpl* firstImpl = first->impl();
    EXPECT_TRUE(firstImpl->isPinned());

    auto second = bitmap();
    ASSERT_TRUE(second);
    EXPECT_NE(second->impl(), firstImpl);
    EXPECT_EQ(bitmapCount(), 2u);

    // Dropping the handle unpins the implementation but leaves it cached, so the third request
    // finds it and the count stays at 2.
    first = nullptr;
    EXPECT_FALSE(firstImpl->isPinned());
    auto third = bitmap();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->impl(), firstImpl);
    EXPECT_EQ(bitmapCount(), 2u);

    // Uncached requests always make a new implementation and never enter the cache.
    auto loose = bitmap(kDGFormatARGB8, false);
    ASSERT_TRUE(loose);
    EXPECT_NE(loose->impl(), firstImpl);
    EXPECT_NE(loose->impl(), second->impl());
    EXPECT_EQ(bitmapCount(), 2u);
}

TEST_F(ContextMgrTest, AnotherThreadNeverGetsThisThreadsImplementation)
{
    DGContextImpl* mine = nullptr;
    {
        auto handle = bitmap();
        ASSERT_TRUE(handle);
        // Kept for comparison only. The implementation stays cached, so its address cannot be
        // taken by the one the other thread makes.
        mine = handle->impl();
    } // released: idle and reusable, but only here
    const std::string myKey
        = DGContextMgr::bitmapCacheKey(kDGFormatARGB8, working_.get(), output_.get(), false);

    DGContextImpl* theirs = nullptr;
    std::string theirKey;
    // The thread only stores its results in locals; they are checked after the join, which makes
    // reading them here free of races.
    std::thread other([&] {
        auto handle = bitmap();
        theirs = handle ? handle->impl() : nullptr;
        theirKey
            = DGContextMgr::bitmapCacheKey(kDGFormatARGB8, working_.get(), output_.get(), false);
    });
    other.join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_NE(theirKey, myKey);
    auto again = bitmap();
    EXPECT_EQ(again->impl(), mine);
}

TEST_F(ContextMgrTest, BitmapContextsExistOnlyForTheFormatsCoreImageRendersInto)
{
    // The range starts below zero and includes kDGFormatCount itself, so values at both ends are
    // tried along with the formats between them.
    for (int format = -1; format <= kDGFormatCount; ++format) {
        SCOPED_TRACE(format);
        const bool renders
            = format == kDGFormatARGB8 || format == kDGFormatRGBA16 || format == kDGFormatRGBAf;
        EXPECT_EQ(static_cast<bool>(bitmap(format)), renders);
        // The factory beneath the manager must accept and refuse the same formats, here even with
        // null colour spaces.
        EXPECT_EQ(
            static_cast<bool>(DGQuartzContext::createWithFormat(format, false, nullptr, nullptr)),
            renders);
    }
}

TEST_F(ContextMgrTest, KeysNameThreadAccelerationFormatAndSpaces)
{
    const std::string thread = std::to_string(XTThread::currentMachThread());
    // The parts in order: thread, G or C for accelerated or not, format name, working space,
    // output space. A null space is written as nil, so a key can be built without either space.
    EXPECT_EQ(DGContextMgr::bitmapCacheKey(kDGFormatRGBA16, working_.get(), nullptr, true),
        thread + "-G-RGBA16-" + std::string(working_->name().utf8()) + "-nil");
    EXPECT_EQ(DGContextMgr::bitmapCacheKey(kDGFormatARGB8, nullptr, nullptr, false),
        thread + "-C-ARGB8-nil-nil");
}

TEST_F(ContextMgrTest, SoftwareSwitchMakesSoftwareImplementationsUnderTheirOwnKeys)
{
    DGContextImpl* onCard = nullptr;
    {
        auto handle = bitmap(kDGFormatARGB8, true, true);
        ASSERT_TRUE(handle);
        onCard = handle->impl();
        EXPECT_FALSE(handle->context()->usesSoftwareRenderer());
    }
    EXPECT_EQ(bitmapCount(kDGFormatARGB8, true), 1u);

    DGContextMgr::setUseSoftwareCIRenderer(true);
    EXPECT_TRUE(DGContextMgr::useSoftwareCIRenderer());
    // The same accelerated request as before. With the switch on it must not get the released
    // accelerated implementation back, and the new one is counted under the unaccelerated key.
    auto handle = bitmap(kDGFormatARGB8, true, true);
    ASSERT_TRUE(handle);
    EXPECT_NE(handle->impl(), onCard);
    EXPECT_TRUE(handle->context()->usesSoftwareRenderer());
    EXPECT_EQ(bitmapCount(kDGFormatARGB8, false), 1u);
    EXPECT_EQ(bitmapCount(kDGFormatARGB8, true), 1u);
}

TEST_F(ContextMgrTest, CleanupDropsReleasedImplementationsIdleForMoreThanSixtySeconds)
{
    const std::string key
        = DGContextMgr::bitmapCacheKey(kDGFormatARGB8, working_.get(), output_.get(), false);
    // Pinned throughout the first two cleanups. Since it is taken, the request below has to make a
    // second implementation, which is released at once, at time 1000.
    auto held = bitmap();
    {
        auto released = bitmap();
        ASSERT_TRUE(released);
    }
    ASSERT_EQ(bitmapCount(), 2u);

    gCtxMgrNow = 1059.0;
    DGContextMgr::cleanupContextHandler(nullptr);
    EXPECT_EQ(bitmapCount(), 2u) << "idle 59 s survives";

    gCtxMgrNow = 1061.0;
    DGContextMgr::cleanupContextHandler(nullptr);
    EXPECT_EQ(bitmapCount(), 1u) << "idle 61 s goes; the held one stays";

    DGContextImpl* heldImpl = held->impl();
    held = nullptr;
    // 61 s after the release at 1061 and 122 s after the creation at 1000, so the implementation
    // is due whichever moment the idle time is counted from.
    gCtxMgrNow = 1122.0;
    DGContextMgr::cleanupContextHandler(nullptr);
    EXPECT_EQ(bitmapCount(), 0u);
    auto keys = DGContextMgr::cacheKeys(DGContextMgr::Cache::Bitmap);
    // The list may hold keys of other requests, so only this test's key is looked for.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0)
        << "the last implementation takes its key along";
    (void)heldImpl;
}

TEST_F(ContextMgrTest, RenderingRefreshesTheLastAccess)
{
    auto handle = bitmap();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->impl()->lastAccess(), 1000.0);
    gCtxMgrNow = 1050.0;
    // Moves the last access from 1000 to 1050. At 1100 the implementation has then been idle for
    // 50 s and stays; counted from its creation it would be 100 s, and the cleanup would drop it.
    handle->updateLastAccess();
    handle = nullptr;
    gCtxMgrNow = 1100.0;
    DGContextMgr::cleanupContextHandler(nullptr);
    EXPECT_EQ(bitmapCount(), 1u);
}

TEST_F(ContextMgrTest, CleanupRunsEveryMinuteOnTheGeneralThread)
{
    auto handle = bitmap(); // the manager's first use sets up its job and subscription
    auto job = DGContextMgr::cleanupCronJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->name(), fnd::String("Ostrite Cleanup Contexts"));
    EXPECT_EQ(job->jobDescription(),
        fnd::String("Releases shared DGContexts that haven't been used lately"));
    // The period equals the idle limit, so a released implementation can remain cached for up to
    // about two minutes: 60 s until it is due and up to 60 s until the next run.
    EXPECT_EQ(job->fireInterval(), 60.0);
    EXPECT_TRUE(job->isRecurring());
    EXPECT_TRUE(job->isLocalOnly());
    EXPECT_EQ(job->destinationThread().get(), XTThread::generalThread().get());
    ASSERT_TRUE(job->action());
    EXPECT_EQ(job->action()->category(), kDGCategory);
    EXPECT_EQ(job->action()->task(), kDG_CleanupContexts);

    // The job's action, delivered locally to the general thread, runs the cleanup there.
    handle = nullptr;
    ASSERT_EQ(bitmapCount(), 1u);
    // Set before sending, because the handler reads the clock on the general thread as soon as the
    // message arrives.
    gCtxMgrNow = 1061.0;
    // Built with the category and task checked above, so the test need not wait a minute for the
    // job to fire.
    auto action = XTMessage::createWithCategory(kDGCategory, kDG_CleanupContexts);
    auto general = XTThread::generalThread();
    general->sendLocalMessage(action, general);
    // The message is handled on another thread, so the count is polled, for up to 20 s, instead of
    // being checked once.
    EXPECT_TRUE(lumtest::eventually([&] { return bitmapCount() == 0; }, std::chrono::seconds(20)));
}

TEST_F(ContextMgrTest, BitmapImplementationsAndTheirScratch)
{
    // The scratch is two pixels wide. ARGB8 needs 2 x 4 = 8 bytes and is padded to 16; RGBA16
    // takes 2 x 8 = 16 and RGBAf 2 x 16 = 32.
    EXPECT_EQ(DGQuartzContext::scratchRowBytesForFormat(kDGFormatARGB8), 16u);
    EXPECT_EQ(DGQuartzContext::scratchRowBytesForFormat(kDGFormatRGBA16), 16u);
    EXPECT_EQ(DGQuartzContext::scratchRowBytesForFormat(kDGFormatRGBAf), 32u);

    for (int format : { kDGFormatARGB8, kDGFormatRGBA16 }) {
        auto impl = DGQuartzContext::createWithFormat(format, false, working_.get(), output_.get());
        ASSERT_TRUE(impl);
        ASSERT_TRUE(impl->cgContext()) << "Quartz draws into " << DGFormatName(format);
        EXPECT_EQ(impl->cgContext()->width(), 2u);
        EXPECT_EQ(
            impl->cgContext()->bytesPerRow(), DGQuartzContext::scratchRowBytesForFormat(format));
        EXPECT_EQ(impl->format(), format);
    }
    // Float implementations have no Quartz context to draw with, yet still render through Core
    // Image. Code that uses cgContext() must therefore expect null for this format.
    auto floats = DGQuartzContext::createWithFormat(kDGFormatRGBAf, false, working_.get(), nullptr);
    ASSERT_TRUE(floats);
    EXPECT_FALSE(floats->cgContext());
    EXPECT_TRUE(floats->context()->usesSoftwareRenderer());
    // A null output space stays null; no default is put in its place. The working space is
    // compared by equality, not by address.
    EXPECT_FALSE(floats->outputColorSpace());
    EXPECT_TRUE(floats->workingColorSpace()->isEqualToColorSpace(working_.get()));
}

TEST_F(ContextMgrTest, CoreImageOptionsFollowAcceleration)
{
    auto accelerated
        = DGQuartzContext::createWithFormat(kDGFormatARGB8, true, working_.get(), output_.get());
    ASSERT_TRUE(accelerated);
    EXPECT_FALSE(accelerated->context()->usesSoftwareRenderer());
    // The accelerated context computes in half floats, although the pixels it delivers are 8 bits
    // per channel.
    EXPECT_EQ(accelerated->context()->workingFormat(), ci::kCIFormatRGBAh);
    auto software
        = DGQuartzContext::createWithFormat(kDGFormatARGB8, false, working_.get(), output_.get());
    ASSERT_TRUE(software);
    EXPECT_TRUE(software->context()->usesSoftwareRenderer());
    EXPECT_FALSE(software->context()->usesCLContext());
}

TEST_F(ContextMgrTest, NoImplementationWithoutACoreImageContext)
{
    // Each factory refuses the null it would have to wrap, so an implementation or handle that
    // exists has something to render with.
    EXPECT_FALSE(
        DGContextImpl::createWithCIContext(nullptr, kDGFormatARGB8, working_.get(), output_.get()));
    EXPECT_FALSE(
        DGQuartzContext::createWithCGContext(nullptr, kDGFormatARGB8, false, nullptr, nullptr));
    EXPECT_FALSE(DGContext::createWithContextImpl(nullptr));
    // Only the Core Image context is required; both colour spaces may be null.
    auto plain = DGContextImpl::createWithCIContext(
        ci::Context::create(), kDGFormatARGB8, nullptr, nullptr);
    ASSERT_TRUE(plain);
    // Each handle accounts for one pin: making it raises the count to 1, destroying it returns the
    // count to 0. The cache relies on this to tell idle implementations from those in use.
    auto handle = plain->newContext();
    ASSERT_TRUE(handle);
    EXPECT_EQ(plain->pinCount(), 1);
    handle = nullptr;
    EXPECT_EQ(plain->pinCount(), 0);
}

TEST_F(ContextMgrTest, DrawingContextsNeedAContextToDrawInto)
{
    EXPECT_FALSE(DGContextMgr::newDrawingContextForCGContext(nullptr, true));
    EXPECT_FALSE(DGContextMgr::newDrawingContextWithAcceleration(true));
    EXPECT_FALSE(DGContextMgr::newDrawingContextCached(true, working_.get(), output_.get(), false));
    EXPECT_FALSE(DGContextMgr::newDrawingContextForCGLContext(
        nullptr, nullptr, true, kDGFormatRGBAh, nullptr, nullptr));
    auto handle = bitmap();
    // A valid handle is not enough here: one over a bitmap implementation is refused as a drawing
    // target.
    EXPECT_FALSE(DGContextMgr::newDrawingContextForDGContext(
        handle.get(), true, kDGFormatRGBAh, nullptr, nullptr, true));

    auto space = DGColorSpace::newsRGBColorSpace();
    // Null data and a row length of 0 leave the allocation and the row size to Core Graphics. The
    // alpha info comes from the engine's table, and the implementation made for this target below
    // reports ARGB8.
    auto target = cg::Context::createBitmap(nullptr, 8, 8, 8, 0,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()),
        DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    ASSERT_TRUE(target);
    DGContextImpl* firstImpl = nullptr;
    {
        auto drawing = DGContextMgr::newDrawingContextForCGContext(target.get(), false);
        ASSERT_TRUE(drawing);
        firstImpl = drawing->impl();
        EXPECT_EQ(drawing->impl()->format(), kDGFormatARGB8);
    }
    // The first handle is gone, so a second request for the same target must find the idle
    // implementation in the Quartz cache.
    auto again = DGContextMgr::newDrawingContextForCGContext(target.get(), false);
    EXPECT_EQ(again->impl(), firstImpl);
    auto keys = DGContextMgr::cacheKeys(DGContextMgr::Cache::Quartz);
    ASSERT_FALSE(keys.empty());
}

TEST(ContextSystemVersion, ReadsTheCombinedOrTheSeparateCodes)
{
    struct Case {
        const char* label;
        // A combined code is read digit by digit in hex: 0x1039 gives 10, 3 and 9. Codes left at
        // their defaults give 10.0.0.
        DGSystemVersionCodes codes;
        int major, minor, bugFix;
    } cases[] = {
        { "no answer", {}, 10, 0, 0 },
        { "combined", { true, 0x1039, 0, 0, 0 }, 10, 3, 9 },
        { "separate", { true, 0x1068, 10, 6, 8 }, 10, 6, 8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DGSetSystemVersionCodes(c.codes);
        // Starting at -1, which no case expects, shows that every output is really written.
        int major = -1, minor = -1, bugFix = -1;
        DGQuartzContext::getSystemVersion(&major, &minor, &bugFix);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(bugFix, c.bugFix);
        // Callers may pass null for the parts they do not want.
        DGGetSystemVersion(nullptr, &minor, nullptr);
        EXPECT_EQ(minor, c.minor);
    }
    // The codes outlive this test, so the defaults are put back for whatever asks for the version
    // next.
    DGSetSystemVersionCodes({});
}

// Many threads taking and releasing contexts while cleanups run: no
// implementation ever serves two threads, and nothing races (run under TSan).
TEST_F(ContextMgrTest, ThreadsNeverShareImplementationsWhileCleanupsRun)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    // One slot per worker, sized before the threads start. Each worker touches only its own slot,
    // so the slots need no lock.
    std::vector<std::set<DGContextImpl*>> seen(kThreads);
    std::vector<std::vector<fnd::Ref<DGContextImpl>>> keep(
        kThreads); // no address is reused meanwhile
    std::atomic<bool> stop { false };
    std::thread cleaner([&] {
        while (!stop.load()) {
            // A separate load and store is enough, since only this thread moves the clock while
            // the workers run. At 30 s a pass, an untouched idle implementation is past the limit
            // after three passes.
            gCtxMgrNow = gCtxMgrNow.load() + 30.0;
            DGContextMgr::cleanupContextHandler(nullptr);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, because the loop variable changes while the workers run.
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Every third round asks for floats, 14 of the 40, so each thread switches between
                // two cache keys.
                const int format = round % 3 == 0 ? kDGFormatRGBAf : kDGFormatARGB8;
                auto a = bitmap(format);
                auto b = bitmap(format);
                for (const auto& h : { a, b }) {
                    // A failed assertion returns from this lambda only: the worker ends early, and
                    // the joins below still complete.
                    ASSERT_TRUE(h);
                    seen[t].insert(h->impl());
                    // Retaining is not pinning, so a cleanup can still drop the implementation
                    // from the cache while its address stays taken.
                    keep[t].push_back(fnd::Ref<DGContextImpl>::retain(h->impl()));
                    h->updateLastAccess();
                }
                // Both handles are alive at this point, so one implementation behind the two would
                // mean that a pinned one was handed out.
                ASSERT_NE(a->impl(), b->impl());
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // Set only after the workers are joined, so that cleanups keep running for as long as contexts
    // are taken.
    stop = true;
    cleaner.join();
    // Compares each pair of threads once, 6 pairs for 4 threads. All threads have ended, so the
    // sets can be read without a lock.
    for (int i = 0; i < kThreads; ++i)
        for (int j = i + 1; j < kThreads; ++j)
            for (DGContextImpl* impl : seen[i])
                EXPECT_EQ(seen[j].count(impl), 0u);
}

} // namespace
