// Bitmap contexts: compositing operations (against Cairo's operators on the
// same pixels), shadows, path clips, gradients and glyph runs.

#include "cg/Context.hpp"
#include "cg/Gradient.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {


fnd::Ref<cg::ColorSpace> fxSRGB() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }

// RGBA8 premultiplied, own memory.
fnd::Ref<cg::Context> fxCanvas(size_t w, size_t h) { return cg::Context::createBitmap(nullptr, w, h, 8, 0, fxSRGB(), 1); }

// Premultiplied R, G, B, A of device pixel (x, y), y up.
const uint8_t* fxPixel(const cg::Context& c, size_t x, size_t y)
{
    // Memory starts with the top row while y counts from the bottom: in a canvas 4 high, y = 1 is
    // memory row 2. `y` must be below the height, or the unsigned subtraction wraps round.
    return static_cast<const uint8_t*>(c.data()) + (c.height() - 1 - y) * c.bytesPerRow() + x * 4;
}

} // namespace

TEST(ContextEffects, CompositingOperationsMatchCairo)
{
    const std::pair<int, cairo_operator_t> ops[] = {
        { cg::kCGCompositeClear, CAIRO_OPERATOR_CLEAR }, { cg::kCGCompositeCopy, CAIRO_OPERATOR_SOURCE },
        { cg::kCGCompositeSourceOver, CAIRO_OPERATOR_OVER }, { cg::kCGCompositeSourceIn, CAIRO_OPERATOR_IN },
        { cg::kCGCompositeSourceOut, CAIRO_OPERATOR_OUT }, { cg::kCGCompositeSourceAtop, CAIRO_OPERATOR_ATOP },
        { cg::kCGCompositeDestinationOver, CAIRO_OPERATOR_DEST_OVER },
        { cg::kCGCompositeDestinationIn, CAIRO_OPERATOR_DEST_IN },
        { cg::kCGCompositeDestinationOut, CAIRO_OPERATOR_DEST_OUT },
        { cg::kCGCompositeDestinationAtop, CAIRO_OPERATOR_DEST_ATOP }, { cg::kCGCompositeXOR, CAIRO_OPERATOR_XOR },
        { cg::kCGCompositePlusLighter, CAIRO_OPERATOR_ADD },
    };
    // Half-transparent red over opaque blue and over three-quarter blue.
    for (const double blueAlpha : { 1.0, 0.75 }) {
        for (const auto& [op, cairoOp] : ops) {
            SCOPED_TRACE(testing::Message() << "operation " << op << ", blue alpha " << blueAlpha);
            auto ours = fxCanvas(4, 4);
            // Over an opaque backdrop some operations coincide: source in weights the source by
            // the backdrop's alpha, which at 1 equals a copy. At 0.75 they part, with red at 0.5
            // for copy and 0.375 for source in.
            ours->setRGBFillColor(0, 0, 1, blueAlpha);
            ours->fillRect(fnd::makeRect(0, 0, 4, 4));
            ours->setCompositeOperation(op);
            ours->setRGBFillColor(1, 0, 0, 0.5);
            // The fill covers the whole canvas because some Cairo operators, such as IN and
            // DEST_ATOP, also change pixels outside the shape. With no outside, only the blending
            // itself is compared.
            ours->fillRect(fnd::makeRect(0, 0, 4, 4));

            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
            cairo_t* cr = cairo_create(surface);
            cairo_set_source_rgba(cr, 0, 0, 1, blueAlpha);
            cairo_paint(cr);
            cairo_set_operator(cr, cairoOp);
            cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
            cairo_rectangle(cr, 0, 0, 4, 4);
            cairo_fill(cr);
            // Cairo requires a flush before the surface's memory is read directly.
            cairo_surface_flush(surface);
            uint32_t argb = 0;
            // This reads pixel (1, 1) counted from the top, while fxPixel counts from the bottom.
            // Both canvases are one even colour, so the difference does not matter. ARGB32 is a
            // premultiplied word in native byte order, so it is taken apart by shifts and not by
            // bytes.
            std::memcpy(&argb, cairo_image_surface_get_data(surface) + cairo_image_surface_get_stride(surface) + 4, 4);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);

            const uint8_t* p = fxPixel(*ours, 1, 1);
            // For XOR over blue at 0.75, red is 0.5 × 0.25 = 0.125 or about 32, blue is 0.75 × 0.5
            // = 0.375 or about 96, and alpha is 0.5 or about 128. The tolerance of 1 allows for
            // different rounding.
            EXPECT_NEAR(p[0], (argb >> 16) & 0xff, 1);
            EXPECT_NEAR(p[1], (argb >> 8) & 0xff, 1);
            EXPECT_NEAR(p[2], argb & 0xff, 1);
            EXPECT_NEAR(p[3], argb >> 24, 1);
        }
    }
}

TEST(ContextEffects, UnknownOperationsAreIgnoredAndStateIsSaved)
{
    auto c = fxCanvas(2, 2);
    // An unknown value leaves the current operation in place, here the initial source over.
    c->setCompositeOperation(11);
    EXPECT_EQ(c->compositeOperation(), cg::kCGCompositeSourceOver);
    c->saveGState();
    c->setCompositeOperation(cg::kCGCompositeXOR);
    c->restoreGState();
    EXPECT_EQ(c->compositeOperation(), cg::kCGCompositeSourceOver);
}

TEST(ContextEffects, ShadowIsTheShapeOffsetAndBlurredAsAGaussian)
{
    auto c = fxCanvas(80, 80);
    auto space = fxSRGB();
    const double black[] = { 0, 0, 0, 1 };
    auto shadowColour = cg::Color::create(space, black);
    // The blur value is twice the sigma, so 2 stands for a Gaussian of sigma 1. The offset of +4
    // moves the shadow up.
    c->setShadowWithColor({ -3, 4 }, 2, shadowColour.get());
    c->setRGBFillColor(1, 0, 0, 1);
    const double X = 30, Y = 30, S = 20;
    c->fillRect(fnd::makeRect(X, Y, S, S));
    // Expected shadow alpha at a pixel: the square moved by (-3, 4) convolved with a Gaussian of sigma 1.
    auto phi = [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); };
    size_t checked = 0;
    for (size_t y = 0; y < 80; ++y)
        for (size_t x = 0; x < 80; ++x) {
            // The Gaussian is evaluated at the pixel centre, half a pixel in from its lower left
            // corner.
            const double cx = double(x) + 0.5, cy = double(y) + 0.5;
            if (cx > X && cx < X + S && cy > Y && cy < Y + S)
                continue; // the shape itself
            const double sx = X - 3, sy = Y + 4;
            // A square and a Gaussian both separate into x and y, so the alpha is a product of two
            // differences of the normal distribution. At pixel (27, 40) the x factor is phi(0.5) =
            // 0.69 and the y factor is about 1, so 0.69 is expected.
            const double expected = (phi(cx - sx) - phi(cx - sx - S)) * (phi(cy - sy) - phi(cy - sy - S));
            const uint8_t* p = fxPixel(*c, x, y);
            EXPECT_NEAR(p[3] / 255.0, expected, 0.03) << x << ", " << y;
            // Counts the pixels where the shadow is really visible, so the test cannot pass on
            // empty background alone. Even without blur 20 × 20 - 17 × 16 = 128 shadow pixels lie
            // outside the square.
            checked += expected > 0.1;
        }
    EXPECT_GT(checked, 50u);
}

TEST(ContextEffects, BlursWiderThanTheCanvasSpreadTheShadowWithoutTheirCost)
{
    auto space = fxSRGB();
    const double black[] = { 0, 0, 0, 1 };
    auto shadowColour = cg::Color::create(space, black);
    auto phi = [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); };
    // Sigma 15 reaches 45 pixels, past the 24-pixel canvas: still the Gaussian's values.
    auto c = fxCanvas(24, 24);
    c->setShadowWithColor({ 0, 0 }, 30, shadowColour.get());
    c->setRGBFillColor(1, 0, 0, 1);
    c->fillRect(fnd::makeRect(8, 8, 8, 8));
    // Columns 0 to 7 lie left of the square, so only shadow is read. Its alpha is low, about 0.04
    // at most, hence the tighter tolerance of 0.01.
    for (size_t y = 0; y < 24; y += 3)
        for (size_t x = 0; x < 8; ++x) {
            const double cx = double(x) + 0.5, cy = double(y) + 0.5, sigma = 15;
            const double expected = (phi((cx - 8) / sigma) - phi((cx - 16) / sigma))
                * (phi((cy - 8) / sigma) - phi((cy - 16) / sigma));
            EXPECT_NEAR(fxPixel(*c, x, y)[3] / 255.0, expected, 0.01) << x << ", " << y;
        }
    // A blur of a billion pixels spreads the shadow to nothing, in the canvas's time and memory.
    auto wide = fxCanvas(24, 24);
    wide->setShadowWithColor({ 0, 0 }, 1e9, shadowColour.get());
    wide->setRGBFillColor(1, 0, 0, 1);
    wide->fillRect(fnd::makeRect(8, 8, 8, 8));
    // At a sigma of 5e8 the alpha is far below one 8-bit step and rounds to 0, while the shape
    // itself must still be painted in full.
    EXPECT_EQ(fxPixel(*wide, 2, 2)[3], 0);
    EXPECT_EQ(fxPixel(*wide, 12, 12)[0], 255);
    // 1e300 fits a double, but its square does not, nor does it fit an integer type. The blur
    // arithmetic has to cope with both.
    wide->setShadowWithColor({ 0, 0 }, 1e300, shadowColour.get());
    wide->fillRect(fnd::makeRect(8, 8, 8, 8));
    EXPECT_EQ(fxPixel(*wide, 2, 2)[3], 0);
}

TEST(ContextEffects, ShadowsFollowPathsAndAreOptional)
{
    auto c = fxCanvas(40, 40);
    c->setShadow({ 5, 0 }, 0);
    c->setRGBFillColor(0, 0, 1, 1);
    // The shape goes through the path and fillPath here, not through fillRect as in the tests
    // above.
    c->addRect(fnd::makeRect(10, 10, 10, 10));
    c->fillPath();
    // Default shadow: black at one third, five pixels to the right of the square.
    EXPECT_NEAR(fxPixel(*c, 22, 15)[3], 85, 2);
    // The square covers x from 10 to 20 and its shadow 15 to 25. Pixel 22 is shadow alone, black
    // with no blue, and its alpha is 255 / 3 = 85. Pixel 15 lies in both, and there the shape
    // covers its shadow.
    EXPECT_EQ(fxPixel(*c, 22, 15)[2], 0);
    EXPECT_EQ(fxPixel(*c, 15, 15)[2], 255);
    // A null colour turns the shadow off, whatever the offset.
    c->setShadowWithColor({ 5, 0 }, 0, nullptr);
    EXPECT_FALSE(c->hasShadow());
}

TEST(ContextEffects, EvenOddClipOfNestedSquaresPaintsTheRingOnly)
{
    auto c = fxCanvas(60, 60);
    c->addRect(fnd::makeRect(10, 10, 40, 40));
    c->addRect(fnd::makeRect(20, 20, 20, 20));
    // A point in the inner square lies inside two outlines, an even count, so it is out. A point
    // in the ring lies inside one. Clipping also uses up the current path, as the checks below
    // require.
    c->eoClip();
    EXPECT_TRUE(c->hasPathClip());
    EXPECT_TRUE(c->isPathEmpty());
    c->setRGBFillColor(1, 0, 0, 1);
    c->fillRect(fnd::makeRect(0, 0, 60, 60));
    EXPECT_EQ(fxPixel(*c, 5, 5)[3], 0); // outside
    EXPECT_EQ(fxPixel(*c, 15, 30)[3], 255); // the ring
    EXPECT_EQ(fxPixel(*c, 45, 30)[3], 255);
    EXPECT_EQ(fxPixel(*c, 30, 30)[3], 0); // the hole
    // Non-zero rule of the same squares: everything inside the outer one.
    auto d = fxCanvas(60, 60);
    d->addRect(fnd::makeRect(10, 10, 40, 40));
    d->addRect(fnd::makeRect(20, 20, 20, 20));
    // Both rectangles run in the same direction, so the winding number in the inner square is 2.
    // That is not zero, and the hole is filled.
    d->clip();
    d->setRGBFillColor(1, 0, 0, 1);
    d->fillRect(fnd::makeRect(0, 0, 60, 60));
    EXPECT_EQ(fxPixel(*d, 30, 30)[3], 255);
    EXPECT_EQ(fxPixel(*d, 5, 5)[3], 0);
    // The clip is saved state; an empty path clips everything away.
    auto e = fxCanvas(10, 10);
    e->saveGState();
    e->clip();
    e->setRGBFillColor(1, 0, 0, 1);
    e->fillRect(fnd::makeRect(0, 0, 10, 10));
    EXPECT_EQ(fxPixel(*e, 5, 5)[3], 0);
    // Restoring removes the clip, and also the red, which was set after the save. The last fill
    // uses the initial colour, so only its alpha is checked.
    e->restoreGState();
    e->fillRect(fnd::makeRect(0, 0, 10, 10));
    EXPECT_EQ(fxPixel(*e, 5, 5)[3], 255);
}

TEST(ContextEffects, LinearAndRadialGradients)
{
    // Two stops of four components each, from opaque black to opaque white. With no locations
    // given they sit at the two ends.
    const double components[] = { 0, 0, 0, 1, 1, 1, 1, 1 };
    auto gradient = cg::Gradient::create(components, nullptr);
    ASSERT_TRUE(gradient);
    auto c = fxCanvas(100, 10);
    c->drawLinearGradient(*gradient, { 0, 0 }, { 100, 0 }, 0);
    for (size_t x : { 0u, 25u, 50u, 99u })
        EXPECT_NEAR(fxPixel(*c, x, 5)[0], (double(x) + 0.5) / 100 * 255, 1.0) << x;
    // Outside the ends nothing is painted unless asked.
    auto d = fxCanvas(100, 10);
    // The axis runs from 25 to 75, so pixels 10 and 90 lie beyond its ends. The second draw sets
    // both options and continues the end colours there: black on the left, white on the right.
    d->drawLinearGradient(*gradient, { 25, 0 }, { 75, 0 }, 0);
    EXPECT_EQ(fxPixel(*d, 10, 5)[3], 0);
    EXPECT_EQ(fxPixel(*d, 90, 5)[3], 0);
    d->drawLinearGradient(*gradient, { 25, 0 }, { 75, 0 }, cg::kCGGradientDrawsBeforeStartLocation | cg::kCGGradientDrawsAfterEndLocation);
    EXPECT_EQ(fxPixel(*d, 10, 5)[0], 0);
    EXPECT_EQ(fxPixel(*d, 90, 5)[0], 255);
    // Concentric circles: the value grows with the distance from the centre.
    auto r = fxCanvas(100, 100);
    r->drawRadialGradient(*gradient, { 50, 50 }, 0, { 50, 50 }, 40, 0);
    // The centre of pixel (70, 50) is about 20.5 from the middle, and 20.5 of a radius of 40 gives
    // about 131.
    EXPECT_NEAR(fxPixel(*r, 70, 50)[0], 20.5 / 40 * 255, 2.0);
    EXPECT_EQ(fxPixel(*r, 95, 95)[3], 0); // beyond the end circle
    // Bad stops give no gradient.
    const double bad[] = { 0, 0, NAN, 1 };
    EXPECT_FALSE(cg::Gradient::create(bad, nullptr));
    EXPECT_FALSE(cg::Gradient::create(std::span<const double>(), nullptr));
}

TEST(ContextEffects, GlyphRunsDrawAsTextDoesAndStayUprightWhenFlipped)
{
    auto font = cg::Font::create("Liberation Sans", 30);
    ASSERT_TRUE(font);
    const uint32_t glyphs[] = { font->glyphForCharacter(U'H'), font->glyphForCharacter(U'g') };
    // The second glyph starts one advance after the first, which is where showTextAtPoint has to
    // put it as well.
    const cg::Point positions[] = { { 10, 20 }, { 10 + font->advanceOfGlyph(glyphs[0]), 20 } };
    auto byText = fxCanvas(80, 60);
    byText->selectFont("Liberation Sans", 30, cg::kCGEncodingUTF8);
    byText->showTextAtPoint(10, 20, "Hg", 2);
    auto byGlyphs = fxCanvas(80, 60);
    byGlyphs->showGlyphsAtPositions(*font, glyphs, positions, 2);
    // A y-down user space with a flipping text matrix gives the same pixels.
    auto flipped = fxCanvas(80, 60);
    flipped->translateCTM(0, 60);
    // User y now maps to 60 - y, so the baseline at 40 lands on device row 20 like the others. The
    // flip would also mirror the glyphs, and the text matrix undoes that.
    flipped->scaleCTM(1, -1);
    flipped->setTextMatrix(fnd::affineMakeScale(1, -1));
    const cg::Point down[] = { { 10, 40 }, { positions[1].x, 40 } };
    flipped->showGlyphsAtPositions(*font, glyphs, down, 2);
    size_t inked = 0, differ = 0, differFlipped = 0;
    // `i` is a byte offset that steps one RGBA pixel at a time. It runs straight through the rows,
    // so it counts on 320 bytes a row in all three canvases.
    for (size_t i = 0; i < 80 * 60 * 4; i += 4) {
        const auto* a = static_cast<const uint8_t*>(byText->data()) + i;
        const auto* b = static_cast<const uint8_t*>(byGlyphs->data()) + i;
        const auto* f = static_cast<const uint8_t*>(flipped->data()) + i;
        inked += a[3] > 128;
        differ += std::abs(int(a[3]) - int(b[3])) > 2;
        differFlipped += std::abs(int(a[3]) - int(f[3])) > 2;
    }
    // Blank canvases would agree with each other too, so a minimum of solid pixels shows that text
    // was really drawn.
    EXPECT_GT(inked, 50u);
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(differFlipped, 0u);
}
