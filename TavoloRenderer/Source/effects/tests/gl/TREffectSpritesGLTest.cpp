// The effect sprites drawn on llvmpipe: what each shows, empty sizes (no GL
// state touched, the matrix stacks as they were) and bounded counts.

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCTilingSprite.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trgltest::colours;

// A sprite drawn under identity matrices into a cleared 100 × 100 frame,
// with the model-view stack depth seen before and after it.
struct SpriteScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<trgltest::IdentitySpace> space = trgltest::IdentitySpace::make();
    GLint depthBefore = -1, depthAfter = -2;
    std::unique_ptr<qc::Renderer> renderer;
    explicit SpriteScene(const fnd::Ref<qc::Patch>& sprite)
    {
        space->addSubpatch(trgltest::FunctionPatch::make([this](qc::Context&) { glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore); }), "a");
        space->addSubpatch(sprite, "sprite");
        space->addSubpatch(trgltest::FunctionPatch::make([this](qc::Context&) { glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter); }), "b");
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(space, { 0, 0, 0, 0 }));
    }
    bool draw() { return renderer->renderAtTime(0); }
};

} // namespace

TEST(TREffectSpritesGL, TheTilingSpriteMirrorsEveryOtherColumn)
{
    GL_REQUIRE_CONTEXT();
    auto sprite = TRQCTilingSprite::createWithIdentifier();
    sprite->portForKey("inputWidth")->setDoubleValue(2);
    sprite->portForKey("inputHeight")->setDoubleValue(2);
    sprite->portForKey("inputYReps")->setDoubleValue(1);
    sprite->portForKey("inputBlending")->setIndexValue(0);
    sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    SpriteScene s(sprite);
    ASSERT_TRUE(s.draw());
    // Four columns of 25 pixels: red green | green red | red green | green red.
    const gltest::Rgba8 expected[] = { kRed, kGreen, kGreen, kRed, kRed, kGreen, kGreen, kRed };
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(6 + 12 * i + (i / 2), 50), expected[i])) << i;
    EXPECT_EQ(s.depthBefore, s.depthAfter);

    // An empty size draws nothing and leaves the stack as it was.
    sprite->portForKey("inputWidth")->setDoubleValue(0);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
    EXPECT_EQ(s.depthBefore, s.depthAfter);
}

TEST(TREffectSpritesGL, TilingCountsFromCompositionsAreBounded)
{
    GL_REQUIRE_CONTEXT();
    lumtest::LogCapture log;
    auto sprite = TRQCTilingSprite::createWithIdentifier();
    sprite->portForKey("inputXReps")->setDoubleValue(1e9);
    sprite->portForKey("inputYReps")->setDoubleValue(1e9);
    sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    SpriteScene s(sprite);
    ASSERT_TRUE(s.draw());
    ASSERT_TRUE(s.draw());
    EXPECT_EQ(log.count("repetitions held"), 1u);
    for (double bad : { -3.0, std::nan("") }) {
        sprite->portForKey("inputXReps")->setDoubleValue(bad);
        EXPECT_TRUE(s.draw());
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 })) << bad;
    }
}
