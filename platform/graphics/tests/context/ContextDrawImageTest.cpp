// Drawing images into bitmap contexts: exact copies, quarter turns, sampling
// modes, reductions without aliasing, colour matching, every provider kind.

#include "cg/Context.hpp"
#include "platform/graphics/tests/image/ProviderFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#if __has_include("vimage/Geometry.hpp")
#include "vimage/Geometry.hpp"
// Defined only where the header can be found. Without it the quarter-turn test still runs against
// rotateReference and only loses its second reference.
#define CONTEXT_TESTS_HAVE_VIMAGE 1
#endif

using namespace imgtest;

namespace {

fnd::Ref<cg::ColorSpace> drawSRGB() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }
fnd::Ref<cg::ColorSpace> drawGray() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericGray); }

// `rowBytes` goes to both the image and the provider, so the two agree on where rows start. It may
// exceed the pixel bytes of a row, as in the 16-bit test.
fnd::Ref<cg::Image> imageOver(const std::vector<uint8_t>& bytes, size_t w, size_t h, size_t bpc, size_t bpp,
    size_t rowBytes, fnd::Ref<cg::ColorSpace> space, uint32_t info, ProviderKind kind = ProviderKind::Direct)
{
    return cg::Image::create(w, h, bpc, bpp, rowBytes, std::move(space), info, makeProvider(kind, bytes, rowBytes),
        nullptr, false, cg::kCGRenderingIntentDefault);
}

// Premultiplied ARGB8 pixels with random alpha and colours not above it.
std::vector<uint8_t> randomARGB8(size_t pixels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        // Alpha is byte 0 and is drawn first because it limits the colours: the remainder by a + 1
        // gives 0 to a. The unsigned sum reaches 256 at alpha 255 without wrapping, and at alpha 0
        // the colours are 0.
        const auto a = uint8_t(rng() % 256);
        v[i * 4] = a;
        for (int k = 1; k < 4; ++k)
            v[i * 4 + k] = uint8_t(a ? rng() % (a + 1u) : 0);
    }
    return v;
}

// Counter-clockwise quarter turns of a W × H ARGB8 image, by index arithmetic.
std::vector<uint8_t> rotateReference(const std::vector<uint8_t>& src, size_t w, size_t h, int q)
{
    // Odd turns swap width and height. With W = 6, H = 4 and q = 1 the output is 4 wide and 6
    // high. The top right source pixel (5, 0) goes to (0, 0) and the top left one goes to (0, 5),
    // which is counter-clockwise with rows running down.
    const size_t ow = q % 2 ? h : w, oh = q % 2 ? w : h;
    std::vector<uint8_t> out(ow * oh * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            size_t ox = x, oy = y;
            if (q == 1)
                ox = y, oy = w - 1 - x;
            else if (q == 2)
                ox = w - 1 - x, oy = h - 1 - y;
            else if (q == 3)
                ox = h - 1 - y, oy = x;
            // The output row length is `ow`, not `w`, so odd turns index with the swapped width.
            std::memcpy(&out[(oy * ow + ox) * 4], &src[(y * w + x) * 4], 4);
        }
    return out;
}

// Draws the image turned q quarters counter-clockwise into a fresh ARGB8 context.
std::vector<uint8_t> drawQuarterTurn(const cg::Image& image, int q, cg::InterpolationQuality quality)
{
    const size_t w = image.width(), h = image.height();
    const size_t ow = q % 2 ? h : w, oh = q % 2 ? w : h;
    std::vector<uint8_t> out(ow * oh * 4, 0);
    // The context draws straight into `out`, with tight rows, so the vector can be compared byte
    // for byte with rotateReference.
    auto context = cg::Context::createBitmap(out.data(), ow, oh, 8, ow * 4, drawSRGB(), 2);
    context->setInterpolationQuality(quality);
    // A turn about the origin carries the image off the canvas, and these offsets bring it back.
    // At q = 1 the point (x, y) goes to (-y, x), so x spans -h to 0 and needs h added. At q = 2
    // both axes need a shift, and at q = 3 only y does, by w.
    const double tx[4] = { 0, double(h), double(w), 0 }, ty[4] = { 0, 0, double(h), double(w) };
    context->translateCTM(tx[q], ty[q]);
    // The rotation is concatenated after the translation, so it acts on the image first. cos(M_PI
    // / 2) comes out near 6e-17 rather than 0, and the draw still has to give exact pixels.
    context->rotateCTM(q * M_PI / 2);
    EXPECT_TRUE(context->drawImage(fnd::makeRect(0, 0, double(w), double(h)), image));
    return out;
}

} // namespace

TEST(ContextDrawImage, SixteenBitImageKeepsItsValuesAtTheIdentity)
{
    // Image rows are 37 * 8 + 16 = 312 bytes, so the last 16 bytes of each are padding. Code that
    // took rows to be tight would drift from the second row on.
    constexpr size_t kW = 37, kH = 9, kRow = kW * 8 + 16;
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(kRow * kH, 0);
    for (size_t y = 0; y < kH; ++y)
        for (size_t x = 0; x < kW; ++x) {
            auto* p = reinterpret_cast<uint16_t*>(&bytes[y * kRow + x * 8]);
            // Alpha is the fourth word and is drawn first, so that the colours can be limited to
            // it.
            p[3] = uint16_t(rng() % 65536);
            for (int k = 0; k < 3; ++k)
                p[k] = uint16_t(rng() % (p[3] + 1u));
        }
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto image = imageOver(bytes, kW, kH, 16, 64, kRow, drawSRGB(), 0x1001, kind);
        ASSERT_TRUE(image);
        // At the identity no quality may resample: even the high setting has to return the 16-bit
        // values unchanged, with no detour through 8 bits.
        for (auto quality : { cg::kCGInterpolationNone, cg::kCGInterpolationDefault, cg::kCGInterpolationHigh }) {
            auto context = cg::Context::createBitmap(nullptr, kW, kH, 16, 0, drawSRGB(), 0x1001);
            context->setInterpolationQuality(quality);
            ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, kW, kH), *image));
            const auto* out = static_cast<const uint8_t*>(context->data());
            // Only the 296 pixel bytes of a row are compared, which leaves out the padding of the
            // source. The context chose its own row size and is read here as tight.
            for (size_t y = 0; y < kH; ++y)
                ASSERT_EQ(std::memcmp(out + y * kW * 8, &bytes[y * kRow], kW * 8), 0) << "row " << y;
        }
    }
}

TEST(ContextDrawImage, QuarterTurnsEqualTheRotatedBytes)
{
    // Width and height differ, so a mix-up of the two in an odd turn cannot go unnoticed.
    constexpr size_t kW = 6, kH = 4;
    const auto bytes = randomARGB8(kW * kH, 3);
    auto image = imageOver(bytes, kW, kH, 8, 32, kW * 4, drawSRGB(), 2);
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        const auto expected = rotateReference(bytes, kW, kH, q);
        // Both qualities have to give the rotated bytes. A quarter turn puts pixel centres on
        // pixel centres, so there is nothing to interpolate.
        EXPECT_EQ(drawQuarterTurn(*image, q, cg::kCGInterpolationDefault), expected);
        EXPECT_EQ(drawQuarterTurn(*image, q, cg::kCGInterpolationNone), expected);
#ifdef CONTEXT_TESTS_HAVE_VIMAGE
        std::vector<uint8_t> turned(expected.size());
        // vImage_Buffer holds a non-const pointer, hence the copy of the const bytes.
        std::vector<uint8_t> source = bytes;
        const size_t ow = q % 2 ? kH : kW, oh = q % 2 ? kW : kH;
        // The buffer fields are data, height, width and row bytes, so the height comes before the
        // width. The destination has exactly the turned size, so none of the background should
        // show.
        vimage::vImage_Buffer from { source.data(), kH, kW, kW * 4 };
        vimage::vImage_Buffer to { turned.data(), oh, ow, ow * 4 };
        const uint8_t background[4] = { 1, 0, 0, 0 };
        ASSERT_EQ(vimage::vImageRotate90_ARGB8888(&from, &to, uint8_t(q), background, 16), 0);
        EXPECT_EQ(turned, expected);
#endif
    }
}

TEST(ContextDrawImage, NoInterpolationRepeatsPixels)
{
    const std::vector<uint8_t> bytes { 10, 20, 30, 40 }; // 2 × 2 gray
    auto image = imageOver(bytes, 2, 2, 8, 8, 2, drawGray(), 0);
    auto context = cg::Context::createBitmap(nullptr, 4, 4, 8, 0, drawGray(), 0);
    context->setInterpolationQuality(cg::kCGInterpolationNone);
    context->drawImage(fnd::makeRect(0, 0, 4, 4), *image);
    const auto* px = static_cast<const uint8_t*>(context->data());
    // Each source pixel becomes a 2 × 2 block. The first image row ends up in the first memory
    // row, although y points up in user space.
    const uint8_t expected[16] = { 10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40 };
    EXPECT_EQ(std::memcmp(px, expected, 16), 0);
}

TEST(ContextDrawImage, HighQualityReductionsDoNotAlias)
{
    constexpr size_t kN = 48;
    std::vector<uint8_t> checker(kN * kN);
    for (size_t y = 0; y < kN; ++y)
        for (size_t x = 0; x < kN; ++x)
            checker[y * kN + x] = (x + y) % 2 ? 255 : 0;
    auto image = imageOver(checker, kN, kN, 8, 8, kN, drawGray(), 0);
    const auto spread = [&](cg::InterpolationQuality quality, double scale, double angle) {
        auto context = cg::Context::createBitmap(nullptr, 16, 16, 8, 0, drawGray(), 0);
        context->setInterpolationQuality(quality);
        // The origin moves to the middle of the 16 × 16 canvas, so the image stays centred at any
        // scale or angle. At scale 0.25 its side is 12, which covers 2 to 14 on both axes.
        context->translateCTM(8, 8);
        context->rotateCTM(angle);
        const double side = double(kN) * scale;
        context->drawImage(fnd::makeRect(-side / 2, -side / 2, side, side), *image);
        const auto* px = static_cast<const uint8_t*>(context->data());
        int lo = 255, hi = 0, sum = 0;
        // The corners of this 8 × 8 window are about 5.7 from the centre, less than the half side
        // of 6. The window therefore stays inside the image at any angle, and no background enters
        // the 64 samples.
        for (size_t y = 4; y < 12; ++y) // the middle, well inside the image
            for (size_t x = 4; x < 12; ++x)
                lo = std::min<int>(lo, px[y * 16 + x]), hi = std::max<int>(hi, px[y * 16 + x]), sum += px[y * 16 + x];
        return std::make_pair(hi - lo, sum / 64);
    };
    // Averaging equal numbers of 0 and 255 gives 127.5, so a proper 4:1 reduction is an even gray
    // with almost no spread.
    const auto high = spread(cg::kCGInterpolationHigh, 0.25, 0);
    EXPECT_LE(high.first, 1);
    EXPECT_NEAR(high.second, 128, 1);
    const auto rotated = spread(cg::kCGInterpolationHigh, 0.25, 0.3); // box prefilter, then bilinear
    EXPECT_LE(rotated.first, 40);
    EXPECT_NEAR(rotated.second, 128, 8);
    // Nearest samples of the checker all land on one colour: the reduction aliases.
    const auto nearest = spread(cg::kCGInterpolationNone, 0.25, 0);
    // Samples 4 source pixels apart keep the parity of x + y, so they all hit black or all hit
    // white. Which one depends on where the first sample falls, so both are accepted.
    EXPECT_TRUE(nearest.second < 32 || nearest.second > 223) << nearest.second;
}

TEST(ContextDrawImage, ColourMatchingBetweenSpaces)
{
    const std::vector<uint8_t> bytes { 255, 255, 0, 0, 255, 128, 128, 128 }; // ARGB8: red, grey
    auto image = imageOver(bytes, 2, 1, 8, 32, 8, drawSRGB(), 2);
    auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    auto context = cg::Context::createBitmap(nullptr, 2, 1, 8, 0, adobe, 2);
    ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, 2, 1), *image));
    const auto* px = static_cast<const uint8_t*>(context->data());
    // Byte 0 is alpha, so this is red. Full sRGB red is about 219 in Adobe RGB.
    EXPECT_LT(px[1], 240); // saturated red is less saturated in the wider space
    // Gray stays neutral in both spaces. Only the curves differ: sRGB 128 is about 0.216 in linear
    // light, which comes out near 127 here, hence the tolerance of 1.
    for (int k = 1; k < 4; ++k)
        EXPECT_NEAR(px[4 + k], 128, 1);
    // Without a space on the image the values are taken as they are.
    auto raw = cg::Image::create(2, 1, 8, 32, 8, nullptr, 2, makeProvider(ProviderKind::Direct, bytes, 8), nullptr,
        false, cg::kCGRenderingIntentDefault);
    // The pixels are opaque, so this draw replaces the converted ones in the same context. `px`
    // still points at its memory.
    ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, 2, 1), *raw));
    EXPECT_EQ(std::vector<uint8_t>(px, px + 8), bytes);
}

TEST(ContextDrawImage, LayoutChangesIn8BitsAndPartialCoverage)
{
    const std::vector<uint8_t> rgba { 10, 20, 30, 255, 40, 50, 60, 255 };
    auto opaque = imageOver(rgba, 2, 1, 8, 32, 8, drawSRGB(), 5); // RGBX
    auto context = cg::Context::createBitmap(nullptr, 2, 1, 8, 0, drawSRGB(), 0x2002); // BGRA
    ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, 2, 1), *opaque));
    const auto* px = static_cast<const uint8_t*>(context->data());
    const std::vector<uint8_t> bgra { 30, 20, 10, 255, 60, 50, 40, 255 };
    EXPECT_EQ(std::vector<uint8_t>(px, px + 8), bgra);

    // Half-transparent premultiplied pixels over it, then a draw covering half a pixel.
    const std::vector<uint8_t> half { 0, 0, 64, 128 }; // RGBA8 premultiplied: blue at alpha 0.5
    auto over = imageOver(half, 1, 1, 8, 32, 4, drawSRGB(), 1);
    ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, 1, 1), *over));
    // Byte 0 is blue in this context. The same draw leaves alpha at 255, as 128 + 255 × (127 /
    // 255) is 255.
    EXPECT_EQ(px[0], 64 + 15); // 64 + 30 × (1 − 0.5), rounded
    EXPECT_EQ(px[3], 255);
    // The rectangle spans x from 1.5 to 2.5, so it covers the right half of pixel 1 and runs off
    // the canvas. Half coverage of alpha 0.5 acts as 0.25: 60 × 0.75 + 64 × 0.5 = 77.
    ASSERT_TRUE(context->drawImage(fnd::makeRect(1.5, 0, 1, 1), *over));
    EXPECT_NEAR(px[4], 60 * (1 - 0.25) + 64 * 0.5, 1);
}

// A whole-pixel draw still obeys the path clip, the composite operation and
// the shadow: an opaque grey square drawn at the identity into a white bitmap.
TEST(ContextDrawImage, WholePixelDrawsKeepTheClipTheOperationAndTheShadow)
{
    const std::vector<uint8_t> grey(16 * 16, 100);
    auto image = imageOver(grey, 16, 16, 8, 8, 16, drawGray(), 0);
    struct Case {
        const char* name;
        std::function<void(cg::Context&)> setUp;
        uint8_t corner, centre; // memory pixel (0, 0) and (8, 8)
    };
    // The corner pixel centre is about 10.6 from the middle, outside the ellipse's radius of 8, so
    // it keeps its white. With destination over, the opaque white bitmap hides the image
    // everywhere.
    const std::vector<Case> cases {
        { "plain", [](cg::Context&) {}, 100, 100 },
        { "ellipse clip", [](cg::Context& c) { c.beginPath(); c.addEllipseInRect(fnd::makeRect(0, 0, 16, 16)); c.clip(); },
            255, 100 },
        { "destination over", [](cg::Context& c) { c.setCompositeOperation(cg::kCGCompositeDestinationOver); }, 255,
            255 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new context for each case, so that a clip or an operation does not carry over to the
        // next.
        auto context = cg::Context::createBitmap(nullptr, 16, 16, 8, 0, drawGray(), 0);
        const auto* px = static_cast<const uint8_t*>(context->data());
        // The white goes in through memory before setUp runs, so neither the clip nor the
        // operation affects it.
        std::memset(context->data(), 255, 16 * 16);
        test.setUp(*context);
        ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, 16, 16), *image));
        EXPECT_EQ(px[0], test.corner);
        EXPECT_EQ(px[8 * 16 + 8], test.centre);
    }
    // A shadow offset to the right and down darkens the bitmap outside the square.
    auto context = cg::Context::createBitmap(nullptr, 32, 32, 8, 0, drawGray(), 0);
    const auto* px = static_cast<const uint8_t*>(context->data());
    std::memset(context->data(), 255, 32 * 32);
    // y points up, so -8 moves the shadow down. The square covers memory rows and columns 0 to 15
    // and its shadow 8 to 23, so pixel (20, 20) lies in the shadow alone. With no blur its edges
    // are sharp.
    context->setShadow(fnd::Size { 8, -8 }, 0);
    ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 16, 16, 16), *image));
    EXPECT_EQ(px[0], 100); // the square, top left in memory
    EXPECT_LT(px[20 * 32 + 20], 255); // its shadow, beyond the square
}

