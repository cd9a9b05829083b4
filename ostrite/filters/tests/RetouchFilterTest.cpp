// The retouch filter and its provider: degenerate inputs return the input
// object, a blemish is healed from an offset or an automatically found
// source, sources slide back inside the image, and the provider fills every
// request (transparent where nothing is healed, parts of the region alike).

#include "RetouchTestImages.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "ostrite/filters/retouch/DGRetouchCIImageProvider.hpp"
#include "ostrite/filters/retouch/DGRetouchFilter.hpp"
#include "ostrite/filters/retouch/DGRetouchUtilities.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using retouchtest::Pixel;

// Checks healing on an 80 × 50 photo whose 6 × 6 dark blemish is defined once here, so that
// photo() paints and expectHealed() judges the same pixels. retouchFilter() configures a filter by
// key, outputImage() yields a ci::Image, and expectHealed() renders that to floats and sorts the
// pixels into zones. The later tests skip the filter and call the provider's static geometry
// functions, or ask a provider directly for tiles. Moving the blemish means moving blemishMask()
// and the zone limits in expectHealed() with it.
bool inBlemish(int x, int y) { return x >= 30 && x < 36 && y >= 20 && y < 26; }

// A mid-grey photo, 80 × 50, with a dark blemish.
fnd::Ref<ci::Image> photo()
{
    return retouchtest::floatImage(0, 0, 80, 50, [](int x, int y) {
        const float v = inBlemish(x, y) ? 0.05f : 0.5f;
        return Pixel { v, v, v, 1 };
    });
}

// Covers x 26 to 39 and y 16 to 29, the blemish plus four pixels on each side, so the repair has
// clean grey between the blemish and the mask's edge.
fnd::Ref<ci::Image> blemishMask()
{
    return retouchtest::greyMask(26, 16, 14, 14, [](int, int) { return 1.0f; });
}

fnd::Ref<ci::Filter> retouchFilter(const fnd::Ref<ci::Image>& image,
    const fnd::Ref<ci::Image>& mask, double dx, double dy, double opacity = 1)
{
    auto filter = ci::filterWithName("DGRetouch");
    EXPECT_TRUE(filter);
    // Defaults go in first: run after the setters, they would put the radius back to 20 and the
    // opacity back to 1.
    filter->setDefaults();
    filter->setValue(fnd::Value(image), "inputImage");
    filter->setValue(fnd::Value(mask), "inputMaskImage");
    filter->setValue(fnd::Value(ci::Vector::vectorWithXY(dx, dy)), "inputOffset");
    filter->setValue(fnd::Value(opacity), "inputOpacity");
    filter->setValue(fnd::Value(5.0), "inputRadius");
    return filter;
}

// The rendered output and whether the blemish is healed with the rest untouched.
void expectHealed(const ci::Image& out)
{
    auto r = retouchtest::render(out, 0, 0, 80, 50);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 80; ++x) {
            const Pixel p = r.at(x, y);
            // Three zones: the blemish must come within 0.05 of the grey, which an unhealed 0.05
            // misses by far; pixels outside the mask's rectangle must match exactly; the ring
            // between them may shift a little in a repair, so there only alpha is checked.
            if (inBlemish(x, y))
                ASSERT_NEAR(p[1], 0.5f, 0.05f) << x << "," << y;
            else if (x < 26 || x >= 40 || y < 16 || y >= 30)
                ASSERT_EQ(p[1], 0.5f) << x << "," << y;
            ASSERT_NEAR(p[3], 1.0f, 1e-5) << x << "," << y;
        }
    }
}

TEST(RetouchFilter, MadeByEitherNameWithItsDefaults)
{
    for (const char* name : { "DGRetouch", "DGRetouchFilter" }) {
        auto filter = ci::filterWithName(name);
        ASSERT_TRUE(fnd::dynamicRefCast<DGRetouchFilter>(filter)) << name;
        filter->setDefaults();
        EXPECT_EQ(filter->valueForKey("inputRadius").doubleValue(), 20.0);
        EXPECT_EQ(filter->valueForKey("inputOpacity").doubleValue(), 1.0);
        EXPECT_TRUE(filter->valueForKey("inputDetectEdges").boolValue());
    }
}

TEST(RetouchFilter, DegenerateInputsReturnTheInputObject)
{
    auto image = photo();
    auto outside = retouchtest::greyMask(200, 200, 10, 10, [](int, int) { return 1.0f; });
    // Comparing pointers demands the same object back, not merely equal pixels. The three inputs
    // are an opacity of 0, no mask, and a mask at (200, 200) that misses the 80 × 50 photo.
    EXPECT_EQ(retouchFilter(image, blemishMask(), 20, 0, 0)->outputImage().get(), image.get());
    EXPECT_EQ(retouchFilter(image, nullptr, 20, 0)->outputImage().get(), image.get());
    EXPECT_EQ(retouchFilter(image, outside, 20, 0)->outputImage().get(), image.get());
}

TEST(RetouchFilter, HealsFromTheOffsetOrAnAutomaticallyFoundSource)
{
    auto image = photo();
    struct Case {
        const char* label;
        double dx, dy;
    };
    // An offset of 20 reads from x 46 to 59, clear of the blemish. (0.4, 0.7) floors to (0, 0),
    // which leaves the source to be found automatically. 500 is far outside and ends at x 66 to
    // 79, the last place where 14 columns fit.
    const Case cases[] = { { "offset", 20, 0 }, { "offset flooring to zero", 0.4, 0.7 },
        { "source sliding back inside", 500, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto out = retouchFilter(image, blemishMask(), c.dx, c.dy)->outputImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent(), image->extent());
        expectHealed(*out);
    }
    // At half opacity the mask is scaled before the repair: the blend
    // through the mask keeps some of the blemish.
    auto full = retouchFilter(image, blemishMask(), 20, 0, 1)->outputImage();
    auto half = retouchFilter(image, blemishMask(), 20, 0, 0.5)->outputImage();
    ASSERT_TRUE(full && half);
    const float fullCentre = retouchtest::render(*full, 32, 22, 1, 1).at(32, 22)[1];
    const float halfCentre = retouchtest::render(*half, 32, 22, 1, 1).at(32, 22)[1];
    // Staying above the blemish's own 0.05 shows that some healing took place; staying below the
    // full result shows that the opacity held part of it back.
    EXPECT_GT(halfCentre, 0.05f);
    EXPECT_LT(halfCentre, fullCentre);

    // A mask reaching past the image is cropped to it.
    auto wide
        = retouchtest::greyMask(26, 16, 200, 14, [](int x, int) { return x < 40 ? 1.0f : 0.0f; });
    // The mask spans x 26 to 225 but is white only up to 39. With an offset of -20 those white
    // columns read from x 6 to 19, left of the blemish.
    auto out = retouchFilter(image, wide, -20, 0)->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), image->extent());
    expectHealed(*out);
}

TEST(RetouchFilter, OffsetsFloorAndSourcesSlideInsideTheImage)
{
    EXPECT_EQ(DGRetouchCIImageProvider::integerOffset({ 0.4, 0.7 }), DGZeroPoint);
    // Flooring goes towards minus infinity, so -0.2 becomes -1 where truncation would give 0.
    EXPECT_EQ(DGRetouchCIImageProvider::integerOffset({ -0.2, 0 }), (DGPoint_st { -1, 0 }));
    // NaN becomes 0 and a huge value stops at 2^40. Converting either straight to int64_t would be
    // undefined in C++.
    EXPECT_EQ(DGRetouchCIImageProvider::integerOffset({ NAN, 1e300 }),
        (DGPoint_st { 0, int64_t(1) << 40 }));

    const DGRect_st I = DGMakeRect(0, 0, 80, 50);
    DGRect_st D, S;
    DGRetouchCIImageProvider::_calcExtentsForMask(*blemishMask(), I, { 50, 0 }, &D, &S);
    EXPECT_EQ(D, DGMakeRect(26, 16, 14, 14));
    EXPECT_EQ(S, DGMakeRect(66, 16, 14, 14)); // 76 would leave the image
    DGRetouchCIImageProvider::_calcExtentsForMask(*blemishMask(), I, { -1, 0 }, &D, &S);
    EXPECT_EQ(S, DGMakeRect(25, 16, 14, 14));

    DGRect_st T;
    DGRetouchCIImageProvider::_calcExtentsForAutoFixWithMask(*blemishMask(), I, &D, &T);
    // The box is five times the mask's size, 70 × 70, and starts 35 before the mask's origin, so
    // it is centred on that corner and not on the mask's middle. Here (-9, -19, 70, 70) is cut to
    // (0, 0, 61, 50).
    EXPECT_EQ(T, DGIntersectionRect(DGMakeRect(26 - 35, 16 - 35, 70, 70), I));
}

TEST(RetouchFilter, RadiusGivesTheBrushDiameterAndBorder)
{
    const struct {
        float radius;
        uint64_t diameter, border;
    } cases[] = { { 20, 41, 8 }, { 200, 401, 25 }, { 0, 1, 8 }, { -3, 0, 8 } };
    // The diameter is 2r + 1, so 20 gives 41; a radius of -3 would give -5, which an unsigned
    // value cannot hold, and yields 0. The border is a sixteenth of the diameter, at least 8: 401
    // / 16 gives 25.
    for (const auto& c : cases) {
        const uint64_t diameter = DGRetouchCIImageProvider::brushDiameterForRadius(c.radius);
        EXPECT_EQ(diameter, c.diameter) << c.radius;
        EXPECT_EQ(DGRetouchUtilities::brindleBorderForDiameter(diameter), c.border) << c.radius;
    }
}

TEST(RetouchFilter, ProviderFillsEveryRequest)
{
    auto space = DGColorSpace::newWorkingColorSpace();
    const DGRect_st R = DGMakeRect(26, 16, 14, 14);
    const size_t rowBytes = 14 * 16;

    // A mask outside the image: nothing to heal, the tile is transparent.
    auto outside = retouchtest::greyMask(200, 200, 14, 14, [](int, int) { return 1.0f; });
    auto empty = DGRetouchCIImageProvider::initWithInputImage(
        photo(), outside, space, R, { 20, 0 }, 1, 5, false);
    // Filled with 0xFF beforehand, so zeros prove that the provider wrote the tile rather than
    // left it alone.
    std::vector<uint8_t> tile(rowBytes * 14, 0xFF);
    empty->provideImageData(tile.data(), rowBytes, 0, 0, 14, 14, fnd::Value());
    EXPECT_TRUE(std::all_of(tile.begin(), tile.end(), [](uint8_t b) { return b == 0; }));

    // A part of the region holds the same pixels as the whole request there.
    auto provider = DGRetouchCIImageProvider::initWithInputImage(
        photo(), blemishMask(), space, R, { 20, 0 }, 1, 5, false);
    std::vector<uint8_t> whole(rowBytes * 14, 0);
    provider->provideImageData(whole.data(), rowBytes, 0, 0, 14, 14, fnd::Value());
    std::vector<uint8_t> part(6 * 16 * 5, 0xFF);
    // Asks for 6 × 5 pixels at (3, 4), counted from the region's corner and not the image's. The
    // two buffers start with different bytes, so a provider that wrote nothing would fail the
    // comparison. Each row compares 6 × 16 = 96 bytes, starting 3 × 16 bytes into row 4 + row of
    // the whole tile.
    provider->provideImageData(part.data(), 6 * 16, 3, 4, 6, 5, fnd::Value());
    for (size_t row = 0; row < 5; ++row)
        EXPECT_EQ(0,
            std::memcmp(part.data() + row * 96, whole.data() + (4 + row) * rowBytes + 3 * 16, 96))
            << row;
}

} // namespace
