// The serial layer over test leaf layers: start times, the loop-local
// lookup, transitions, the frame pass's selection and output decisions, the
// wiring of both forms (through keys and connections), hit tests and
// preloading.

#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "ci/Image.hpp"
#include "fnd/IndexSet.hpp"
#include "qc/Image.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace trlayertest;

namespace {

struct Step {
    double seconds, transition;
    const char* transitionID = nullptr;
};

struct SerialFixture : ::testing::Test {
    LeafLayers leaves;
    fnd::Ref<TRRenderer> renderer = TRRenderer::createWithParameters();
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCContainerSerializer> serial;
    fnd::Ref<TCPlugParallel> serialPlug;
    std::vector<fnd::Ref<TCPlugSerial>> steps;
    fnd::Ref<TRLayerParallelizer> top;

    void TearDown() override
    {
        if (top)
            top->cleanup();
        renderer->cleanup();
    }
    // A serial container of `list` under the root, playing `loops` times; a
    // loop lasts the steps' durations less their transitions (the last one
    // overlaps the next loop's first step).
    void build(std::initializer_list<Step> list, double loops = 1, bool filtered = false)
    {
        montage->rootPlug()->setMainDuration(1000);
        serial = montage->createSerializerContainer();
        serialPlug = rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
        double loop = 0;
        for (const Step& s : list) {
            auto plug = serial->addPlugForContainer(montage->createEffectContainer());
            plug->setMainDuration(s.seconds);
            plug->setTransitionDuration(s.transition);
            if (s.transitionID)
                plug->setTransitionID(fnd::String(s.transitionID));
            steps.push_back(plug);
            loop += s.seconds - s.transition;
        }
        serialPlug->setMainDuration(loop * loops);
        serialPlug->setNumberOfLoops(loops);
        if (filtered)
            serialPlug->addFilterWithFilterID(fnd::String("TRCIFilterSaturation"));
        top = TRLayerParallelizer::create(*montage->rootPlug(), renderer->parameters(), nullptr);
        top->setPixelSize({ 320, 240 });
    }
    TRLayerSerializer* layer() { return dynamic_cast<TRLayerSerializer*>(top->sublayerForPlug(serialPlug.get()).get()); }
    TRLayer* sub(size_t i) { return layer()->sublayerForPlug(steps[i].get()).get(); }
    void pass(double t) { top->prerenderInContext(headlessContext(), t); }
};

} // namespace

TEST_F(SerialFixture, StartTimesFollowDurationsMinusTransitions)
{
    build({ { 4, 1 }, { 5, 2 }, { 3, 0.5 } });
    pass(0);
    ASSERT_TRUE(layer());
    ASSERT_EQ(layer()->sublayers().size(), 3u);
    EXPECT_EQ(sub(0)->timeIn(), 0);
    EXPECT_EQ(sub(1)->timeIn(), 3);
    EXPECT_EQ(sub(2)->timeIn(), 6);
    steps[0]->setTransitionDuration(0.5); // later starts move by the difference
    pass(0.1);
    EXPECT_EQ(sub(1)->timeIn(), 3.5);
    EXPECT_EQ(sub(2)->timeIn(), 6.5);
}

TEST_F(SerialFixture, LookupInAThreeLoopContainerAroundTheWrapAroundTransition)
{
    build({ { 4, 1 }, { 5, 2 }, { 3, 0.5 } }, 3);
    pass(0);
    const double L = 8.5;
    struct Case {
        double time;
        size_t result;
        int following, preceding; // -1: none
    } cases[] = {
        { L + 0.2, 2, 0, 1 }, // loop 2: the last plug, the first follows, n - 2 precedes
        { 2 * L + 0.2, 2, -1, 1 }, // loop 3: the last loop has no following
        { 0.2, 0, 1, -1 }, // loop 1: the first plug
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        fnd::Ref<TRLayer> following, preceding;
        double local = -1;
        fnd::Ref<TRLayer> result = layer()->_sublayerForTime(c.time, &local, &following, &preceding);
        EXPECT_EQ(result.get(), sub(c.result));
        EXPECT_EQ(following.get(), c.following < 0 ? nullptr : sub(size_t(c.following)));
        EXPECT_EQ(preceding.get(), c.preceding < 0 ? nullptr : sub(size_t(c.preceding)));
    }
}

TEST_F(SerialFixture, OnePlugPlayedOnceHasNoTransitionLoopedItTransitionsIntoItself)
{
    build({ { 4, 1, "CIDissolveTransition" } });
    pass(1);
    ASSERT_TRUE(layer()->currentSublayer());
    EXPECT_FALSE(layer()->transitionForSublayer(sub(0)));
    top->cleanup();
    steps.clear();
    montage = TCMontage::createFromScratch();
    build({ { 4, 1, "CIDissolveTransition" } }, 2);
    pass(1);
    EXPECT_TRUE(layer()->transitionForSublayer(sub(0)));
}

TEST_F(SerialFixture, TwoSublayersLoopingTwiceWrapAroundAtTheStartOfTheSecondLoop)
{
    build({ { 4, 1, "CIDissolveTransition" }, { 4, 1, "CIDissolveTransition" } }, 2); // loop 6 s
    pass(0.5);
    EXPECT_EQ(layer()->currentSublayer(), sub(0));
    EXPECT_EQ(layer()->nextSublayer(), nullptr);
    pass(6.5);
    EXPECT_EQ(layer()->currentSublayer(), sub(1));
    EXPECT_EQ(layer()->nextSublayer(), sub(0));
}

TEST_F(SerialFixture, ARoleChangeQueuesOneFrameBarrierAndImageTransitionsForceBothTo2D)
{
    build({ { 4, 1, "CIDissolveTransition" }, { 4, 1 } });
    pass(1);
    const size_t before = renderer->queuedCommandCount();
    pass(3.5); // the transition plays
    EXPECT_EQ(layer()->currentSublayer(), sub(0));
    EXPECT_EQ(layer()->nextSublayer(), sub(1));
    pass(3.6);
    pass(4.5); // first leaves: roles change once
    EXPECT_EQ(layer()->currentSublayer(), sub(1));
    EXPECT_EQ(renderer->queuedCommandCount(), before + 1);
    EXPECT_FALSE(sub(1)->forceOutputTo2D()); // no transition any more
    pass(3.5);
    EXPECT_TRUE(sub(0)->forceOutputTo2D());
    EXPECT_TRUE(sub(1)->forceOutputTo2D());
}

TEST_F(SerialFixture, WithoutANextSublayerA2DImageReachesTheSpriteOrTheMultiplexer)
{
    for (bool filtered : { false, true }) {
        SCOPED_TRACE(filtered ? "2D form" : "3D form");
        steps.clear();
        montage = TCMontage::createFromScratch();
        build({ { 4, 0 } }, 1, filtered);
        steps[0]->addFilterWithFilterID(fnd::String("TRCIFilterSaturation")); // a 2D sublayer
        pass(0.5);
        pass(1);
        TRLayerSerializer* s = layer();
        ASSERT_TRUE(s && s->currentSublayer());
        TRQCLayer* macro = s->qcLayer();
        EXPECT_FALSE(macro->nodeForKey("transition"));
        TRQCLayer* current = s->currentSublayer()->qcLayer();
        if (!filtered) {
            ASSERT_TRUE(s->sprite());
            qc::Connection* image = macro->connectionForKey("spriteImage");
            ASSERT_TRUE(image);
            EXPECT_EQ(s->sprite()->portForKey("inputImage")->connectedPort(), current->portForKey("outputImage"));
        } else {
            ASSERT_TRUE(s->outputMultiplexer());
            EXPECT_TRUE(macro->connectionForKey("multiplexerImage"));
            EXPECT_EQ(s->outputMultiplexer()->portForKey("source_1")->connectedPort(), current->portForKey("outputImage"));
            EXPECT_EQ(s->outputMultiplexer()->portForKey("inputIndex")->indexValue(), 1u);
            // The macro's own timer links come from the timer that lives there.
            ASSERT_TRUE(current->portForKey("inputWidth")->connectedPort());
            EXPECT_EQ(current->portForKey("inputWidth")->connectedPort()->node(), s->currentSublayerTimerHack());
        }
        top->cleanup();
    }
}

// The 2D form with an image transition between two 2D sublayers is wired:
// both macros live in the layer macro, timed by the hack timer there, and
// the transition's picture reaches multiplexer input 1.
TEST_F(SerialFixture, TwoDimensionalFormWithAnImageTransitionIsWired)
{
    build({ { 4, 1, "CIDissolveTransition" }, { 4, 1 } }, 1, true);
    pass(0.5);
    pass(3.5);
    TRLayerSerializer* s = layer();
    ASSERT_EQ(s->currentSublayer(), sub(0));
    ASSERT_EQ(s->nextSublayer(), sub(1));
    TRQCLayer* macro = s->qcLayer();
    auto* W = s->transitionForSublayer(sub(0));
    ASSERT_TRUE(W);
    EXPECT_EQ(macro->nodeForKey("transition"), W);
    TRQCLayer* a = sub(0)->qcLayer();
    TRQCLayer* b = sub(1)->qcLayer();
    EXPECT_EQ(a->parentPatch(), macro);
    EXPECT_EQ(b->parentPatch(), macro);
    ASSERT_TRUE(a->portForKey("_time")->connectedPort());
    EXPECT_EQ(a->portForKey("_time")->connectedPort()->node(), s->currentSublayerTimerHack());
    EXPECT_EQ(b->portForKey("_time")->connectedPort()->node(), s->currentSublayerTimerHack());
    EXPECT_EQ(W->portForKey("inputImage")->connectedPort(), a->portForKey("outputImage"));
    EXPECT_EQ(W->portForKey("inputTargetImage")->connectedPort(), b->portForKey("outputImage"));
    EXPECT_EQ(s->outputMultiplexer()->portForKey("source_1")->connectedPort(), W->portForKey("outputImage"));
}

TEST_F(SerialFixture, HitTestDuringATransitionAndPreloadingWithoutAWrapper)
{
    build({ { 4, 1 }, { 4, 1 } });
    pass(0.5);
    EXPECT_EQ(layer()->sublayerHitAtPoint({ 0, 0 }, 3.5, false, nullptr, nullptr), nullptr);
    EXPECT_EQ(layer()->sublayerHitAtPoint({ 0, 0 }, 3.0005, false, nullptr, nullptr).get(), sub(0));
    double localTime = 0;
    EXPECT_EQ(layer()->sublayerHitAtPoint({ 0, 0 }, 4.5, false, nullptr, &localTime).get(), sub(1));
    EXPECT_DOUBLE_EQ(localTime, 1.5);
    // A following sublayer whose plug now names a transition, and no wrapper
    // yet: not preloaded.
    steps[0]->setTransitionID(fnd::String("CIDissolveTransition"));
    ASSERT_FALSE(layer()->transitionForSublayer(sub(0)));
    EXPECT_FALSE(layer()->isPreloadedForTime(1));
}

// The exporter's wait: preload and render until the time reports preloaded,
// a bounded number of rounds. A plug without a transition needs no wrapper,
// before its own transition time and within it.
TEST_F(SerialFixture, PlugsWithoutATransitionReportPreloaded)
{
    for (const double t : { 0.0, 1.0, 3.5 }) {
        SCOPED_TRACE(t);
        build({ { 4, 1 }, { 4, 1 } });
        bool preloaded = false;
        for (int round = 0; round < 20 && !preloaded; ++round) {
            top->preloadForTime(t, headlessContext());
            // The layers rebuild on the renderer's operation queue.
            renderer->layerOperationQueue()->waitUntilAllOperationsAreFinished();
            pass(t);
            preloaded = top->isPreloadedForTime(t);
        }
        EXPECT_TRUE(preloaded);
        EXPECT_FALSE(layer()->transitionForSublayer(sub(0)));
        top->cleanup();
        top = nullptr;
        steps.clear();
    }
}

// A parallel layer asks a serial sublayer for its own hit: while it is only
// preactivated nothing is connected, so no sprite test is made and the hit is
// the serial layer's current sublayer, with its local time.
TEST_F(SerialFixture, AParallelLayerHitTestReachesIntoASerialSublayer)
{
    build({ { 4, 1 }, { 4, 1 } });
    serialPlug->setTimeIn(20);
    pass(15);
    ASSERT_TRUE(layer());
    TRFloatPoint local { 9, 9 };
    double localTime = -1;
    fnd::Ref<TRLayer> hit = top->sublayerHitAtPoint({ 0.5f, -0.25f }, 24.5, false, &local, &localTime);
    EXPECT_EQ(hit.get(), sub(1));
    EXPECT_EQ(local, (TRFloatPoint { 0.5f, -0.25f }));
    EXPECT_DOUBLE_EQ(localTime, 1.5);
    EXPECT_EQ(top->sublayerHitAtPoint({ 0, 0 }, 23.5, false, nullptr, nullptr), nullptr); // mid-transition
}

// A built-in 3D transition draws itself into the scene; its subtype decides
// which of the two sublayers draws last.
TEST_F(SerialFixture, ThreeDimensionalTransitionDrawOrderFollowsTheSubtype)
{
    struct Case {
        int subtype;
        bool outgoingLast;
    } cases[] = { { 6, true }, { 2, false }, { 5, false }, { 8, false }, { 9, false }, { 0, false }, { 7, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        steps.clear();
        montage = TCMontage::createFromScratch();
        build({ { 4, 1, "Simple3D" }, { 4, 1 } });
        auto attributes = fnd::Dictionary::createMutable();
        attributes->setObject(fnd::Value(int64_t(c.subtype)), fnd::Value(fnd::String("subtype")));
        steps[0]->setTransitionAttribute(fnd::Value(attributes), fnd::String("CIFilterAttributes"));
        pass(0.5);
        for (size_t i = 0; i < 2; ++i)
            static_cast<TRTestLeafLayer*>(sub(i))->setOpaque(true);
        pass(3.5);
        TRLayerSerializer* s = layer();
        ASSERT_EQ(s->nextSublayer(), sub(1));
        auto* W = s->transitionForSublayer(sub(0));
        ASSERT_TRUE(W);
        if (W->consumerSubpatches().empty())
            GTEST_SKIP() << "the built-in 3D transition composition is not available";
        qc::Patch* host = s->containerFor3D();
        auto order = host->consumerSubpatches();
        auto index = [&](qc::Patch* p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
        const auto a = index(sub(0)->qcLayer()), b = index(sub(1)->qcLayer());
        ASSERT_LT(size_t(a), order.size());
        ASSERT_LT(size_t(b), order.size());
        EXPECT_EQ(a > b, c.outgoingLast);
        top->cleanup();
    }
}

TEST_F(SerialFixture, ARandomTransitionTakesItsPresetFromTheWrapperAndIsChosenAgainOnARoleChange)
{
    build({ { 4, 1, "Random" }, { 4, 1 } }, 2); // loop 6 s
    steps[0]->setTransitionAttribute(fnd::Value(fnd::String("AnyPreset")), fnd::String("PresetID"));
    pass(0.5);
    auto first = fnd::Ref<TRQCTransitionWrapper>::retain(layer()->transitionForSublayer(sub(0)));
    ASSERT_TRUE(first);
    EXPECT_NE(first->transitionID(), fnd::String("Random"));
    pass(1.0); // same roles: kept
    EXPECT_EQ(layer()->transitionForSublayer(sub(0)), first.get());
    pass(3.5);
    pass(4.5); // the second one is current now
    pass(6.5 + 0.6); // loop 2: the first is current again, a role change
    ASSERT_EQ(layer()->currentSublayer(), sub(0));
    EXPECT_NE(layer()->transitionForSublayer(sub(0)), first.get());
}

// Edits of the serial plugs from two threads while frame passes run (and
// the parent's operations build graphs), then cleanup. Also under
// ThreadSanitizer.
TEST_F(SerialFixture, FramePassesAgainstSerialEditsFromTwoThreads)
{
    build({ { 4, 1, "CIDissolveTransition" }, { 4, 1, "Random" }, { 4, 1 } }, 2);
    std::atomic<bool> stop { false };
    auto editor = [&](size_t which) {
        for (int round = 0; !stop.load(); ++round) {
            montage->lock();
            steps[which]->setTransitionDuration(0.5 + (round % 3) * 0.25);
            steps[which]->setTransitionAttribute(fnd::Value(int64_t(round % 10)), fnd::String("PresetID"));
            montage->unlock();
            std::this_thread::yield();
        }
    };
    std::thread one(editor, 0), two(editor, 1);
    for (int frame = 0; frame < 200; ++frame) {
        montage->lock();
        pass(-12 + (frame % 100) * 0.3);
        montage->unlock();
    }
    stop.store(true);
    one.join();
    two.join();
    top->cleanup();
    EXPECT_TRUE(top->sublayers().empty());
}

TEST_F(SerialFixture, ASubtypeNeedingAnOpaqueSourceForcesOnlyANonOpaqueCurrentSublayer)
{
    build({ { 4, 1, "Simple3D" }, { 4, 1 } });
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(int64_t(6)), fnd::Value(fnd::String("subtype")));
    steps[0]->setTransitionAttribute(fnd::Value(attributes), fnd::String("CIFilterAttributes"));
    pass(0.5);
    EXPECT_TRUE(sub(1)->isPreactivated()); // starts within 10 s: preactivated with its negative time
    EXPECT_FALSE(sub(1)->isActivated());
    pass(3.5);
    ASSERT_EQ(layer()->nextSublayer(), sub(1));
    EXPECT_TRUE(sub(0)->forceOutputTo2D());
    EXPECT_FALSE(sub(1)->forceOutputTo2D());
    static_cast<TRTestLeafLayer*>(sub(0))->setOpaque(true);
    pass(3.6);
    EXPECT_FALSE(sub(0)->forceOutputTo2D());
}

TEST_F(SerialFixture, TheBypassConnectionIsMadeOnce)
{
    build({ { 4, 0 } });
    serialPlug->setSize({ 1, 1 }); // the parent forces the serial layer to 2D
    pass(0.5);
    pass(1);
    TRLayerSerializer* s = layer();
    ASSERT_FALSE(s->outputsIn3D());
    TRQCLayer* macro = s->qcLayer();
    ASSERT_TRUE(macro->connectionForKey("bypassFilters"));
    const size_t before = macro->connections().size();
    ASSERT_TRUE(s->lockFunctionalQCLayer());
    s->_reconnectFiltersPatch();
    s->unlockQCLayer();
    EXPECT_EQ(macro->connections().size(), before);
}

namespace {

fnd::Ref<qc::Image> stampedPicture(double stamp)
{
    auto image = qc::Image::withCIImage(ci::Image::imageWithColor(1, 0, 0, 1))->createCroppedImage({ { 0, 0 }, { 2, 2 } });
    image->setMetadata(fnd::Value(stamp), "timeStamp", false);
    return image;
}

} // namespace

// A picture kept of a sublayer whose stamp is the sublayer's own reaches the
// transition without a request; a stale one or a placeholder is asked for
// again. Kept pictures go with their sublayer and with a size change.
TEST_F(SerialFixture, KeptPicturesFeedTheTransitionWhileTheirStampMatches)
{
    build({ { 4, 1, "CIDissolveTransition" }, { 4, 1 }, { 4, 1 } });
    pass(0.5);
    TRQCTransitionWrapper* W = layer()->transitionForSublayer(sub(0));
    ASSERT_TRUE(W);
    W->setNeedsSourceLayerImageForPrecomputing(true);
    W->setNeedsTargetLayerImageForPrecomputing(true);
    W->setIsPrecomputed(false);
    auto source = stampedPicture(sub(0)->timeStamp());
    layer()->setSnapshotForSublayer(sub(0), source);
    layer()->setSnapshotForSublayer(sub(1), stampedPicture(sub(1)->timeStamp() + 1)); // stale
    layer()->setSnapshotForSublayer(top.get(), stampedPicture(0)); // not a sublayer: ignored
    EXPECT_EQ(layer()->snapshotCount(), 2u);
    pass(0.6);
    EXPECT_EQ(W->portForKey("inputImage")->imageValue().get(), source.get());
    EXPECT_EQ(W->sourceLayerImageTimeStamp(), sub(0)->timeStamp());
    EXPECT_FALSE(W->waitingForSourceLayerImage());
    EXPECT_TRUE(W->waitingForTargetLayerImage()); // asked for, as nothing current is kept
    EXPECT_FALSE(W->isPrecomputing() || W->isPrecomputed()); // the target is awaited

    // A placeholder stands for a picture being made: the next request waits.
    W->setWaitingForTargetLayerImage(false);
    layer()->setSnapshotForSublayer(sub(1), fnd::Dictionary::create());
    pass(0.7);
    EXPECT_TRUE(W->waitingForTargetLayerImage());
    EXPECT_FALSE(W->portForKey("inputTargetImage")->imageValue());

    // The same size keeps what is kept; another empties it.
    layer()->setPixelSize(layer()->pixelSize());
    EXPECT_EQ(layer()->snapshotCount(), 2u);
    layer()->setSnapshotForSublayer(sub(2), stampedPicture(1));
    EXPECT_EQ(layer()->snapshotCount(), 3u);
    serial->removePlugsAtIndices(fnd::IndexSet(size_t(2)));
    steps.pop_back();
    pass(0.8);
    EXPECT_EQ(layer()->snapshotCount(), 2u); // the deleted sublayer's picture went with it
    layer()->setPixelSize({ 640, 480 });
    EXPECT_EQ(layer()->snapshotCount(), 0u);
    EXPECT_EQ(layer()->textureBufferCount(), 0u);
}
