// Drawing: colours, the rectangle functions (goldens), paths, shadows, and
// the golden comparer against ImageMagick's.

#include "appkit/BezierPath.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Image.hpp"
#include "appkit/Shadow.hpp"
#include "cg/DataProvider.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A rep made current for the test's drawing.
struct Canvas {
    // Member initialisers run in declaration order, so rep exists before context is built from it.
    // Making the context current sends the drawing calls that follow to this bitmap; a second
    // Canvas in the same test therefore takes over from the first.
    Canvas(long w, long h)
        : rep(appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, w, h, 8, 4, true, false,
            appkit::NSCalibratedRGBColorSpace, 0, 32))
        , context(appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep))
    {
        appkit::GraphicsContext::setCurrentContext(context.get());
    }
    // Clears the current context instead of putting back an earlier one, so a test must finish
    // drawing on one canvas before another goes out of scope.
    ~Canvas() { appkit::GraphicsContext::setCurrentContext(nullptr); }
    // RGBA, column x, row y from the top.
    const uint8_t* at(long x, long y) const { return rep->bitmapData() + y * rep->bytesPerRow() + x * 4; }
    // Must stay declared before context, whose initialiser dereferences it.
    fnd::Ref<appkit::BitmapImageRep> rep;
    fnd::Ref<appkit::GraphicsContext> context;
};

} // namespace

TEST(Drawing, NamedColoursAndBlending)
{
    double r, g, b, a;
    appkit::Color::clearColor()->getRed(&r, &g, &b, &a);
    // The components are not negative, so a sum of 0 means that each one is 0.
    EXPECT_EQ(r + g + b + a, 0);
    // Halfway from black to white: 0 × 0.5 + 1 × 0.5 = 0.5 in each colour component, with alpha
    // still 1.
    auto grey = appkit::Color::blackColor()->blendedColorWithFraction(0.5, *appkit::Color::whiteColor());
    ASSERT_TRUE(grey);
    grey->getRed(&r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(r, 0.5);
    EXPECT_DOUBLE_EQ(b, 0.5);
    EXPECT_DOUBLE_EQ(a, 1);
    // A highlight moves towards white and a shadow towards black: at level 0.5 red's green
    // component rises from 0 to 0.5, and below its red component falls from 1 to 0.5.
    auto light = appkit::Color::redColor()->highlightWithLevel(0.5);
    EXPECT_DOUBLE_EQ(light->greenComponent(), 0.5);
    auto dark = appkit::Color::redColor()->shadowWithLevel(0.5);
    EXPECT_DOUBLE_EQ(dark->redComponent(), 0.5);
}

TEST(Drawing, RectangleListsAndFramesMatchGoldens)
{
    Canvas canvas(64, 48);
    appkit::Color::whiteColor()->setFill();
    appkit::NSRectFill(fnd::makeRect(0, 0, 64, 48));
    // The third rectangle covers x 2.5 to 14.5 and y 30.5 to 35.5, so its edges fall in the middle
    // of pixels and the golden also fixes how those are drawn.
    const fnd::Rect list[] = { fnd::makeRect(2, 2, 10, 10), fnd::makeRect(20, 4, 8, 30), fnd::makeRect(2.5, 30.5, 12, 5) };
    appkit::Color::colorWithCalibratedRed(0.2, 0.4, 0.8, 1)->setFill();
    appkit::NSRectFillList(list, 3);
    appkit::Color::redColor()->set();
    appkit::NSFrameRect(fnd::makeRect(34, 6, 24, 18));
    appkit::NSFrameRectWithWidth(fnd::makeRect(34, 28, 24, 16), 3);
    // NSRectFill copies: a half-transparent fill replaces what is there.
    appkit::Color::colorWithCalibratedRed(0, 1, 0, 0.5)->setFill();
    appkit::NSRectFill(fnd::makeRect(40, 12, 4, 4));
    // Row 33 from the top of a 48-point canvas is y 14 to 15, inside the small square. Alpha 0.5 ×
    // 255 is 127.5, hence the tolerance of 1; blending over the opaque white would have left 255.
    EXPECT_NEAR(canvas.at(41, 33)[3], 127, 1);
    EXPECT_TRUE(appkit::testing::matchesGolden(*canvas.rep->CGImage(), APPKIT_GOLDEN_DIR, "rect-fill-list"));
    // One-point frames at a fractional origin still match.
    Canvas frames(32, 32);
    appkit::Color::blackColor()->setFill();
    // Nested frames around the centre (16, 16), from (2, 2, 28, 28) for i = 0 down to (14, 14, 4,
    // 4) for i = 3.
    for (int i = 0; i < 4; ++i)
        appkit::NSFrameRect(fnd::makeRect(2 + 4 * i, 2 + 4 * i, 28 - 8 * i, 28 - 8 * i));
    EXPECT_TRUE(appkit::testing::matchesGolden(*frames.rep->CGImage(), APPKIT_GOLDEN_DIR, "one-point-frames"));
    // Without a current context nothing happens.
    appkit::GraphicsContext::setCurrentContext(nullptr);
    // There is nothing to compare here: the check is that the call returns normally.
    appkit::NSRectFill(fnd::makeRect(0, 0, 10, 10));
}

TEST(Drawing, BezierPathsFillStrokeClipAndHitTest)
{
    auto ring = appkit::BezierPath::bezierPathWithRect(fnd::makeRect(10, 10, 40, 40));
    ring->appendBezierPathWithRect(fnd::makeRect(20, 20, 20, 20));
    EXPECT_TRUE(ring->containsPoint({ 30, 30 })); // non-zero: both squares wind the same way
    ring->setWindingRule(appkit::NSEvenOddWindingRule);
    // The point lies inside both squares, so its winding number is 2: not zero, but even. The same
    // path therefore counts it as inside under the first rule and as a hole under this one.
    EXPECT_FALSE(ring->containsPoint({ 30, 30 }));
    EXPECT_TRUE(ring->containsPoint({ 15, 30 }));
    EXPECT_FALSE(ring->containsPoint({ 5, 30 }));
    auto circle = appkit::BezierPath::bezierPath();
    circle->appendBezierPathWithArcWithCenter({ 0, 0 }, 10, 0, 360);
    circle->closePath();
    // The distance from the centre is about 9.90, just inside the radius of 10; for (7.2, 7.2)
    // below it is about 10.18, just outside. The curve must be close to a true circle to pass
    // both.
    EXPECT_TRUE(circle->containsPoint({ 7, 7 }));
    EXPECT_FALSE(circle->containsPoint({ 7.2, 7.2 }));
    auto flat = circle->bezierPathByFlatteningPath();
    for (size_t i = 0; i < flat->elementCount(); ++i)
        EXPECT_NE(flat->elementAtIndex(i), appkit::BezierPathElement::CurveTo);
    // Changes the path in place, moving its centre to (100, 0). The flattened path was made as a
    // separate object before this.
    circle->transformUsingAffineTransform(fnd::affineMakeTranslation(100, 0));
    EXPECT_TRUE(circle->containsPoint({ 100, 0 }));

    Canvas canvas(60, 60);
    appkit::Color::redColor()->setFill();
    ring->fill();
    EXPECT_EQ(canvas.at(15, 30)[0], 255);
    // The fill obeys the even-odd rule set on the ring above, so the inner square stays
    // transparent.
    EXPECT_EQ(canvas.at(30, 30)[3], 0);
    // The clip is part of the graphics state. Without this save and the restore below, the line
    // stroked at y 55 would be cut away, since the ring ends at y 50.
    appkit::GraphicsContext::saveGraphicsState();
    ring->addClip();
    appkit::Color::blueColor()->setFill();
    // The rectangle covers the whole canvas, so only the clip can keep the hole and the outside
    // transparent in the checks below.
    appkit::NSRectFillUsingOperation(fnd::makeRect(0, 0, 60, 60), 2);
    appkit::GraphicsContext::restoreGraphicsState();
    EXPECT_EQ(canvas.at(15, 30)[2], 255);
    EXPECT_EQ(canvas.at(30, 30)[3], 0);
    EXPECT_EQ(canvas.at(5, 5)[3], 0);
    auto line = appkit::BezierPath::bezierPath();
    line->moveToPoint({ 0, 55 });
    line->lineToPoint({ 60, 55 });
    // Width 2 around y 55 covers y 54 to 56, exactly two whole pixel rows (4 and 5), so the green
    // is full and not softened at an edge.
    line->setLineWidth(2);
    appkit::Color::greenColor()->setStroke();
    line->stroke();
    EXPECT_EQ(canvas.at(30, 5)[1], 255); // row 5 from the top is y 55
}

TEST(Drawing, ShadowsWidenWhatIsDrawn)
{
    Canvas canvas(40, 40);
    auto shadow = appkit::Shadow::create();
    EXPECT_NEAR(shadow->shadowColor()->alphaComponent(), 1.0 / 3, 1e-12);
    shadow->setShadowOffset({ 5, -5 });
    // No blur gives the shadow hard edges, so single pixels can be checked exactly.
    shadow->setShadowBlurRadius(0);
    shadow->set();
    appkit::Color::blueColor()->setFill();
    appkit::NSRectFillUsingOperation(fnd::makeRect(10, 20, 10, 10), 2);
    EXPECT_EQ(canvas.at(15, 15)[2], 255); // the square (y 20-30 is rows 10-20)
    // The shadow covers x 15 to 25 and y 15 to 25, which is rows 15 to 25. Column 22 is right of
    // the square, so only the shadow is there, with alpha 255 / 3 = 85.
    EXPECT_NEAR(canvas.at(22, 22)[3], 85, 2); // its shadow, 5 right and 5 down
    // Row 12 is y 27 to 28, above the shadow's top edge at y 25, and column 22 is outside the
    // square.
    EXPECT_EQ(canvas.at(22, 12)[3], 0);
}

TEST(Drawing, GoldenComparerAgreesWithImageMagick)
{
    // Two images differing in 12 pixels by far more than the tolerance and in 30 by 1.
    std::vector<uint8_t> a(20 * 10 * 4, 200), b(20 * 10 * 4, 200);
    // Changes the red byte of every third pixel, 0 to 33, by 180 levels. These pixels do not
    // overlap the second group, 100 to 129, so the expected count is exactly 12.
    for (size_t i = 0; i < 12; ++i)
        b[i * 4 * 3] = 20;
    for (size_t i = 0; i < 30; ++i)
        b[(100 + i) * 4 + 1] = 201;
    auto image = [](std::vector<uint8_t>& bytes) {
        return cg::Image::create(20, 10, 8, 32, 80, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 5,
            cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size())), nullptr, false,
            cg::kCGRenderingIntentDefault);
    };
    auto ia = image(a), ib = image(b);
    const auto ours = appkit::testing::compareImages(*ia, *ib);
    EXPECT_EQ(ours.beyond, 12u);
    const auto folder = std::filesystem::temp_directory_path();
    const std::string pa = (folder / "a.png").string(), pb = (folder / "b.png").string();
    ASSERT_TRUE(appkit::testing::writePNG(*ia, pa));
    ASSERT_TRUE(appkit::testing::writePNG(*ib, pb));
    // compare prints the absolute error count on standard error; a fuzz of 1 % (2.55 levels) matches ours.
    const std::string command = "compare -metric AE -fuzz 1% '" + pa + "' '" + pb + "' null: 2>&1";
    // The pipe carries only standard output, which is why the command redirects standard error
    // into it.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[128] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    ASSERT_GT(n, 0u) << "ImageMagick's compare gave nothing";
    // stoul reads the leading digits and ignores any text after them.
    EXPECT_EQ(std::stoul(std::string(buffer, n)), 12u);
}

namespace {

// A w × 1 image whose columns are `colours` (left to right).
fnd::Ref<appkit::Image> stripeImage(std::initializer_list<fnd::Ref<appkit::Color>> colours)
{
    // One point per colour, so column i of the image holds colour i.
    auto image = appkit::Image::initWithSize({ double(colours.size()), 1 });
    // Drawing goes into the image until unlockFocus, which must come before the image is returned
    // for use.
    image->lockFocus();
    double x = 0;
    for (const auto& colour : colours) {
        colour->setFill();
        appkit::NSRectFill(fnd::makeRect(x++, 0, 1, 1));
    }
    image->unlockFocus();
    return image;
}

bool isColour(const uint8_t* px, uint8_t r, uint8_t g, uint8_t b)
{
    // The bytes are promoted to int before the subtraction, so a difference can be negative and
    // abs works. Colour may be off by 1 for rounding, but alpha must be exactly 255.
    return std::abs(px[0] - r) <= 1 && std::abs(px[1] - g) <= 1 && std::abs(px[2] - b) <= 1 && px[3] == 255;
}

} // namespace

TEST(Drawing, PatternColoursTileFromTheDeviceOrigin)
{
    // With a tile three columns wide, the colour at x follows from x mod 3: 0 is red, 1 is blue, 2
    // is green. The pixel checks below all rest on this.
    auto stripes = stripeImage({ appkit::Color::redColor(), appkit::Color::blueColor(), appkit::Color::greenColor() });
    auto pattern = appkit::Color::colorWithPatternImage(stripes);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->colorSpaceName(), fnd::String(appkit::NSPatternColorSpace));
    EXPECT_EQ(pattern->patternImage(), stripes.get());
    // A pattern has no RGB conversion, yet the component getter below still answers: one column in
    // three is red, so the mean is 1/3.
    EXPECT_FALSE(pattern->colorUsingColorSpaceName(appkit::NSCalibratedRGBColorSpace));
    EXPECT_NEAR(pattern->redComponent(), 1.0 / 3, 0.01); // the mean colour
    EXPECT_FALSE(appkit::Color::colorWithPatternImage(nullptr));
    EXPECT_FALSE(appkit::Color::colorWithPatternImage(appkit::Image::initWithSize({ 0, 0 })));

    Canvas canvas(40, 12);
    appkit::Color::whiteColor()->setFill();
    appkit::NSRectFill(fnd::makeRect(0, 0, 40, 12));
    pattern->setFill();
    // Two rectangles that meet: the second continues the first's stripes.
    appkit::NSRectFill(fnd::makeRect(0, 8, 10, 4));
    // Starts at x 10, and 10 mod 3 = 1, so its first column is blue. Tiling that began afresh at
    // each rectangle would make it red.
    appkit::NSRectFill(fnd::makeRect(10, 8, 20, 4));
    // Columns on both sides of the join at x 10, and both sides of the right end: 29 is the last
    // one filled and 30 keeps the white background.
    const struct {
        long x;
        uint8_t r, g, b;
    } columns[] = { { 0, 255, 0, 0 }, { 1, 0, 0, 255 }, { 2, 0, 255, 0 }, { 9, 255, 0, 0 }, { 10, 0, 0, 255 }, { 29, 0, 255, 0 },
        { 30, 255, 255, 255 } };
    for (const auto& c : columns)
        for (long y = 0; y < 4; ++y)
            EXPECT_TRUE(isColour(canvas.at(c.x, y), c.r, c.g, c.b)) << c.x << "," << y;

    // A path: the tiles inside it, its corners' outside untouched.
    appkit::BezierPath::bezierPathWithRoundedRect(fnd::makeRect(0, 0, 30, 8), 4, 4)->fill();
    EXPECT_TRUE(isColour(canvas.at(15, 8), 255, 0, 0)); // x 15: the first column of a stripe group
    EXPECT_TRUE(isColour(canvas.at(16, 6), 0, 0, 255));
    // The corner's arc has its centre at (4, 4) and radius 4. This pixel's nearest point, (1, 1),
    // is about 4.24 away, so no part of it is covered.
    EXPECT_TRUE(isColour(canvas.at(0, 11), 255, 255, 255)) << "the rounded corner is not filled";
    EXPECT_TRUE(isColour(canvas.at(26, 8), 0, 255, 0));

    // The pattern follows the graphics state; another colour clears it.
    appkit::GraphicsContext::saveGraphicsState();
    appkit::Color::blackColor()->setFill();
    appkit::NSRectFill(fnd::makeRect(32, 0, 2, 2));
    appkit::GraphicsContext::restoreGraphicsState();
    // Overlaps the black square at x 33, so that pixel turning red (33 mod 3 = 0) shows that the
    // restored pattern was drawn, while x 32 stays black.
    appkit::NSRectFill(fnd::makeRect(33, 0, 3, 2));
    EXPECT_TRUE(isColour(canvas.at(32, 11), 0, 0, 0));
    EXPECT_TRUE(isColour(canvas.at(33, 11), 255, 0, 0)) << "the pattern again after the restore";
    EXPECT_TRUE(isColour(canvas.at(34, 11), 0, 0, 255));

    // Half alpha over white.
    pattern->colorWithAlphaComponent(0.5)->setFill();
    // The result must be opaque for isColour, so this blends; NSRectFill would store the half
    // alpha. Red over white gives 127.5 for green and blue, so either rounding is accepted.
    appkit::NSRectFillUsingOperation(fnd::makeRect(36, 0, 3, 2), 2);
    EXPECT_TRUE(isColour(canvas.at(36, 11), 255, 128, 128) || isColour(canvas.at(36, 11), 255, 127, 127));
}
