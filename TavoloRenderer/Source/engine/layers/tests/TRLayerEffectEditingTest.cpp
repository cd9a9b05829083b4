// The effect layer's part in editing, headless: the element under a point
// over sprites that report their own hits, local times, corners, the
// "Edited", "Targeted" and "timeFromOuterSpace" ports, the hidden sprite of
// the edited text, forwarding to the edited text's renderer, and port
// changes from another thread during frame passes.

#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TREditingSprites.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Invocation.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Port.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace trlayertest;

namespace {

/// A sprite that reports a hit on its element wherever it is asked, at its
/// depth, and fixed corners.
class TestSprite final : public qc::Patch, public TREditingSprite {
public:
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    // The two inputs are what the tests work through: "inputElementID" says which element the
    // sprite stands for, and the alpha of "inputColor" is what the layer sets to zero while that
    // element is edited. The chain of && stops at the first input that can't be made and reports
    // the failure.
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::String, "inputElementID")
            && createInput(qc::PortType::GLColor, "inputColor");
    }
    // The hit does not depend on the point; it is switched by `hits` alone. The local point is the
    // incoming one divided by 100, so a test can work out which pixel position the layer passed
    // in: 160 comes back as 1.6. On a miss neither output is written, so whatever the caller sees
    // in them then comes from the layer.
    std::optional<fnd::String> tavoloHitTestAt(TRFloatPoint point, TRFloatPoint* local, float* z) const override
    {
        asked.store(true);
        if (!hits)
            return std::nullopt;
        if (local)
            *local = { point.x / 100, point.y / 100 };
        if (z)
            *z = depth;
        return fnd::String(portForKey("inputElementID")->stringValue());
    }
    // Each value encodes its index and the sprite's `corners`: with the default 1 the eight values
    // run from 10 to 17. For another element's ID the array stays as it was. `hits` plays no part,
    // so a sprite that reports no hit still gives its corners.
    bool getVerticesCoordinates(float vertices[8], const fnd::String& elementID) const override
    {
        if (elementID.str() != portForKey("inputElementID")->stringValue())
            return false;
        for (int i = 0; i < 8; ++i)
            vertices[i] = float(i + 10 * corners);
        return true;
    }
    float depth = 0;
    bool hits = true;
    int corners = 1;
    mutable std::atomic<bool> asked { false };
};

/// A text renderer stand-in that records what it is handed.
class TestTextTarget final : public qc::Patch, public TRTextEditingTarget {
public:
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    // Adds up clicks, not calls: one double click raises the count by 2.
    void mouseDownAt(TRFloatPoint, long clicks, uint32_t) override { downs += int(clicks); }
    void mouseDraggedAt(TRFloatPoint, uint32_t) override { ++drags; }
    // The call is counted before the answer is given, so a test can tell a renderer that refused
    // the invocation from one that was not reached.
    bool propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation>) override
    {
        ++invocations;
        return takes;
    }
    // The pointers are kept for comparing addresses and are not followed, so the list may outlive
    // the layer.
    void forgetTextRendererHost(const TRTextRendererHost& host) override { forgotten.push_back(&host); }
    std::atomic<int> downs { 0 }, drags { 0 }, invocations { 0 };
    bool takes = true;
    std::vector<const TRTextRendererHost*> forgotten;
};

void registerTestPatches()
{
    // The static's initialiser runs once per process, so every test's SetUp can call this without
    // registering the two names again.
    static const bool once = [] {
        qc::PatchManager::shared().registerNodeWithClass<TestSprite>("TREditingTestSprite");
        qc::PatchManager::shared().registerNodeWithClass<TestTextTarget>("TREditingTestText");
        return true;
    }();
    (void)once;
}

struct EffectEditingFixture : ::testing::Test {
    fnd::Ref<TRRenderer> renderer = TRRenderer::createWithParameters(fnd::Dictionary::createMutable().get());
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCPlugParallel> plug;
    fnd::Ref<TRLayerEffect> layer;

    // The effect library and the patch names have to exist before build() and sprite() look them
    // up.
    void SetUp() override
    {
        treffecttest::writeEffectLibrary();
        registerTestPatches();
        plug = addEffectChild(*montage, rootContainer(*montage), "a", 10);
    }
    void TearDown() override
    {
        // The layer was created with the renderer's parameters, so it is torn down while the
        // renderer is still up. It is null when a test stops before build().
        if (layer)
            layer->cleanup();
        renderer->cleanup();
    }
    TCContainerEffect& effect() const { return static_cast<TCContainerEffect&>(*plug->container()); }
    // The effect ID goes into the model before the layer is created, and the size is set before
    // the pass that builds the graph. An ASSERT that fails in here leaves build(), not the test
    // that called it.
    void build(const char* effectID)
    {
        effect().setEffectID(fnd::String(effectID));
        layer = TRLayerEffect::create(*plug, renderer->parameters(), nullptr);
        ASSERT_TRUE(layer);
        layer->setPixelSize({ 640, 480 });
        layer->prerenderInContext(headlessContext(), 1);
        ASSERT_TRUE(layer->graphIsDefined());
    }
    // Needs build() first, because the sprite is added to the layer's own patch. The order of
    // calls matters too: between sprites of equal depth the one added later wins. The default
    // alpha is neither 0 nor 1, so hiding and restoring both show.
    fnd::Ref<TestSprite> sprite(const char* element, float depth, float alpha = 0.75f)
    {
        auto made = fnd::dynamicRefCast<TestSprite>(qc::PatchManager::shared().createPatchWithName("TREditingTestSprite"));
        made->portForKey("inputElementID")->setStringValue(element);
        made->portForKey("inputColor")->setColorValue(0.2f, 0.4f, 0.6f, alpha);
        made->depth = depth;
        EXPECT_TRUE(layer->qcLayer()->addSubpatch(made));
        return made;
    }
    // The port is used without a null check, so the key has to be one the built composition
    // publishes.
    bool port(const std::string& key) const { return layer->effectPatch()->portForKey(key)->booleanValue(); }
    double outerSpace() const { return layer->effectPatch()->portForKey("timeFromOuterSpace")->doubleValue(); }
};

TEST_F(EffectEditingFixture, TheNearestSpriteWinsAndOfEqualDepthsTheLater)
{
    build("Editable");
    // The declarators are evaluated from left to right, so `far` is added before `near`. The tie
    // further down depends on that order.
    auto far = sprite("text0", 0.5f), near = sprite("text1", 0.2f);
    TRFloatPoint local {};
    double localTime = -1;
    // (0.5, -0.5) is (160, -120) pixels from the centre of 640 × 480.
    EXPECT_EQ(layer->elementHitAtPoint({ 0.5f, -0.5f }, &local, &localTime), fnd::String("text1"));
    EXPECT_FLOAT_EQ(local.x, 1.6f);
    EXPECT_FLOAT_EQ(local.y, -1.2f);
    // A text without a provider: the layer's own time.
    EXPECT_DOUBLE_EQ(localTime, layer->time());
    // Both depths are now 0.5, so only the order of adding is left to decide, and "text1" still
    // wins.
    near->depth = 0.5f;
    EXPECT_EQ(layer->elementHitAtPoint({ 0, 0 }, nullptr, nullptr), fnd::String("text1"));
    far->depth = 0.5f;
    near->hits = false;
    EXPECT_EQ(layer->elementHitAtPoint({ 0, 0 }, nullptr, nullptr), fnd::String("text0"));
    far->hits = false;
    // When no sprite is hit, the layer zeroes the local point. Starting from (9, 9) shows that it
    // is written and not just left alone.
    local = { 9, 9 };
    EXPECT_FALSE(layer->elementHitAtPoint({ 0, 0 }, &local, &localTime));
    EXPECT_EQ(local, (TRFloatPoint { 0, 0 }));
    // Corners come from the first sprite that knows the element.
    float corners[8] = {};
    // Both sprites have `hits` off by now, yet the corners are found: the lookup goes by element
    // ID. The last value is 7 + 10 × 1 = 17.
    EXPECT_TRUE(layer->getVerticesCoordinates(corners, fnd::String("text1")));
    EXPECT_EQ(corners[7], 17.0f);
    EXPECT_FALSE(layer->getVerticesCoordinates(corners, fnd::String("text7")));
}

TEST_F(EffectEditingFixture, AnImageHitLivesInItsProvidersTime)
{
    auto& container = effect();
    container.addSlide();
    container.addSlide();
    build("TwoImages");
    sprite("image1", 0.1f);
    // Time 5 tells the two clocks apart: the layer's own time would come back as 5, the provider's
    // as 5 − 2 = 3.
    renderer->setTime(5.0);
    ASSERT_DOUBLE_EQ(layer->time(), 5.0);
    double localTime = 0;
    EXPECT_EQ(layer->elementHitAtPoint({ 0, 0 }, nullptr, &localTime), fnd::String("image1"));
    EXPECT_DOUBLE_EQ(localTime, 3.0); // its provider shows from 2.0 s
}

TEST_F(EffectEditingFixture, ABypassedLayerReportsImage0OverItsWholeExtent)
{
    effect().addSlide();
    effect().setEffectID(fnd::String("JustASlide"));
    // No sprite is added in this test, so the hits below come from the layer itself.
    layer = TRLayerEffect::create(*plug, renderer->parameters(), nullptr);
    layer->setPixelSize({ 640, 480 });
    layer->prerenderInContext(headlessContext(), 1);
    ASSERT_TRUE(layer->_canBypassEffect());
    // The edges at −1 and 1 count as inside, and the local point is the asked point with no
    // scaling to pixels.
    for (TRFloatPoint p : { TRFloatPoint { -1, -1 }, { -0.9f, 0.2f }, { 0, 0 }, { 1, 1 } }) {
        TRFloatPoint local {};
        double localTime = -1;
        EXPECT_EQ(layer->elementHitAtPoint(p, &local, &localTime), fnd::String("image0")) << p.x << ", " << p.y;
        EXPECT_EQ(local, p);
        EXPECT_EQ(localTime, 0.0);
    }
    TRFloatPoint untouched { 7, 7 };
    // Outside the extent the local point keeps its value, unlike a miss among sprites, which
    // zeroes it.
    EXPECT_FALSE(layer->elementHitAtPoint({ 1.5f, 0 }, &untouched, nullptr));
    EXPECT_EQ(untouched, (TRFloatPoint { 7, 7 }));
}

TEST_F(EffectEditingFixture, MovingTheEditFromText0ToText1RestoresHidesAndFlipsThePorts)
{
    build("Editable");
    // The two alphas differ, so giving one sprite the other's saved alpha would show up.
    auto s0 = sprite("text0", 0.5f, 0.75f), s1 = sprite("text1", 0.5f, 0.5f);
    layer->setEditedElement(fnd::String("text0"));
    EXPECT_EQ(s0->portForKey("inputColor")->colorValue().alpha, 0.0f);
    EXPECT_TRUE(port("text0Edited"));
    EXPECT_FLOAT_EQ(layer->editedAlpha(), 0.75f);
    const double first = outerSpace();
    EXPECT_GT(first, 0);
    layer->setEditedElement(fnd::String("text1"));
    EXPECT_FLOAT_EQ(s0->portForKey("inputColor")->colorValue().alpha, 0.75f);
    EXPECT_EQ(s1->portForKey("inputColor")->colorValue().alpha, 0.0f);
    EXPECT_FALSE(port("text0Edited"));
    EXPECT_TRUE(port("text1Edited"));
    EXPECT_EQ(layer->editedElement(), fnd::String("text1"));
    // The same element again: only "timeFromOuterSpace" moves.
    layer->effectPatch()->portForKey("timeFromOuterSpace")->setDoubleValue(0);
    layer->setEditedElement(fnd::String("text1"));
    EXPECT_GT(outerSpace(), 0);
    // The sprite is already at alpha 0 when the same element is set again. That 0 must not replace
    // the saved alpha; otherwise the 0.5 expected at the end could not come back.
    EXPECT_EQ(s1->portForKey("inputColor")->colorValue().alpha, 0.0f);
    EXPECT_FLOAT_EQ(s0->portForKey("inputColor")->colorValue().alpha, 0.75f);
    // Editing ends: text1's sprite shows again.
    layer->setEditedElement(std::nullopt);
    EXPECT_FLOAT_EQ(s1->portForKey("inputColor")->colorValue().alpha, 0.5f);
    EXPECT_FALSE(port("text1Edited"));
}

TEST_F(EffectEditingFixture, TargetingFlipsTheTargetedPortsAndStampsTheTime)
{
    build("Editable");
    // No sprites are needed here, since targeting is checked through the composition's ports
    // alone.
    layer->setTargetedElement(fnd::String("text0"));
    EXPECT_TRUE(port("text0Targeted"));
    EXPECT_EQ(outerSpace(), 0.0); // no current element with a port yet
    // This time the target moves away from "text0", an element that has a port, and that is when
    // the time is written.
    layer->setTargetedElement(fnd::String("text1"));
    EXPECT_FALSE(port("text0Targeted"));
    EXPECT_TRUE(port("text1Targeted"));
    EXPECT_GT(outerSpace(), 0.0);
    EXPECT_EQ(layer->targetedElement(), fnd::String("text1"));
}

TEST_F(EffectEditingFixture, ForwardingReachesOnlyTheEditedTextsRenderer)
{
    build("Editable");
    auto text = fnd::dynamicRefCast<TestTextTarget>(qc::PatchManager::shared().createPatchWithName("TREditingTestText"));
    layer->registerTextRenderer(text, "text1");
    EXPECT_EQ(layer->textRendererForElementID(fnd::String("text1")).get(), text.get());
    auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    EXPECT_FALSE(layer->propagateInvocationToEditingTextView(invocation)); // nothing edited
    EXPECT_EQ(text->invocations.load(), 0);
    // Editing can begin with no sprite for the element; the registered renderer is then found by
    // the edited ID.
    layer->setEditedElement(fnd::String("text1"));
    EXPECT_TRUE(layer->propagateInvocationToEditingTextView(invocation));
    layer->mouseDownAt({ 0, 0 }, 2, 0);
    layer->mouseDraggedAt({ 0.1f, 0 }, 0);
    EXPECT_EQ(text->invocations.load(), 1);
    EXPECT_EQ(text->downs.load(), 2);
    EXPECT_EQ(text->drags.load(), 1);
    // The renderer's refusal becomes the layer's answer. The count still goes from 1 to 2, because
    // the renderer was asked.
    text->takes = false;
    EXPECT_FALSE(layer->propagateInvocationToEditingTextView(invocation));
    // With the registration gone the call stops in the layer, so the count stays at 2.
    layer->unregisterTextRendererForElementID("text1");
    EXPECT_FALSE(layer->propagateInvocationToEditingTextView(invocation));
    EXPECT_EQ(text->invocations.load(), 2);
}

TEST_F(EffectEditingFixture, TextRenderersReplacedOrLeftAtCleanupForgetTheLayer)
{
    // A text renderer may outlive its layer in the scheduler that set it up:
    // it must not call the layer once the layer has let it go.
    build("Editable");
    auto make = [] { return fnd::dynamicRefCast<TestTextTarget>(qc::PatchManager::shared().createPatchWithName("TREditingTestText")); };
    auto first = make(), second = make(), other = make();
    // Converted to the base type before comparing, because a base subobject may have a different
    // address from the layer object itself.
    const TRTextRendererHost* host = layer.get();
    layer->registerTextRenderer(first, "text0");
    layer->registerTextRenderer(other, "text1");
    layer->registerTextRenderer(first, "text0"); // the same again: nothing to forget
    EXPECT_TRUE(first->forgotten.empty());
    layer->registerTextRenderer(second, "text0");
    EXPECT_EQ(first->forgotten, (std::vector<const TRTextRendererHost*> { host }));
    // TearDown cleans the layer up again after this, so a second cleanup has to be harmless.
    layer->cleanup();
    EXPECT_EQ(second->forgotten, (std::vector<const TRTextRendererHost*> { host }));
    EXPECT_EQ(other->forgotten, (std::vector<const TRTextRendererHost*> { host }));
    EXPECT_FALSE(layer->textRendererForElementID(fnd::String("text0")));
}

TEST_F(EffectEditingFixture, EditingFromAnotherThreadDuringFramePasses)
{
    build("Editable");
    sprite("text0", 0.5f);
    sprite("text1", 0.5f);
    std::atomic<bool> done { false };
    // The lambda holds `done` by reference and uses the fixture's layer, so the thread must be
    // joined before the test returns. The cap of 2000 passes ends it even if `done` is not seen
    // earlier.
    std::thread passes([&] {
        for (int i = 0; !done.load() && i < 2000; ++i)
            layer->prerenderInContext(headlessContext(), 1 + i * 0.01);
    });
    // The edit alternates on every round while the target returns to "text0" on every third, so
    // the two sometimes agree and sometimes differ: rounds 0 and 1 match, rounds 2 and 3 don't.
    for (int i = 0; i < 200; ++i) {
        layer->setEditedElement(fnd::String(i % 2 ? "text1" : "text0"));
        layer->setTargetedElement(fnd::String(i % 3 ? "text1" : "text0"));
        (void)layer->elementHitAtPoint({ 0, 0 }, nullptr, nullptr);
    }
    done.store(true);
    passes.join();
    // Both sprites started at 0.75. If a race had saved the hidden 0 as a sprite's own alpha, that
    // sprite would stay invisible after editing ends, and the loop below would catch it.
    layer->setEditedElement(std::nullopt);
    for (const auto& s : layer->editingSprites())
        EXPECT_GT(s->portForKey("inputColor")->colorValue().alpha, 0.0f);
}

} // namespace
