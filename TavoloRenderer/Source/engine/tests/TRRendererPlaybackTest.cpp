// The renderer without an OpenGL context: its clock, time, master window,
// modes, delegates, parameters, random-transition choice, refusals of bad
// input, frame requests that return at once, and tear-down of both threads.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "testing/LogCapture.hpp"

#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/tests/TRRendererTestSupport.hpp"

#include "fnd/Array.hpp"
#include "fnd/Clock.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace trenginetest;

namespace {

// Drives a renderer that has no OpenGL context through its public calls and reads back its time,
// size, delegates and pass counts. Each fixture test starts with a fresh renderer, and TearDown
// cleans up whichever one the test leaves in place. A manual clock makes elapsed time exact, and
// tests that need a running show wait in resumeAndWait until the renderer reports that it is
// playing. The tests outside the fixture cover process-wide state: the filter table, the global
// lock and the automatic ducking switch.
class RendererPlayback : public ::testing::Test {
protected:
    void SetUp() override { renderer = TRRenderer::createWithParameters(); }
    void TearDown() override
    {
        // Some tests have already cleaned up by now, so this relies on cleanup being repeatable.
        if (renderer)
            renderer->cleanup();
    }
    void resumeAndWait()
    {
        renderer->resume();
        // A failed ASSERT leaves only this helper; the calling test carries on with a renderer
        // that is not playing.
        ASSERT_TRUE(lumtest::eventually([&] { return renderer->isPlaying(); }));
    }
    // Declared before the renderer so that it outlives it: members are destroyed in reverse order.
    fnd::ManualClock clock { fnd::Date(1000) };
    fnd::Ref<TRRenderer> renderer;
};

using LogCapture = lumtest::LogCapture;

} // namespace

TEST_F(RendererPlayback, ResumeRunsTheClockOnFromThePausedTime)
{
    renderer->setTime(12.5);
    EXPECT_DOUBLE_EQ(renderer->time(), 12.5);
    resumeAndWait();
    clock.advance(2);
    EXPECT_DOUBLE_EQ(renderer->time(), 14.5);
    renderer->pause();
    // Time that passes during a pause must not count, so the show stays at 12.5 + 2 = 14.5.
    clock.advance(5);
    EXPECT_DOUBLE_EQ(renderer->time(), 14.5);
}

TEST_F(RendererPlayback, MasterWindowLoopsOrHolds)
{
    // The window runs from 5 to 8. At 9.5 a loop gives 5 + (9.5 - 5) mod 3 = 6.5, while a hold
    // stops at the end, 8. A time before the window, such as 4, passes through unchanged either
    // way.
    struct Case {
        double showTime;
        bool loop;
        double expected;
    } cases[] = { { 9.5, true, 6.5 }, { 9.5, false, 8.0 }, { 4, true, 4 }, { 4, false, 4 } };
    // Set before resuming, because the reading at that moment becomes show time 0.
    renderer->setMasterClock(100);
    resumeAndWait();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.showTime << (c.loop ? " loop" : " hold"));
        renderer->setMasterStartTimeAndDurationLoop(5, 3, c.loop);
        renderer->setMasterClock(100 + c.showTime);
        // The stored offset is 100: show time = clock - 100.
        EXPECT_DOUBLE_EQ(renderer->time(), c.expected);
    }
}

TEST_F(RendererPlayback, TimeSettingAndStepping)
{
    renderer->setTime(-3);
    EXPECT_EQ(renderer->time(), 0);
    renderer->setTime(1.0);
    renderer->stepForward();
    // One step is 0.04 s. Stepping back from 0.02 would give -0.02, which is held at 0.
    EXPECT_DOUBLE_EQ(renderer->time(), 1.04);
    renderer->setTime(0.02);
    renderer->stepBackward();
    EXPECT_EQ(renderer->time(), 0);
}

TEST_F(RendererPlayback, AnOutsideClockKeepsANegativeOffsetAndClampsTheShowTime)
{
    renderer->setMasterClock(2);
    resumeAndWait();
    // The offset is the clock's reading minus the show time, 2 - 5 = -3. It has to stay negative:
    // at a reading of 3 the show is at 3 + 3 = 6, whereas an offset clamped to 0 would give 3.
    renderer->setTime(5); // past the clock's reading: offset -3
    EXPECT_DOUBLE_EQ(renderer->time(), 5);
    renderer->setMasterClock(3);
    EXPECT_DOUBLE_EQ(renderer->time(), 6);
    renderer->setTime(1); // offset 2
    // The clock goes back behind the offset: 0.5 - 2 = -1.5, reported as 0.
    renderer->setMasterClock(0.5);
    EXPECT_EQ(renderer->time(), 0);
}

TEST_F(RendererPlayback, BadTimesAndSizesAreRefusedWithOneLine)
{
    LogCapture log;
    renderer->setTime(7);
    // Negative infinity is refused like the others and leaves the time at 7; it is not clamped to
    // 0 as a finite negative time is.
    const double bad[] = { std::nan(""), INFINITY, -INFINITY };
    for (double t : bad) {
        renderer->setTime(t);
        EXPECT_DOUBLE_EQ(renderer->time(), 7);
    }
    EXPECT_EQ(log.count("not finite"), 3u);
    const TRFloatSize sizes[] = { { NAN, 10 }, { 10, -1 }, { INFINITY, 5 } };
    for (auto s : sizes)
        renderer->setSize(s);
    EXPECT_EQ(log.count("a size of"), 3u);
    // Without a context a good size is not stored either.
    renderer->setSize({ 640, 480 });
    EXPECT_EQ(renderer->size(), (TRFloatSize {}));
}

TEST_F(RendererPlayback, OffscreenObserversAreToldOnlyForChangesToOrFromMode1)
{
    struct Observer final : fnd::Observer {
        void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change* change, void*) override
        {
            // Skips the notice sent ahead of a change, so that one change adds one value.
            if (change && !change->isPrior)
                values.push_back(change->newValue.boolValue());
        }
        std::vector<bool> values;
    } observer;
    renderer->addObserver(observer, "isOffscreen", fnd::ObservingOptions::New);
    renderer->setMode(1);
    renderer->setMode(0);
    // Going from 0 to 3 and back does not touch mode 1, so these two calls add nothing to the
    // observed values.
    renderer->setMode(3);
    renderer->setMode(0);
    // The observer is a local and the renderer lives on until TearDown, so it must be removed
    // before the test returns.
    renderer->removeObserver(observer, "isOffscreen");
    EXPECT_EQ(observer.values, (std::vector<bool> { true, false }));
}

TEST_F(RendererPlayback, ParametersAndDelegates)
{
    // The fixture's renderer is about to be replaced, and TearDown only reaches the new one, so
    // this one is cleaned up here.
    renderer->cleanup();
    auto parameters = fnd::Dictionary::create({ { fnd::String("flipped"), true }, { fnd::String("renderer"), fnd::String("someone else") },
        { fnd::String("noAudio"), true } });
    renderer = TRRenderer::createWithParameters(parameters.get());
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(renderer->isFlipped());
    auto copy = renderer->parameters();
    EXPECT_TRUE(copy->objectForKey(fnd::String("noAudio")).boolValue());
    // The caller passed a string under "renderer", yet the lookup finds the real renderer: the
    // caller's entry does not win.
    EXPECT_EQ(TRRendererFromParameters(copy.get()), renderer.get());
    // The copy does not keep the renderer alive: only the caller and the two threads do.
    EXPECT_EQ(renderer->retainCount(), 3);

    EXPECT_EQ(renderer->assetManagementDelegate().get(), &TRTrivialAssetManager::shared());
    struct Assets final : MediaManagementProtocol {
        bool isSupportedMovie(fnd::Object*) override { return true; }
        fnd::Size resolutionForAsset(fnd::Object*) override { return { 1, 1 }; }
        double startTimeForAsset(fnd::Object*) override { return 0; }
        double stopTimeForAsset(fnd::Object*) override { return 0; }
        fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
    };
    auto assets = std::make_shared<Assets>();
    renderer->setAssetManagementDelegate(assets);
    EXPECT_EQ(renderer->assetManagementDelegate(), assets);
    // Null does not leave the renderer without a delegate; it brings back the shared trivial
    // manager that a new renderer starts with.
    renderer->setAssetManagementDelegate(nullptr);
    EXPECT_EQ(renderer->assetManagementDelegate().get(), &TRTrivialAssetManager::shared());

    renderer->cleanup();
    // The dictionary copy is still held here, but after cleanup the lookup answers null instead of
    // a renderer that has ended.
    EXPECT_EQ(TRRendererFromParameters(copy.get()), nullptr);
}

TEST_F(RendererPlayback, RequestsWithoutAContextReturnAtOnce)
{
    renderer->requestRendering(true);
    EXPECT_TRUE(renderer->requestRenderingWithin(10));
    // Both requests count as passes although there is no context to draw into.
    EXPECT_GE(renderer->passCount(), 2u);
    // An asynchronous request passes through the main thread and the helper.
    uint64_t before = renderer->passCount();
    // Setting the time asks for a frame by itself. The count is read beforehand, so a pass that
    // finishes quickly is not missed.
    renderer->setTime(3);
    EXPECT_TRUE(pumpUntil([&] { return renderer->passCount() > before; }));
}

TEST_F(RendererPlayback, CleanupEndsBothThreadsOnceAndLaterRequestsReturn)
{
    EXPECT_TRUE(renderer->threadsRunning());
    renderer->cleanup();
    EXPECT_FALSE(renderer->threadsRunning());
    renderer->cleanup();
    renderer->requestRendering(true);
    // After cleanup the answer is false, unlike the true given by a living renderer that merely
    // lacks a context.
    EXPECT_FALSE(renderer->requestRenderingWithin(1));
    renderer->setMontage(montageLasting(4));
    EXPECT_FALSE(renderer->montage());
}

TEST_F(RendererPlayback, SetMontageMakesTheTopLayerThroughTheFactoryAndReplacesIt)
{
    fnd::Ref<TestLayer> made;
    installTestLayers(nullptr, {}, &made);
    auto first = montageLasting(4);
    renderer->setMontage(first);
    ASSERT_TRUE(made);
    // Holds on to the first layer, because the next setMontage overwrites made with the second
    // one.
    auto firstLayer = made;
    EXPECT_EQ(renderer->topLayer().get(), firstLayer.get());
    EXPECT_EQ(firstLayer->qcLayer()->parentPatch(), renderer->rootPatch());
    EXPECT_EQ(firstLayer->qcLayer()->timebase(), qc::Timebase::Parent);
    renderer->setMontage(montageLasting(5));
    EXPECT_TRUE(firstLayer->cleanedUp());
    // Stops the test if the old layer was never given a time, since back() on an empty vector is
    // undefined.
    ASSERT_FALSE(firstLayer->times().empty());
    EXPECT_EQ(firstLayer->times().back(), 1e250);
    EXPECT_EQ(firstLayer->qcLayer()->parentPatch(), nullptr);
    EXPECT_NE(made.get(), firstLayer.get());
    renderer->cleanup();
    EXPECT_TRUE(made->cleanedUp());
    // The factory is global and was given the address of the local made, so it is removed before
    // that local goes away.
    TRSetTopLayerFactory({});
}

namespace {

// Gives the same description whatever preset is asked for, so a test controls the outcome by
// setting one field.
struct Features final : TRFeatureDelegate {
    fnd::Value descriptionForRandomTransitionPresetID(const fnd::String&) override { return description; }
    fnd::Value description;
};

fnd::Value trList(std::initializer_list<fnd::Value> values) { return fnd::Value(fnd::Array::create(values)); }
fnd::Value trDescription(fnd::Value list)
{
    return fnd::Value(fnd::Dictionary::create({ { fnd::String("transitionPresetIDs"), list } }));
}

} // namespace

TEST_F(RendererPlayback, RandomTransitionsPickFromTheDescription)
{
    auto features = std::make_shared<Features>();
    features->description = trDescription(trList({ fnd::String("A"), trList({ fnd::String("B"), fnd::String("C") }) }));
    renderer->setFeatureDelegate(features);
    // A fixed seed makes the 400 draws repeatable.
    renderer->setRandomSeed(7);
    std::map<std::string, int> counts;
    for (int i = 0; i < 400; ++i) {
        auto id = renderer->chooseTransitionIDForRandomTransitionPresetID(fnd::String("Any"));
        ASSERT_TRUE(id);
        ++counts[id->str()];
    }
    EXPECT_EQ(counts.size(), 3u);
    // The draw picks an entry of the outer list first and then one inside the inner list, so A has
    // a chance of 1/2 and B and C 1/4 each. About 200 of 400 should be A; drawing evenly from all
    // three names would give about 133, below the lower bound.
    EXPECT_GT(counts["A"], 140);
    EXPECT_LT(counts["A"], 260);
}

TEST_F(RendererPlayback, RandomTransitionsFallBackOnTheBundleTable)
{
    std::set<std::string> seen;
    // No feature delegate is set, so the names come from the table. No seed is set either: if the
    // three names are equally likely, 50 draws miss one of them about 5 times in a billion.
    for (int i = 0; i < 50; ++i)
        if (auto id = renderer->chooseTransitionIDForRandomTransitionPresetID(fnd::String("Random")))
            seen.insert(id->str());
    EXPECT_EQ(seen, (std::set<std::string> { "Simple3DTransition", "CIDissolveTransition", "CISwipeTransition" }));
}

TEST_F(RendererPlayback, RandomTransitionDescriptionsOfTheWrongShapeAnswerNone)
{
    LogCapture log;
    auto features = std::make_shared<Features>();
    renderer->setFeatureDelegate(features);
    // Two cases hold a usable name beside a number. They must be refused as well, so the whole
    // list has to be checked: checking only the drawn entry would let the name through about half
    // the time.
    struct Case {
        const char* label;
        fnd::Value description;
    } cases[] = {
        { "no description, none in the table", fnd::Value() },
        { "not a dictionary", fnd::Value(fnd::String("A")) },
        { "no list", fnd::Value(fnd::Dictionary::create({ { fnd::String("other"), 1 } })) },
        { "list not an array", trDescription(fnd::Value(fnd::String("A"))) },
        { "empty list", trDescription(trList({})) },
        { "a number in the list", trDescription(trList({ fnd::String("A"), fnd::Value(3) })) },
        { "an empty inner list", trDescription(trList({ trList({}) })) },
        { "a number in an inner list", trDescription(trList({ trList({ fnd::String("B"), fnd::Value(1) }) })) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        features->description = c.description;
        // The preset name is absent from the table too, so the fallback cannot supply an answer
        // and hide a refusal.
        EXPECT_FALSE(renderer->chooseTransitionIDForRandomTransitionPresetID(fnd::String("NoSuchPreset")));
    }
    // Each refusal logs exactly one line, the case without any description included.
    EXPECT_EQ(log.count("no usable random-transition description"), std::size(cases));
}

TEST(RendererLibrary, RegistrationRunsOnceAndTheFilterTableHasItsThirteenNames)
{
    RegisterAllWeNeed();
    // The second call must change nothing, since more than one caller may ask for registration.
    RegisterAllWeNeed();
    EXPECT_TRUE(qc::PatchManager::shared().createPatchWithName("TRQCRenderInImage"));
    std::vector<std::string> names;
    for (const auto& slot : TRCIFilterRegistrationSlots())
        names.emplace_back(slot.filterName);
    EXPECT_EQ(names, (std::vector<std::string> { "TRCIFilterVignetting", "TRCIFilterDepixelate", "TRCIFilterLuminosityMap",
                         "TRCIFilterTransitionPalmtree", "TRCIFilterTransitionCircles1", "TRCIFilterTransitionEqualizer",
                         "TRCIFilterTransitionSourceOver", "Sepia", "BlackAndWhite", "TRCIFilterSaturation",
                         "TRCIFilterColorCorrection", "TRCIFilterBlackAndWhitePoints", "Antique" }));
    EXPECT_TRUE(TREmptyCIFilterRegistrationSlots().empty());
    // Index 8, counted from zero, is BlackAndWhite in the list above, so the order of the table
    // matters here as well as its content.
    EXPECT_EQ(std::string(TRCIFilterRegistrationSlots()[8].displayName), "Black And White");
    EXPECT_EQ(kModeChangeDuration, 1.0);
    EXPECT_STREQ(kTRNotificationPlaybackOver, "Playback Over");
    // With tryLock, a lock left held elsewhere fails the test instead of hanging it.
    EXPECT_TRUE(gGlobalUglyHackMovieLock.tryLock());
    gGlobalUglyHackMovieLock.unlock();
}

// The automatic fade-out and ducking switch is the host's: a new renderer
// neither resets what the host set nor what other renderers rely on.
TEST(RendererAudioSwitch, ANewRendererLeavesTheHostsSettingAlone)
{
    // The switch is shared by the whole process, so its value is kept and put back at the end for
    // the tests that follow.
    const bool before = gAutomaticFadeOutAndDucking.load();
    EXPECT_FALSE(before); // the test program is not named "Pixora"
    // Both values are needed: with false alone, a renderer that reset the switch to its default
    // would go unnoticed.
    for (bool setting : { true, false }) {
        gAutomaticFadeOutAndDucking = setting;
        fnd::Ref<TRRenderer> first = TRRenderer::createWithParameters();
        fnd::Ref<TRRenderer> second = TRRenderer::createWithParameters();
        EXPECT_EQ(gAutomaticFadeOutAndDucking.load(), setting);
        // These renderers do not belong to the fixture, so the test has to end their threads
        // itself.
        second->cleanup();
        first->cleanup();
    }
    gAutomaticFadeOutAndDucking = before;
}
