// The layer base: activation window, notifications, loops, audio, layer
// operations and their pending type, the 2D/3D choice, tear-down.

#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloCore/Source/Filters/TCFilter.hpp"

#include "fnd/IndexSet.hpp"
#include "fnd/OperationQueue.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

using namespace trlayertest;

namespace {

// Drives one leaf layer over a five-second plug through render passes at chosen times, then checks
// its state, its graph and what it sent to recorders. A test gets its layer from `leaf`, which
// creates the renderer on first use, and steps time with `prerenderInContext`, whose passes update
// activation, notifications, audio and graph operations together. Tests of asynchronous work
// suspend the renderer's operation queue to inspect a pending operation, then resume it and wait.
// Tear-down depends on order: drain the queue, clean up the layers, then the renderer.
struct LayerFixture : ::testing::Test {
    // Declared first, so the effect-layer maker is installed before the other members are built
    // and removed after they are destroyed.
    LeafLayers leaves;
    fnd::Ref<TRRenderer> renderer;
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCPlugParallel> plug;

    void SetUp() override { plug = addEffectChild(*montage, rootContainer(*montage), "a", 5); }
    // The leaves made here, taken down as a parent layer would: once their
    // queued operations have run, so that no graph an operation builds is
    // left behind (a layer and its graph hold each other until `cleanup`).
    std::vector<fnd::Ref<TRTestLeafLayer>> made;

    void TearDown() override
    {
        // The renderer is null when a test never asked for a layer or parameters.
        if (renderer && renderer->layerOperationQueue()) {
            // A failed ASSERT can leave a test with the queue still suspended; without resuming
            // it, the wait below would not end while operations are queued.
            renderer->layerOperationQueue()->setSuspended(false);
            renderer->layerOperationQueue()->waitUntilAllOperationsAreFinished();
        }
        // Some tests have already cleaned up their layer, so this relies on `cleanup` being
        // repeatable.
        for (auto& layer : made)
            layer->cleanup();
        made.clear();
        if (renderer)
            renderer->cleanup();
        // The handler is process-wide; left installed, a recorder from this test would receive
        // calls from the next one.
        TRSetLayerAudioHandler(nullptr);
    }
    // The flags count only for the call that creates the renderer. Later calls return the existing
    // renderer's parameters and ignore theirs, so a test wanting other flags must first reset
    // `renderer` to null.
    fnd::Ref<fnd::Dictionary> parameters(std::initializer_list<const char*> flags = {})
    {
        auto given = fnd::Dictionary::createMutable();
        for (const char* flag : flags)
            given->setObject(fnd::Value(true), fnd::Value(fnd::String(flag)));
        if (!renderer)
            renderer = TRRenderer::createWithParameters(given.get());
        return renderer->parameters();
    }
    // Returns null when the layer's initialisation fails; otherwise the layer is also kept in
    // `made`, so it lives until TearDown even after the test drops its reference.
    fnd::Ref<TRTestLeafLayer> leaf(std::initializer_list<const char*> flags = {})
    {
        auto layer = TRTestLeafLayer::create(*plug, parameters(flags), nullptr);
        if (layer)
            made.push_back(layer);
        return layer;
    }
};

} // namespace

// With a plug lasting 5 seconds, activation covers 0 up to but not including 5, and preactivation
// reaches 10 seconds further on both sides: -10 is in, 15 is out. The time -2e9 is an exception:
// it lies far before -10 yet counts as preactivated.
TEST_F(LayerFixture, ActivationWindowBoundsAreClosedAtTheStartOpenAtTheEnd)
{
    auto layer = leaf();
    struct Case {
        double time;
        bool preactivated, activated;
    } cases[] = {
        { -10.0, true, false }, { -10.000001, false, false }, { 14.999, true, false }, { 15.0, false, false },
        { 0.0, true, true }, { 5.0, true, false }, { 4.999, true, true }, { -2e9, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // The first two checks ask about a time without a pass; the two after the pass read the
        // state it stored. Both must agree.
        EXPECT_EQ(layer->isPreactivatedAtTime(c.time), c.preactivated);
        EXPECT_EQ(layer->isActivatedAtTime(c.time), c.activated);
        layer->prerenderInContext(headlessContext(), c.time);
        EXPECT_EQ(layer->isPreactivated(), c.preactivated);
        EXPECT_EQ(layer->isActivated(), c.activated);
    }
    // Time 1.0 lies inside both windows, so the missing context alone clears both states.
    layer->prerenderInContext(nullptr, 1.0);
    EXPECT_FALSE(layer->isPreactivated());
    EXPECT_FALSE(layer->isActivated());
}

TEST_F(LayerFixture, LoopsPostOneLoopedPerNewLoopAndNoneAtFirstActivation)
{
    // Two loops share the 10 seconds, so a loop lasts 5: time 4.999 is in loop 0, 5.0 starts loop
    // 1, and 7.0 is still in loop 1 and posts nothing more.
    plug->setMainDuration(10);
    plug->setNumberOfLoops(2);
    auto layer = leaf();
    NotificationRecorder notes(layer.get());
    layer->prerenderInContext(headlessContext(), 0);
    layer->prerenderInContext(headlessContext(), 4.999);
    EXPECT_EQ(layer->currentLoopIndex(), 0);
    // `taken` empties the record, so each expectation covers just the passes since the previous
    // one.
    EXPECT_EQ(notes.taken(), std::vector<std::string>({ "LayerIn" }));
    layer->prerenderInContext(headlessContext(), 5.0);
    layer->prerenderInContext(headlessContext(), 7.0);
    EXPECT_EQ(layer->currentLoopIndex(), 1);
    EXPECT_EQ(notes.taken(), std::vector<std::string>({ "LayerLooped" }));
    layer->prerenderInContext(headlessContext(), 12);
    EXPECT_EQ(notes.taken(), std::vector<std::string>({ "LayerOut" }));
    layer->prerenderInContext(headlessContext(), 6);
    EXPECT_EQ(notes.taken(), std::vector<std::string>({ "LayerIn" })); // keeps its last index
}

TEST_F(LayerFixture, OffscreenPostsOnlyLoopedAndPrecomputingPostsNothing)
{
    plug->setMainDuration(10);
    plug->setNumberOfLoops(2);
    {
        auto layer = leaf();
        renderer->setMode(1);
        NotificationRecorder notes(layer.get());
        // These times fall in loop 0, in loop 1 and past the end; on screen, the first and last
        // would also post in and out.
        for (double t : { 1.0, 6.0, 20.0 })
            layer->prerenderInContext(headlessContext(), t);
        EXPECT_EQ(notes.taken(), std::vector<std::string>({ "LayerLooped" }));
        // Layer first, then renderer, then the null reference, so that the next `leaf` call
        // creates a new renderer that takes the "precomputing" flag.
        layer->cleanup();
        renderer->cleanup();
        renderer = nullptr;
    }
    auto audio = std::make_shared<AudioRecorder>();
    TRSetLayerAudioHandler(audio);
    auto layer = leaf({ "precomputing" });
    EXPECT_TRUE(layer->isReadonly());
    EXPECT_FALSE(layer->doAudio());
    NotificationRecorder notes(layer.get());
    for (double t : { 1.0, 6.0, 20.0, 30.0 })
        layer->prerenderInContext(headlessContext(), t);
    EXPECT_TRUE(notes.taken().empty());
    EXPECT_TRUE(audio->taken().empty());
}

TEST_F(LayerFixture, AudioTracksFollowThePreactivationWindow)
{
    auto audio = std::make_shared<AudioRecorder>();
    TRSetLayerAudioHandler(audio);
    auto layer = leaf();
    // Five seconds before the start is preactivated but not activated, and the tracks are added
    // already; the pass at 1 must not add them again.
    layer->prerenderInContext(headlessContext(), -5);
    layer->prerenderInContext(headlessContext(), 1);
    EXPECT_EQ(audio->taken(), std::vector<std::string>({ "add TRLayer" }));
    plug->setTimeIn(0.5); // "timeIn": the tracks are rebuilt
    layer->prerenderInContext(headlessContext(), 2);
    EXPECT_EQ(audio->taken(), std::vector<std::string>({ "remove TRLayer", "add TRLayer" }));
    layer->prerenderInContext(headlessContext(), 40);
    // Leaving the window passes true for `canRemoveMovie`, recorded as "remove+", whereas the
    // rebuild above passed false.
    EXPECT_EQ(audio->taken(), std::vector<std::string>({ "remove+ TRLayer" }));
}

// Follows one operation object through its types: 1 builds the graph, 0 does nothing, 2 tears it
// down. The layer retargets the queued operation instead of adding another.
TEST_F(LayerFixture, OnePendingOperationChangesTypeAndTheQueueBuildsAndTearsDown)
{
    auto layer = leaf();
    // Keeps the operation pending so that its type can be read between passes.
    renderer->layerOperationQueue()->setSuspended(true);
    layer->prerenderInContext(headlessContext(), -5);
    auto pending = layer->pendingOperation();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->type(), 1);
    EXPECT_TRUE(layer->isTweakingQCLayer());
    layer->prerenderInContext(headlessContext(), -4);
    EXPECT_EQ(layer->pendingOperation().get(), pending.get()); // no second one
    EXPECT_EQ(renderer->layerOperationQueue()->operationCount(), 1u);

    // Activated: the render thread does the work; the pending one becomes a no-op.
    layer->prerenderInContext(headlessContext(), 0);
    EXPECT_TRUE(layer->graphIsDefined());
    EXPECT_EQ(pending->type(), 0);
    EXPECT_TRUE(layer->isPreloadedForTime(0));

    // Deactivated: the same pending operation now tears down.
    layer->prerenderInContext(nullptr, 20);
    EXPECT_EQ(layer->pendingOperation().get(), pending.get());
    EXPECT_EQ(pending->type(), 2);
    EXPECT_TRUE(layer->graphIsDefined());
    renderer->layerOperationQueue()->setSuspended(false);
    // The queue runs apart from the test thread, so its result has to be polled for.
    ASSERT_TRUE(lumtest::eventually([&] { return !layer->pendingOperation(); }));
    EXPECT_FALSE(layer->graphIsDefined());
    EXPECT_TRUE(layer->qcLayer()); // the macro stays for the next build

    // Far in the future: destroyed at once.
    layer->prerenderInContext(headlessContext(), 1);
    EXPECT_TRUE(layer->graphIsDefined());
    // With the queue suspended, a graph that is gone right after the pass can only have been
    // destroyed within it.
    renderer->layerOperationQueue()->setSuspended(true);
    layer->prerenderInContext(headlessContext(), kTRLayerFarFutureTime);
    EXPECT_FALSE(layer->graphIsDefined());
    EXPECT_FALSE(layer->pendingOperation());
    renderer->layerOperationQueue()->setSuspended(false);
}

// A queued teardown must leave the graph alone while the layer's macro sits inside another patch:
// it logs one message, ends, and is no longer pending.
TEST_F(LayerFixture, AnOperationFindingTheMacroInsertedChangesNothing)
{
    auto layer = leaf();
    layer->prerenderInContext(headlessContext(), 1);
    ASSERT_TRUE(layer->graphIsDefined());
    auto parent = qc::PatchManager::shared().createPatchWithName("QCPatch");
    ASSERT_TRUE(parent);
    ASSERT_TRUE(parent->addSubpatch(fnd::Ref<qc::Patch>::retain(layer->qcLayer()), "layer"));
    LogCapture log;
    renderer->layerOperationQueue()->setSuspended(true);
    layer->prerenderInContext(nullptr, 20);
    renderer->layerOperationQueue()->setSuspended(false);
    ASSERT_TRUE(lumtest::eventually([&] { return !layer->pendingOperation(); }));
    EXPECT_EQ(log.count("Async layer operation although the layer is inserted!!! Aborting layer operation"), 1u);
    EXPECT_TRUE(layer->graphIsDefined());
    // Takes the macro out of the parent before TearDown cleans up the layer.
    parent->removeSubpatch(*layer->qcLayer());
}

// A filter makes the layer build a 2D graph with an output isolator. Removing it just marks the
// layer for update; the following pass switches the graph.
TEST_F(LayerFixture, RemovingTheLastFilterSwitches2DBackTo3D)
{
    plug->addFilterWithFilterID(fnd::String("TRCIFilterSaturation"));
    auto layer = leaf();
    layer->prerenderInContext(headlessContext(), 1);
    ASSERT_TRUE(layer->graphIsDefined());
    EXPECT_FALSE(layer->graphIs3D());
    EXPECT_TRUE(layer->outputImageIsolator());
    plug->removeAllFilters();
    EXPECT_TRUE(layer->needsToUpdateLayer());
    layer->prerenderInContext(headlessContext(), 1.5);
    EXPECT_TRUE(layer->graphIs3D());
    EXPECT_FALSE(layer->outputImageIsolator());
    EXPECT_FALSE(layer->filtersPatch());
}

TEST_F(LayerFixture, PixelSizeAndForcedFormsAndCleanupTwice)
{
    auto layer = leaf();
    layer->prerenderInContext(headlessContext(), 1);
    ASSERT_FALSE(layer->needsToRebuildFiltersPatch());
    const double stamp = layer->timeStamp();
    // Setting the same size must change nothing, hence the exact comparison of time stamps.
    layer->setPixelSize(layer->pixelSize());
    EXPECT_FALSE(layer->needsToRebuildFiltersPatch());
    EXPECT_EQ(layer->timeStamp(), stamp);
    layer->setPixelSize({ 64, 48 });
    EXPECT_TRUE(layer->needsToRebuildFiltersPatch());
    EXPECT_NE(layer->timeStamp(), stamp);

    layer->setForceOutputTo2D(true);
    // The answer changes at once, but the graph stays as it was until the next pass.
    EXPECT_FALSE(layer->outputsIn3D());
    layer->prerenderInContext(headlessContext(), 1.5);
    EXPECT_FALSE(layer->graphIs3D());

    layer->cleanup();
    EXPECT_TRUE(layer->isCleanedUp());
    EXPECT_FALSE(layer->plug());
    EXPECT_FALSE(layer->lockFunctionalQCLayer());
    layer->cleanup();
    // The layer has no plug by now, so the pass must cope without one.
    layer->prerenderInContext(headlessContext(), 1); // inert
}
