// The clone filter: made by either name, returns its input object for
// degenerate inputs, copies the pixels from the offset under the mask, and
// scales the mask by the opacity below 1.

#include "RetouchTestImages.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "ostrite/filters/retouch/DGCloneFilter.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using retouchtest::Pixel;

// Red grows with x, green with y; opaque.
fnd::Ref<ci::Image> rampImage()
{
    // Sixty-fourths are exact in single precision, so a pixel's red and green tell the column and
    // row it was read from: a shift of 6 columns raises red by exactly 6/64.
    return retouchtest::floatImage(0, 0, 40, 30, [](int x, int y) {
        return Pixel { x / 64.0f, y / 64.0f, 0.5f, 1 };
    });
}

// The mask may be null, and the offset or opacity may be out of range or not a number. Values are
// set by key without checks here, so the degenerate cases can share this helper.
fnd::Ref<ci::Filter> cloneFilter(const fnd::Ref<ci::Image>& image, const fnd::Ref<ci::Image>& mask,
    double dx, double dy, double opacity)
{
    auto filter = ci::filterWithName("DGClone");
    EXPECT_TRUE(filter);
    filter->setValue(fnd::Value(image), "inputImage");
    filter->setValue(fnd::Value(mask), "inputMaskImage");
    filter->setValue(fnd::Value(ci::Vector::vectorWithXY(dx, dy)), "inputOffset");
    filter->setValue(fnd::Value(opacity), "inputOpacity");
    return filter;
}

TEST(CloneFilter, MadeByRegisteredAndClassName)
{
    for (const char* name : { "DGClone", "DGCloneFilter" }) {
        auto filter = ci::filterWithName(name);
        ASSERT_TRUE(filter) << name;
        // The cast shows that both names yield the same concrete class, not just some filter.
        EXPECT_TRUE(fnd::dynamicRefCast<DGCloneFilter>(filter)) << name;
    }
    auto filter = ci::filterWithName("DGClone");
    filter->setDefaults();
    EXPECT_EQ(filter->valueForKey("inputOpacity").doubleValue(), 1.0);
}

TEST(CloneFilter, DegenerateInputsReturnTheInputObject)
{
    auto image = rampImage();
    auto mask = retouchtest::greyMask(10, 10, 8, 8, [](int, int) { return 1.0f; });
    // Starts at column and row 100, clear of the 40 by 30 image, so the two do not overlap.
    auto far = retouchtest::greyMask(100, 100, 8, 8, [](int, int) { return 1.0f; });
    struct Case {
        const char* label;
        fnd::Ref<ci::Image> mask;
        double dx, dy, opacity;
    };
    // Each row has a single reason to leave the image alone. With offset 500 the masked columns 10
    // to 17 would read columns 510 to 517, far past the image's last column 39.
    const Case cases[] = {
        { "offset zero", mask, 0, 0, 1 },
        { "opacity zero", mask, 5, 0, 0 },
        { "no mask", nullptr, 5, 0, 1 },
        { "mask outside the image", far, 5, 0, 1 },
        { "shifted image beyond the mask", mask, 500, 0, 1 },
        { "offset not finite", mask, NAN, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto out = cloneFilter(image, c.mask, c.dx, c.dy, c.opacity)->outputImage();
        // Compares pointers, so a new image with equal pixels would fail.
        EXPECT_EQ(out.get(), image.get());
    }
}

TEST(CloneFilter, FullMaskCopiesThePixelsFromTheOffset)
{
    auto image = rampImage();
    auto mask = retouchtest::greyMask(10, 10, 8, 8, [](int, int) { return 1.0f; });
    auto out = cloneFilter(image, mask, 6, -3, 1)->outputImage();
    ASSERT_TRUE(out);
    auto r = retouchtest::render(*out, 0, 0, 40, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The mask covers columns and rows 10 to 17. Pixel (10, 10) takes source (16, 7), so
            // red is 16/64 and green 7/64; the whole source block lies inside the image, so no
            // edge handling enters the result.
            const bool inside = x >= 10 && x < 18 && y >= 10 && y < 18;
            const Pixel expected { (x + (inside ? 6 : 0)) / 64.0f, (y - (inside ? 3 : 0)) / 64.0f,
                0.5f, 1 };
            const Pixel got = r.at(x, y);
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(got[size_t(c)], expected[size_t(c)], 1e-5)
                    << x << "," << y << " channel " << c;
        }
    }
}

TEST(CloneFilter, OpacityBelowOneScalesTheMaskAndAboveOneLeavesIt)
{
    auto image = rampImage();
    auto mask = retouchtest::greyMask(10, 10, 8, 8, [](int, int) { return 1.0f; });
    const float original = 12 / 64.0f, cloned = 16 / 64.0f; // x = 12 takes x = 16
    struct Case {
        double opacity;
        float expectedRed;
    };
    // At 0.5 red is 0.5 × 0.25 + 0.5 × 0.1875 = 0.21875. At 1.5 it must equal the result for 1,
    // not overshoot to 0.28125.
    const Case cases[] = { { 0.5, 0.5f * cloned + 0.5f * original },
        { 0.25, 0.25f * cloned + 0.75f * original }, { 1, cloned }, { 1.5, cloned } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        auto out = cloneFilter(image, mask, 4, 0, c.opacity)->outputImage();
        ASSERT_TRUE(out);
        EXPECT_NEAR(retouchtest::render(*out, 12, 12, 1, 1).at(12, 12)[0], c.expectedRed, 1e-5);
    }
    // Above 1 the mask image itself is used.
    EXPECT_EQ(DGCloneFilter::_applyOpacity(1.5, mask).get(), mask.get());
    // An opacity that is not a number also hands back the same mask object.
    EXPECT_EQ(DGCloneFilter::_applyOpacity(NAN, mask).get(), mask.get());
    // A negative opacity still gives an image, not null, and its alpha is exactly 0 rather than
    // negative.
    auto clear = DGCloneFilter::_applyOpacity(-1, mask);
    ASSERT_TRUE(clear);
    EXPECT_EQ(retouchtest::render(*clear, 12, 12, 1, 1).at(12, 12)[3], 0.0f);
}

} // namespace
