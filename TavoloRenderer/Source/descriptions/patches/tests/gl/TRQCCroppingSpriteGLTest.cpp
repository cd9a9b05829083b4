// The cropping sprite on OpenGL (Mesa llvmpipe), under identity matrices so
// that a 100 × 100 viewport maps -1 to 1 onto pixels 0 to 100 exactly:
// placement, fitting of the image, hit tests and corners.

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using gltest::Rgba8;
using namespace trgltest::colours;

// The graph is root, then a clear to opaque black, then the identity space, then the sprite. One
// unit is 50 pixels, so x lands on pixel 50 + 50x. Hit points are counted in pixels from the
// centre, so window pixel 75 is hit coordinate 25.
struct SpriteScene {
    trgltest::GLFixture f { 100, 100 };
    fnd::Ref<trgltest::IdentitySpace> space = trgltest::IdentitySpace::make();
    fnd::Ref<TRQCCroppingSprite> sprite = TRQCCroppingSprite::createWithIdentifier();
    // Built in the constructor body, once the members above exist and the sprite is in its space.
    // Being declared last, it is also destroyed first, ahead of the context it was created with.
    std::unique_ptr<qc::Renderer> renderer;
    SpriteScene()
    {
        space->addSubpatch(sprite, "sprite");
        renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(space));
    }
    void set(const char* key, double value) { sprite->portForKey(key)->setDoubleValue(value); }
    bool render() { return renderer->renderAtTime(0); }
    // The result holds the element ID of the sprite hit and is empty on a miss. `local` receives
    // the position inside the quad, 0 to 1 along each axis.
    std::optional<fnd::String> hit(float x, float y, TRFloatPoint* local = nullptr)
    {
        return sprite->tavoloHitTestAt({ x, y }, local, nullptr);
    }
};

TEST(TRQCCroppingSpriteGL, DefaultsShowASquareImageWholeAndPadAWiderOne)
{
    GL_REQUIRE_CONTEXT();
    SpriteScene s;
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    ASSERT_TRUE(s.render());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(30, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 50), kGreen));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(35, 28), kRed)); // the whole height
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(20, 50), kBlack)); // outside the 1 × 1 quad

    // 2:1 in a square quad: the full width, a border band above and below.
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(16, 8, kRed, kGreen));
    ASSERT_TRUE(s.render());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(30, 50), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 55), kGreen));
    // The quad is 50 pixels wide, so a 2:1 image is 25 pixels tall and covers y 37.5 to 62.5. Rows
    // 30 and 70 therefore lie in the bands, while row 55 above is still image.
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 30), kBlack));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(50, 70), kBlack));
}

TEST(TRQCCroppingSpriteGL, AnchorPlacesACornerAndRotationTurnsAboutTheCentre)
{
    GL_REQUIRE_CONTEXT();
    SpriteScene s;
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kRed));
    // Unequal sides make the quarter turn below visible, because width and height change places.
    s.set("inputWidth", 0.8);
    s.set("inputHeight", 0.4);
    s.set("inputAnchorPointX", 0);
    s.set("inputAnchorPointY", 0);
    ASSERT_TRUE(s.render());
    // Lower left corner on (0, 0): x 0 to 0.8, y 0 to 0.4 (pixels 50-90, 50-70).
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(52, 52), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(85, 65), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(48, 48), kBlack));

    // A quarter turn about the centre (0.4, 0.2): x 0.2 to 0.6, y -0.2 to 0.6.
    s.set("inputRZ", 90);
    // In pixels the turned quad covers x 60 to 80 and y 40 to 80. A turn about the anchored corner
    // would instead cover x 30 to 50 and y 50 to 90, and both red samples would miss it.
    ASSERT_TRUE(s.render());
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 42), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(70, 75), kRed));
    EXPECT_TRUE(trgltest::pixelIs(s.f.pixel(85, 55), kBlack));
}

TEST(TRQCCroppingSpriteGL, TextureRectangleByRatioAndJustification)
{
    struct Case {
        float ratio;
        uint32_t xj, yj;
        float l, r, t, b;
    };
    // Ratio 2 is an image twice as wide as the square. A vertical setting shows the full width and
    // doubles the t to b span to 4: 2 centres the image, 1 puts it against t and 3 against b. A
    // horizontal setting crops to half the width: 2 takes the middle, 1 the left and 3 the right.
    // With both at 0 the ratio has no effect.
    const Case cases[] = {
        { 0, 0, 2, -1, 1, 1, -1 }, // the defaults
        { 2, 0, 2, -1, 1, 2, -2 },
        { 2, 2, 0, -0.5f, 0.5f, 1, -1 },
        { 2, 2, 2, -1, 1, 2, -2 }, // both set: the vertical one wins
        { 2, 0, 1, -1, 1, 1, -3 },
        { 2, 0, 3, -1, 1, 3, -1 },
        { 2, 1, 0, -1, 0, 1, -1 },
        { 2, 3, 0, 0, 1, 1, -1 },
        { 2, 0, 0, -1, 1, 1, -1 },
    };
    for (const auto& c : cases) {
        float l, r, t, b;
        // The first two arguments are equal in every row, so the results differ only by ratio and
        // justification.
        TRQCCroppingSprite::textureRectangle(0.5f, 0.5f, c.ratio, c.xj, c.yj, &l, &r, &t, &b);
        SCOPED_TRACE(testing::Message() << c.ratio << " " << c.xj << " " << c.yj);
        EXPECT_FLOAT_EQ(l, c.l);
        EXPECT_FLOAT_EQ(r, c.r);
        EXPECT_FLOAT_EQ(t, c.t);
        EXPECT_FLOAT_EQ(b, c.b);
    }
}

// One sprite goes through a series of states: unnamed, named, transparent, opaque again and
// disabled. Each change is followed by a render before the hit test, since hits are answered from
// what a pass recorded.
TEST(TRQCCroppingSpriteGL, HitTestsEdgesAndWhoIsNeverHit)
{
    GL_REQUIRE_CONTEXT();
    SpriteScene s;
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    // No identifier: nothing is recorded.
    ASSERT_TRUE(s.render());
    EXPECT_FALSE(s.hit(0, 0));

    s.sprite->portForKey("inputElementID")->setStringValue("A");
    ASSERT_TRUE(s.render());
    TRFloatPoint local;
    // This must be an ASSERT: the next line dereferences the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(s.hit(0, 0, &local));
    EXPECT_EQ(s.hit(0, 0)->str(), "A");
    EXPECT_FLOAT_EQ(local.x, 0.5f);
    // The edges count (the quad spans pixels -25 to 25 from the centre).
    EXPECT_TRUE(s.hit(25, 25, &local));
    EXPECT_FLOAT_EQ(local.x, 1);
    EXPECT_TRUE(s.hit(-25, -25));
    EXPECT_FALSE(s.hit(25.5f, 0));

    // Transparent: never hit.
    s.sprite->portForKey("inputColor")->setColorValue(1, 1, 1, 0);
    ASSERT_TRUE(s.render());
    EXPECT_FALSE(s.hit(0, 0));
    // Going back to opaque shows that the colour alone stopped the hit, before the next step
    // disables the sprite.
    s.sprite->portForKey("inputColor")->setColorValue(1, 1, 1, 1);
    ASSERT_TRUE(s.render());
    EXPECT_TRUE(s.hit(0, 0));

    // Disabled: never hit, although its record stays.
    s.sprite->portForKey("_enable")->setBooleanValue(false);
    ASSERT_TRUE(s.render());
    EXPECT_FALSE(s.hit(0, 0));
}

TEST(TRQCCroppingSpriteGL, TheLaterDrawnElementWinsAndStaleOnesAreNotHit)
{
    GL_REQUIRE_CONTEXT();
    SpriteScene s;
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    s.sprite->portForKey("inputElementID")->setStringValue("A");
    // The same sprite draws "B" over "A", shifted right, in the same frame.
    s.space->after = [&](qc::Context& context, double time, const fnd::Value& arguments) {
        // The hook runs after the space has drawn the sprite as "A", so this second execute adds
        // "B" to the same frame. The ports are put back afterwards so that the next frame draws
        // "A" at its old place.
        s.sprite->portForKey("inputElementID")->setStringValue("B");
        s.set("inputX", 0.2);
        s.sprite->execute(context, time, arguments);
        s.sprite->portForKey("inputElementID")->setStringValue("A");
        s.set("inputX", 0);
    };
    ASSERT_TRUE(s.render());
    // "A" spans -25 to 25 and "B", shifted by 0.2 units or 10 pixels, spans -15 to 35. So 5 lies
    // in both, -20 only in "A" and 30 only in "B".
    EXPECT_EQ(s.hit(5, 0)->str(), "B"); // both cover it
    EXPECT_EQ(s.hit(-20, 0)->str(), "A");
    EXPECT_EQ(s.hit(30, 0)->str(), "B");

    // The next frame draws only "A": "B" is no longer hit.
    s.space->after = nullptr;
    ASSERT_TRUE(s.render());
    EXPECT_FALSE(s.hit(30, 0));
    // "B" won at this point in the frame before, so its old record must not hide "A" either.
    EXPECT_EQ(s.hit(5, 0)->str(), "A");
}

TEST(TRQCCroppingSpriteGL, HitTestsFromAnotherThreadMeetThePasses)
{
    GL_REQUIRE_CONTEXT();
    SpriteScene s;
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    s.sprite->portForKey("inputElementID")->setStringValue("A");
    ASSERT_TRUE(s.render());
    std::atomic<bool> stop { false };
    std::atomic<int> hits { 0 };
    std::atomic<int> rounds { 0 };
    std::thread tracker([&] {
        while (!stop.load()) {
            // The corners are fetched only to make a second kind of read run beside the passes;
            // their values are not checked.
            float corners[8];
            hits += bool(s.sprite->tavoloHitTestAt({ 0, 0 }, nullptr, nullptr));
            s.sprite->getVerticesCoordinates(corners, "A");
            ++rounds;
        }
    });
    // The tracker runs beside every pass below, however late it is scheduled.
    EXPECT_TRUE(lumtest::eventually([&] { return rounds.load() > 0; }, std::chrono::seconds(20)));
    for (int frame = 0; frame < 20; ++frame) {
        // The quad moves by 5 pixels between frames but covers the centre at both positions, so
        // the tracker's point stays on it.
        s.set("inputX", frame % 2 ? 0.1 : 0);
        // EXPECT rather than ASSERT: an early return would destroy the tracker while it is still
        // joinable, which ends the process.
        EXPECT_TRUE(s.render());
    }
    // After the last pass its records stand, and a hit test meets them.
    s.set("inputX", 0);
    EXPECT_TRUE(s.render());
    EXPECT_TRUE(lumtest::eventually([&] { return hits.load() > 0; }, std::chrono::seconds(20)));
    stop = true;
    // The tracker uses the scene and the counters by reference, so it has to finish before they go
    // out of scope.
    tracker.join();
}

TEST(TRQCCroppingSpriteGL, CornersRoundAwayFromTheCentre)
{
    GL_REQUIRE_CONTEXT();
    SpriteScene s;
    s.sprite->portForKey("inputImage")->setImageValue(trgltest::halvesImage(8, 8, kRed, kGreen));
    s.sprite->portForKey("inputElementID")->setStringValue("A");
    s.set("inputX", 0.105);
    s.set("inputY", 0.01);
    ASSERT_TRUE(s.render());
    float v[8] = {};
    ASSERT_TRUE(s.sprite->getVerticesCoordinates(v, "A"));
    // The centre falls on pixel (55.25, 50.5), so the exact edges are x 30.25 to 80.25 and y 25.5
    // to 75.5. Low edges round down and high edges up, giving 30, 81, 25 and 76. Corners run from
    // lower left through lower right and upper right to upper left, counted from the viewport's
    // lower left and not from its centre as in hit tests.
    const float expected[8] = { 30, 25, 81, 25, 81, 76, 30, 76 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v[i], expected[i]) << i;
    // The sevens are a marker: a lookup of an unknown element must return false and leave the
    // caller's array alone.
    float untouched[8] = { 7, 7, 7, 7, 7, 7, 7, 7 };
    EXPECT_FALSE(s.sprite->getVerticesCoordinates(untouched, "Z"));
    EXPECT_EQ(untouched[0], 7);
}

TEST(TRQCCroppingSpriteGL, StateKeepsInputsAndColoursInTheCompositionForm)
{
    auto sprite = TRQCCroppingSprite::createWithIdentifier();
    // These components are exact in binary, so the restored colour can be compared for equality.
    sprite->portForKey("inputColor")->setColorValue(1, 0.5f, 0.25f, 1);
    sprite->portForKey("inputXJustification")->setIndexValue(3);
    sprite->portForKey("inputElementID")->setStringValue("E");
    auto state = sprite->state();
    EXPECT_TRUE(state->objectForKey(fnd::Value("inputColor")).asDictionary());
    EXPECT_FALSE(state->containsKey(fnd::Value("inputImage")));
    auto restored = TRQCCroppingSprite::createWithIdentifier();
    ASSERT_TRUE(restored->setState(fnd::Value(state)));
    EXPECT_EQ(restored->portForKey("inputColor")->colorValue(), (qc::Color { 1, 0.5f, 0.25f, 1 }));
    EXPECT_EQ(restored->portForKey("inputXJustification")->indexValue(), 3u);
    EXPECT_EQ(restored->portForKey("inputElementID")->stringValue(), "E");
    // Width and vertical justification were never set, so they must come back with their defaults.
    EXPECT_EQ(restored->portForKey("inputWidth")->doubleValue(), 1);
    EXPECT_EQ(restored->portForKey("inputYJustification")->indexValue(), 2u);
}

} // namespace
