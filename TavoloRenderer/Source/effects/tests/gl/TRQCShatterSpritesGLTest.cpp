// The shatter sprites on llvmpipe: precomputing draws nothing, the plain
// rectangle with the alpha test, the anchor point, the layer kept by
// "ShatterShader2", and the mega sprite's pieces, bindings and counts.

#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMegaSprite.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterSprite.hpp"
#include "fnd/Array.hpp"
#include "qc/Structure.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trgltest::colours;
// Draws the shatter sprites over a blue background and reads single pixels back to see what was
// covered, dropped or toned by a map. Each test fills a sprite's ports, puts it under an identity
// space and renders at time 0, changing ports between draws. The window is 100 × 100 for units -1
// to 1, so unit u lies at pixel 50 + 50u. The mega sprite's counts and level ranges are also asked
// for directly, without a context.
constexpr gltest::Rgba8 kShatterClear { 0, 0, 255, 255 };
constexpr gltest::Rgba8 kShatterTransparent { 0, 0, 0, 0 };

struct ShatterSpriteScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<trgltest::IdentitySpace> space = trgltest::IdentitySpace::make();
    std::unique_ptr<qc::Renderer> renderer;
    explicit ShatterSpriteScene(const fnd::Ref<qc::Patch>& sprite)
    {
        space->addSubpatch(sprite, "sprite");
        // The clear colour is kShatterClear as floats, so a pixel the sprite leaves alone reads
        // back as that constant.
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(space, { 0, 0, 1, 1 }));
    }
    bool draw() { return renderer->renderAtTime(0); }
};

// Members are stored as doubles even where a port's structure holds indices or image choices.
fnd::Ref<qc::Structure> shatterNumbers(std::vector<double> values)
{
    std::vector<fnd::Value> members;
    for (double v : values)
        members.emplace_back(v);
    return qc::Structure::createWithArray(*fnd::Array::create(std::move(members)));
}

} // namespace

TEST(TRQCShatterSpriteGL, PrecomputingDrawsNothingAndLeavesTheMatrix)
{
    GL_REQUIRE_CONTEXT();
    auto sprite = TRQCShatterSprite::createWithIdentifier();
    sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kRed));
    sprite->portForKey("inputIsPrecomputing")->setBooleanValue(true);
    // A shader is chosen as well, so the precomputing flag has to win over it.
    sprite->portForKey("inputShader")->setIndexValue(2);
    ShatterSpriteScene s(sprite);
    double before[16] = {}, after[16] = {};
    // The matrix is taken inside the frame, because a transform left behind by the sprite could no
    // longer be told from outside it.
    s.space->after = [&](qc::Context&, double, const fnd::Value&) { glGetDoublev(GL_MODELVIEW_MATRIX, after); };
    ASSERT_TRUE(s.draw());
    {
        gl::ScopedCurrent current(*s.f.context);
        // Filled after the frame despite its name: this is the identity as GL reports it, the
        // value the hook should have found.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glGetDoublev(GL_MODELVIEW_MATRIX, before);
    }
    // Exact comparison is fine, since no arithmetic should have touched the matrix.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(after[k], before[k]) << k;
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kShatterClear));
}

TEST(TRQCShatterSpriteGL, PlainRectangleWithTheAlphaTestAndTheAnchorPoint)
{
    GL_REQUIRE_CONTEXT();
    auto sprite = TRQCShatterSprite::createWithIdentifier();
    sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kShatterTransparent, kRed));
    ShatterSpriteScene s(sprite);
    // An index without a program must give the same picture as 0, not an empty one.
    for (uint32_t shader : { 0u, 7u }) { // 7: no such program
        sprite->portForKey("inputShader")->setIndexValue(shader);
        ASSERT_TRUE(s.draw());
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(30, 50), kShatterClear)) << shader; // transparent half dropped
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 50), kRed)) << shader;
        // The centred rectangle is one unit wide and covers pixels 25 to 75. Pixel 30 is inside it
        // but transparent, while pixel 10 is outside it.
        EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(10, 50), kShatterClear)) << shader;
    }
    // Anchor (0, 0): the rectangle's lower left at the position, its centre at
    // (x + hw, y + hh): it covers units 0 to 1, pixels 50 to 100.
    sprite->portForKey("inputShader")->setIndexValue(0);
    // Opaque on both halves now, as the transparent left half would hide the corner tested at (52,
    // 52).
    sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kRed));
    sprite->portForKey("inputAnchorPointX")->setDoubleValue(0);
    sprite->portForKey("inputAnchorPointY")->setDoubleValue(0);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(52, 52), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(98, 98), kRed));
    // Two pixels outside the corner, against 52 just inside it, so a small shift of the anchor
    // shows. The next point is level with the rectangle but left of it.
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(48, 48), kShatterClear));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(48, 70), kShatterClear));
}

TEST(TRQCShatterSpriteGL, ShaderTwoKeepsThePixelsOfOneMapLevel)
{
    GL_REQUIRE_CONTEXT();
    auto sprite = TRQCShatterSprite::createWithIdentifier();
    sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    // The map: the left half level 0.1, the right half 0.9 (luminance of grey).
    sprite->portForKey("inputPosterized")->setImageValue(trgltest::halvesImage(8, 8, { 26, 26, 26, 255 }, { 230, 230, 230, 255 }));
    sprite->portForKey("inputShader")->setIndexValue(2);
    // The map's greys are 26 / 255 = 0.102 and 230 / 255 = 0.902. Only the second lies in 0.875 to
    // 1, so the right half stays, in the image's own green.
    sprite->portForKey("inputMin")->setDoubleValue(0.875);
    sprite->portForKey("inputMax")->setDoubleValue(1.0);
    ShatterSpriteScene s(sprite);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(30, 50), kShatterClear));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 50), kGreen));
    // The lowest eighth holds 0.102 and not 0.902, so the halves change roles.
    sprite->portForKey("inputMin")->setDoubleValue(0.0);
    sprite->portForKey("inputMax")->setDoubleValue(0.125);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(30, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 50), kShatterClear));
}

TEST(TRQCShatterMegaSprite, CountsAreLimitedToTheStructuresAndLevelRangesFollowTheIndex)
{
    auto mega = TRQCShatterMegaSprite::createWithIdentifier();
    EXPECT_EQ(mega->drawablePieceCount(), 0u); // no structures at all
    for (const char* key : { "images", "indices", "3DRotationOriginsXs", "3DRotationOriginsYs", "3DRotationOriginsZs", "3DRotationXs",
             "3DRotationYs", "3DRotationZs", "3DTranslationXs", "3DTranslationYs", "3DTranslationZs", "positionXs", "positionYs",
             "positionZs", "rotationXs", "rotationYs", "rotationZs" })
        mega->portForKey(key)->setStructureValue(shatterNumbers({ 0, 3, 0, 0 }));
    // One structure is shorter than the others, and the shortest sets the limit: 3 pieces, not 4.
    mega->portForKey("positionZs")->setStructureValue(shatterNumbers({ 0, 0, 0 }));
    // Far beyond the structures, so the result shows the count being cut down to what they hold.
    mega->portForKey("iterationCount")->setIndexValue(1000000000);
    EXPECT_EQ(mega->drawablePieceCount(), 3u);
    mega->portForKey("inputCount")->setIndexValue(8);
    // Piece 1 has index 3, and with 8 levels its range is 3/8 to 4/8.
    auto [lo, hi] = mega->levelRange(1);
    EXPECT_FLOAT_EQ(lo, 0.375f);
    EXPECT_FLOAT_EQ(hi, 0.5f);
}

TEST(TRQCShatterMegaSpriteGL, PiecesRebindOnlyWhenTheImageChoiceChangesAndCountZeroDrawsNothing)
{
    GL_REQUIRE_CONTEXT();
    auto mega = TRQCShatterMegaSprite::createWithIdentifier();
    // Zeros everywhere put all four pieces in one place, unturned, so the last one drawn is what
    // the middle shows.
    const std::vector<double> zeros(4, 0.0);
    for (const char* key : { "indices", "3DRotationOriginsXs", "3DRotationOriginsYs", "3DRotationOriginsZs", "3DRotationXs",
             "3DRotationYs", "3DRotationZs", "3DTranslationXs", "3DTranslationYs", "3DTranslationZs", "positionXs", "positionYs",
             "positionZs", "rotationXs", "rotationYs", "rotationZs" })
        mega->portForKey(key)->setStructureValue(shatterNumbers(zeros));
    // The choice per piece: 0 takes the source image, 1 the target.
    mega->portForKey("images")->setStructureValue(shatterNumbers({ 0, 1, 0, 0 }));
    // One level with index 0 gives the range 0 to 1, so the grey map (128 / 255 = 0.502) drops
    // nothing.
    mega->portForKey("inputCount")->setIndexValue(1);
    auto grey = trgltest::halvesImage(8, 8, { 128, 128, 128, 255 }, { 128, 128, 128, 255 });
    mega->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kRed));
    mega->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(8, 8, kGreen, kGreen));
    mega->portForKey("inputMap")->setImageValue(grey);
    mega->portForKey("inputTargetMap")->setImageValue(grey);
    std::vector<std::pair<uint32_t, bool>> binds;
    mega->onBind = [&](uint32_t piece, bool target) { binds.emplace_back(piece, target); };
    ShatterSpriteScene s(mega);

    mega->portForKey("iterationCount")->setIndexValue(0);
    ASSERT_TRUE(s.draw());
    EXPECT_TRUE(binds.empty());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kShatterClear));

    mega->portForKey("iterationCount")->setIndexValue(4);
    ASSERT_TRUE(s.draw());
    // Piece 3 chooses the source as piece 2 did, so it draws without a fourth entry.
    EXPECT_EQ(binds, (std::vector<std::pair<uint32_t, bool>> { { 0, false }, { 1, true }, { 2, false } }));
    // All pieces at the same place, the last one the source: red in the middle.
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(10, 10), kShatterClear));
}
