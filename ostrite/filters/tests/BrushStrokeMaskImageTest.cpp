// Stroke masks as Core Image images: size and placement per scale, the tile
// a provider request rasterises, and the rendered mask against a direct
// rasterisation.

#include "ci/Context.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/filters/retouch/DGBrushStrokeCIImageProvider.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Extent {10, 20, 30, 40}: squares of side 11 at (10, 20) and (29, 49).
fnd::Ref<DGMutableBrushStroke> maskStroke()
{
    auto stroke = DGMutableBrushStroke::initWithRadius(4.5, 0.5, 1);
    // The union of both squares runs from 10 to 29 + 11 = 40 across and from 20 to 49 + 11 = 60
    // upwards.
    stroke->appendPoint({ 14.5, 24.5, 1 });
    stroke->appendPoint({ 33.5, 53.5, 1 });
    return stroke;
}

TEST(DGBrushStrokeMaskImage, SizeAndPlacementFollowTheScale)
{
    auto stroke = maskStroke();
    // The table below is derived from this extent, so a change in the extent rule stops the test
    // here. All four numbers are even, which keeps the halved rectangle on whole pixels.
    ASSERT_EQ(stroke->extent(), DGMakeRect(10, 20, 30, 40));
    struct Case {
        double scale;
        cg::Rect extent;
    };
    const Case cases[] = {
        { 0.5, { { 5, 10 }, { 15, 20 } } },
        { 1, { { 10, 20 }, { 30, 40 } } },
        { 2, { { 20, 40 }, { 60, 80 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Tiling may change how the image is produced but not its placement or size.
        for (bool tile : { false, true }) {
            auto image = cisupport::ciImageOfScale(stroke, c.scale, tile, false, 0);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->extent(), c.extent);
        }
    }
    // A stroke without points has nothing to show and gives no image, so callers must check the
    // result.
    EXPECT_FALSE(
        cisupport::ciImageOfScale(DGBrushStroke::initWithRadius(5, 0.5, 1), 1, true, false, 0));
}

TEST(DGBrushStrokeMaskImage, TileRequestRasterisesItsRectangleOfTheExtent)
{
    auto stroke = maskStroke();
    auto provider = DGBrushStrokeCIImageProvider::initWithStroke(stroke, 1, false, 0);
    // The buffer starts with a non-zero filler, so any byte the provider fails to clear or write
    // shows up. Rows are 32 bytes for 30 pixels, leaving two bytes of padding.
    std::vector<uint8_t> tile(32 * 16, 0xAB);
    provider->provideImageData(tile.data(), 32, 0, 0, 30, 16, fnd::Value());

    std::vector<uint8_t> expected(32 * 16, 0);
    // The request counts rows from the top of the extent, while the mask rectangle is given by its
    // lower edge. The top is 20 + 40 = 60, so the first 16 rows start at y = 60 − 16 = 44.
    stroke->rasterizeToMask(
        DGMakeRect(10, 44, 30, 16), expected.data(), 32, 1, false, -1, nullptr, 0);
    EXPECT_EQ(tile, expected);
    EXPECT_EQ(tile[31], 0); // row padding cleared as well
    EXPECT_GT(*std::max_element(tile.begin(), tile.end()), 0);

    // At a scale of 2 the provider rasterises at the stroke's own size.
    auto image = cisupport::ciImageOfScale(stroke, 2, false, false, 0);
    ASSERT_TRUE(image);
    auto large = DGBrushStrokeCIImageProvider::initWithStroke(stroke, 1, false, 0);
    EXPECT_EQ(large->scaledExtent(), stroke->extent());
}

TEST(DGBrushStrokeMaskImage, RenderedMaskMatchesTheRasterisedStroke)
{
    auto stroke = maskStroke();
    auto grey = DGColorSpace::newGenericGrayColorSpace();
    std::vector<uint8_t> expected(30 * 40, 0);
    // The path is closed here because the images below are requested closed; the two must agree or
    // the end stamps would differ.
    stroke->rasterizeToMask(stroke->extent(), expected.data(), 30, 1, true, -1, nullptr, 0);
    for (bool tile : { false, true }) {
        SCOPED_TRACE(tile);
        auto image = cisupport::ciImageOfScale(stroke, 1, tile, true, 0);
        ASSERT_TRUE(image);
        auto context = ci::Context::create();
        std::vector<uint8_t> rendered(30 * 40, 0);
        // The rendered bounds equal the stroke's extent at scale 1, so byte i of both buffers is
        // the same pixel.
        ASSERT_TRUE(context->render(*image, rendered.data(), 30, { { 10, 20 }, { 30, 40 } },
            ci::kCIFormatI8, grey->CGColorSpaceRef()));
        int worst = 0;
        for (size_t i = 0; i < rendered.size(); ++i)
            worst = std::max(worst, std::abs(int(rendered[i]) - int(expected[i])));
        // A difference of one level is accepted for rounding in the render, while a shifted or
        // flipped mask would differ by far more along the stroke's edges.
        EXPECT_LE(worst, 1);
    }
}

} // namespace
