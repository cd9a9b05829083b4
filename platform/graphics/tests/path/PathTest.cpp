// Paths: building and bounding boxes, fills (non-zero and even-odd), strokes
// with widths and dashes, global alpha, colours, and the same fills in every
// context layout.

#include "cg/Context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

fnd::Ref<cg::ColorSpace> pathSRGB() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }
fnd::Ref<cg::ColorSpace> pathGray() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericGray); }

// A gray float context: one float of coverage per pixel after a white fill on black.
struct CoverageCanvas {
    // Zero bytes per row leaves the stride to the context, while at() and sum() index the floats
    // as packed rows of width() pixels. A context with padded rows would need both of them
    // changed.
    explicit CoverageCanvas(size_t w = 32, size_t h = 32)
        : context(cg::Context::createBitmap(nullptr, w, h, 32, 0, pathGray(), 0x2100))
    {
        // White at full alpha makes the stored float equal to the coverage, for strokes as well as
        // fills.
        context->setGrayFillColor(1, 1);
        context->setGrayStrokeColor(1, 1);
    }
    // Device pixel (x, y), y up.
    float at(size_t x, size_t y) const
    {
        // Memory starts with the top row, so y is turned over: in a canvas 32 high, y = 0 reads
        // row 31.
        const auto* px = static_cast<const float*>(context->data());
        return px[(context->height() - 1 - y) * context->width() + x];
    }
    // Adds up the coverage of the whole canvas, which is the painted area in pixels. Tests compare
    // it with areas worked out by hand, so paint in a wrong place shows up even where no single
    // pixel is checked.
    double sum() const
    {
        const auto* px = static_cast<const float*>(context->data());
        double s = 0;
        for (size_t i = 0; i < context->width() * context->height(); ++i)
            s += px[i];
        return s;
    }
    fnd::Ref<cg::Context> context;
};

} // namespace

TEST(Path, BuildingBoundsAndCurrentPoint)
{
    auto path = cg::MutablePath::create();
    EXPECT_TRUE(path->isEmpty());
    EXPECT_TRUE(cg::rectIsNull(path->boundingBox()));
    path->addLineToPoint(2, 3); // no current point: a move
    ASSERT_EQ(path->elements().size(), 1u);
    EXPECT_EQ(path->elements()[0].type, cg::kCGPathElementMoveToPoint);
    path->addLineToPoint(10, 3);
    path->addCurveToPoint(12, 20, 4, -5, 2, 8); // control points count for the box
    // A NaN coordinate adds no element and leaves the current point at the end of the curve, as
    // the next check shows.
    path->addLineToPoint(NAN, 1); // ignored
    EXPECT_EQ(path->currentPoint(), (cg::Point { 2, 8 }));
    path->closeSubpath();
    EXPECT_EQ(path->currentPoint(), (cg::Point { 2, 3 }));
    // The x values run from 2 to 12 and the y values from -5 to 20, which makes a box of 10 by 25.
    // Both y limits come from control points, not from points on the curve.
    EXPECT_EQ(path->boundingBox(), fnd::makeRect(2, -5, 10, 25));
    path->addLineToPoint(5, 5); // after a close: a new subpath from the start point
    // The line appended two elements, a move to the start point and then the line itself, so the
    // move is the last but one.
    EXPECT_EQ(path->elements()[path->elements().size() - 2].type, cg::kCGPathElementMoveToPoint);

    const auto translate = fnd::affineMakeTranslation(100, 0);
    auto copy = cg::MutablePath::create();
    copy->addPath(*path, &translate);
    EXPECT_EQ(copy->elements().size(), path->elements().size());
    EXPECT_EQ(copy->boundingBox().origin.x, 102);
    // Source and target are the same list, so the elements to copy have to be settled before the
    // list grows. The result is exactly twice the old count.
    copy->addPath(*copy); // onto itself
    EXPECT_EQ(copy->elements().size(), 2 * path->elements().size());
    // The copy must not share later changes: emptying the original leaves it filled.
    auto frozen = path->createCopy();
    path->removeAll();
    EXPECT_FALSE(frozen->isEmpty());
}

TEST(Path, TriangleAndEllipseFillsHaveTheirArea)
{
    CoverageCanvas triangle;
    auto& c = *triangle.context;
    c.moveToPoint(4, 4);
    c.addLineToPoint(28, 4);
    c.addLineToPoint(4, 28);
    c.closePath();
    c.fillPath();
    // Filling uses up the current path, so a following fill needs new points.
    EXPECT_TRUE(c.isPathEmpty());
    // Both legs are 24 long, so the area is 288.
    EXPECT_NEAR(triangle.sum(), 24.0 * 24 / 2, 1.0); // edge pixels sample 15 rows: up to 1/30 off each
    EXPECT_FLOAT_EQ(triangle.at(8, 8), 1);
    EXPECT_FLOAT_EQ(triangle.at(26, 26), 0);
    EXPECT_FLOAT_EQ(triangle.at(2, 10), 0);
    // The pixel spans x 15 to 16 and y 16 to 17. The line runs through its corners (15, 17) and
    // (16, 16), so about half of it is covered; the wide limits leave room for how edges are
    // sampled.
    const float edge = triangle.at(15, 16); // the hypotenuse x + y = 32 is this pixel's diagonal
    EXPECT_GT(edge, 0.2f);
    EXPECT_LT(edge, 0.8f);

    CoverageCanvas ellipse;
    ellipse.context->addEllipseInRect(fnd::makeRect(4, 8, 24, 16));
    ellipse.context->fillPath();
    // The half axes are 12 and 8, half of the 24 by 16 rectangle.
    EXPECT_NEAR(ellipse.sum(), M_PI * 12 * 8, 0.5);
    EXPECT_FLOAT_EQ(ellipse.at(16, 16), 1);
    // Pixel (5, 9) is inside the rectangle but wholly outside the ellipse, so this would catch a
    // fill of the bounding box.
    EXPECT_FLOAT_EQ(ellipse.at(5, 9), 0);
    const float rim = ellipse.at(27, 16); // the right end runs through x = 28 only near y = 16
    EXPECT_GT(rim, 0.f);
}

TEST(Path, EvenOddLeavesTheHoleNonZeroFillsIt)
{
    for (const bool evenOdd : { false, true }) {
        SCOPED_TRACE(evenOdd ? "even-odd" : "non-zero");
        CoverageCanvas canvas;
        canvas.context->addRect(fnd::makeRect(2, 2, 28, 28));
        // Both rectangles turn the same way, so the winding number in the inner one is 2. That is
        // not zero, so the non-zero rule paints it; two crossings are even, so the even-odd rule
        // leaves it empty.
        canvas.context->addRect(fnd::makeRect(10, 10, 12, 12)); // same direction
        evenOdd ? canvas.context->eoFillPath() : canvas.context->fillPath();
        EXPECT_FLOAT_EQ(canvas.at(4, 4), 1);
        EXPECT_FLOAT_EQ(canvas.at(16, 16), evenOdd ? 0 : 1);
    }
}

TEST(Path, PointsTakeTheCTMWhenAddedAndFillsStayInTheClip)
{
    CoverageCanvas canvas;
    auto& c = *canvas.context;
    c.translateCTM(10, 0);
    c.addRect(fnd::makeRect(0, 0, 4, 4)); // device (10, 0)-(14, 4)
    c.translateCTM(10, 0); // moves nothing already added
    // The box is given in the current user space. The path begins at device x = 10 and the CTM now
    // moves by 20, which gives -10.
    EXPECT_EQ(c.getPathBoundingBox(), fnd::makeRect(-10, 0, 4, 4));
    c.fillPath();
    EXPECT_FLOAT_EQ(canvas.at(11, 1), 1);
    // This pixel would be painted if the second translation had moved the points already added.
    EXPECT_FLOAT_EQ(canvas.at(21, 1), 0);
    EXPECT_NEAR(canvas.sum(), 16, 1e-4);

    CoverageCanvas clipped;
    // The clip cuts the circle at its centre, x = 16, and reaches past the top of the canvas. Half
    // of a disc of radius 16 remains, about 402 pixels.
    clipped.context->clipToRect(fnd::makeRect(0, 0, 16, 32.5));
    clipped.context->addEllipseInRect(fnd::makeRect(0, 0, 32, 32));
    clipped.context->fillPath();
    EXPECT_FLOAT_EQ(clipped.at(20, 16), 0);
    EXPECT_NEAR(clipped.sum(), M_PI * 16 * 16 / 2, 0.5);
}

TEST(Path, StrokeWidthCoversItsRows)
{
    CoverageCanvas canvas;
    auto& c = *canvas.context;
    c.setLineWidth(4);
    EXPECT_EQ(c.lineWidth(), 4);
    c.moveToPoint(2, 16);
    c.addLineToPoint(30, 16);
    c.strokePath();
    // Half the width lies on each side of y = 16, so rows 14 to 17 are fully covered and their
    // neighbours not at all.
    for (size_t y = 0; y < 32; ++y)
        EXPECT_FLOAT_EQ(canvas.at(16, y), y >= 14 && y < 18 ? 1 : 0) << "row " << y;
    EXPECT_NEAR(canvas.sum(), 28 * 4, 1e-3); // butt caps end at the end points

    // Widths are in user space: a scaled CTM widens the line.
    CoverageCanvas scaled;
    // Only y is scaled: the line at y = 8 lands on device y = 16, and its width of 2 becomes 4
    // device rows.
    scaled.context->scaleCTM(1, 2);
    scaled.context->setLineWidth(2);
    scaled.context->moveToPoint(0, 8);
    scaled.context->addLineToPoint(32, 8);
    scaled.context->strokePath();
    EXPECT_NEAR(scaled.sum(), 32 * 4, 1e-3);

    // Width 0 draws the thinnest line: one device pixel.
    CoverageCanvas hairline;
    hairline.context->setLineWidth(0);
    // The half puts the line on the centre of row 10, so a width of one device pixel covers that
    // row alone, 32 pixels in all.
    hairline.context->moveToPoint(0, 10.5);
    hairline.context->addLineToPoint(32, 10.5);
    hairline.context->strokePath();
    EXPECT_NEAR(hairline.sum(), 32, 1e-3);
    // A negative width leaves the stored one as it was, here 0.
    hairline.context->setLineWidth(-3); // ignored
    EXPECT_EQ(hairline.context->lineWidth(), 0);
}

TEST(Path, DashPatternLeavesGaps)
{
    CoverageCanvas canvas;
    auto& c = *canvas.context;
    c.setLineWidth(2);
    const double pattern[] = { 4, 4 };
    c.setLineDash(0, pattern, 2);
    c.moveToPoint(0, 16);
    c.addLineToPoint(32, 16);
    c.strokePath();
    // Columns 0 to 3 are painted, 4 to 7 are not, and so on: x / 4 numbers the dashes and gaps,
    // and the even ones are dashes.
    for (size_t x = 0; x < 32; ++x)
        EXPECT_FLOAT_EQ(canvas.at(x, 16), (x / 4) % 2 == 0 ? 1 : 0) << "column " << x;

    // The phase shifts the pattern; a bad pattern strokes solid.
    CoverageCanvas shifted;
    shifted.context->setLineWidth(2);
    // Phase 2 starts two units into the first dash. Two painted columns remain, the gap takes
    // columns 2 to 5, and the next dash begins at 6.
    shifted.context->setLineDash(2, pattern, 2);
    shifted.context->moveToPoint(0, 16);
    shifted.context->addLineToPoint(32, 16);
    shifted.context->strokePath();
    EXPECT_FLOAT_EQ(shifted.at(0, 16), 1);
    EXPECT_FLOAT_EQ(shifted.at(2, 16), 0);
    EXPECT_FLOAT_EQ(shifted.at(6, 16), 1);

    // One negative length voids the whole pattern, not just its entry, so the full 32 by 2 area is
    // painted.
    const double negative[] = { 4, -1 };
    CoverageCanvas solid;
    solid.context->setLineWidth(2);
    solid.context->setLineDash(0, negative, 2);
    solid.context->moveToPoint(0, 16);
    solid.context->addLineToPoint(32, 16);
    solid.context->strokePath();
    EXPECT_NEAR(solid.sum(), 64, 1e-3);
}

TEST(Path, GlobalAlphaScalesFillsStrokesAndImagesButNotClears)
{
    auto context = cg::Context::createBitmap(nullptr, 4, 1, 8, 0, pathSRGB(), 1); // RGBA8
    ASSERT_TRUE(context);
    // The pointer into the bitmap is taken once and reread after each drawing call. Pixel n starts
    // at byte 4 * n: the path fill goes to pixel 0, the rectangle to 1, the image to 2.
    const auto* px = static_cast<const uint8_t*>(context->data());
    EXPECT_EQ(context->getAlpha(), 1);
    context->saveGState();
    // Set after saveGState, so that restoreGState brings back the alpha of 1.
    context->setAlpha(0.5);
    EXPECT_EQ(context->getAlpha(), 0.5);
    context->setRGBFillColor(1, 1, 1, 1);
    context->addRect(fnd::makeRect(0, 0, 1, 1));
    context->fillPath();
    context->fillRect(fnd::makeRect(1, 0, 1, 1));
    const uint8_t opaque[4] = { 0, 0, 255, 255 };
    auto image = cg::Image::create(1, 1, 8, 32, 4, pathSRGB(), 1,
        cg::DataProvider::createWithData(fnd::Data::create(opaque, 4)), nullptr, false, cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(image);
    context->drawImage(fnd::makeRect(2, 0, 1, 1), *image); // same layout at whole pixels: no fast copy
    context->restoreGState();
    EXPECT_EQ(context->getAlpha(), 1);
    // Half of 255 is 127.5, which rounds to 128. The layout is premultiplied, so the colour bytes
    // shrink together with the alpha.
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[0], 128);
    EXPECT_EQ(px[7], 128);
    EXPECT_EQ(px[10], 128);
    EXPECT_EQ(px[11], 128);
    context->setAlpha(0.25);
    // Clearing ignores the global alpha: the pixel becomes 0 at once instead of losing a quarter
    // of its value.
    context->clearRect(fnd::makeRect(0, 0, 1, 1));
    EXPECT_EQ(px[3], 0);
    // Values above 1 are clamped rather than ignored.
    context->setAlpha(7);
    EXPECT_EQ(context->getAlpha(), 1);
}

TEST(Path, ColorComponentsAndFillsWithColors)
{
    const double red[] = { 1, 0, 0, 1 };
    auto color = cg::Color::create(pathSRGB(), red);
    ASSERT_TRUE(color);
    EXPECT_EQ(color->numberOfComponents(), 4u);
    EXPECT_EQ(std::vector<double>(color->components().begin(), color->components().end()),
        std::vector<double>(red, red + 4));
    EXPECT_EQ(color->alpha(), 1);
    EXPECT_TRUE(color->colorSpace()->isEqual(*pathSRGB()));
    // The components include alpha, so sRGB needs four and a span of three gives null.
    EXPECT_FALSE(cg::Color::create(pathSRGB(), std::span<const double>(red, 3)));
    EXPECT_FALSE(cg::Color::create(nullptr, red));
    const double grayHalf[] = { 0.5, 0.25 };
    auto gray = cg::Color::create(pathGray(), grayHalf);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->numberOfComponents(), 2u);

    auto context = cg::Context::createBitmap(nullptr, 3, 1, 8, 0, pathSRGB(), 1);
    const auto* px = static_cast<const uint8_t*>(context->data());
    context->setFillColorWithColor(*color);
    context->fillRect(fnd::makeRect(0, 0, 1, 1));
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t> { 255, 0, 0, 255 }));
    context->setStrokeColorWithColor(*gray); // quarter alpha, matched from gray into sRGB
    context->setLineWidth(1);
    // A stroke of width 1 from x = 1 to 2 along y = 0.5 covers exactly pixel 1, so no partial
    // coverage mixes into the bytes checked below.
    context->moveToPoint(1, 0.5);
    context->addLineToPoint(2, 0.5);
    context->strokePath();
    // A quarter of 255 is 63.75, stored as 64. Matching gray into sRGB should leave the three
    // colours equal, up to one step of rounding.
    EXPECT_EQ(px[7], 64);
    EXPECT_NEAR(px[4], px[5], 1);
    EXPECT_NEAR(px[5], px[6], 1);
    EXPECT_GT(px[4], 20);

    // A colour of another space is matched: Adobe RGB's pure green is not sRGB's.
    const double green[] = { 0, 1, 0, 1 };
    context->setFillColorWithColor(
        *cg::Color::create(cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998), green));
    context->fillRect(fnd::makeRect(2, 0, 1, 1));
    EXPECT_EQ(px[9], 255);
    EXPECT_EQ(px[8], 0); // out of sRGB's gamut: red clamps to 0
    EXPECT_EQ(px[11], 255);
}

TEST(Path, FillsMatchRectangleFillsInEveryLayout)
{
    struct Case {
        const char* label;
        size_t bpc;
        fnd::Ref<cg::ColorSpace> space;
        uint32_t info;
    } cases[] = {
        { "RGBA8", 8, pathSRGB(), 1 },
        { "ARGB8", 8, pathSRGB(), 2 },
        { "BGRA8", 8, pathSRGB(), 0x2002 },
        { "RGBA16", 16, pathSRGB(), 0x1001 },
        { "RGBA float", 32, pathSRGB(), 0x2101 },
        { "I8", 8, pathGray(), 0 },
        { "I16", 16, pathGray(), 0x1000 },
        { "CMYK8", 8, cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericCMYK), 0 },
        { "CMYK16", 16, cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericCMYK), 0x1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto byPath = cg::Context::createBitmap(nullptr, 12, 10, c.bpc, 0, c.space, c.info);
        auto byRect = cg::Context::createBitmap(nullptr, 12, 10, c.bpc, 0, c.space, c.info);
        ASSERT_TRUE(byPath && byRect);
        for (auto* ctx : { byPath.get(), byRect.get() }) {
            // An opaque backdrop followed by a half transparent colour makes the comparison depend
            // on blending and on conversion into the layout, not just on plain stores.
            ctx->setRGBFillColor(0.2, 0.6, 0.9, 1);
            ctx->fillRect(fnd::makeRect(0, 0, 12, 10));
            ctx->setRGBFillColor(0.9, 0.3, 0.1, 0.5);
        }
        // The edges lie on whole pixels, so the path has full coverage inside and none outside,
        // and its bytes can equal those of the rectangle fill.
        byPath->addRect(fnd::makeRect(2, 3, 7, 5));
        byPath->fillPath();
        byRect->fillRect(fnd::makeRect(2, 3, 7, 5));
        EXPECT_EQ(0, std::memcmp(byPath->data(), byRect->data(), byPath->bytesPerRow() * 10));
    }
}

TEST(Path, LargeMasksRenderInBandsWithoutSeams)
{
    // 2100 rows of 2112 bytes: more than one mask band.
    auto context = cg::Context::createBitmap(nullptr, 2100, 2100, 8, 0, pathGray(), 0);
    ASSERT_TRUE(context);
    context->setGrayFillColor(1, 1);
    context->addEllipseInRect(fnd::makeRect(50, 50, 2000, 2000));
    context->fillPath();
    const auto* px = static_cast<const uint8_t*>(context->data());
    double sum = 0;
    // Indexes the bitmap as packed rows of 2100 bytes and turns each byte into a coverage from 0
    // to 1.
    for (size_t i = 0; i < 2100 * 2100; ++i)
        sum += px[i] / 255.0;
    EXPECT_NEAR(sum, M_PI * 1000 * 1000, M_PI * 1000 * 1000 * 5e-4); // cubic arcs lie up to 3e-4 outside
    // Column 1050 runs through the centre, and the circle spans buffer rows 50 to 2049. These rows
    // are deep inside it there, so a value below 255 would mean a seam between bands.
    for (size_t row = 1900; row < 2040; ++row) // the band edge lies in here
        ASSERT_EQ(px[row * 2100 + 1050], 255) << "row " << row;
}
