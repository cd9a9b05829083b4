// Core Image images as CG images: the context's own bytes (createCGImage) and
// the band-by-band form, whose bytes equal a whole render.

#include "platform/coreimage/tests/TestSupport.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "ci/CGImageForm.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace citest;

namespace {

// Compares CG images made from Core Image images with direct renders of the same area, byte for
// byte. The source is a blurred bitmap of fixed-seed noise, so each call produces the same picture
// and two renders can be compared. One test reads the band-by-band form through its data provider
// and by drawing it, another checks the format, size and colour space that a context gives its
// images, and the last counts pixels in a large, mostly empty image.
fnd::Ref<ci::Image> formSource(fnd::Ref<cg::ColorSpace> space)
{
    std::mt19937 rng(21);
    return ci::Image::imageWithBitmapData(randomRGBA8(rng, 300, 700), 1200, { 300, 700 }, ci::kCIFormatRGBA8, space)
        ->imageByGaussianBlur(1.5);
}

// Renders with tightly packed rows of width times 4 bytes, through a fresh context, so the
// expected bytes owe nothing to the context under test.
std::vector<uint8_t> renderRGBA8(const ci::Image& image, const cg::Rect& r, const cg::ColorSpace* space)
{
    std::vector<uint8_t> out(size_t(r.size.width * r.size.height * 4));
    auto context = ci::Context::create();
    EXPECT_TRUE(context->render(image, out.data(), size_t(r.size.width) * 4, r, ci::kCIFormatRGBA8, space));
    return out;
}

} // namespace

TEST(CGImageForm, BandByBandBytesEqualAWholeRender)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto image = formSource(srgb);
    const cg::Rect extent = fnd::makeRect(-20, -10, 340, 650); // several bands, past the blurred edge
    auto whole = renderRGBA8(*image, extent, srgb.get());
    auto form = ci::createCGImageWithCoreImage(image, extent);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->width(), 340u);
    EXPECT_EQ(form->height(), 650u);
    EXPECT_EQ(form->bytesPerRow(), 340u * 4);
    // A chunk of 1000 bytes does not divide the 1360-byte row, so reads end inside rows and have
    // to resume there. The other chunk exceeds the whole 884000 bytes and asks for everything at
    // once.
    for (size_t chunk : { size_t(1000), size_t(1 << 20) }) {
        SCOPED_TRACE(chunk);
        // A new session for each chunk size starts again at the first byte.
        auto session = cg::AccessSession::create(form->dataProvider());
        ASSERT_TRUE(session);
        std::vector<uint8_t> read(whole.size());
        size_t got = 0;
        while (got < read.size()) {
            size_t n = session->getBytes(read.data() + got, std::min(chunk, read.size() - got));
            // Stops on a provider that ends early, so the test fails at the size check below
            // instead of looping forever.
            if (n == 0)
                break;
            got += n;
        }
        EXPECT_EQ(got, whole.size());
        EXPECT_TRUE(read == whole);
        // With everything consumed, a further read must report zero bytes.
        EXPECT_EQ(session->getBytes(read.data(), 16), 0u); // at the end
    }
    // Drawn into a bitmap context, the image gives the render's bytes.
    std::vector<uint8_t> drawn(whole.size(), 0);
    // The bitmap has the image's size, colour space and alpha layout, so drawing needs neither
    // scaling nor colour conversion and exact equality can be asked for.
    auto target = cg::Context::createBitmap(drawn.data(), 340, 650, 8, 340 * 4, srgb, pixfmt::kAlphaPremultipliedLast);
    ASSERT_TRUE(target);
    target->drawImage(fnd::makeRect(0, 0, 340, 650), *form);
    EXPECT_TRUE(drawn == whole);
}

TEST(CGImageForm, ContextCreatesCGImagesInItsFormatAndOutputSpace)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    auto image = formSource(srgb);
    // The edges round outward: 10.5 to 110.5 becomes 10 to 111, hence 101 wide, and 20.25 to 70.25
    // becomes 20 to 71, hence 51 high.
    const cg::Rect r = fnd::makeRect(10.5, 20.25, 100, 50); // made integral: (10, 20, 101, 51)
    auto options = fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIContextOutputColorSpace), fnd::Value(adobe) } }));
    auto context = ci::Context::create(options);
    auto cgImage = context->createCGImage(*image, r);
    ASSERT_TRUE(cgImage);
    EXPECT_EQ(cgImage->width(), 101u);
    EXPECT_EQ(cgImage->height(), 51u);
    EXPECT_EQ(cgImage->bitsPerComponent(), 8u);
    EXPECT_TRUE(cgImage->colorSpace()->isEqual(*adobe));
    auto bytes = cgImage->dataProvider()->copyData();
    ASSERT_TRUE(bytes);
    // Rendered over the already integral rectangle and into the output space, so a slip in either
    // the rounding or the conversion would show up as differing bytes.
    auto expected = renderRGBA8(*image, fnd::makeRect(10, 20, 101, 51), adobe.get());
    // Must hold before the memcmp, which reads that many bytes from both sides. It also pins the
    // rows as unpadded: 101 * 51 * 4 = 20604.
    ASSERT_EQ(bytes->length(), expected.size());
    EXPECT_EQ(0, std::memcmp(bytes->bytes(), expected.data(), expected.size()));

    // A float CG target gives float images; bad rectangles give none.
    auto target = cg::Context::createBitmap(nullptr, 4, 4, 32, 0, srgb,
        pixfmt::kAlphaPremultipliedLast | pixfmt::kFloatComponents | pixfmt::kByteOrder32Little);
    ASSERT_TRUE(target);
    auto floatImage = ci::Context::contextWithCGContext(target)->createCGImage(*image, r);
    ASSERT_TRUE(floatImage);
    EXPECT_EQ(floatImage->bitsPerComponent(), 32u);
    // Null and infinite rectangles have no usable pixel size, and the free function must also
    // refuse a null image.
    EXPECT_FALSE(context->createCGImage(*image, cg::kRectNull));
    EXPECT_FALSE(context->createCGImage(*image, ci::kRectInfinite));
    EXPECT_FALSE(ci::createCGImageWithCoreImage(image, ci::kRectInfinite));
    EXPECT_FALSE(ci::createCGImageWithCoreImage(nullptr, r));
}

// A large CG image (several MB: fresh pages the render's threads fault in)
// shows the image where it is and transparent black everywhere else.
TEST(CGImageForm, ALargeImageIsTransparentOutsideWhatItShows)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // Cropping leaves 16 by 8 opaque white pixels, the only ones that may be shown.
    auto image = ci::Image::imageWithColor(1, 1, 1, 1, srgb)->imageByCroppingToRect(fnd::makeRect(0, 0, 16, 8));
    const size_t w = 1024, h = 1024;
    auto cgImage = ci::Context::create()->createCGImage(*image, fnd::makeRect(0, 0, double(w), double(h)));
    ASSERT_TRUE(cgImage);
    auto bytes = cgImage->dataProvider()->copyData();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->length(), w * h * 4);
    size_t shown = 0, wrong = 0;
    for (size_t i = 0; i < w * h; ++i) {
        const uint8_t* p = bytes->bytes() + i * 4;
        // Opaque white and transparent black are the only two legal pixels; a pixel that is
        // neither, such as a stale or half-written one, counts as wrong.
        const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
        const bool clear = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
        shown += white;
        wrong += !white && !clear;
    }
    // The exact count catches white pixels both missing from the crop and repeated elsewhere,
    // which the wrong counter alone would not notice.
    EXPECT_EQ(shown, 16u * 8u);
    EXPECT_EQ(wrong, 0u);
}
