// Images and bitmap reps: caller buffers, refused layouts, the colour
// profile through PNG, TIFF read back through iio, drawing with operations,
// fractions and flipping (goldens), degenerate images.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Image.hpp"
#include "cg/ColorSpace.hpp"
#include "iio/ImageSource.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// With no planes the rep provides its own pixel memory, and 0 bytes per row leaves the row length
// to it. The tests below draw into such reps.
fnd::Ref<appkit::BitmapImageRep> imageRep(long w, long h)
{
    return appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, w, h, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
}

} // namespace

// The rep must work directly on the caller's memory: a write to the buffer shows in the rep, and
// drawing in the rep shows in the buffer.
TEST(BitmapImageRep, CallersBufferShowsLaterWritesAndIsNotFreed)
{
    constexpr long W = 3, H = 2;
    std::vector<uint8_t> buffer(W * 4 * H, 0);
    // The samples are interleaved, so one plane pointer is enough.
    uint8_t* planes[] = { buffer.data() };
    {
        // The inner scope ends the life of the rep, its image and its context before the last
        // check reads the buffer.
        auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(planes, W, H, 8, 4, true, false,
            appkit::NSCalibratedRGBColorSpace, W * 4, 32);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->bitmapData(), buffer.data());
        EXPECT_EQ(rep->bytesPerRow(), W * 4);
        const uint8_t red[] = { 255, 0, 0, 255 };
        // A row is 3 * 4 = 12 bytes, so the offset is 12 + 4 = 16. The write comes after the rep
        // was made, so a rep holding a copy would miss it.
        std::memcpy(&buffer[4 * W + 4], red, 4); // row 1 (the bottom), column 1
        auto colour = rep->colorAtX(1, 1);
        ASSERT_TRUE(colour);
        EXPECT_EQ(colour->redComponent(), 1);
        EXPECT_EQ(colour->alphaComponent(), 1);
        // Columns run from 0 to 2; 3 is one past the end and gives no colour.
        EXPECT_FALSE(rep->colorAtX(3, 0));
        auto image = rep->CGImage();
        ASSERT_TRUE(image);
        const auto pixels = appkit::testing::rgbaPixels(*image);
        EXPECT_EQ(pixels[4 * W + 4], 255);
        // Drawing through the rep's context lands in the caller's bytes (y up: row 1 is the bottom).
        auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
        ASSERT_TRUE(context);
        context->graphicsPort().setRGBFillColor(0, 0, 1, 1);
        context->graphicsPort().fillRect(fnd::makeRect(0, 0, 1, 1));
        // The unit square at the origin is row 1, column 0, which starts at byte 12. Its blue
        // sample is byte 14, or 4 * W + 2.
        EXPECT_EQ(buffer[4 * W + 2], 255);
    }
    EXPECT_EQ(buffer[4 * W + 4], 255); // still ours after the rep is gone
}

TEST(BitmapImageRep, BadLayoutsAreRefused)
{
    struct Case {
        const char* label;
        long w, h, bps, spp;
        bool alpha, planar;
        // A rowBytes of 0 asks for the default, so those cases are not refused over their row
        // length. The first case gives 39 where ten pixels of 4 bytes need 40. In the overflowing
        // one, 2^40 times 2^40 is 2^80, beyond 64 bits.
        long rowBytes, bpp;
    } cases[] = {
        { "row bytes below width x 4", 10, 10, 8, 4, true, false, 39, 32 },
        { "zero width", 0, 10, 8, 4, true, false, 0, 32 },
        { "negative height", 10, -1, 8, 4, true, false, 0, 32 },
        { "overflowing product", long(1) << 40, long(1) << 40, 8, 4, true, false, 0, 32 },
        { "planar", 10, 10, 8, 4, true, true, 0, 32 },
        { "16 bits", 10, 10, 16, 4, true, false, 0, 64 },
        { "alpha without its sample", 10, 10, 8, 3, true, false, 0, 32 },
        { "24 bits per pixel", 10, 10, 8, 3, false, false, 0, 24 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, c.w, c.h, c.bps, c.spp, c.alpha,
            c.planar, appkit::NSCalibratedRGBColorSpace, c.rowBytes, c.bpp));
    }
    // A null image and twelve bytes in no image format both give null rather than an empty rep.
    EXPECT_FALSE(appkit::BitmapImageRep::initWithCGImage(nullptr));
    EXPECT_FALSE(appkit::BitmapImageRep::initWithData(*fnd::Data::create("not an image", 12)));
}

TEST(BitmapImageRep, ColourProfileSurvivesPNG)
{
    auto rep = imageRep(4, 4);
    // Adobe RGB differs from the space the rep was made with, so finding these bytes in the file
    // shows that the property was written.
    auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    ASSERT_TRUE(adobe);
    auto icc = adobe->copyICCData();
    ASSERT_TRUE(icc && icc->length() > 0);
    rep->setProperty(appkit::NSImageColorSyncProfileData, fnd::Value(icc));
    auto png = rep->representationUsingType(appkit::NSPNGFileType);
    ASSERT_TRUE(png);
    // Read back through iio rather than a new rep, so the profile is checked in the file itself.
    auto source = iio::ImageSource::createWithData(png);
    ASSERT_TRUE(source);
    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image && image->colorSpace());
    const fnd::Data& read = image->colorSpace()->iccData();
    ASSERT_EQ(read.length(), icc->length());
    EXPECT_EQ(std::memcmp(read.bytes(), icc->bytes(), icc->length()), 0);
    // GIF is not written; the answer is null.
    EXPECT_FALSE(rep->representationUsingType(appkit::NSGIFFileType));
}

TEST(BitmapImageRep, TIFFReadsBackThroughImageIO)
{
    auto rep = imageRep(5, 3);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    context->graphicsPort().setRGBFillColor(0, 1, 0, 1);
    // Fills columns 0 and 1 of 5 over the full height and leaves the rest clear, so both opaque
    // and transparent pixels have to survive.
    context->graphicsPort().fillRect(fnd::makeRect(0, 0, 2, 3));
    auto tiff = rep->TIFFRepresentation();
    ASSERT_TRUE(tiff);
    auto back = appkit::BitmapImageRep::initWithData(*tiff);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelsWide(), 5);
    EXPECT_EQ(back->pixelsHigh(), 3);
    auto a = rep->CGImage();
    auto b = back->CGImage();
    const auto d = appkit::testing::compareImages(*a, *b, 0);
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.beyond, 0u);
}

namespace {

// A 40 × 40 image: an opaque red left half, a half-transparent yellow bottom right quarter.
fnd::Ref<appkit::Image> testImage()
{
    auto image = appkit::Image::initWithSize({ 40, 40 });
    // lockFocus makes the image's own context the current one, so the port is fetched after it and
    // used only until unlockFocus. The top right quarter is never painted and stays clear.
    image->lockFocus();
    auto& port = appkit::GraphicsContext::currentContext()->graphicsPort();
    port.setRGBFillColor(1, 0, 0, 1);
    port.fillRect(fnd::makeRect(0, 0, 20, 40));
    port.setRGBFillColor(1, 1, 0, 0.5);
    port.fillRect(fnd::makeRect(20, 0, 20, 20));
    image->unlockFocus();
    return image;
}

} // namespace

TEST(Image, OperationsFractionsAndFlippingMatchGoldens)
{
    auto image = testImage();
    auto canvas = imageRep(140, 50);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*canvas);
    // drawInRect takes no context and draws into the current one. It is reset to null afterwards,
    // because the context is local to this test.
    appkit::GraphicsContext::setCurrentContext(context.get());
    auto& port = context->graphicsPort();
    // A blue band the drawings overlap half-way.
    port.setRGBFillColor(0, 0, 1, 1);
    port.fillRect(fnd::makeRect(0, 20, 140, 30));
    // The first two drawings differ only in the operation number, both at half strength. The third
    // is flipped, at full strength, with its source rectangle written out. Each is 40 wide with a
    // gap of 5, at x 5, 50 and 95.
    image->drawInRect(fnd::makeRect(5, 5, 40, 40), {}, 2, 0.5);
    image->drawInRect(fnd::makeRect(50, 5, 40, 40), {}, 5, 0.5);
    image->setFlipped(true);
    image->drawInRect(fnd::makeRect(95, 5, 40, 40), fnd::makeRect(0, 0, 40, 40), 2, 1);
    appkit::GraphicsContext::setCurrentContext(nullptr);
    EXPECT_TRUE(appkit::testing::matchesGolden(*canvas->CGImage(), APPKIT_GOLDEN_DIR, "image-operations"));
}

TEST(Image, NilAndZeroSizeImagesDrawNothing)
{
    auto canvas = imageRep(10, 10);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*canvas);
    appkit::GraphicsContext::setCurrentContext(context.get());
    auto empty = appkit::Image::initWithSize({ 0, 0 });
    empty->lockFocus(); // nothing to focus
    // With no area to draw in, lockFocus leaves the canvas current, and the matching unlockFocus
    // must not disturb it.
    EXPECT_EQ(appkit::GraphicsContext::currentContext(), context.get());
    empty->unlockFocus();
    empty->drawInRect(fnd::makeRect(0, 0, 10, 10), {}, 2, 1);
    // This image has a size but nothing was drawn in it, so it has no representation to draw.
    auto repless = appkit::Image::initWithSize({ 10, 10 });
    repless->drawInRect(fnd::makeRect(0, 0, 10, 10), {}, 2, 1);
    // Here the image is real and the destination has no width. testImage() moves the focus while
    // it builds, and the canvas is current again by the time of the draw.
    testImage()->drawInRect(fnd::makeRect(0, 0, 0, 10), {}, 2, 1);
    appkit::GraphicsContext::setCurrentContext(nullptr);
    // The canvas starts out all zero, so a single painted byte among the 400 would show.
    for (long i = 0; i < 10 * 10 * 4; ++i)
        ASSERT_EQ(canvas->bitmapData()[i], 0);
    EXPECT_FALSE(appkit::Image::initWithContentsOfFile("/nonexistent.png"));
}

TEST(Image, NamedImagesAndCopies)
{
    auto image = testImage();
    EXPECT_TRUE(image->setName("kit-test-image"));
    EXPECT_EQ(appkit::Image::imageNamed("kit-test-image").get(), image.get());
    // A name in use is refused to a second image, and the first keeps it.
    EXPECT_FALSE(testImage()->setName("kit-test-image"));
    auto copy = fnd::dynamicRefCast<appkit::Image>(image->copy());
    ASSERT_TRUE(copy);
    // The copy has a representation of its own instead of sharing the original's.
    EXPECT_NE(copy->representations().front().get(), image->representations().front().get());
    // An empty name takes the image out of the shared table, so the lookup below finds nothing.
    EXPECT_TRUE(image->setName(""));
    EXPECT_FALSE(appkit::Image::imageNamed("kit-test-image"));
    auto tiff = image->TIFFRepresentation();
    ASSERT_TRUE(tiff);
    auto back = appkit::Image::initWithData(*tiff);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size().width, 40);
}
