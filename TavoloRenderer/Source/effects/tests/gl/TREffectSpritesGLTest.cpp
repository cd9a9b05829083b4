// The effect sprites drawn on llvmpipe: what each shows, empty sizes (no GL
// state touched, the matrix stacks as they were) and bounded counts.

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCFrameSprite.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCPolygon.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCTilingSprite.hpp"
#include "qc/Structure.hpp"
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

namespace {

fnd::Ref<qc::Structure> points(std::initializer_list<std::array<double, 3>> list)
{
    auto members = fnd::Dictionary::createMutable();
    size_t i = 0;
    for (const auto& p : list) {
        auto point = fnd::Dictionary::createMutable();
        point->setObject(fnd::Value(p[0]), fnd::Value(fnd::String("x")));
        point->setObject(fnd::Value(p[1]), fnd::Value(fnd::String("y")));
        if (p[2] >= 0)
            point->setObject(fnd::Value(p[2]), fnd::Value(fnd::String("alpha")));
        members->setObject(fnd::Value(point), fnd::Value(fnd::String(std::to_string(i++))));
    }
    return qc::Structure::createWithDictionary(*members);
}

fnd::Ref<TRQCPolygon> polygon()
{
    auto p = TRQCPolygon::createWithIdentifier();
    p->portForKey("inputWidth")->setDoubleValue(2);
    p->portForKey("inputHeight")->setDoubleValue(2);
    p->portForKey("inputBlending")->setIndexValue(0);
    return p;
}

} // namespace

TEST(TREffectSpritesGL, PolygonPointsRectanglesAndOutlines)
{
    GL_REQUIRE_CONTEXT();
    auto p = polygon();
    SpriteScene s(p);
    // An empty structure draws nothing, never the rectangle.
    p->portForKey("inputFill")->setBooleanValue(true);
    p->portForKey("inputPolygon")->setStructureValue(qc::Structure::create());
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
    // A filled square of the lower left quarter.
    p->portForKey("inputPolygon")->setStructureValue(points({ { -1, -1, -1 }, { 0, -1, -1 }, { 0, 0, -1 }, { -1, 0, -1 } }));
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(25, 25), kWhite));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(75, 75), { 0, 0, 0, 0 }));
    // Without a structure: the filled rectangle.
    p->portForKey("inputPolygon")->setStructureValue(nullptr);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kWhite));
    // Line width 0, -2 and exactly 1: the one-pixel outline set in by half a pixel.
    p->portForKey("inputFill")->setBooleanValue(false);
    p->portForKey("inputWidth")->setDoubleValue(1);
    p->portForKey("inputHeight")->setDoubleValue(1);
    for (double lw : { 0.0, -2.0, 1.0 }) {
        SCOPED_TRACE(lw);
        p->portForKey("inputLineWidth")->setDoubleValue(lw);
        ASSERT_TRUE(s.draw());
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(25, 50), kWhite)); // the left edge, x = 0.25 of the frame
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(23, 50), { 0, 0, 0, 0 }));
    }
    // Width 6: the anti-aliased band of the border program, inside empty.
    p->portForKey("inputLineWidth")->setDoubleValue(6);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(26, 50), kWhite));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
    EXPECT_EQ(s.depthBefore, s.depthAfter);
}

TEST(TREffectSpritesGL, PolygonPointsCarryTheirColourFactors)
{
    GL_REQUIRE_CONTEXT();
    auto p = polygon();
    p->portForKey("inputFill")->setBooleanValue(true);
    p->portForKey("inputPolygon")->setStructureValue(points({ { -1, -1, 0.5 }, { 1, -1, 0.5 }, { 1, 1, 0.5 }, { -1, 1, 0.5 } }));
    SpriteScene s(p);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 255, 255, 255, 128 }));
}

TEST(TREffectSpritesGL, FrameRingsShowTheImagesBorder)
{
    GL_REQUIRE_CONTEXT();
    auto frame = TRQCFrameSprite::createWithIdentifier();
    frame->portForKey("inputWidth")->setDoubleValue(2);
    frame->portForKey("inputHeight")->setDoubleValue(2);
    frame->portForKey("inputBlending")->setIndexValue(0);
    frame->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    SpriteScene s(frame);
    ASSERT_TRUE(s.draw()); // all edges 0: a ring of no area
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(10, 50), { 0, 0, 0, 0 }));
    for (const char* key : { "inputTopEdgeWidth", "inputBottomEdgeWidth", "inputLeftEdgeWidth", "inputRightEdgeWidth" })
        frame->portForKey(key)->setDoubleValue(0.5);
    ASSERT_TRUE(s.draw()); // the inner rectangle is the centre point: the whole image
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(80, 50), kGreen));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(30, 10), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 90), kGreen));
    for (const char* key : { "inputTopEdgeWidth", "inputBottomEdgeWidth", "inputLeftEdgeWidth", "inputRightEdgeWidth" })
        frame->portForKey(key)->setDoubleValue(0.25);
    ASSERT_TRUE(s.draw()); // a ring a quarter wide: the middle empty
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(10, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), { 0, 0, 0, 0 }));
    EXPECT_EQ(s.depthBefore, s.depthAfter);
}
