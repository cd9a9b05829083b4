// Rendering engine images into memory buffers through bitmap contexts (the
// three formats, crops, edge repetition beyond the image, scaling, the
// image's own coordinates, custom filters), the refusals that leave the
// buffer untouched, and drawing into a Quartz context with its clipping.

#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextImpl.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The width and height differ, so swapped axes show up as wrong pixels. Several tests use the
// literal column 3 and rows 0 to 2 as the image's edges, and ctxRenderSourcePixel fits a byte up
// to column 4 and row 3, so a larger size means changing those too.
constexpr size_t kCtxRenderW = 4;
constexpr size_t kCtxRenderH = 3;

// The source pixel at column x of memory row y (top row first): opaque, A R G B.
std::array<uint8_t, 4> ctxRenderSourcePixel(size_t x, size_t y)
{
    // Red and blue depend on the column and green on the row, so a shifted, mirrored or
    // channel-swapped result cannot match. Pixel (3, 0) is { 255, 190, 20, 80 } and pixel (0, 2)
    // is { 255, 10, 160, 200 }. At column 5 red would be 310 and wrap in the byte.
    return { 255, uint8_t(10 + 60 * x), uint8_t(20 + 70 * y), uint8_t(200 - 40 * x) };
}

fnd::Ref<fnd::Data> ctxRenderSourceBytes()
{
    // Rows are packed without padding: 4 pixels of 4 bytes give 16 bytes a row and 48 in all. Both
    // image builders pass this same 16 as their row stride.
    std::vector<uint8_t> bytes(kCtxRenderW * 4 * kCtxRenderH);
    for (size_t y = 0; y < kCtxRenderH; ++y)
        for (size_t x = 0; x < kCtxRenderW; ++x) {
            auto p = ctxRenderSourcePixel(x, y);
            std::memcpy(&bytes[(y * kCtxRenderW + x) * 4], p.data(), 4);
        }
    return fnd::Data::create(std::move(bytes));
}

fnd::Ref<DGColorSpace> ctxRenderSRGB() { return DGColorSpace::newsRGBColorSpace(); }

// The source as an engine image over a Core Image image, moved by (dx, dy).
fnd::Ref<DGImage> ctxRenderCIBackedImage(double dx = 0, double dy = 0)
{
    auto space = ctxRenderSRGB();
    // Memory row 0 becomes the top of the image, which Core Image addresses with the highest y: of
    // 3 rows, row 0 is y = 2 and row 2 is y = 0.
    auto ci = ci::Image::imageWithBitmapData(ctxRenderSourceBytes(), kCtxRenderW * 4,
        cg::Size { double(kCtxRenderW), double(kCtxRenderH) }, ci::kCIFormatARGB8,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()));
    // Without an offset the bitmap image is used as it is, so the tests that do not move the image
    // involve no transform.
    if (dx != 0 || dy != 0)
        ci = ci->imageByApplyingTransform(fnd::affineMakeTranslation(dx, dy));
    return DGImage::imageWithCIImage(ci, kDGFormatARGB8, space.get(), 0);
}

// The source as an engine image over a bitmap provider.
fnd::Ref<DGImage> ctxRenderBitmapImage()
{
    auto space = ctxRenderSRGB();
    // Same bytes, size and colour space as the Core Image variant, so one set of expected pixels
    // serves for both.
    return DGImage::imageWithBitmap(ctxRenderSourceBytes(), kCtxRenderW * 4,
        DGSize_st { kCtxRenderW, kCtxRenderH }, kDGFormatARGB8, space.get());
}

// A pixel read back from a buffer of `format` as 0-255 values A, R, G, B.
std::array<double, 4> ctxRenderReadPixel(
    const uint8_t* buffer, size_t bpr, int format, size_t x, size_t y)
{
    const uint8_t* p = buffer + y * bpr;
    if (format == kDGFormatARGB8) {
        p += x * 4;
        return { double(p[0]), double(p[1]), double(p[2]), double(p[3]) };
    }
    // This format stores alpha last, so v[3] moves to the front. Full scale 65535 divided by 257
    // is 255, which brings the 16-bit values to the 0-255 range of the expected pixels.
    if (format == kDGFormatRGBA16) {
        uint16_t v[4];
        // Copying into a local array avoids reading 16-bit values through a byte pointer that may
        // not be aligned for them.
        std::memcpy(v, p + x * 8, 8);
        return { v[3] / 257.0, v[0] / 257.0, v[1] / 257.0, v[2] / 257.0 };
    }
    // Any format other than the two above is read as four floats of 16 bytes a pixel, so a new
    // format needs its own branch here.
    float v[4];
    std::memcpy(v, p + x * 16, 16);
    return { v[3] * 255.0, v[0] * 255.0, v[1] * 255.0, v[2] * 255.0 };
}

void ctxRenderExpectPixel(const std::array<double, 4>& got, const std::array<uint8_t, 4>& want)
{
    // The tolerance allows one 8-bit step for rounding in the colour conversions, and the extra
    // 0.01 absorbs floating-point error in the scaled values.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], double(want[c]), 1.01) << "component " << c;
}

class ContextRenderTest : public ::testing::Test {
protected:
    // The shutdown predicate is state outside the fixture. Clearing it on both sides of a test
    // keeps one left installed, even by a test that stopped at a failed assertion, from making
    // later renders refuse.
    void SetUp() override { DGSetShuttingDownTest(nullptr); }
    void TearDown() override { DGSetShuttingDownTest(nullptr); }
    // The output space is the sRGB space the source images are tagged with. Whatever the working
    // space does in between has to cancel out, so the tests can compare with the source bytes
    // directly.
    fnd::Ref<DGContext> bitmap(int format)
    {
        auto working = DGColorSpace::newWorkingColorSpace();
        auto output = ctxRenderSRGB();
        return DGContextMgr::newBitmapContextCached(
            true, format, working.get(), output.get(), false);
    }
};

TEST_F(ContextRenderTest, RendersEngineImagesIntoEachFormat)
{
    for (int format : { kDGFormatARGB8, kDGFormatRGBA16, kDGFormatRGBAf }) {
        for (bool overCoreImage : { true, false }) {
            SCOPED_TRACE(std::string(DGFormatName(format))
                + (overCoreImage ? " over Core Image" : " over a bitmap"));
            auto context = bitmap(format);
            ASSERT_TRUE(context);
            auto image = overCoreImage ? ctxRenderCIBackedImage() : ctxRenderBitmapImage();
            ASSERT_TRUE(image);
            const size_t bpp = DGFormatBytesPerPixel(format);
            // Eight bytes more than a row of pixels needs: 24 for ARGB8, 40 for RGBA16 and 72 for
            // RGBAf. This shows that the given stride is used and not one computed from the width.
            const size_t bpr = kCtxRenderW * bpp + 8;
            // The filler differs from the expected pixels, so bytes that were not written can be
            // recognised afterwards.
            std::vector<uint8_t> buffer(bpr * kCtxRenderH, 0xEE);
            ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), bpr));
            for (size_t y = 0; y < kCtxRenderH; ++y)
                for (size_t x = 0; x < kCtxRenderW; ++x) {
                    SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                    ctxRenderExpectPixel(ctxRenderReadPixel(buffer.data(), bpr, format, x, y),
                        ctxRenderSourcePixel(x, y));
                }
            // Checks the 8 spare bytes at the end of each row, including the last, where a render
            // copying whole strides would overwrite the filler.
            for (size_t y = 0; y < kCtxRenderH; ++y)
                for (size_t i = kCtxRenderW * bpp; i < bpr; ++i)
                    EXPECT_EQ(buffer[y * bpr + i], 0xEE) << "row padding is not written";
        }
    }
}

TEST_F(ContextRenderTest, SourceRectangleLandsInTheDestinationRectangle)
{
    auto context = bitmap(kDGFormatARGB8);
    auto image = ctxRenderCIBackedImage();
    const size_t bpr = kCtxRenderW * 4;
    std::vector<uint8_t> buffer(bpr * kCtxRenderH, 0xEE);
    // Core Image row y = 1 is the middle memory row; placed at (1, 1) of the buffer.
    const DGRect_st from = DGMakeRect(1, 1, 2, 1);
    // Source and destination have equal size and position, so nothing is scaled or moved. The
    // middle of three rows has the same number from the top and from the bottom, so the direction
    // of y is not tested until the crop further down.
    const DGRect_st in = DGMakeRect(1, 1, 2, 1);
    ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), bpr, &from, &in));
    for (size_t y = 0; y < kCtxRenderH; ++y)
        for (size_t x = 0; x < kCtxRenderW; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            const auto got = ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, x, y);
            // Two pixels change and the other ten must keep the filler, which reads back as 238 in
            // all four components.
            if (y == 1 && (x == 1 || x == 2))
                ctxRenderExpectPixel(got, ctxRenderSourcePixel(x, 1));
            else
                ctxRenderExpectPixel(got, { 0xEE, 0xEE, 0xEE, 0xEE });
        }

    // The three-argument form places the source at the buffer's origin.
    std::vector<uint8_t> small(2 * 4, 0);
    // Here the direction of y matters: y = 2 is the top row of the image, so the two pixels are
    // columns 2 and 3 of memory row 0, { 255, 130, 20, 120 } and { 255, 190, 20, 80 }. Counted
    // from the top, the same rectangle would give green 160.
    ASSERT_TRUE(context->renderImage(image.get(), small.data(), 8, DGMakeRect(2, 2, 2, 1)));
    ctxRenderExpectPixel(
        ctxRenderReadPixel(small.data(), 8, kDGFormatARGB8, 0, 0), ctxRenderSourcePixel(2, 0));
    ctxRenderExpectPixel(
        ctxRenderReadPixel(small.data(), 8, kDGFormatARGB8, 1, 0), ctxRenderSourcePixel(3, 0));
}

TEST_F(ContextRenderTest, SourceBeyondTheImageRepeatsItsEdgePixels)
{
    auto context = bitmap(kDGFormatARGB8);
    auto image = ctxRenderCIBackedImage();
    // One column more than the image on each side. The source runs from x = -1 to x = 4, so buffer
    // column 0 is beyond the left edge, columns 1 to 4 are the image and column 5 is beyond the
    // right edge.
    const size_t w = kCtxRenderW + 2;
    const size_t bpr = w * 4;
    std::vector<uint8_t> buffer(bpr * kCtxRenderH, 0);
    const DGRect_st from = DGMakeRect(-1, 0, w, kCtxRenderH);
    const DGRect_st in = DGMakeRect(0, 0, w, kCtxRenderH);
    ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), bpr, &from, &in));
    for (size_t y = 0; y < kCtxRenderH; ++y) {
        SCOPED_TRACE(y);
        ctxRenderExpectPixel(ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, 0, y),
            ctxRenderSourcePixel(0, y));
        // Column 1 is the image's real first column. It equals the repeated column 0, which shows
        // that the edge was extended and the image was not shifted.
        ctxRenderExpectPixel(ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, 1, y),
            ctxRenderSourcePixel(0, y));
        ctxRenderExpectPixel(ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, w - 1, y),
            ctxRenderSourcePixel(3, y));
    }
}

TEST_F(ContextRenderTest, ImageIsAddressedInItsOwnCoordinates)
{
    auto context = bitmap(kDGFormatARGB8);
    auto image = ctxRenderCIBackedImage(2, 1);
    ASSERT_EQ(image->extent(), DGMakeRect(2, 1, kCtxRenderW, kCtxRenderH));
    const size_t bpr = (kCtxRenderW + 2) * 4;
    // The moved image covers columns 2 to 5 and rows 1 to 3, so the buffer needs 6 columns and 4
    // rows. The render call receives a stride but no height, so the caller has to provide enough
    // rows.
    std::vector<uint8_t> buffer(bpr * (kCtxRenderH + 1), 0xEE);
    ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), bpr));
    // Without rectangles the image's extent also gives its place in the buffer: source pixel (0,
    // 0) lands at (2, 1) and (3, 2) at (5, 3). Column 1 and row 0 lie outside it and keep the
    // filler.
    ctxRenderExpectPixel(
        ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, 2, 1), ctxRenderSourcePixel(0, 0));
    ctxRenderExpectPixel(
        ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, 5, 3), ctxRenderSourcePixel(3, 2));
    ctxRenderExpectPixel(
        ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, 1, 1), { 0xEE, 0xEE, 0xEE, 0xEE });
    ctxRenderExpectPixel(
        ctxRenderReadPixel(buffer.data(), bpr, kDGFormatARGB8, 2, 0), { 0xEE, 0xEE, 0xEE, 0xEE });
}

TEST_F(ContextRenderTest, ScalingToTheDestinationSize)
{
    auto context = bitmap(kDGFormatRGBAf);
    auto space = ctxRenderSRGB();
    // A uniform 8 x 8 grey halves to a uniform 4 x 4 grey.
    std::vector<uint8_t> grey(8 * 8 * 4);
    // A single colour makes the expected result independent of the resampling method: averaging
    // any neighbours, at the edges too, still gives 128.
    for (size_t i = 0; i < grey.size(); i += 4) {
        grey[i] = 255;
        grey[i + 1] = grey[i + 2] = grey[i + 3] = 128;
    }
    auto ci
        = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(grey)), 32, cg::Size { 8, 8 },
            ci::kCIFormatARGB8, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()));
    auto image = DGImage::imageWithCIImage(ci, kDGFormatARGB8, space.get(), 0);
    const size_t bpr = 4 * 16;
    std::vector<uint8_t> buffer(bpr * 4, 0);
    const DGRect_st from = DGMakeRect(0, 0, 8, 8);
    const DGRect_st in = DGMakeRect(0, 0, 4, 4);
    // The scale follows from the two sizes, 8 to 4 on each axis, so each output pixel stands for a
    // 2 x 2 block of the source.
    ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), bpr, &from, &in));
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x)
            ctxRenderExpectPixel(ctxRenderReadPixel(buffer.data(), bpr, kDGFormatRGBAf, x, y),
                { 255, 128, 128, 128 });
}

// The predicate takes no arguments, so its answer has to live at file level, where a test can
// change it while the predicate stays installed.
std::atomic<bool> gCtxRenderShuttingDown { false };
bool ctxRenderShuttingDown() { return gCtxRenderShuttingDown.load(); }

TEST_F(ContextRenderTest, RefusedRendersLeaveTheBufferUntouched)
{
    auto context = bitmap(kDGFormatARGB8);
    auto image = ctxRenderCIBackedImage();
    const DGRect_st whole = DGMakeRect(0, 0, kCtxRenderW, kCtxRenderH);
    // Zero width with a normal height: one empty side is enough for a refusal.
    const DGRect_st empty = DGMakeRect(0, 0, 0, kCtxRenderH);
    // Starting at x = -1 would put the first pixel 4 bytes before the start of the buffer.
    const DGRect_st leftOfBuffer = DGMakeRect(-1, 0, kCtxRenderW, kCtxRenderH);
    // Each case spoils one argument and keeps the others valid, so a refusal can be traced to that
    // argument. The first has 15 bytes a row where four ARGB8 pixels need 16. A null rectangle is
    // refused here, although the overload without rectangles renders the whole image.
    struct Case {
        const char* label;
        bool withImage;
        bool withBuffer;
        size_t bpr;
        const DGRect_st* from;
        const DGRect_st* in;
    } cases[] = {
        { "one byte too few per row", true, true, kCtxRenderW * 4 - 1, &whole, &whole },
        { "no row bytes", true, true, 0, &whole, &whole },
        { "no image", false, true, kCtxRenderW * 4, &whole, &whole },
        { "no buffer", true, false, kCtxRenderW * 4, &whole, &whole },
        { "no source", true, true, kCtxRenderW * 4, nullptr, &whole },
        { "no destination", true, true, kCtxRenderW * 4, &whole, nullptr },
        { "empty source", true, true, kCtxRenderW * 4, &empty, &whole },
        { "empty destination", true, true, kCtxRenderW * 4, &whole, &empty },
        { "destination left of the buffer", true, true, kCtxRenderW * 4, &whole, &leftOfBuffer },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh buffer for each case keeps a wrongly accepted render from affecting the next
        // check, and the extra row also catches writes just past the image.
        std::vector<uint8_t> buffer(kCtxRenderW * 4 * (kCtxRenderH + 1), 0xEE);
        EXPECT_FALSE(context->renderImage(c.withImage ? image.get() : nullptr,
            c.withBuffer ? buffer.data() : nullptr, c.bpr, c.from, c.in));
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

TEST_F(ContextRenderTest, NothingRendersWhileTheEngineShutsDown)
{
    auto context = bitmap(kDGFormatARGB8);
    auto image = ctxRenderCIBackedImage();
    const DGRect_st whole = DGMakeRect(0, 0, kCtxRenderW, kCtxRenderH);
    std::vector<uint8_t> buffer(kCtxRenderW * 4 * kCtxRenderH, 0xEE);
    // The flag is raised before the predicate is installed, so its first answer is already true.
    gCtxRenderShuttingDown = true;
    DGSetShuttingDownTest(&ctxRenderShuttingDown);
    EXPECT_FALSE(context->renderImage(image.get(), buffer.data(), kCtxRenderW * 4));
    // The implementation itself refuses too, rather than reporting a render it never made.
    EXPECT_FALSE(context->impl()->renderImage(
        *image, buffer.data(), kCtxRenderW * 4, whole, whole, context.get()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    // Lowering the flag is enough for the same context and image to render again, with the
    // predicate still installed: a refusal leaves no lasting state behind. TearDown removes the
    // predicate.
    gCtxRenderShuttingDown = false;
    EXPECT_TRUE(context->renderImage(image.get(), buffer.data(), kCtxRenderW * 4));
}

TEST_F(ContextRenderTest, CustomFiltersApplyToEverythingTheHandleRenders)
{
    auto context = bitmap(kDGFormatARGB8);
    auto image = ctxRenderCIBackedImage();
    auto inputs = fnd::Dictionary::createMutable();
    // CIColorMatrix computes red as the dot product of the pixel with this vector, so a zero
    // vector removes red. The vectors not given keep their identity defaults and leave the other
    // components alone.
    inputs->setObject(
        fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 0, 0)), fnd::Value("inputRVector"));
    inputs->setObject(fnd::Value(1.0), fnd::Value("inputNoSuchKey")); // skipped with a log line
    context->addCustomFilter("CIColorMatrix", inputs.get());
    // An unknown filter name adds nothing, so the count below stays at 1.
    context->addCustomFilter("NoSuchFilter", inputs.get());
    EXPECT_EQ(context->customFilterCount(), 1u);

    std::vector<uint8_t> buffer(kCtxRenderW * 4 * kCtxRenderH, 0);
    ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), kCtxRenderW * 4));
    // This pixel has the strongest red of the source, 190, so a filter that did not run is far
    // outside the tolerance: the expected result is { 255, 0, 20, 80 }.
    auto filtered = ctxRenderReadPixel(buffer.data(), kCtxRenderW * 4, kDGFormatARGB8, 3, 0);
    auto want = ctxRenderSourcePixel(3, 0);
    want[1] = 0;
    ctxRenderExpectPixel(filtered, want);

    context->removeCustomFilter("CIColorMatrix");
    EXPECT_EQ(context->customFilterCount(), 0u);
    // Rendering the same image again gives red 190, so removal takes effect on the next render and
    // the filter did not alter the image.
    ASSERT_TRUE(context->renderImage(image.get(), buffer.data(), kCtxRenderW * 4));
    ctxRenderExpectPixel(ctxRenderReadPixel(buffer.data(), kCtxRenderW * 4, kDGFormatARGB8, 3, 0),
        ctxRenderSourcePixel(3, 0));
}

TEST_F(ContextRenderTest, DrawingClipsToTheDirtyRectangleUnlessTheDestinationIsIt)
{
    auto space = ctxRenderSRGB();
    // With a null pointer and 0 bytes per row, Quartz allocates the memory and picks the stride
    // itself, which is why the pixel check below asks the context for bytesPerRow.
    auto target = cg::Context::createBitmap(nullptr, 8, 8, 8, 0,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()),
        DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    ASSERT_TRUE(target);
    auto context = DGContextMgr::newDrawingContextForCGContext(
        target.get(), false, nullptr, space.get(), false);
    ASSERT_TRUE(context);
    auto image = ctxRenderCIBackedImage();
    // Reads the first byte of an ARGB pixel, its alpha. The target starts transparent and the
    // source is opaque, so a nonzero value means that something was drawn there. Rows count from
    // the top.
    auto painted = [&](size_t x, size_t memoryRow) {
        return static_cast<const uint8_t*>(
                   target->data())[memoryRow * target->bytesPerRow() + x * 4]
            != 0;
    };

    // Destination the whole target, dirty only its bottom-left quarter (user space, y up).
    context->drawImage(image.get(), fnd::makeRect(0, 0, kCtxRenderW, kCtxRenderH),
        fnd::makeRect(0, 0, 8, 8), DGMakeRect(0, 0, 4, 4));
    // The dirty rectangle covers y 0 to 3 counted from the bottom, which is memory rows 4 to 7, so
    // 16 of the 64 pixels are painted.
    for (size_t row = 0; row < 8; ++row)
        for (size_t x = 0; x < 8; ++x)
            EXPECT_EQ(painted(x, row), x < 4 && row >= 4) << x << "," << row;

    // Invalid arguments draw nothing.
    context->drawImage(nullptr, DGMakeRect(0, 0, 8, 8));
    context->drawImage(image.get(), DGMakeRect(0, 0, 0, 8));
    // The top-right pixel was outside the dirty quarter, so it is still blank unless one of the
    // two calls above drew.
    EXPECT_FALSE(painted(7, 0));

    // The destination as dirty rectangle: everything is drawn.
    context->drawImage(image.get(), DGMakeRect(0, 0, 8, 8));
    // The full coverage also shows that the clip of the first draw did not stay on the target,
    // since it would have kept these pixels out.
    for (size_t row = 0; row < 8; ++row)
        for (size_t x = 0; x < 8; ++x)
            EXPECT_TRUE(painted(x, row)) << x << "," << row;
}

} // namespace
