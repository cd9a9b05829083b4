// Pan-and-zoom framing: the worked values of the three types.

#include "TavoloRenderer/Source/engine/images/providers/TRGlidezoom.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

// Checks pan-and-zoom framing by applying it to slides built in memory, with a 1000 × 500 picture
// and usually a 400 × 300 target. One helper builds a slide from keyframes and another runs the
// framing and collects its three outputs in this struct. The outputs start at 9, a value the tests
// do not expect as a result, so an output left unwritten can be told from one set to 0. The
// expected numbers follow from the box of the picture that the target shows.
struct Framing {
    TRFloatPoint translation { 9, 9 };
    float scale = 9, rotation = 9;
};

Framing frame(const TCSlide& slide, int32_t type, TRFloatSize target = { 400, 300 }, double progress = 0)
{
    Framing f;
    TRApplyGlidezoom(slide, { 1000, 500 }, progress, target, type, &f.translation, &f.scale, &f.rotation);
    return f;
}

fnd::Ref<TCSlide> slideWith(std::initializer_list<std::pair<const char*, float>> scalars,
    std::initializer_list<fnd::Point> centres = {})
{
    auto slide = fnd::Ref<TCSlide>::adopt(new TCSlide());
    for (auto [key, value] : scalars)
        slide->animationPathForKey(fnd::String(key), true)->createKeyframeWithScalar(value, 0);
    // Scalars get a single keyframe at time 0, whereas centres are placed at times 0, 1, 2 and so
    // on in list order. A slide whose scalars move has to be built by hand.
    double time = 0;
    for (fnd::Point centre : centres) {
        slide->animationPathForKey(fnd::String("center"), true)->createKeyframeWithPoint(centre, time);
        time += 1;
    }
    return slide;
}

} // namespace

TEST(TRGlidezoom, CropAndScaleToFitWithoutPaths)
{
    auto plain = slideWith({});
    // The 4:3 box must lie inside the picture, so height limits it: 500 × 4 / 3 = 666.67 wide, and
    // the scale is 1000 / 666.67 = 1.5.
    Framing crop = frame(*plain, kTRGlidezoomCropToFit); // box 666.67 × 500
    EXPECT_FLOAT_EQ(crop.scale, 1.5f);
    EXPECT_FLOAT_EQ(crop.translation.x, 0);
    EXPECT_FLOAT_EQ(crop.translation.y, 0);
    EXPECT_FLOAT_EQ(crop.rotation, 0);
    // Here the box must contain the whole picture, so width limits it: 1000 × 3 / 4 = 750 high,
    // and the scale is 1000 / 1000 = 1.
    Framing fit = frame(*plain, kTRGlidezoomScaleToFit); // box 1000 × 750
    EXPECT_FLOAT_EQ(fit.scale, 1);
    EXPECT_FLOAT_EQ(fit.translation.y, 0);
    // A target of width 0: the boxes stay (W / s, H / s).
    Framing flat = frame(*plain, kTRGlidezoomScaleToFit, { 0, 300 });
    EXPECT_FLOAT_EQ(flat.scale, 1);
    EXPECT_FLOAT_EQ(flat.translation.x, 0);
    // Any other type: scale 1, no translation written.
    Framing other = frame(*plain, 7);
    EXPECT_FLOAT_EQ(other.scale, 1);
    EXPECT_FLOAT_EQ(other.translation.x, 9);
}

TEST(TRGlidezoom, CentreZoomAndAngle)
{
    // The box cannot pass the left edge, so its centre stops at 666.67 / 2 = 333.33. That is
    // 166.67 left of the middle, and -166.67 × 2 / 1000 = -1/3.
    Framing left = frame(*slideWith({}, { { 0, 0.5 } }), kTRGlidezoomCropToFit);
    EXPECT_NEAR(left.translation.x, -1.0 / 3, 1e-6);
    EXPECT_NEAR(left.translation.y, 0, 1e-6);
    EXPECT_FLOAT_EQ(left.scale, 1.5f);

    Framing zoom = frame(*slideWith({ { "scale", 2 } }), kTRGlidezoomLinear);
    EXPECT_FLOAT_EQ(zoom.scale, 2);
    EXPECT_FLOAT_EQ(zoom.translation.x, 0);
    EXPECT_FLOAT_EQ(zoom.translation.y, 0);
    // The corner gives the full ±1, as 2 × 1 - 1 and 2 × 0 - 1 do; the centre is not held back by
    // half a box as in the crop case above.
    Framing corner = frame(*slideWith({ { "scale", 2 } }, { { 1, 0 } }), kTRGlidezoomLinear);
    EXPECT_FLOAT_EQ(corner.translation.x, 1);
    EXPECT_FLOAT_EQ(corner.translation.y, -1);

    // π/2 turns the translation: an offset (dx, 0) gives (0, −2 dx / H).
    Framing turned = frame(*slideWith({ { "angle", float(std::numbers::pi / 2) } }, { { 1, 0.5 } }), kTRGlidezoomCropToFit);
    // The angle is given in radians and comes out in degrees with its sign turned, so π/2 becomes
    // -90.
    EXPECT_FLOAT_EQ(turned.rotation, -90);
    EXPECT_NEAR(turned.translation.x, 0, 1e-6);
    EXPECT_NEAR(turned.translation.y, -2 * (1000.0 / 3 * 2 - 500) / 500, 1e-5); // dx = 166.67
}

TEST(TRGlidezoom, AMovingCentreFollowsTheBoxesOfItsKeyframes)
{
    // x shared by both keyframes: the direct formula; y moves: interpolated
    // between the box centres each keyframe gives with its own zoom.
    auto slide = fnd::Ref<TCSlide>::adopt(new TCSlide());
    // Centre and zoom move together here, so the two keyframes have boxes of different heights and
    // the order of clamping and interpolating matters.
    auto centre = slide->animationPathForKey(fnd::String("center"), true);
    centre->createKeyframeWithPoint({ 0.5, 0 }, 0);
    centre->createKeyframeWithPoint({ 0.5, 1 }, 1);
    auto scale = slide->animationPathForKey(fnd::String("scale"), true);
    scale->createKeyframeWithScalar(1, 0);
    scale->createKeyframeWithScalar(2, 1);
    Framing f = frame(*slide, kTRGlidezoomCropToFit, { 400, 300 }, 0.5);
    EXPECT_NEAR(f.scale, 2.25, 1e-5); // box 444.44 × 333.33 at zoom 1.5
    EXPECT_NEAR(f.translation.x, 0, 1e-6);
    // At zoom 1 the box is 500 high and its centre can only be 250; at zoom 2 it is 250 high and
    // its centre stops at 500 - 125 = 375. Halfway is 312.5, and (312.5 - 250) × 2 / 500 = 0.25.
    EXPECT_NEAR(f.translation.y, 0.25, 1e-5); // 312.5 between 250 and 375, not the direct 250
}

TEST(TRGlidezoom, AbsentOutputsAreNotWritten)
{
    auto slide = slideWith({ { "scale", 2 }, { "angle", float(std::numbers::pi) } });
    float scale = 0;
    // A null pointer means the caller does not want that output, even when the slide has an angle.
    // The scale is still worked out in full: 666.67 / 2 = 333.33 wide, and 1000 / 333.33 = 3.
    TRApplyGlidezoom(*slide, { 1000, 500 }, 0, { 400, 300 }, kTRGlidezoomCropToFit, nullptr, &scale, nullptr);
    EXPECT_FLOAT_EQ(scale, 3); // box 333.33 × 250
    float rotation = 0;
    TRApplyGlidezoom(*slide, { 1000, 500 }, 0, { 400, 300 }, kTRGlidezoomLinear, nullptr, nullptr, &rotation);
    EXPECT_FLOAT_EQ(rotation, -180);
}
