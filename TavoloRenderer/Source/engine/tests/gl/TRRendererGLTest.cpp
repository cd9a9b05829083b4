// The renderer on Mesa llvmpipe: context attachment and its graphics flags,
// synchronous and asynchronous frames of the test top layer, requests from
// several threads and while playing, the end of the show (with the main
// thread waiting in a synchronous request, and with the plug's duration
// edited under the montage's lock), mode changes with the video-recorder
// wrap, montage replacement during playback, and tear-down while the render
// thread waits.

#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderingTimesLog.hpp"

#include "fnd/NotificationCenter.hpp"
#include "fnd/UserDefaults.hpp"
#include "qc/Composition.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace trenginetest;
using namespace trgltest::colours;
using gltest::Rgba8;

namespace {

// Counts the renderer's "Playback Over" notifications (posted on the main thread).
struct PlaybackOverCount {
    explicit PlaybackOverCount(TRRenderer* renderer)
        : token(fnd::NotificationCenter::defaultCenter().addObserver(&owner, fnd::String("Playback Over"), renderer,
              [this](const fnd::Notification&) { count.fetch_add(1); }))
    {
    }
    ~PlaybackOverCount() { fnd::NotificationCenter::defaultCenter().removeObserver(&owner); }
    int owner = 0;
    std::atomic<int> count { 0 };
    fnd::ObserverToken token;
};

// Aborts the process with a message unless destroyed within `limit`: a call
// that deadlocks on the main thread fails the test in bounded time instead
// of hanging it.
class MainThreadWatchdog {
public:
    MainThreadWatchdog(std::chrono::seconds limit, const char* what)
        : mThread([this, limit, what] {
            std::unique_lock<std::mutex> lock(mMutex);
            if (!mDisarmed.wait_for(lock, limit, [this] { return mDone; })) {
                std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
                std::abort();
            }
        })
    {
    }
    ~MainThreadWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mDisarmed.notify_one();
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mDisarmed;
    bool mDone = false; // guarded by mMutex
    std::thread mThread; // last: starts once the fields above exist
};

} // namespace

TEST(RendererGL, AttachingLlvmpipeSetsTheGraphicsFlags)
{
    GL_REQUIRE_CONTEXT();
    {
        LogCapture log;
        RendererGLFixture f(64, 48);
        EXPECT_FALSE(gIsUsingIntelGPU.load());
        EXPECT_FALSE(gShouldUseSharedVRAM.load());
        EXPECT_TRUE(gCanUseFragmentShaders.load());
        EXPECT_EQ(log.count("Fragment shaders unavailable!!!"), 0u);
        EXPECT_TRUE(TRAssetManagerOfContext(*f.renderer->qcOpenGLContext()));
        // Attaching again drops what the top layer prepared and resets the size.
        f.show(solidPicture(kRed));
        f.renderer->setOpenGLContext(f.context, f.format);
        EXPECT_EQ(f.layer->relieved(), 1);
        EXPECT_EQ(f.renderer->size(), (TRFloatSize {}));
        // The same size as before the attachment takes effect again.
        f.renderer->setSize({ 64, 48 });
        EXPECT_EQ(f.renderer->size(), (TRFloatSize { 64, 48 }));
        f.renderer->requestRendering(true);
        EXPECT_TRUE(gltest::pixelNear(f.pixel(32, 24).data(), kRed));
    }
    ::setenv("TAVOLO_GL_NO_FRAGMENT_SHADERS", "1", 1);
    {
        LogCapture log;
        RendererGLFixture f(64, 48);
        EXPECT_FALSE(gCanUseFragmentShaders.load());
        EXPECT_EQ(log.count("Fragment shaders unavailable!!!"), 1u);
    }
    ::unsetenv("TAVOLO_GL_NO_FRAGMENT_SHADERS");
}

TEST(RendererGL, FramesShowTheTopLayerAndSetMontageClearsTheBackground)
{
    GL_REQUIRE_CONTEXT();
    RendererGLFixture f(64, 48);
    f.show(solidPicture(kRed));
    f.renderer->requestRendering(true);
    EXPECT_TRUE(gltest::pixelNear(f.pixel(32, 24).data(), kRed));
    EXPECT_TRUE(gltest::pixelNear(f.pixel(2, 2).data(), kClear));
    EXPECT_EQ(f.layer->pixelSize(), (TRFloatSize { 64, 48 }));

    f.renderer->setBackgroundColor({ 0, 0, 1, 1 });
    f.renderer->requestRendering(true);
    EXPECT_TRUE(gltest::pixelNear(f.pixel(2, 2).data(), kBlue));
    f.renderer->setBackgroundColor({ 0, 1, 0, 1 });
    f.renderer->setMontage(montageLasting(10));
    f.renderer->requestRendering(true);
    EXPECT_TRUE(gltest::pixelNear(f.pixel(2, 2).data(), kClear));

    // An asynchronous request (through the main thread and the helper) draws too.
    size_t before = f.layer->passCount();
    f.renderer->setTime(2);
    EXPECT_TRUE(pumpUntil([&] { return f.layer->passCount() > before; }));
    EXPECT_TRUE(f.renderer->requestRenderingWithin(60));
    EXPECT_NEAR(f.layer->times().back(), 2, 1e-6);
}

TEST(RendererGL, RequestsFromThreeThreadsAllReturnAfterAPass)
{
    GL_REQUIRE_CONTEXT();
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed));
    std::atomic<int> done { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                f.renderer->requestRendering(true);
            done.fetch_add(1);
        });
    EXPECT_TRUE(pumpUntil([&] { return done.load() == 3; }, std::chrono::seconds(120)));
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(f.layer->passCount(), 10u);
}

TEST(RendererGL, ASynchronousRequestWhilePlayingReturnsOnlyAfterThePause)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(500) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed), {}, 100);
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    std::atomic<bool> returned { false };
    size_t passesBefore = f.layer->passCount();
    std::thread requester([&] {
        f.renderer->requestRendering(true);
        returned.store(true);
    });
    // The renderer re-arms itself while it plays: passes go on without requests.
    ASSERT_TRUE(pumpUntil([&] { return f.layer->passCount() > passesBefore + 5; }));
    EXPECT_FALSE(returned.load());
    f.renderer->pause();
    EXPECT_TRUE(pumpUntil([&] { return returned.load(); }));
    requester.join();
    EXPECT_FALSE(f.renderer->isPlaying());
}

TEST(RendererGL, ThePlayingShowPausesOnceAtTheEndOfTheMasterWindow)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(0) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed), {}, 10);
    std::atomic<int> over { 0 };
    int owner = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(&owner, fnd::String("Playback Over"), f.renderer.get(),
        [&](const fnd::Notification&) { over.fetch_add(1); });
    f.renderer->setMasterStartTimeAndDurationLoop(2, 5, false);
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    clock.advance(6.5);
    ASSERT_TRUE(pumpUntil([&] { return !f.layer->times().empty() && f.layer->times().back() > 6.4; }));
    EXPECT_TRUE(f.renderer->isPlaying());
    clock.advance(0.5);
    EXPECT_TRUE(pumpUntil([&] { return over.load() == 1; }));
    EXPECT_FALSE(f.renderer->isPlaying());
    EXPECT_DOUBLE_EQ(f.renderer->time(), 7.0);
    for (double t : f.layer->times())
        EXPECT_LE(t, 7.0 + 1e-9);
    f.renderer->requestRendering(true);
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    EXPECT_EQ(over.load(), 1);
    fnd::NotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST(RendererGL, ASynchronousRequestOnTheMainThreadReturnsWhenTheShowEnds)
{
    GL_REQUIRE_CONTEXT();
    // The pass that reaches the end asks the main thread for the pause while
    // the main thread waits in requestRendering(true), in either order.
    struct Case {
        const char* label;
        bool requestFirst; // the main thread waits before the end arrives
    } cases[] = { { "the end arrives, then the request", false }, { "the request waits, then the end arrives", true } };
    const pid_t mainThread = gettid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::ManualClock clock { fnd::Date(0) };
        RendererGLFixture f(32, 24);
        f.show(solidPicture(kRed), {}, 10);
        PlaybackOverCount over(f.renderer.get());
        f.renderer->resume();
        ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
        auto passedTheEnd = [&] {
            auto times = f.layer->times();
            return !times.empty() && times.back() > 10;
        };
        std::atomic<bool> aboutToWait { false };
        std::thread advancer;
        if (c.requestFirst) {
            advancer = std::thread([&] {
                EXPECT_TRUE(lumtest::eventually([&] { return aboutToWait.load() && lumtest::isAsleep(mainThread); }));
                clock.advance(10.5);
            });
        } else {
            clock.advance(10.5);
            // Not pumping: the pause the end posts stays queued on the main thread.
            ASSERT_TRUE(lumtest::eventually(passedTheEnd));
        }
        {
            MainThreadWatchdog watchdog(std::chrono::seconds(120), "requestRendering(true) on the main thread at the end of the show");
            aboutToWait.store(true);
            f.renderer->requestRendering(true);
        }
        if (advancer.joinable())
            advancer.join();
        EXPECT_TRUE(passedTheEnd());
        EXPECT_TRUE(pumpUntil([&] { return over.count.load() == 1 && !f.renderer->isPlaying(); }));
        EXPECT_DOUBLE_EQ(f.renderer->time(), 10.5);
        f.renderer->requestRendering(true);
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
        EXPECT_EQ(over.count.load(), 1);
        // Played again from before the end, the show ends and tells once more.
        f.renderer->setTime(9.75);
        f.renderer->resume();
        ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
        clock.advance(0.5);
        EXPECT_TRUE(pumpUntil([&] { return over.count.load() == 2 && !f.renderer->isPlaying(); }));
        EXPECT_DOUBLE_EQ(f.renderer->time(), 10.25);
    }
}

TEST(RendererGL, TheEndOfTheShowFollowsThePlugEditedUnderTheMontageLock)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(0) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed), {}, 1000);
    PlaybackOverCount over(f.renderer.get());
    auto montage = f.renderer->montage();
    fnd::Ref<TCPlug> plug = montage->rootPlug();
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    clock.advance(5);
    // Edits as the model asks for them, while passes run on the wall clock;
    // under ThreadSanitizer a read of the duration outside the lock is a race.
    for (int i = 0; i < 20; ++i) {
        const uint64_t before = f.renderer->passCount();
        montage->lock();
        plug->setMainDuration(100 + i);
        montage->unlock();
        ASSERT_TRUE(lumtest::eventually([&] { return f.renderer->passCount() > before + 1; }));
    }
    EXPECT_TRUE(f.renderer->isPlaying());
    // Shortened below the show time, the show ends at the next pass.
    montage->lock();
    plug->setMainDuration(4);
    montage->unlock();
    EXPECT_TRUE(pumpUntil([&] { return over.count.load() == 1 && !f.renderer->isPlaying(); }));
    EXPECT_DOUBLE_EQ(f.renderer->time(), 5);
}

// A change into mode 3 draws itself (the video recorder's progress): while
// paused the loop keeps rendering for the change's duration, then goes idle.
TEST(RendererGL, AModeChangeIntoTheVideoRecorderRendersForTheChangeThenGoesIdle)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(100) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed));
    f.renderer->requestRendering(true);
    size_t before = f.layer->passCount();
    f.renderer->setMode(3);
    ASSERT_TRUE(pumpUntil([&] { return f.layer->passCount() > before + 3; }));
    clock.advance(0.5);
    EXPECT_FALSE(f.renderer->requestRenderingWithin(0.2)); // still changing: no idle pass
    clock.advance(0.6);
    f.renderer->requestRendering(true); // returns: a pass ended idle
    EXPECT_EQ(f.renderer->mode(), 3);
}

// Changes that leave mode 3 aside show nothing new from pass to pass: the
// frame asked for after them (an export's first frame after going off
// screen) is drawn once, not again and again for the change's duration. The
// clock moves 0.05 s with every pass, so a loop that re-armed for the change
// would draw about 20 passes.
TEST(RendererGL, AModeChangeOutsideTheVideoRecorderDrawsTheNextFrameOnce)
{
    GL_REQUIRE_CONTEXT();
    for (const auto& [from, to] : { std::pair { 0, 1 }, std::pair { 1, 0 } }) {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        fnd::ManualClock clock { fnd::Date(100) };
        RendererGLFixture f(32, 24);
        f.show(solidPicture(kRed));
        if (from != 0)
            f.renderer->setMode(from);
        clock.advance(2); // any earlier change is over
        f.renderer->requestRendering(true);
        f.renderer->setRenderingDelegate(std::make_shared<CallbackDelegate>([&] { clock.advance(0.05); }));
        const uint64_t before = f.renderer->passCount();
        f.renderer->setMode(to);
        f.renderer->requestRendering(true);
        const uint64_t passes = f.renderer->passCount() - before;
        f.renderer->setRenderingDelegate(nullptr);
        EXPECT_GE(passes, 1u);
        EXPECT_LE(passes, 2u); // the change's own request and the frame's, or one for both
        EXPECT_EQ(f.renderer->isOffscreen(), to == 1);
        EXPECT_TRUE(gltest::pixelNear(f.pixel(16, 12).data(), kRed));
    }
}

TEST(RendererGL, TheVideoRecorderProgressRunsBackAndTheTreeIsUnwrapped)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(100) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed));
    f.renderer->requestRendering(true);
    std::mutex mutex;
    double progress = -1;
    bool unwrapped = false;
    TRRenderer* renderer = f.renderer.get();
    TestLayer* layer = f.layer.get();
    f.renderer->setRenderingDelegate(std::make_shared<CallbackDelegate>([&, renderer, layer] {
        std::lock_guard<std::mutex> guard(mutex);
        if (auto* recorder = renderer->videoRecorderPatch())
            progress = recorder->portForKey("progress")->doubleValue();
        unwrapped = layer->qcLayer()->parentPatch() == renderer->rootPatch();
    }));
    auto progressIs = [&](double value) {
        return pumpUntil([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return std::abs(progress - value) < 1e-6;
        });
    };
    f.renderer->setMode(3);
    ASSERT_TRUE(f.renderer->videoRecorderPatch());
    EXPECT_TRUE(progressIs(0));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_FALSE(unwrapped);
    }
    clock.advance(0.25);
    EXPECT_TRUE(progressIs(0.25));
    f.renderer->setMode(0);
    EXPECT_TRUE(progressIs(0.25));
    clock.advance(0.125);
    EXPECT_TRUE(progressIs(0.125));
    clock.advance(0.125);
    EXPECT_TRUE(progressIs(0));
    clock.advance(0.01);
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return unwrapped;
    }));
    f.renderer->requestRendering(true);
    f.renderer->setRenderingDelegate(nullptr);
    f.renderer->requestRendering(true);
    EXPECT_TRUE(gltest::pixelNear(f.pixel(16, 12).data(), kRed));
}

TEST(RendererGL, MontagesReplacedDuringPlayback)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(0) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed), {}, 1000);
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    for (int i = 0; i < 5; ++i) {
        auto previous = f.layer;
        clock.advance(0.1);
        f.renderer->setMontage(montageLasting(1000));
        EXPECT_TRUE(previous->cleanedUp());
        auto current = f.layer;
        EXPECT_TRUE(pumpUntil([&] { return current->passCount() > 2; }));
    }
    f.renderer->pause();
}

TEST(RendererGL, CleanupWhileTheRenderThreadWaitsEndsBothThreads)
{
    GL_REQUIRE_CONTEXT();
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed));
    f.renderer->requestRendering(true);
    auto layer = f.layer;
    f.renderer->cleanup();
    EXPECT_FALSE(f.renderer->threadsRunning());
    EXPECT_TRUE(layer->cleanedUp());
    EXPECT_FALSE(f.renderer->qcOpenGLContext());
    f.renderer->cleanup();
    f.renderer->requestRendering(true);
}

TEST(RendererGL, ClearingTheContextDumpingTheGraphAndLoggingFrameTimes)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(10) };
    RendererGLFixture f(32, 24);
    f.show(solidPicture(kRed));
    f.renderer->requestRendering(true);
    EXPECT_TRUE(gltest::pixelNear(f.pixel(16, 12).data(), kRed));
    f.renderer->_clearContextIfPossible();
    EXPECT_TRUE(gltest::pixelNear(f.pixel(16, 12).data(), kBlack));

    const std::string dump = std::string(std::getenv("HOME")) + "/root.qtz";
    EXPECT_TRUE(f.renderer->dumpCurrentPatchToPath(fnd::String(dump)));
    EXPECT_TRUE(qc::Composition::fromFile(dump));

    // While "LogRenderingTimes" is set, playing writes one entry per pass.
    TRRenderingTimesResetForTesting();
    fnd::UserDefaults::standard().setBool(true, fnd::String("LogRenderingTimes"));
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    size_t before = f.layer->passCount();
    ASSERT_TRUE(pumpUntil([&] { return f.layer->passCount() > before + 3; }));
    f.renderer->pause();
    f.renderer->requestRendering(true);
    EXPECT_FALSE(gLogRenderingTimes.load());
    fnd::UserDefaults::standard().setBool(false, fnd::String("LogRenderingTimes"));
    TRRenderingTimesResetForTesting();
    std::ifstream log(TRRenderingTimesLogPath());
    std::string line;
    int frames = 0, wholes = 0;
    while (std::getline(log, line)) {
        frames += line.rfind("frame ", 0) == 0;
        wholes += line.rfind("\twhole frame took ", 0) == 0;
    }
    EXPECT_GE(frames, 3);
    EXPECT_EQ(frames, wholes);
}

TEST(RendererGL, TheVideoRecorderGetsTheLiveFrameAndSnapshotsAskTheTopLayer)
{
    GL_REQUIRE_CONTEXT();
    fnd::ManualClock clock { fnd::Date(100) };
    RendererGLFixture f(32, 24);
    EXPECT_FALSE(f.renderer->snapshotAtTimeAndSize(1, { 8, 8 }));
    f.show(solidPicture(kRed));
    f.renderer->setMode(3);
    auto frame = solidPicture(kGreen);
    std::mutex mutex;
    bool seen = false;
    TRRenderer* renderer = f.renderer.get();
    f.renderer->setRenderingDelegate(std::make_shared<CallbackDelegate>([&, renderer] {
        std::lock_guard<std::mutex> guard(mutex);
        seen = renderer->videoRecorderPatch()->portForKey("inputVideo")->imageValue().get() == frame.get();
    }));
    f.renderer->setVideoRecorderFrame(frame);
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }));
    f.renderer->setRenderingDelegate(nullptr);
    // The test layer has no snapshot of its own: the renderer answers its none.
    EXPECT_FALSE(f.renderer->snapshotAtTimeAndSize(1, { 8, 8 }));
    EXPECT_FALSE(f.renderer->copyCGSnapshotAtTimeAndSize(1, { 8, 8 }));
    clock.advance(2);
    f.renderer->requestRendering(true);
}
