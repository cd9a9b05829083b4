// The parallel layer over test leaf layers: commands, forced 2D, opacity,
// drawing order, background colour, identity keys, sublayer start times,
// hit tests without sprites, tear-down, and passes against model edits
// from other threads.

#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCParallelSublayerTimer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"

#include "fnd/OperationQueue.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

using namespace trlayertest;

namespace {

// Members are destroyed in reverse order, so the layer and the montage go before the renderer, and
// the leaf-layer support outlives them all. Tests add children to the root container, call
// makeTop() and then drive passes by hand with explicit times.
struct ParallelFixture : ::testing::Test {
    LeafLayers leaves;
    fnd::Ref<TRRenderer> renderer = TRRenderer::createWithParameters();
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TRLayerParallelizer> top;

    // Twenty seconds covers the times the threaded test uses: time-ins up to 18 and frame times up
    // to 19.8.
    void SetUp() override { montage->rootPlug()->setMainDuration(20); }
    void TearDown() override
    {
        // Null in a test that never calls makeTop(), such as the opacity table, which cleans up
        // its own layers.
        if (top)
            top->cleanup();
        // The layer was created from this renderer's parameters, so the renderer is torn down
        // after it.
        renderer->cleanup();
    }
    // Runs no pass, so the returned layer has no sublayers yet. Call it once per test: a second
    // call would replace the layer, and TearDown cleans up only the one held last.
    TRLayerParallelizer& makeTop(TRFloatSize size = { 200, 100 })
    {
        top = TRLayerParallelizer::create(*montage->rootPlug(), renderer->parameters(), nullptr);
        top->setPixelSize(size);
        return *top;
    }
    TCContainerParallelizer& root() { return rootContainer(*montage); }
    // The cast is unchecked, so pass only plugs made by addEffectChild; nested containers need a
    // dynamic_cast instead. A plug without a sublayer gives null, which callers assert on. The
    // returned pointer holds no reference.
    TRTestLeafLayer* leafOf(const TCPlug* plug)
    {
        return static_cast<TRTestLeafLayer*>(top->sublayerForPlug(plug).get());
    }
};

} // namespace

TEST(TRTopLayerFactory, MakesAParallelLayerForTheRootPlug)
{
    RegisterAllWeNeed();
    auto montage = TCMontage::createFromScratch();
    auto layer = TRCreateTopLayer(*montage->rootPlug(), fnd::Dictionary::createMutable());
    ASSERT_TRUE(layer);
    EXPECT_TRUE(dynamic_cast<TRLayerParallelizer*>(layer.get()));
    // There is no fixture here, so the test has to tear the layer down itself.
    layer->cleanup();
}

TEST_F(ParallelFixture, SublayersAreMadeByCommandsAndAPlugInsertedAndRemovedGoesInOnePass)
{
    auto a = addEffectChild(*montage, root(), "a", 5);
    makeTop();
    EXPECT_TRUE(top->sublayers().empty()); // created by the first pass
    top->prerenderInContext(headlessContext(), 1);
    ASSERT_EQ(top->sublayers().size(), 1u);
    // A strong reference, because the leaf is still questioned after the top layer has dropped it
    // from its list.
    fnd::Ref<TRLayer> leafA = top->sublayerForPlug(a.get());
    ASSERT_TRUE(leafA);
    EXPECT_EQ(leafA->pixelSize(), (TRFloatSize { 200, 100 }));

    // Insertion and removal both happen between two passes, so the next pass meets them together
    // and must end with only the first child's layer.
    auto b = addEffectChild(*montage, root(), "b", 5);
    root().removePlug(b.get());
    top->prerenderInContext(headlessContext(), 1.5);
    EXPECT_EQ(top->sublayers().size(), 1u);
    EXPECT_FALSE(top->sublayerForPlug(b.get()));

    root().removePlug(a.get());
    // Removing the plug marks its layer at once, but the layer leaves the list and is cleaned up
    // only in the following pass.
    EXPECT_TRUE(leafA->isScheduledForDestruction());
    top->prerenderInContext(headlessContext(), 2);
    EXPECT_TRUE(top->sublayers().empty());
    EXPECT_TRUE(leafA->isCleanedUp());
}

TEST_F(ParallelFixture, ASublayerStartsAtItsPlugsTimeInFromItsFirstPass)
{
    auto a = addEffectChild(*montage, root(), "a", 5);
    a->setTimeIn(3);
    makeTop();
    // Created after the layer and just before the pass, so that the count below covers what this
    // first pass posts.
    NotificationRecorder notes;
    top->prerenderInContext(headlessContext(), 1);
    auto* leaf = leafOf(a.get());
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->timeIn(), 3);
    // Preactivation comes ahead of the start: at parent time 1 a plug with time-in 3 is two
    // seconds early, yet its layer is already prepared.
    EXPECT_TRUE(leaf->isPreactivated());
    EXPECT_FALSE(leaf->isActivated()); // its time is -2, not 1
    auto names = notes.taken();
    EXPECT_EQ(std::count(names.begin(), names.end(), "LayerIn"), 1); // the top layer's only
}

// A size of 2 by 2 fills the frame. A smaller or rotated child is forced to 2D, while a child of
// zero width is left alone although it does not fill the frame either.
TEST_F(ParallelFixture, ForcedTwoDimensionalOutputTable)
{
    struct Case {
        const char* label;
        fnd::Size size;
        float rotation;
        bool forced;
    } cases[] = {
        { "full frame", { 2, 2 }, 0, false },
        { "half width", { 1, 2 }, 0, true },
        { "full frame rotated", { 2, 2 }, 0.1f, true },
        { "zero width", { 0, 2 }, 0, false },
    };
    std::vector<fnd::Ref<TCPlugParallel>> plugs;
    for (const Case& c : cases) {
        // Plugs are kept in table order, so that index i below pairs a plug with its row.
        plugs.push_back(addEffectChild(*montage, root(), c.label, 5, { 0, 0 }, c.size));
        plugs.back()->setRotationAngle(c.rotation);
    }
    makeTop();
    top->prerenderInContext(headlessContext(), 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        auto* leaf = leafOf(plugs[i].get());
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->forceOutputTo2D(), cases[i].forced);
    }
}

// Either an opaque background or one child that surely covers the frame makes the layer opaque.
// The background rows use a 1 by 1 child, which cannot cover the frame, so there the background
// alone decides.
TEST_F(ParallelFixture, OpacityTable)
{
    struct Case {
        const char* label;
        std::optional<TCColor> background;
        fnd::Size size;
        float opacity;
        bool animated, opaque;
    } cases[] = {
        { "opaque background", TCColor { 0, 0, 0, 1.0 }, { 1, 1 }, 1, false, true },
        { "almost opaque background", TCColor { 0, 0, 0, 0.99 }, { 1, 1 }, 1, false, false },
        { "full-frame opaque child", std::nullopt, { 2, 2 }, 1, false, true },
        { "small child", std::nullopt, { 1, 1 }, 1, false, false },
        { "translucent child", std::nullopt, { 2, 2 }, 0.9f, false, false },
        { "animated child", std::nullopt, { 2, 2 }, 1, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new montage for each row, so that children of earlier rows cannot influence the
        // result.
        auto m = TCMontage::createFromScratch();
        m->rootPlug()->setMainDuration(10);
        auto& container = rootContainer(*m);
        container.setBackgroundColor(c.background);
        auto child = addEffectChild(*m, container, "child", 5, { 0, 0 }, c.size);
        child->setOpacity(c.opacity);
        // The mere presence of an opacity path rules the child out, even though its plain opacity
        // is still 1.
        if (c.animated)
            child->animationPathForKey(fnd::String("opacity"), true);
        auto layer = TRLayerParallelizer::create(*m->rootPlug(), renderer->parameters(), nullptr);
        layer->prerenderInContext(headlessContext(), 1);
        // The leaf reports itself opaque in every row, which leaves background, size, opacity and
        // animation as the only differences.
        if (auto* leaf = static_cast<TRTestLeafLayer*>(layer->sublayerForPlug(child.get()).get()))
            leaf->setOpaque(true);
        EXPECT_EQ(layer->isOpaque(), c.opaque);
        layer->cleanup();
    }
}

TEST_F(ParallelFixture, DrawingOrderFollowsZIndexFromZeroIn3DAndOneIn2D)
{
    auto back = addEffectChild(*montage, root(), "back", 5);
    auto front = addEffectChild(*montage, root(), "front", 5);
    auto middle = addEffectChild(*montage, root(), "middle", 5);
    // Insertion order is back, front, middle, but the indices -3, 7 and 0 sort to back, middle,
    // front, so drawing in insertion order would fail.
    back->setZIndex(-3);
    middle->setZIndex(0);
    front->setZIndex(7);
    makeTop();
    top->prerenderInContext(headlessContext(), 1);
    ASSERT_TRUE(top->graphIs3D());
    qc::Patch* host = top->sublayersContainerPatch();
    ASSERT_EQ(host, top->qcLayer());
    std::vector<qc::Patch*> expected = { leafOf(back.get())->qcLayer(), leafOf(middle.get())->qcLayer(),
        leafOf(front.get())->qcLayer() };
    std::vector<qc::Patch*> consumers = host->consumerSubpatches();
    std::vector<qc::Patch*> macros;
    // The host may hold other consumers too; only the relative order of the three leaf macros is
    // compared.
    for (qc::Patch* p : consumers)
        if (std::find(expected.begin(), expected.end(), p) != expected.end())
            macros.push_back(p);
    EXPECT_EQ(macros, expected);

    // A nested parallel layer with a background colour renders in 2D: the
    // clear draws first (order 0), then the sublayers from 1.
    auto nested = montage->createParallelizerContainer();
    nested->setBackgroundColor(TCColor { 1, 0, 0, 1 });
    auto nestedPlug = root().setPlugForContainer(nested, fnd::String("nested"));
    nestedPlug->setMainDuration(5);
    nestedPlug->setSize({ 1, 1 });
    auto inner = addEffectChild(*montage, *nested, "inner", 5);
    top->prerenderInContext(headlessContext(), 1.5);
    auto* nestedLayer = dynamic_cast<TRLayerParallelizer*>(top->sublayerForPlug(nestedPlug.get()).get());
    ASSERT_TRUE(nestedLayer);
    EXPECT_FALSE(nestedLayer->graphIs3D());
    ASSERT_TRUE(nestedLayer->clearPatch());
    auto innerConsumers = nestedLayer->sublayersContainerPatch()->consumerSubpatches();
    ASSERT_GE(innerConsumers.size(), 2u);
    EXPECT_EQ(innerConsumers.front(), nestedLayer->clearPatch());
}

TEST_F(ParallelFixture, ABackgroundColourMarksAFormUpdateOnlyWhenItsClearnessChanges)
{
    auto nested = montage->createParallelizerContainer();
    auto plug = root().setPlugForContainer(nested, fnd::String("nested"));
    plug->setMainDuration(5);
    addEffectChild(*montage, *nested, "inner", 5);
    makeTop();
    top->prerenderInContext(headlessContext(), 1);
    auto* layer = dynamic_cast<TRLayerParallelizer*>(top->sublayerForPlug(plug.get()).get());
    ASSERT_TRUE(layer);
    // Asserted first, since a flag left over from the first pass would make the next expectation
    // meaningless.
    ASSERT_FALSE(layer->needsToUpdateLayer());
    nested->setBackgroundColor(TCColor { 1, 0, 0, 1 });
    EXPECT_TRUE(layer->needsToUpdateLayer());
    top->prerenderInContext(headlessContext(), 1.5);
    EXPECT_FALSE(layer->needsToUpdateLayer());
    ASSERT_TRUE(layer->clearPatch());
    // Red to blue keeps the background opaque, so the existing clear patch stays and the next pass
    // only writes the new colour to its input port.
    nested->setBackgroundColor(TCColor { 0, 0, 1, 1 });
    EXPECT_FALSE(layer->needsToUpdateLayer());
    top->prerenderInContext(headlessContext(), 2);
    auto color = layer->clearPatch()->portForKey("inputColor")->colorValue();
    EXPECT_EQ(color, (qc::Color { 0, 0, 1, 1 }));
}

TEST_F(ParallelFixture, KeysCarryTheFullIdentityOfTheSublayer)
{
    // The reduced size matters: it forces the leaf to 2D, which is what gives it the sprite
    // checked at the end.
    auto a = addEffectChild(*montage, root(), "a", 5, { 0, 0 }, { 1, 1 });
    makeTop();
    top->prerenderInContext(headlessContext(), 1);
    fnd::Ref<TRLayer> leaf = top->sublayerForPlug(a.get());
    ASSERT_TRUE(leaf);
    const std::string id = TRLayerParallelizer::identityKey(leaf.get());
    // The key is the layer's whole address in decimal. An address of 4096 would give "4096", with
    // connections such as "ic4096" and "4096W". A shortened address could let two living layers
    // share keys.
    EXPECT_EQ(id, std::to_string(reinterpret_cast<uintptr_t>(leaf.get())));
    qc::Patch* host = top->sublayersContainerPatch();
    EXPECT_EQ(host->nodeForKey(id), leaf->qcLayer());
    for (const char* key : { "ic", "e", "_", "w", "h" })
        EXPECT_TRUE(host->connectionForKey(key + id)) << key;
    for (const char* suffix : { "W", "H", "X", "Y", "Z", "RX", "RY", "RZ", "C" })
        EXPECT_TRUE(host->connectionForKey(id + suffix)) << suffix;
    ASSERT_TRUE(top->spriteForSublayer(leaf.get())); // forced to 2D: a sprite
    EXPECT_FALSE(leaf->qcLayer()->performs3DTransform());
}

TEST_F(ParallelFixture, HitTestWithoutSpritesTakesTheHigherZIndex)
{
    auto low = addEffectChild(*montage, root(), "low", 5);
    auto high = addEffectChild(*montage, root(), "high", 5);
    // The extremes catch a comparison by subtraction: INT32_MAX minus INT32_MIN is 4294967295,
    // which does not fit in 32 bits and would wrap to -1, reversing the order.
    low->setZIndex(INT32_MIN);
    high->setZIndex(INT32_MAX);
    high->setTimeIn(1);
    makeTop();
    // Preactivated only at parent time -5: no sublayer is connected, so no
    // sprite test is made and both are candidates.
    top->prerenderInContext(headlessContext(), -5);
    // Start values that no correct answer contains, so the checks below prove both outputs were
    // written.
    TRFloatPoint local { 9, 9 };
    double localTime = 9;
    fnd::Ref<TRLayer> hit = top->sublayerHitAtPoint({ 0.25f, -0.5f }, 2.5, false, &local, &localTime);
    EXPECT_EQ(hit.get(), top->sublayerForPlug(high.get()).get());
    // With no sprite to map it, the point comes back unchanged; the time becomes local, 2.5 less
    // the time-in of 1.
    EXPECT_EQ(local, (TRFloatPoint { 0.25f, -0.5f }));
    EXPECT_EQ(localTime, 1.5);
    // Only elements that answer count when asked for.
    EXPECT_FALSE(top->sublayerHitAtPoint({ 0, 0 }, 2.5, true, nullptr, nullptr));
    leafOf(low.get())->setElementHit(true);
    // The lower layer wins here despite its index, because it is the only one with an element that
    // answers.
    EXPECT_EQ(top->sublayerHitAtPoint({ 0, 0 }, 2.5, true, nullptr, nullptr).get(), leafOf(low.get()));
}

TEST_F(ParallelFixture, ATopLayerWithoutContextDeactivatesTheWholeTree)
{
    auto a = addEffectChild(*montage, root(), "a", 5);
    makeTop();
    top->prerenderInContext(headlessContext(), 1);
    auto* leaf = leafOf(a.get());
    ASSERT_TRUE(leaf && leaf->isActivated());
    EXPECT_TRUE(top->isSublayerConnected(leaf));
    // Same time as before, so the missing context alone causes the deactivation and takes the
    // leaf's macro out of its parent.
    top->prerenderInContext(nullptr, 1);
    EXPECT_FALSE(leaf->isPreactivated());
    EXPECT_FALSE(top->isSublayerConnected(leaf));
    EXPECT_EQ(leaf->qcLayer()->parentPatch(), nullptr);
}

// Model edits from two threads while the frame passes run and the layer
// operations build and tear down graphs; then cleanup while operations may
// still be queued. Run under ThreadSanitizer too.
TEST_F(ParallelFixture, FramePassesAgainstModelEditsFromTwoThreads)
{
    std::vector<fnd::Ref<TCPlugParallel>> plugs;
    for (int i = 0; i < 6; ++i)
        plugs.push_back(addEffectChild(*montage, root(), ("p" + std::to_string(i)).c_str(), 2, { 0, 0 }, { 1, 1 }));
    makeTop();
    std::atomic<bool> stop { false };
    // Each thread edits its own three plugs, 0 to 2 or 3 to 5. With first 3 and round 4 it takes
    // plug 4 and sets time-in 12, z-index 4 and width 1.
    auto editor = [&](int first) {
        for (int round = 0; !stop.load(); ++round) {
            montage->lock();
            auto& plug = plugs[size_t(first + round % 3)];
            plug->setTimeIn(double(round % 7) * 3);
            plug->setZIndex(round % 5);
            plug->setSize({ 0.5 + (round % 3) * 0.5, 1 });
            // Adding and removing meet the same plug 30 rounds apart: plug 0 of a thread gains a
            // filter in round 0 and loses it in round 30, so filters do not pile up.
            if (round % 20 == 0)
                plug->addFilterWithFilterID(fnd::String("TRCIFilterSaturation"));
            else if (round % 20 == 10)
                plug->removeAllFilters();
            montage->unlock();
            std::this_thread::yield();
        }
    };
    std::thread one(editor, 0), two(editor, 3);
    for (int frame = 0; frame < 300; ++frame) {
        montage->lock();
        // Times run from 0 to 19.8 and jump back to 0 at frames 100 and 200, so backward seeks are
        // covered as well.
        top->prerenderInContext(headlessContext(), (frame % 100) * 0.2);
        montage->unlock();
    }
    // Must precede the joins, as the editors loop until they see it.
    stop.store(true);
    one.join();
    two.join();
    // TearDown calls cleanup on this layer again, so a second call has to be harmless.
    top->cleanup();
    EXPECT_TRUE(top->sublayers().empty());
    // The wait is bounded, so a stuck operation fails the test instead of hanging it.
    EXPECT_TRUE(renderer->layerOperationQueue()->waitUntilAllOperationsAreFinished(
        fnd::Date::dateWithTimeIntervalSinceNow(60)));
}

// Outside data decides the tree: a container that is its own ancestor gets
// no layer (one log line), huge sizes stop at a finite pixel size.
TEST_F(ParallelFixture, BadInputGivesATreeThatPasses)
{
    auto nested = montage->createParallelizerContainer();
    auto nestedPlug = root().setPlugForContainer(nested, fnd::String("nested"));
    nestedPlug->setMainDuration(5);
    // The model may refuse the loop and return null; the checks below accept both outcomes.
    auto loop = nested->setPlugForContainer(nested, fnd::String("loop"));
    auto huge = addEffectChild(*montage, root(), "huge", 5, { 0, 0 }, { 1e30, 1e30 });
    LogCapture log;
    makeTop();
    // Before the start, at it, inside, exactly at the end of the 5 s plugs, and far beyond.
    for (double t : { -20.0, 0.0, 2.5, 5.0, kTRLayerFarFutureTime })
        top->prerenderInContext(headlessContext(), t);
    top->prerenderInContext(headlessContext(), 1);
    auto* nestedLayer = dynamic_cast<TRLayerParallelizer*>(top->sublayerForPlug(nestedPlug.get()).get());
    ASSERT_TRUE(nestedLayer);
    if (loop)
        EXPECT_FALSE(nestedLayer->sublayerForPlug(loop.get()));
    EXPECT_GE(log.count("its own ancestor"), loop ? 1u : 0u);
    fnd::Ref<TRLayer> hugeLayer = top->sublayerForPlug(huge.get());
    ASSERT_TRUE(hugeLayer);
    EXPECT_TRUE(std::isfinite(hugeLayer->pixelSize().width));
    // This is the bound that shows a limit: 1e30 is itself a finite float, so the check above
    // would pass without one.
    EXPECT_LE(hugeLayer->pixelSize().width, 1e9f);
    top->sublayerHitAtPoint({ 0, 0 }, 1, false, nullptr, nullptr); // answers without a drawn frame
}
