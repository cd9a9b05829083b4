// Renderer interaction on llvmpipe: clicks mapped into the composition's
// centred square, the selection rules, and in-place text editing begun and
// ended through a recording editing delegate.

#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "fnd/Invocation.hpp"

#include <gtest/gtest.h>

using namespace trenginetest;

namespace {

constexpr uint64_t kCommand = 0x100000;

/// An effect layer whose element under a point is set by the test.
class HitEffectLayer final : public TRLayerEffect {
public:
    static fnd::Ref<HitEffectLayer> make(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters)
    {
        auto layer = fnd::Ref<HitEffectLayer>::adopt(new HitEffectLayer());
        return layer->initWithPlugAndParameters(plug, parameters, nullptr) ? layer : nullptr;
    }
    // Ignores the point and leaves both out-parameters unwritten; an unset `element` means that no
    // element is hit.
    std::optional<fnd::String> elementHitAtPoint(TRFloatPoint, TRFloatPoint*, double*) const override { return element; }
    std::optional<fnd::String> element;
};

class RecordingEditingDelegate final : public TREditingDelegate {
public:
    // The three vectors grow together, so one index describes one call in each of them. The call
    // is recorded before `answer` is returned, so a refused request shows up in `begun` too.
    bool beginEditingTextElement(const fnd::String& id, TCContainer* container, fnd::Point, const std::vector<fnd::Point>& vertices) override
    {
        begun.push_back(id.str());
        containers.push_back(container);
        vertexCounts.push_back(vertices.size());
        return answer;
    }
    void endEditingTextElement(const fnd::String& id, TCContainer*) override { ended.push_back(id.str()); }
    bool answer = true;
    std::vector<std::string> begun, ended;
    // Borrowed pointers, kept for comparing identity only.
    std::vector<TCContainer*> containers;
    std::vector<size_t> vertexCounts;
};

struct InteractionFixture : ::testing::Test {
    std::unique_ptr<RendererGLFixture> gl;
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TestLayer> top;
    // Holds each layer made by a test until TearDown has cleaned it up; `selection()` hands out
    // raw pointers that rely on this.
    std::vector<fnd::Ref<HitEffectLayer>> layers;
    fnd::Ref<TRLayer> hit; // what the top layer answers
    // The last point the top layer was asked about, in the composition's coordinates.
    TRFloatPoint asked {};
    std::shared_ptr<RecordingEditingDelegate> delegate = std::make_shared<RecordingEditingDelegate>();

    void SetUp() override
    {
        // Skipping returns before `gl` is made, and GoogleTest still runs TearDown, which is why
        // that one checks `gl` for null.
        if (!gltest::unavailableReason().empty())
            GTEST_SKIP() << gltest::unavailableReason();
        gl = std::make_unique<RendererGLFixture>(640, 480);
        montage->rootPlug()->setMainDuration(10);
        // `top` is passed by address here and checked only after the montage is set, so the
        // installation has to come first.
        installTestLayers(solidPicture({ 0, 0, 0, 255 }), {}, &top);
        gl->renderer->setMontage(montage);
        ASSERT_TRUE(top);
        // The hook reads `hit` when it is called, so a test can change the answer between clicks
        // without installing a new hook.
        top->setHitHook([this](TRFloatPoint point, double) {
            asked = point;
            return hit;
        });
        gl->renderer->setEditingDelegate(delegate);
        gl->renderer->setIsEditing(true);
    }
    void TearDown() override
    {
        if (gl)
            gl->renderer->cleanup();
        for (auto& layer : layers)
            layer->cleanup();
    }
    // Adds a child plug to the root container and makes the layer for it directly; the test then
    // brings it to the renderer through `hit` or as an argument.
    fnd::Ref<HitEffectLayer> placedLayer(const char* id)
    {
        auto plug = trlayertest::addEffectChild(*montage, trlayertest::rootContainer(*montage), id, 5);
        auto layer = HitEffectLayer::make(*plug, gl->renderer->parameters());
        layers.push_back(layer);
        return layer;
    }
    // The position is arbitrary because the hook does not look at it. No mouse-up is sent, so
    // `mouseIsDown` afterwards tells whether the renderer took the click as a press.
    int32_t click(const fnd::Ref<TRLayer>& layer, uint64_t modifiers = 0)
    {
        hit = layer;
        return gl->renderer->mouseDownAt({ 100, 100 }, 1, modifiers);
    }
    // Keeps the renderer's order, so the comparisons below check the order as well as the members.
    std::vector<TRLayer*> selection() const
    {
        std::vector<TRLayer*> out;
        for (const auto& layer : gl->renderer->selectedLayers())
            out.push_back(layer.get());
        return out;
    }
};

// On a 640 by 480 surface the centre gives (0, 0) and the far corner (1, 1). A y of 120 gives (120
// - 240) / 240 = -0.5, and the left edge gives x = -1.
TEST_F(InteractionFixture, PointsMapIntoTheCentredSquare)
{
    auto a = placedLayer("a");
    hit = a;
    EXPECT_EQ(gl->renderer->layerHitAtPoint({ 320, 240 }, false, nullptr, nullptr).get(), a.get());
    EXPECT_EQ(asked, (TRFloatPoint { 0, 0 }));
    gl->renderer->layerHitAtPoint({ 640, 480 }, false, nullptr, nullptr);
    EXPECT_EQ(asked, (TRFloatPoint { 1, 1 }));
    gl->renderer->layerHitAtPoint({ 0, 120 }, false, nullptr, nullptr);
    EXPECT_EQ(asked, (TRFloatPoint { -1, -0.5f }));
}

TEST_F(InteractionFixture, SelectionFollowsPlainAndCommandClicksOnlyInEditingMode)
{
    auto a = placedLayer("a"), b = placedLayer("b"), c = placedLayer("c");
    // Outside editing mode a click that does hit a layer still returns 0, selects nothing and
    // leaves no press behind.
    gl->renderer->setIsEditing(false);
    EXPECT_EQ(click(a), 0);
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(gl->renderer->mouseIsDown());
    gl->renderer->setIsEditing(true);
    // A layer without a parallel plug at or above it is ignored.
    auto serial = montage->createSerializerContainer();
    auto serialPlug = serial->addPlugForContainer(montage->createEffectContainer());
    auto loose = HitEffectLayer::make(*serialPlug, gl->renderer->parameters());
    layers.push_back(loose);
    EXPECT_EQ(click(loose), 0);
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(click(nullptr), 0);
    // A plain click leaves exactly that layer selected.
    click(a);
    EXPECT_EQ(selection(), (std::vector<TRLayer*> { a.get() }));
    EXPECT_TRUE(a->isSelected());
    // The click that selects is not kept as a press.
    EXPECT_FALSE(gl->renderer->mouseIsDown());
    // Command-clicks add and remove, keeping the rest.
    click(b, kCommand);
    click(c, kCommand);
    EXPECT_EQ(selection(), (std::vector<TRLayer*> { a.get(), b.get(), c.get() }));
    // A second command-click on b takes it out of a, b, c and leaves a, c in their old order.
    click(b, kCommand);
    EXPECT_EQ(selection(), (std::vector<TRLayer*> { a.get(), c.get() }));
    EXPECT_FALSE(b->isSelected());
    // b is unselected while a and c are selected, so this shows a plain click replacing the whole
    // selection.
    click(b);
    EXPECT_EQ(selection(), (std::vector<TRLayer*> { b.get() }));
    EXPECT_FALSE(a->isSelected());
    EXPECT_FALSE(c->isSelected());
}

TEST_F(InteractionFixture, AClickOnATextOfTheSelectedLayerBeginsEditingOnceAndANonTextAreaEndsIt)
{
    auto a = placedLayer("a");
    // The text is under the point from the start, so the first click shows that selecting alone
    // does not begin editing.
    a->element = fnd::String("text0");
    click(a); // selects
    EXPECT_TRUE(delegate->begun.empty());
    click(a); // begins
    EXPECT_TRUE(gl->renderer->mouseIsDown());
    ASSERT_EQ(delegate->begun, (std::vector<std::string> { "text0" }));
    EXPECT_EQ(delegate->containers[0], a->plug()->container().get());
    // One vertex for each corner of the text's box.
    EXPECT_EQ(delegate->vertexCounts[0], 4u);
    // The edited element is kept in two places, the renderer and the layer, and both must agree.
    EXPECT_EQ(gl->renderer->editedLayer().get(), a.get());
    EXPECT_EQ(gl->renderer->editedElement(), fnd::String("text0"));
    EXPECT_EQ(a->editedElement(), fnd::String("text0"));
    click(a); // the same element: the delegate is not asked again
    EXPECT_EQ(delegate->begun.size(), 1u);
    a->element = fnd::String("text1");
    click(a); // another text: the first ends, the second begins
    EXPECT_EQ(delegate->ended, (std::vector<std::string> { "text0" }));
    EXPECT_EQ(delegate->begun.back(), "text1");
    a->element = fnd::String("image0");
    click(a); // not a text: editing ends
    EXPECT_EQ(delegate->ended.back(), "text1");
    EXPECT_FALSE(gl->renderer->editedElement());
    EXPECT_FALSE(a->editedElement());
    float vertices[8];
    EXPECT_FALSE(gl->renderer->getVerticesCoordinatesForCurrentlyEditedTextElement(vertices));
}

TEST_F(InteractionFixture, ARefusalLeavesNothingEditedAndOtherIdsEndNothing)
{
    auto a = placedLayer("a");
    // The delegate can veto: after its refusal neither the renderer nor the layer may keep the id.
    delegate->answer = false;
    EXPECT_FALSE(gl->renderer->beginTextEditingOfElement(fnd::String("text0"), a.get(), true));
    EXPECT_FALSE(gl->renderer->editedElement());
    EXPECT_FALSE(gl->renderer->editedLayer());
    EXPECT_FALSE(a->editedElement());
    delegate->answer = true;
    EXPECT_TRUE(gl->renderer->beginTextEditingOfElement(fnd::String("text2"), a.get(), true));
    // An id that does not begin with "text": NO, and the current editing goes on.
    EXPECT_FALSE(gl->renderer->beginTextEditingOfElement(fnd::String("image0"), a.get(), true));
    EXPECT_EQ(gl->renderer->editedElement(), fnd::String("text2"));
    EXPECT_TRUE(delegate->ended.empty());
    // Without a text renderer for it, an editing command is not taken.
    auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    EXPECT_FALSE(gl->renderer->propagateInvocationToEditingTextView(invocation));
    // Deselecting everything clears the layer's edited element.
    gl->renderer->selectLayer(a);
    gl->renderer->deselectAllLayers();
    EXPECT_FALSE(a->editedElement());
    EXPECT_FALSE(gl->renderer->editedLayer());
    // Tear-down ends editing without telling the delegate.
    EXPECT_TRUE(gl->renderer->beginTextEditingOfElement(fnd::String("text3"), a.get(), false));
    gl->renderer->cleanup();
    EXPECT_FALSE(a->editedElement());
    // Deselecting may already have reported the end of text2, so an empty list is not required,
    // only that text3 is not the last entry.
    EXPECT_TRUE(delegate->ended.empty() || delegate->ended.back() != "text3");
}

} // namespace
