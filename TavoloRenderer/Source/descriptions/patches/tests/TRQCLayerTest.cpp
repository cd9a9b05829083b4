// The layer macro without OpenGL: creation, sizes from the parent or the
// context, needer wake-ups, the 3D switch, background colour inheritance,
// the preload walk, the hit-test arithmetic and its lock.

#include "TRPatchTestSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRLayerHitTest.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/OperationQueue.hpp"
#include "testing/Eventually.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

using trpatchtest::FakeLayer;
using trpatchtest::RecorderPatch;

// root (QCPatch) → top layer macro → child layer macro, each with a
// recorder so that the macros run; the context is 2 × 1.5 units, 640 × 480
// pixels.
struct LayerTree {
    // The layers are declared before the macros made from their addresses. Members are destroyed
    // in reverse order, so the layers outlive the references held here.
    FakeLayer topLayer { { 640, 480 } };
    FakeLayer childLayer { { 320, 240 }, &topLayer };
    fnd::Ref<qc::Patch> root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    fnd::Ref<TRQCLayer> top = TRQCLayer::createWithTRLayer(&topLayer);
    fnd::Ref<TRQCLayer> child = TRQCLayer::createWithTRLayer(&childLayer);
    fnd::Ref<qc::Context> context = trpatchtest::contextOfSize(2, 1.5, 640, 480);
    LayerTree()
    {
        // A macro made for a layer starts on the TimeInput timebase, as FreshMacros checks. The
        // top is switched to its parent's time; the child stays on TimeInput.
        top->setTimebase(qc::Timebase::Parent);
        child->addSubpatch(RecorderPatch::make(), "recorder");
        top->addSubpatch(child, "child");
        root->addSubpatch(top, "top");
    }
};

TEST(TRQCLayer, FreshMacros)
{
    FakeLayer layer { { 100, 50 } };
    auto macro = TRQCLayer::createWithTRLayer(&layer);
    ASSERT_TRUE(macro);
    EXPECT_EQ(macro->className(), "TRQCLayer");
    EXPECT_EQ(macro->portForKey("inputWidth")->doubleValue(), 2.0);
    EXPECT_EQ(macro->portForKey("inputHeight")->doubleValue(), 2.0);
    EXPECT_EQ(macro->size(), (TRFloatSize { 2, 2 }));
    // The pixel size is still 0 because no pass has run, although the layer already measures 100 ×
    // 50. The size of 2 × 2 matches the initial values of the two ports.
    EXPECT_EQ(macro->pixelSize(), (TRFloatSize { 0, 0 }));
    EXPECT_EQ(macro->trLayer(), &layer);
    EXPECT_FALSE(macro->performs3DTransform());
    EXPECT_EQ(macro->portForKey("inputPositionX"), nullptr);
    EXPECT_EQ(macro->portForKey("inputRotationZ"), nullptr);
    ASSERT_EQ(macro->subpatches().size(), 1u);
    auto* splitter = dynamic_cast<TRQCSplitterColor*>(macro->nodeForKey("inputControlColor"));
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(macro->internalControlColorPort(), splitter->outputPort());
    qc::Port* published = macro->portForKey("inputControlColor");
    ASSERT_NE(published, nullptr);
    // From outside, the control colour enters at the splitter's input; the inside takes it from
    // the splitter's output through internalControlColorPort().
    EXPECT_EQ(published->originalPort(), splitter->inputPort());
    EXPECT_EQ(macro->timebase(), qc::Timebase::TimeInput);
    EXPECT_NE(macro->portForKey("_time"), nullptr);
    EXPECT_TRUE(macro->isSafe());
    EXPECT_EQ(macro->timeMode(), qc::TimeMode::EveryPass);

    auto bare = TRQCLayer::createWithIdentifier();
    EXPECT_TRUE(bare->subpatches().empty());
    EXPECT_EQ(bare->size(), (TRFloatSize { 0, 0 }));
    EXPECT_EQ(bare->internalControlColorPort(), nullptr);
    EXPECT_EQ(bare->trLayer(), nullptr);
}

TEST(TRQCLayer, SizesComeFromTheParentOrTheContext)
{
    LayerTree t;
    qc::Scheduler scheduler(t.context, t.root);
    ASSERT_TRUE(scheduler.runPass(0));
    // The top takes the context's bounds and frame; the child its parent's.
    EXPECT_TRUE(t.top->isInRenderInImage());
    EXPECT_EQ(t.top->size(), (TRFloatSize { 2, 1.5f }));
    EXPECT_EQ(t.top->pixelSize(), (TRFloatSize { 640, 480 }));
    EXPECT_EQ(t.child->parentLayer(), t.top.get());
    EXPECT_FALSE(t.child->isInRenderInImage());
    // The first pass writes the parent's size into the child's ports. The child layer's own 320 ×
    // 240 plays no part in the pixel size.
    EXPECT_EQ(t.child->portForKey("inputWidth")->doubleValue(), 2.0);
    EXPECT_EQ(t.child->portForKey("inputHeight")->doubleValue(), 1.5);
    EXPECT_EQ(t.child->pixelSize(), (TRFloatSize { 640, 480 }));

    // Half the parent's width: half its pixel width.
    t.child->portForKey("inputWidth")->setDoubleValue(1.0);
    // The 1.0 survives this pass, so the copy from the parent is not repeated every time. The
    // pixel width becomes 640 × 1 / 2 = 320 and the height stays 480 × 1.5 / 1.5 = 480.
    ASSERT_TRUE(scheduler.runPass(1));
    EXPECT_EQ(t.child->size(), (TRFloatSize { 1, 1.5f }));
    EXPECT_EQ(t.child->pixelSize(), (TRFloatSize { 320, 480 }));

    // The bounds change message repeats the size update of the top.
    t.context->setBounds({ { -2, -1 }, { 4, 2 } });
    ASSERT_TRUE(scheduler.runPass(2));
    EXPECT_EQ(t.top->portForKey("inputWidth")->doubleValue(), 4.0);
    EXPECT_EQ(t.top->portForKey("inputHeight")->doubleValue(), 2.0);
}

TEST(TRQCLayer, RenderInImageOnTheWayUsesTheContext)
{
    for (bool qcName : { true, false }) {
        SCOPED_TRACE(qcName ? "QCRenderInImage" : "RenderInImage");
        LayerTree t;
        // top → render-in-image → child.
        t.top->removeSubpatch(*t.child);
        // Both kinds of render-in-image patch have to be recognised. t.child still holds the macro
        // after its removal from the top, so it can be added again below.
        auto rii = qcName ? trpatchtest::FakeRenderInImage::make()
                          : trpatchtest::FakeOtherRenderInImage::make();
        rii->addSubpatch(t.child, "child");
        t.top->addSubpatch(rii, "rii");
        t.top->portForKey("inputWidth")->setDoubleValue(1); // differs from the bounds
        qc::Scheduler scheduler(t.context, t.root);
        ASSERT_TRUE(scheduler.runPass(0));
        // The parent layer is found across the patch in between, but it no longer decides the
        // size: that is the context's 2 × 1.5.
        EXPECT_EQ(t.child->parentLayer(), t.top.get());
        EXPECT_TRUE(t.child->isInRenderInImage());
        EXPECT_EQ(t.child->portForKey("inputWidth")->doubleValue(), 2.0);
        EXPECT_EQ(t.child->portForKey("inputHeight")->doubleValue(), 1.5);
    }
}

TEST(TRQCLayer, ConnectedWidthIsLeftAlone)
{
    LayerTree t;
    auto number = TRQCSplitterNumber::createWithIdentifier();
    t.top->addSubpatch(number, "width");
    // One connected size port keeps both from being overwritten: the width follows the number's
    // 0.5, and the unconnected height keeps 7 instead of the parent's 1.5. The connection is made
    // before the first pass, which is when the sizes would be copied.
    ASSERT_TRUE(t.top->createConnection(number->outputPort(), t.child->portForKey("inputWidth")));
    number->inputPort()->setDoubleValue(0.5);
    t.child->portForKey("inputHeight")->setDoubleValue(7);
    qc::Scheduler scheduler(t.context, t.root);
    ASSERT_TRUE(scheduler.runPass(0));
    EXPECT_EQ(t.child->portForKey("inputWidth")->doubleValue(), 0.5);
    EXPECT_EQ(t.child->portForKey("inputHeight")->doubleValue(), 7.0);
}

TEST(TRQCLayer, NeedersAreWokenOncePerPixelSizeChange)
{
    LayerTree t;
    auto needer = trpatchtest::CountingPatch::make();
    t.child->addSubpatch(needer, "needer");
    t.child->createProxyPort(needer->portForKey("out"), "neederOut"); // pulled every pass
    t.child->registerLayerInfoNeeder(needer.get());
    t.child->registerLayerInfoNeeder(needer.get()); // once in the set
    qc::Scheduler scheduler(t.context, t.root);
    ASSERT_TRUE(scheduler.runPass(0));
    // The needer is pulled in every pass, so its count rises only when it has been marked for an
    // update. The first pass sets the pixel size and the second changes nothing; a width of 1.0
    // then turns 640 pixels into 320 and wakes it once.
    EXPECT_EQ(needer->executions, 1);
    ASSERT_TRUE(scheduler.runPass(1));
    EXPECT_EQ(needer->executions, 1);
    t.child->portForKey("inputWidth")->setDoubleValue(1.0);
    ASSERT_TRUE(scheduler.runPass(2));
    EXPECT_EQ(needer->executions, 2);
    ASSERT_TRUE(scheduler.runPass(3));
    EXPECT_EQ(needer->executions, 2);
    // One call is enough after two registrations, since the set holds the needer once. The change
    // from 320 to 160 pixels then passes it by.
    t.child->unregisterLayerInfoNeeder(needer.get());
    t.child->portForKey("inputWidth")->setDoubleValue(0.5);
    ASSERT_TRUE(scheduler.runPass(4));
    EXPECT_EQ(needer->executions, 2);

    // A macro the runtime made ignores registrations.
    auto bare = TRQCLayer::createWithIdentifier();
    bare->registerLayerInfoNeeder(needer.get());
    bare->unregisterLayerInfoNeeder(needer.get());
}

TEST(TRQCLayer, ZeroReferenceSizeKeepsSizesZero)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "empty bounds" : "parent of size 0");
        LayerTree t;
        // The context is replaced before the scheduler is built, which takes it in its
        // constructor. Only the bounds are empty; the frame keeps its 640 × 480 pixels.
        if (which == 0)
            t.context = trpatchtest::contextOfSize(0, 0, 640, 480);
        auto needer = trpatchtest::CountingPatch::make();
        t.child->addSubpatch(needer, "needer");
        t.child->createProxyPort(needer->portForKey("out"), "neederOut");
        t.child->registerLayerInfoNeeder(needer.get());
        qc::Scheduler scheduler(t.context, t.root);
        ASSERT_TRUE(scheduler.runPass(0));
        if (which == 1) {
            // The parent is set to 0 after the first pass, because that pass writes the context's
            // width into its port. The child then asks for a width of 1 inside a parent of width
            // 0, where 640 × 1 / 0 must not come out.
            t.top->portForKey("inputWidth")->setDoubleValue(0);
            ASSERT_TRUE(scheduler.runPass(1));
            t.child->portForKey("inputWidth")->setDoubleValue(1);
        }
        // Counted after the pass that brought the sizes to zero, which may itself wake the needer.
        // The two passes from here on must not.
        int before = needer->executions;
        ASSERT_TRUE(scheduler.runPass(2));
        ASSERT_TRUE(scheduler.runPass(3));
        EXPECT_EQ(t.child->size(), (TRFloatSize { 0, 0 }));
        EXPECT_EQ(t.child->pixelSize(), (TRFloatSize { 0, 0 }));
        EXPECT_EQ(needer->executions, before);
    }
}

TEST(TRQCLayer, ThreeDSwitchMakesSixPortsOnceAndTheStateRestoresThem)
{
    // The bare macro restored below has no subpatch of its own, so its colour splitter comes out
    // of the stored state; the patch classes are registered before that.
    trpatchtest::registerPatchClasses();
    FakeLayer layer;
    auto macro = TRQCLayer::createWithTRLayer(&layer);
    size_t before = macro->inputPorts().size();
    macro->setPerforms3DTransform(true);
    // Switching on again must add nothing; a second set of ports would make the count before + 12.
    macro->setPerforms3DTransform(true);
    EXPECT_EQ(macro->inputPorts().size(), before + 6);
    const char* keys[6] = { "inputPositionX", "inputPositionY", "inputPositionZ", "inputRotationX",
        "inputRotationY", "inputRotationZ" };
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(macro->portForKey(keys[i]), nullptr) << keys[i];
        EXPECT_EQ(macro->portForKey(keys[i])->doubleValue(), 0.0);
        // Each port gets a value of its own, 10 to 60, so a state that mixed up two keys would
        // show.
        macro->portForKey(keys[i])->setDoubleValue(10 * (i + 1));
    }
    auto state = macro->state();
    EXPECT_TRUE(state->objectForKey("performs3DTransform").boolValue());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(state->objectForKey(keys[i]).doubleValue(), 10 * (i + 1)) << keys[i];

    auto restored = TRQCLayer::createWithIdentifier();
    // The bare macro lacks the six position and rotation ports, so reading the state has to bring
    // them back before their stored values have anywhere to go.
    EXPECT_TRUE(restored->setState(fnd::Value(state)));
    EXPECT_TRUE(restored->performs3DTransform());
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(restored->portForKey(keys[i]), nullptr) << keys[i];
        EXPECT_EQ(restored->portForKey(keys[i])->doubleValue(), 10 * (i + 1)) << keys[i];
    }
    // The restored macro found its colour splitter again.
    ASSERT_NE(restored->internalControlColorPort(), nullptr);
    EXPECT_EQ(
        restored->internalControlColorPort()->node(), restored->nodeForKey("inputControlColor"));

    macro->setPerforms3DTransform(false);
    EXPECT_EQ(macro->inputPorts().size(), before);
    EXPECT_EQ(macro->portForKey("inputPositionX"), nullptr);
    EXPECT_FALSE(macro->state()->objectForKey("performs3DTransform").boolValue());
}

// Counts "backgroundColor" notices of one object.
class ColorObserver final : public fnd::Observer {
public:
    void observeValueForKeyPath(
        std::string_view keyPath, fnd::Object&, const fnd::Change* change, void*) override
    {
        // Prior notices, which are sent before the value changes, are left out so that one change
        // counts once.
        if (keyPath == "backgroundColor" && change && !change->isPrior)
            ++notices;
    }
    int notices = 0;
};

TEST(TRQCLayer, BackgroundColorIsInheritedAndAnnounced)
{
    LayerTree t;
    qc::Scheduler scheduler(t.context, t.root);
    // A pass has to run before the colours are set: it links the child to its parent layer, and
    // the inheritance goes over that link.
    ASSERT_TRUE(scheduler.runPass(0));
    EXPECT_FALSE(t.child->backgroundColor());

    ColorObserver observer;
    t.child->addObserver(observer, "backgroundColor", fnd::ObservingOptions::None);
    const qc::Color red { 1, 0, 0, 1 };
    t.top->setBackgroundColor(red);
    EXPECT_EQ(observer.notices, 1);
    ASSERT_TRUE(t.child->backgroundColor());
    EXPECT_EQ(*t.child->backgroundColor(), red);

    // A child with its own colour keeps it and stays silent.
    const qc::Color blue { 0, 0, 1, 0.5f };
    t.child->setBackgroundColor(blue);
    EXPECT_EQ(observer.notices, 2); // its own change
    t.top->setBackgroundColor(qc::Color { 0, 1, 0, 1 });
    EXPECT_EQ(observer.notices, 2);
    EXPECT_EQ(*t.child->backgroundColor(), blue);
    // The observer is declared after the tree and so is destroyed first; it is taken off here
    // instead of staying registered on the child.
    t.child->removeObserver(observer, "backgroundColor");

    // Once disabled, the child no longer follows its parent.
    scheduler.stop();
    EXPECT_EQ(t.child->parentLayer(), nullptr);
    // Clearing its own blue leaves the child without a colour. The top is still green, but with
    // the link gone there is nothing to inherit from.
    t.child->setBackgroundColor(std::nullopt);
    EXPECT_FALSE(t.child->backgroundColor());
}

TEST(TRQCLayer, PreloadHandsDownTheLayerPixelSize)
{
    auto queue = fnd::OperationQueue::create();
    auto context = qc::Context::create();
    // Equal to no layer's size in this test, so lastSize tells which size was handed down.
    const TRFloatSize received { 111, 222 };

    // A plain macro passes the received size down unchanged.
    auto plain = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto direct = trpatchtest::CountingPreloader::make();
    plain->addSubpatch(direct, "provider");
    TRPreloadPatch(*plain, *queue, *context, received);
    EXPECT_EQ(direct->preloads, 1);
    EXPECT_EQ(direct->lastSize, received);

    // Through a layer macro (and a plain macro below it): the layer's pixel size.
    FakeLayer layer { { 300, 200 } };
    auto macro = TRQCLayer::createWithTRLayer(&layer);
    auto inner = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto deep = trpatchtest::CountingPreloader::make();
    inner->addSubpatch(deep, "provider");
    macro->addSubpatch(inner, "inner");
    plain->addSubpatch(macro, "layer");
    TRPreloadPatch(*plain, *queue, *context, received);
    // The direct provider is preloaded a second time, as the walk does not skip patches it has
    // visited before. No pass has run, so the macro's own pixelSize() would still be 0 × 0; the
    // 300 × 200 checked below is the layer's.
    EXPECT_EQ(direct->preloads, 2);
    EXPECT_EQ(deep->preloads, 1);
    EXPECT_EQ(deep->lastSize, (TRFloatSize { 300, 200 }));

    TRUnloadPatch(*plain);
    EXPECT_EQ(direct->unloads, 1);
    EXPECT_EQ(deep->unloads, 1);

    // A patch with no subpatches does nothing.
    auto leaf = TRQCSplitterNumber::createWithIdentifier();
    TRPreloadPatch(*leaf, *queue, *context, received);
    TRUnloadPatch(*leaf);
}

TEST(TRQCLayer, HitTestWithoutThreeDOrParentAnswersNo)
{
    FakeLayer layer;
    auto macro = TRQCLayer::createWithTRLayer(&layer);
    // Marker values: a hit test refused because 3D is off must leave both outputs as they were.
    TRFloatPoint local { -7, -7 };
    float z = -7;
    EXPECT_FALSE(macro->tavoloHitTestAt({ 0, 0 }, &local, &z));
    EXPECT_EQ(local, (TRFloatPoint { -7, -7 }));
    EXPECT_EQ(z, -7);
    // 3D on but never drawn: the captured zeros do not invert.
    macro->setPerforms3DTransform(true);
    // Null is accepted for both outputs.
    EXPECT_FALSE(macro->tavoloHitTestAt({ 0, 0 }, nullptr, nullptr));
}

// The hit-test arithmetic on chosen matrices (column-major).
struct HitCase {
    const char* label;
    double model[16];
    int32_t viewport[4];
    TRFloatSize size;
    TRFloatPoint point;
    bool inside;
    // -9 in x marks a case in which no position is written.
    TRFloatPoint local;
};

// This matrix and the next are symmetric and their own inverses, so the cases can be worked out by
// hand without minding the storage order.
constexpr double kIdentity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
// Object (x, y, z) to view (x, z, y): along a view ray the object's z is constant.
constexpr double kSwapYZ[16] = { 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1 };

TEST(TRQCLayer, HitTestArithmetic)
{
    // Points count from the viewport's centre. In the odd case x is 50 + 0 = 50, NDC 2 × 50 / 101
    // - 1 ≈ -0.0099, so u ≈ 0.495. A point at 51 reaches NDC 1.02 and u = 1.01: outside, yet the
    // position is still written. In the one z case NDC (0.5, 0) at depth 1 is the object point
    // (0.5, 1, 0), so over a size of 4 × 4 u = 0.5 / 4 + 0.5 = 0.625 and v = 1 / 4 + 0.5 = 0.75.
    const HitCase cases[] = {
        // Identity matrices over 100 × 80: x = 50 reaches NDC 1, so X = 1 and u = 1.
        { "right edge is inside", {}, { 0, 0, 100, 80 }, { 2, 2 }, { 50, 0 }, true, { 1, 0.5f } },
        { "top right corner is inside", {}, { 0, 0, 100, 80 }, { 2, 2 }, { 50, 40 }, true,
            { 1, 1 } },
        { "left bottom corner is inside", {}, { 0, 0, 100, 80 }, { 2, 2 }, { -50, -40 }, true,
            { 0, 0 } },
        { "past the edge is outside", {}, { 0, 0, 100, 80 }, { 2, 2 }, { 51, 0 }, false,
            { 1.01f, 0.5f } },
        // 101 wide: the centre is at 50, not 50.5.
        { "odd width: truncated centre", {}, { 0, 0, 101, 80 }, { 2, 2 }, { 0, 0 }, true,
            { float(0.5 * (2.0 * 50 / 101 - 1) + 0.5), 0.5f } },
        // Near and far share z: the far point's x and y (y = 1 at depth 1).
        { "one z: the far point", {}, { 0, 0, 100, 80 }, { 4, 4 }, { 25, 0 }, true,
            { 0.625f, 0.75f } },
        { "zero width answers no", {}, { 0, 0, 100, 80 }, { 0, 2 }, { 0, 0 }, false, { -9, -9 } },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const HitCase& c = cases[i];
        SCOPED_TRACE(c.label);
        // The label selects the matrix: a case whose label starts with "one z" runs with kSwapYZ,
        // every other one with the identity. Rewording a label can therefore change what is
        // tested.
        const double* model = std::string_view(c.label).starts_with("one z") ? kSwapYZ : kIdentity;
        TRFloatPoint local { -9, -9 };
        float z = -9;
        EXPECT_EQ(
            trpatches::layerHitTest(model, kIdentity, c.viewport, c.size, c.point, &local, &z),
            c.inside);
        EXPECT_NEAR(local.x, c.local.x, 1e-6);
        EXPECT_NEAR(local.y, c.local.y, 1e-6);
        if (c.local.x != -9) {
            // The depth of the normalised position (u, v, 0) through the same matrices.
            EXPECT_TRUE(std::isfinite(z));
        }
    }
    // The window depth of (u, v, 0) under identity matrices is 0.5.
    float z = 0;
    // The centre gives u = v = 0.5 and the depth (0 + 1) / 2 = 0.5. The depth can be asked for
    // without the position. The temporary array lives until the end of the full expression, so its
    // pointer stays valid during the call.
    trpatches::layerHitTest(kIdentity, kIdentity, std::array<int32_t, 4> { 0, 0, 100, 80 }.data(),
        { 2, 2 }, { 0, 0 }, nullptr, &z);
    EXPECT_FLOAT_EQ(z, 0.5f);
    // Singular matrices answer no.
    constexpr double zeros[16] = {};
    // With a zero model matrix the combined matrix has no inverse. A macro that has 3D on but was
    // never drawn is in the same position.
    EXPECT_FALSE(trpatches::layerHitTest(zeros, kIdentity,
        std::array<int32_t, 4> { 0, 0, 100, 80 }.data(), { 2, 2 }, { 0, 0 }, nullptr, nullptr));
}

// Hit tests on another thread while passes change the size; the sizes and
// matrices are read under the hit-test lock (run under the thread checker).
TEST(TRQCLayer, HitTestsFromAnotherThreadDuringPasses)
{
    // The two ways of creating a macro set it up differently, so the lock has to work for both.
    for (bool runtimeMade : { false, true }) {
        SCOPED_TRACE(runtimeMade ? "made by the runtime" : "made for a layer");
        LayerTree t;
        fnd::Ref<TRQCLayer> macro = runtimeMade ? TRQCLayer::createWithIdentifier() : t.child;
        if (runtimeMade) {
            macro->addSubpatch(RecorderPatch::make(), "recorder");
            t.top->addSubpatch(macro, "runtimeMade");
        }
        // With 3D off a hit test answers no whatever the matrices are; it is switched on so that
        // the other thread's calls depend on them.
        macro->setPerforms3DTransform(true);
        qc::Scheduler scheduler(t.context, t.root);
        std::atomic<bool> done { false };
        std::atomic<int> tests { 0 };
        std::thread tester([&] {
            while (!done.load()) {
                TRFloatPoint local;
                // The answer is ignored. What matters is that these reads overlap with the passes
                // below.
                macro->tavoloHitTestAt({ 1, 1 }, &local, nullptr);
                (void)macro->size();
                tests.fetch_add(1);
            }
        });
        for (int i = 0; i < 200; ++i) {
            // The width alternates between 1 and 2, so the passes keep changing the size instead
            // of settling on one.
            macro->portForKey("inputWidth")->setDoubleValue(1 + i % 2);
            ASSERT_TRUE(scheduler.runPass(i));
        }
        // The 200 passes may be over before the other thread has got going; waiting for ten tests
        // makes sure that it really ran.
        EXPECT_TRUE(lumtest::eventually([&] { return tests.load() >= 10; }));
        // The other thread's loop ends only on this flag, so it is set before the join. The join
        // in turn comes before the scheduler, the macro and the atomics that thread uses go out of
        // scope.
        done = true;
        tester.join();
    }
}

} // namespace
