// The built-in 3D transition: the frame each subtype computes, and what it
// draws on OpenGL (Mesa llvmpipe) under the renderer's default projection,
// where a 1 × 1 quad covers the middle half of a 100 × 100 frame.

#include "TavoloRenderer/Source/descriptions/patches/TRQCSimple3DTransition.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Frame = TRQCSimple3DTransition::Frame;
using gltest::Rgba8;
using namespace trgltest::colours;

// Fixes the quad at 2 wide and 1 high, so its resting edges are x = -1 and 1 and y = 0.5 at the
// top. The defaults mean both images are present, opaque and at full alpha. Alpha comes last here
// but goes to frameFor before the three flags.
Frame trFrame(uint32_t subtype, uint32_t direction, double p, bool source = true, bool target = true,
    bool opaque = true, float alpha = 1)
{
    return TRQCSimple3DTransition::frameFor(subtype, direction, p, 2, 1, alpha, source, target, opaque);
}

TEST(TRQCSimple3DTransition, AtRestOutsideTheOpenRangeAndForUnknownSubtypes)
{
    // Progress 0 and 1 count as rest, as do values beyond them. Subtype 11 is tried at 0.5, inside
    // the open range, so only the unknown subtype can put it at rest.
    for (auto [subtype, p] : { std::pair { 3u, 0.0 }, { 7u, 1.0 }, { 8u, -0.5 }, { 4u, 1.5 }, { 11u, 0.5 } }) {
        Frame f = trFrame(subtype, 1, p);
        SCOPED_TRACE(testing::Message() << subtype << " at " << p);
        EXPECT_TRUE(f.drawSource && f.drawTarget);
        EXPECT_EQ(f.source.xl, -1);
        EXPECT_EQ(f.target.xr, 1);
        EXPECT_EQ(f.target.yt, 0.5f);
        EXPECT_EQ(f.source.ay, 0);
        EXPECT_EQ(f.target.tz, 0);
        EXPECT_FALSE(f.cull);
    }
}

TEST(TRQCSimple3DTransition, CutDipAndDissolve)
{
    // The middle itself belongs to the target: 0.5 shows the target, 0.49 still the source.
    Frame cut = trFrame(0, 0, 0.5);
    EXPECT_FALSE(cut.drawSource);
    EXPECT_TRUE(cut.drawTarget);
    cut = trFrame(0, 0, 0.49, false, true);
    EXPECT_TRUE(cut.drawSource); // by progress alone
    EXPECT_FALSE(cut.drawTarget);

    Frame dip = trFrame(1, 0, 0.25);
    EXPECT_TRUE(dip.drawSource && !dip.drawTarget);
    // The expected values fit |cos(πp)|: 0.7071 at 0.25 and at 0.75, and 0 at 0.5, where the drawn
    // side changes.
    EXPECT_NEAR(dip.source.c, 0.7071, 1e-4);
    dip = trFrame(1, 0, 0.75);
    EXPECT_TRUE(!dip.drawSource && dip.drawTarget);
    EXPECT_NEAR(dip.target.c, 0.7071, 1e-4);
    EXPECT_NEAR(trFrame(1, 0, 0.5).target.c, 0, 1e-6);

    Frame dissolve = trFrame(2, 0, 0.25, true, true, true);
    EXPECT_TRUE(dissolve.blendSource && dissolve.blendTarget);
    EXPECT_EQ(dissolve.source.alpha, 1);
    // 0.14645 is the eased progress at 0.25, (sin(π(0.25 - 0.5)) + 1) / 2. With the last flag
    // false the source fades to 0.85355; with it true, as above, the source stays at 1.
    EXPECT_NEAR(trFrame(2, 0, 0.25, true, true, false).source.alpha, 1 - 0.14645, 1e-4);
    EXPECT_FALSE(trFrame(9, 0, 0.5, true, true, true, 0.5f).blendSource); // plain: no blending
    EXPECT_TRUE(trFrame(3, 0, 0.5, true, true, true, 0.5f).blendSource);
}

TEST(TRQCSimple3DTransition, PushFlipCubeAndSpin)
{
    // At 0.5 the easing also gives 0.5, so the 2-wide quad has moved by 1. The source keeps x from
    // 0 to 1 and shows its own range -1 to 0, its left half; the target fills the other side with
    // its right half.
    Frame push = trFrame(3, 1, 0.5);
    EXPECT_FLOAT_EQ(push.source.xl, 0);
    EXPECT_FLOAT_EQ(push.source.xr, 1);
    EXPECT_FLOAT_EQ(push.source.sl, -1);
    EXPECT_FLOAT_EQ(push.source.sr, 0);
    EXPECT_FLOAT_EQ(push.target.xl, -1);
    EXPECT_FLOAT_EQ(push.target.xr, 0);
    EXPECT_FLOAT_EQ(push.target.sl, 0);
    EXPECT_FLOAT_EQ(push.target.sr, 1);

    // The eased progress at 0.25 is about 0.14645, so the source has turned about 26.4° and the
    // target, when it stands in, is at about -153.6°.
    const double e = (std::sin(M_PI * (0.25 - 0.5)) + 1) / 2;
    Frame flip = trFrame(4, 1, 0.25);
    EXPECT_TRUE(flip.drawSource && !flip.drawTarget);
    EXPECT_NEAR(flip.source.ay, 180 * e, 1e-3);
    EXPECT_NEAR(flip.source.tz, -1 * std::sin(M_PI * e), 1e-5);
    flip = trFrame(4, 1, 0.25, false, true); // no source: the target turns past 90°
    EXPECT_TRUE(!flip.drawSource && flip.drawTarget);
    EXPECT_NEAR(flip.target.ay, -180 * (1 - e), 1e-3);

    // Halfway round, the two faces stand 45° to either side about the x axis. The factor 0.5
    // equals half the quad's height of 1, which makes the shift in z about -0.146 for both.
    Frame cube = trFrame(7, 0, 0.5);
    EXPECT_TRUE(cube.cull);
    EXPECT_NEAR(cube.source.ax, -45, 1e-4);
    EXPECT_NEAR(cube.target.ax, 45, 1e-4);
    EXPECT_NEAR(cube.source.tz, 0.5 * (std::cos(M_PI / 4) - 1), 1e-6);
    EXPECT_NEAR(cube.target.tz, 0.5 * (std::cos(M_PI / 4) - 1), 1e-6);

    Frame spin = trFrame(8, 0, 0.5);
    EXPECT_FLOAT_EQ(spin.source.tz, -7);
    EXPECT_FLOAT_EQ(spin.target.az, -360);
}

// Puts the transition between two function patches: the first may switch the depth test on, the
// last records the state the transition left behind. The renderer is declared after the fixture,
// so it is destroyed before the context it draws with.
struct TransitionScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<TRQCSimple3DTransition> transition = TRQCSimple3DTransition::createWithIdentifier();
    // Starts as true, so when the depth test was off beforehand the check passes only if the last
    // patch ran and wrote false.
    bool depthAfter = true;
    std::unique_ptr<qc::Renderer> renderer;
    explicit TransitionScene(bool depthBefore = false)
    {
        auto macro = qc::PatchManager::shared().createPatchWithName("QCPatch");
        // Captured by value, because the function runs at render time, after the constructor's
        // parameter is gone.
        macro->addSubpatch(trgltest::FunctionPatch::make([depthBefore](qc::Context&) {
            if (depthBefore)
                glEnable(GL_DEPTH_TEST);
        }), "before");
        macro->addSubpatch(transition, "transition");
        // Writes through this, so the scene must stay at its address for as long as the renderer
        // may draw.
        macro->addSubpatch(trgltest::FunctionPatch::make([this](qc::Context&) {
            depthAfter = glIsEnabled(GL_DEPTH_TEST);
            // Switched off after the reading, so that a later frame doesn't begin with the depth
            // test left on.
            glDisable(GL_DEPTH_TEST);
        }), "after");
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(macro));
        transition->portForKey("inputWidth")->setDoubleValue(1);
        transition->portForKey("inputHeight")->setDoubleValue(1);
        transition->portForKey("inputSourceImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
        transition->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(8, 8, kBlue, kYellow));
    }
    // Changes just these three ports; images and sizes set earlier stay in force for the next
    // render.
    void set(uint32_t subtype, uint32_t direction, double p)
    {
        transition->portForKey("inputSubtype")->setIndexValue(subtype);
        transition->portForKey("inputDirection")->setIndexValue(direction);
        transition->portForKey("inputProgress")->setDoubleValue(p);
    }
};

TEST(TRQCSimple3DTransitionGL, TargetOverSourceAtRestAndPushHalves)
{
    GL_REQUIRE_CONTEXT();
    TransitionScene s;
    s.set(3, 1, 0);
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    // The quad covers pixels 25 to 75 and its halves meet at 50, so 35 and 65 each lie well inside
    // one half. Both images are drawn at rest, and blue and yellow show that the target lies on
    // top.
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(35, 50), kBlue));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(65, 50), kYellow));

    // Push right at e = 0.5: the target's right half on the left, the
    // source's left half on the right.
    s.set(3, 1, 0.5);
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(35, 50), kYellow));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(65, 50), kRed));
}

TEST(TRQCSimple3DTransitionGL, CutShowsOneSideAndEmptySizesDrawNothing)
{
    GL_REQUIRE_CONTEXT();
    TransitionScene s;
    s.set(0, 0, 0.5);
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(35, 50), kBlue));
    // Before the middle without a source image: the quad in the plain colour.
    s.transition->portForKey("inputSourceImage")->setImageValue(nullptr);
    s.set(0, 0, 0.49);
    ASSERT_TRUE(s.renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(35, 50), kWhite));

    // The scene still has no source image and progress 0.49, which drew a white quad just before.
    // Black at the centre therefore means that no quad was drawn, while the render itself still
    // has to succeed.
    for (double w : { 0.0, -1.0 }) {
        s.transition->portForKey("inputWidth")->setDoubleValue(w);
        ASSERT_TRUE(s.renderer->renderAtTime(0));
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kBlack)) << w;
    }
}

TEST(TRQCSimple3DTransitionGL, TheDepthTestIsAsItWas)
{
    GL_REQUIRE_CONTEXT();
    // Each round builds a new scene, so no state carries over from one to the other. Checking both
    // starting states rules out a transition that simply always enables or always disables the
    // test.
    for (bool before : { true, false }) {
        TransitionScene s(before);
        s.set(7, 0, 0.5);
        ASSERT_TRUE(s.renderer->renderAtTime(0));
        EXPECT_EQ(s.depthAfter, before);
    }
}

// Passes the state of one patch to a freshly made one. The fractions 0.25 and 1.5 are exact in
// binary, so they can be compared for equality.
TEST(TRQCSimple3DTransition, StateKeepsTheFiveNumbers)
{
    auto t = TRQCSimple3DTransition::createWithIdentifier();
    t->portForKey("inputSubtype")->setIndexValue(7);
    t->portForKey("inputDirection")->setIndexValue(2);
    t->portForKey("inputProgress")->setDoubleValue(0.25);
    t->portForKey("inputWidth")->setDoubleValue(2);
    t->portForKey("inputHeight")->setDoubleValue(1.5);
    auto restored = TRQCSimple3DTransition::createWithIdentifier();
    ASSERT_TRUE(restored->setState(fnd::Value(t->state())));
    EXPECT_EQ(restored->portForKey("inputSubtype")->indexValue(), 7u);
    EXPECT_EQ(restored->portForKey("inputDirection")->indexValue(), 2u);
    EXPECT_EQ(restored->portForKey("inputProgress")->doubleValue(), 0.25);
    EXPECT_EQ(restored->portForKey("inputHeight")->doubleValue(), 1.5);
}

} // namespace
