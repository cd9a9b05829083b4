// Images tiled, flipped, aligned and in three parts; the layered-image
// pieces cut once; goldens of a tiling and of a layer's edges.

#include "helvick/tests/DrawingTestSupport.hpp"
#include "helvick/views/NSImageDrawInRect.hpp"
#include "helvick/views/ThreePartPSD.hpp"

#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace helvicktest;
using NSImageDrawInRect::NSCompositeSourceOver;

// Red at the image's lower-left pixel, blue elsewhere.
fnd::Ref<appkit::Image> markedImage(long w, long h)
{
    // With a single red pixel per copy, counting red counts the tiles, and each red position gives
    // a tile's origin. This holds only while tiles are drawn unscaled and are cut at their right
    // and top sides.
    return makeImage(w, h, [](long x, long y) { return x == 0 && y == 0 ? kRed : kBlue; });
}

// A flipped view's transform: y down from the canvas top.
void flipCanvas(Canvas& canvas)
{
    // The translation has to come before the scale. A view point y then lands at height - y, so
    // with a height of 100, y = 10 lands at 90. In the other order everything would land below the
    // canvas.
    canvas.port().translateCTM(0, double(canvas.height));
    canvas.port().scaleCTM(1, -1);
}

} // namespace

TEST(ImageDrawing, TilingTenByTenIntoTwentyFiveByFifteenDrawsSixTiles)
{
    // The canvas is 5 pixels larger than the rectangle in both directions, so a tile that is not
    // clipped shows up outside it.
    Canvas canvas(30, 20);
    auto image = markedImage(10, 10);
    NSImageDrawInRect::tileInRect(*image, fnd::makeRect(0, 0, 25, 15), false, 0, NSCompositeSourceOver);
    // One marked lower-left pixel per tile: columns 10, 10, 5 wide in rows 10 and 5 high.
    EXPECT_EQ(canvas.count(kRed), 6u);
    for (long x : { 0, 10, 20 })
        for (long y : { 0, 10 })
            EXPECT_EQ(canvas.at(x, y), kRed) << x << ", " << y;
    // This is the last pixel inside the rectangle. It belongs to the cut tile that starts at (20,
    // 10), which shows that partial tiles are drawn up to the edge.
    EXPECT_EQ(canvas.at(24, 14), kBlue);
    EXPECT_EQ(canvas.at(25, 0), kClear) << "nothing right of the rectangle";
    EXPECT_EQ(canvas.at(0, 15), kClear) << "nothing above it";
}

TEST(ImageDrawing, TilingGoldenInAFlippedView)
{
    Canvas canvas(64, 48);
    flipCanvas(canvas);
    auto image = makeImage(12, 8, [](long x, long y) {
        // Red grows with x and green with y, up to 216 and 208, so no channel wraps. The bright
        // diagonal makes a mirrored or turned tile visible in the golden.
        return Rgba { uint8_t(40 + x * 16), uint8_t(40 + y * 24), uint8_t(x == y ? 255 : 60), 255 };
    });
    // The height passed along is the canvas height, the same one flipCanvas uses. The 50 by 30
    // area is no multiple of the 12 by 8 tile, so the golden also holds cut tiles: 4 whole columns
    // and one of 2, 3 whole rows and one of 6.
    NSImageDrawInRect::tileInRect(*image, fnd::makeRect(4, 6, 50, 30), true, 48, NSCompositeSourceOver);
    EXPECT_TRUE(appkit::testing::matchesGolden(*canvas.rep->CGImage(), HELVICK_GOLDEN_DIR, "image-tiling-flipped"));
}

TEST(ImageDrawing, AnEmptyImageDrawsNothingAndEnds)
{
    Canvas canvas(20, 20);
    for (fnd::Size size : { fnd::Size { 0, 10 }, fnd::Size { 10, 0 }, fnd::Size { 0, 0 } }) {
        auto image = solidImage(4, 4, kRed);
        // Only the reported size becomes zero; the image still has its 4 by 4 pixels. A tiling
        // loop that steps by this size would never advance, so returning at all is part of the
        // test.
        image->setSize(size);
        NSImageDrawInRect::tileInRect(*image, fnd::makeRect(0, 0, 20, 20), false, 0, NSCompositeSourceOver);
        NSImageDrawInRect::tileInRect(*image, fnd::makeRect(0, 0, 20, 20), true, 20, NSCompositeSourceOver);
        NSImageDrawInRect::stretchInRect(*image, fnd::makeRect(0, 0, 20, 20));
    }
    // All three sizes draw on the same canvas, so one check of its 20 × 20 pixels at the end
    // covers every call.
    EXPECT_EQ(canvas.count(kClear), 400u);
}

TEST(ImageDrawing, AFlippedDrawingLandsAtTheTopUpright)
{
    // (0, 0, 20, 10) with height 100 draws, after the flip, into (0, 90, 20, 10):
    // in a flipped view that is the view's top, with the image upright.
    Canvas canvas(20, 100);
    flipCanvas(canvas);
    // Only the bottom row is red, so an image drawn upside down would show red at row 99 instead
    // of row 90.
    auto image = makeImage(20, 10, [](long, long y) { return y == 0 ? kRed : kBlue; });
    NSImageDrawInRect::drawInRect(*image, fnd::makeRect(0, 0, 20, 10), true, 100, NSCompositeSourceOver);
    EXPECT_EQ(canvas.at(5, 99), kBlue) << "the image's top at the view's top";
    EXPECT_EQ(canvas.at(5, 90), kRed) << "its bottom row below";
    EXPECT_EQ(canvas.at(5, 89), kClear);
    // The image covers just its own 10 rows, which leaves 90 rows of 20 pixels clear.
    EXPECT_EQ(canvas.count(kClear), 20u * 90);
}

TEST(ImageDrawing, AlignedImagesKeepTheirSize)
{
    auto image = solidImage(20, 10, kRed);
    const fnd::Rect box = fnd::makeRect(0, 0, 100, 100);
    // Alignment 5 centres the image: (100 - 20) / 2 = 40 and (100 - 10) / 2 = 45. Alignment 1 is
    // the top left, at y = 100 - 10 = 90, and 9 is the bottom right, at x = 100 - 20 = 80. These
    // are unflipped coordinates, so the top has the larger y.
    EXPECT_EQ(NSImageDrawInRect::drawingRectAligned(*image, box, 5), fnd::makeRect(40, 45, 20, 10));
    EXPECT_EQ(NSImageDrawInRect::drawingRectAligned(*image, box, 1), fnd::makeRect(0, 90, 20, 10));
    EXPECT_EQ(NSImageDrawInRect::drawingRectAligned(*image, box, 9), fnd::makeRect(80, 0, 20, 10));
    // The short form draws source-atop: onto an opaque backdrop the image shows,
    // onto a clear one nothing does.
    Canvas canvas(100, 100);
    // Source-atop keeps the backdrop's alpha, so a clear canvas stays clear however opaque the
    // image is.
    NSImageDrawInRect::drawInRectAligned(*image, box, 5);
    EXPECT_EQ(canvas.count(kClear), 100u * 100);
    // The backdrop is written straight into the bitmap. Rows are stepped by bytesPerRow because a
    // row may be longer than its 100 × 4 bytes of pixels.
    for (long y = 0; y < 100; ++y)
        for (long x = 0; x < 100; ++x)
            std::memcpy(canvas.rep->bitmapData() + y * canvas.rep->bytesPerRow() + x * 4, &kBlue, 4);
    NSImageDrawInRect::drawInRectAligned(*image, box, 5);
    // The image covers 20 × 10 = 200 pixels, in columns 40 to 59, so column 60 still shows the
    // backdrop.
    EXPECT_EQ(canvas.count(kRed), 200u);
    EXPECT_EQ(canvas.at(40, 45), kRed);
    EXPECT_EQ(canvas.at(60, 45), kBlue);
}

TEST(ImageDrawing, ThreePartsPutTheMiddleBetweenTheCaps)
{
    auto left = solidImage(10, 20, kRed), middle = solidImage(4, 20, kGreen), right = solidImage(10, 20, kBlue);
    // The caps leave 100 - 10 - 10 = 80 columns, which is 20 whole tiles of the 4 pixel middle.
    // With a single solid colour, tiling and stretching must therefore give the same pixels, and
    // one set of checks serves both.
    for (bool tile : { false, true }) {
        SCOPED_TRACE(tile ? "tiled" : "stretched");
        Canvas canvas(100, 20);
        NSImageDrawInRect::drawLeftMiddleRight(
            left.get(), middle.get(), right.get(), fnd::makeRect(0, 0, 100, 20), false, 0, NSCompositeSourceOver, tile);
        EXPECT_EQ(canvas.at(0, 10), kRed);
        EXPECT_EQ(canvas.at(9, 10), kRed);
        EXPECT_EQ(canvas.at(10, 10), kGreen);
        EXPECT_EQ(canvas.at(89, 10), kGreen);
        EXPECT_EQ(canvas.at(90, 10), kBlue);
        EXPECT_EQ(canvas.count(kGreen), 80u * 20);
    }
    // A missing middle takes no room; shorter caps hang from the frame's top.
    Canvas canvas(100, 20);
    auto shortLeft = solidImage(10, 8, kRed);
    NSImageDrawInRect::drawLeftMiddleRight(
        shortLeft.get(), nullptr, right.get(), fnd::makeRect(0, 0, 100, 20), false, 0, NSCompositeSourceOver);
    // The left cap is 8 high in a frame of 20, so it fills rows 12 to 19 and leaves row 11 clear.
    EXPECT_EQ(canvas.at(0, 19), kRed);
    EXPECT_EQ(canvas.at(0, 11), kClear);
    EXPECT_EQ(canvas.at(50, 10), kClear);
    EXPECT_EQ(canvas.count(kBlue), 200u);
}

namespace {

// A layered image of one 30 × 30 layer: 9 cells of 10 × 10 (insets 10),
// cell n (1 to 9, row by row from the top left) in its own shade.
fnd::Ref<bantek::ProPSDImageRef> ninePartLayers()
{
    auto rep = makeRep(30, 30);
    for (long row = 0; row < 30; ++row)
        for (long x = 0; x < 30; ++x) {
            // Row 15 and column 25, for example, give 1 × 3 + 2 + 1 = cell 6.
            const int cell = int(row / 10) * 3 + int(x / 10) + 1; // row counted from the top
            uint8_t* p = rep->bitmapData() + row * rep->bytesPerRow() + x * 4;
            // The largest cell, 9, gives 225 and 30, so the bytes do not wrap and each cell keeps
            // a shade of its own. Alpha is full, so a drawn cell can be told from a clear canvas.
            p[0] = uint8_t(cell * 25), p[1] = uint8_t(255 - cell * 25), p[2] = uint8_t(cell % 2 ? 200 : 40), p[3] = 255;
        }
    bantek::EdgeMargins insets;
    insets.top = insets.left = insets.bottom = insets.right = 10;
    return bantek::ProPSDImageRef::createWithLayers({ rep }, insets);
}

} // namespace

TEST(ThreePartPSD, ASliceIsCutOnceAndABadOneIsNotCached)
{
    auto layers = ninePartLayers();
    ASSERT_TRUE(layers);
    auto pieces = helvick::ThreePartPSD::create(layers);
    appkit::Image* first = pieces->imageForLayer(0, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), fnd::makeSize(10, 10));
    // The same address, with the cut count still at 1, shows that the second request is answered
    // from the cache.
    EXPECT_EQ(pieces->imageForLayer(0, 1), first);
    EXPECT_EQ(pieces->cutCount(), 1u);
    // Slices run from 1 to 9, so 0, 10 and -1 lie outside. They give null and must leave the cut
    // count as it was.
    for (long slice : { 0L, 10L, -1L })
        EXPECT_FALSE(pieces->imageForLayer(0, slice)) << slice;
    EXPECT_FALSE(pieces->imageForLayer(1, 5)) << "no second layer";
    EXPECT_EQ(pieces->cutCount(), 1u);
    EXPECT_FALSE(helvick::ThreePartPSD::create(nullptr));
}

TEST(ThreePartPSD, EdgesDrawTheBorderWithoutTheCentre)
{
    auto pieces = helvick::ThreePartPSD::create(ninePartLayers());
    for (bool flipped : { false, true }) {
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        Canvas canvas(60, 50);
        if (flipped)
            flipCanvas(canvas);
        // The flag, the canvas transform and the height of 50 have to agree. The rectangle spans y
        // from 5 to 45, which maps onto itself when flipped in a height of 50, so the same pixel
        // checks hold in both rounds.
        pieces->drawLayerEdges(0, fnd::makeRect(5, 5, 50, 40), flipped, 50);
        EXPECT_EQ(canvas.at(30, 25), kClear) << "the centre slice is not drawn";
        EXPECT_NE(canvas.at(6, 44), kClear) << "the top-left corner";
        EXPECT_NE(canvas.at(54, 6), kClear) << "the bottom-right corner";
        EXPECT_EQ(canvas.at(2, 2), kClear);
        EXPECT_TRUE(appkit::testing::matchesGolden(
            *canvas.rep->CGImage(), HELVICK_GOLDEN_DIR, flipped ? "three-part-edges-flipped" : "three-part-edges"));
    }
}
