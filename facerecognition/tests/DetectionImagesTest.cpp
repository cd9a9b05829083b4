// Detection images: the size rule on both grey paths, orientation, the
// reusable grey context, the general maker's crop, fill, formats and turns,
// and grey crops of grey pixels.
#include "TestImages.hpp"
#include "facekit/FakeKit.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the images prepared for detection by reading single bytes of the returned pixel buffers.
// The test images encode position in their brightness or colour, so a few samples reveal size,
// orientation, crop, channel order and rotation. Makers return an image and hand the pixels back
// through an out parameter, which has to be null after a refusal. One grey path keeps its drawing
// context in the manager between calls, so each test that needs a manager creates its own, on a
// kit with an empty script.
std::unique_ptr<FaceRecognitionManager> fakeManager()
{
    facekit::setFakeScript({});
    return FaceRecognitionManager::createWithKit(facekit::fakeKit());
}

// Top half white, bottom half black, so orientation shows.
fnd::Ref<cg::Image> topWhite(size_t w, size_t h)
{
    return frmtest::grayImage(w, h, [h](size_t, size_t y) { return uint8_t(y < h / 2 ? 255 : 0); });
}

} // namespace

// Scaling applies when both sides are over the maximum: 4000 × 3000 at 2048 has factor 0.512 and
// becomes 2048 × 1536. With 3000 × 2000 the short side is under 2048, so the result stays 3000
// wide. Callers can therefore receive an image larger than the maximum they asked for.
TEST(DetectionImages, GrayPathsFollowTheSizeRule)
{
    auto manager = fakeManager();
    const struct {
        size_t width, height;
        double max;
        size_t outWidth, outHeight;
    } cases[] = {
        { 4000, 3000, 2048, 2048, 1536 },
        { 3000, 2000, 2048, 3000, 2000 }, // one side below the maximum: kept
        { 1000, 1000, 2048.9, 1000, 1000 },
        { 600, 300, 200, 200, 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.max);
        auto source = topWhite(c.width, c.height);
        for (bool useCG : { false, true }) {
            SCOPED_TRACE(useCG ? "Core Graphics" : "Core Image");
            fnd::Ref<fnd::Data> pixels;
            auto gray = useCG ? manager->fastMakeGrayCGImageOfMaxDimensionUsingCG(c.max, source.get(), &pixels)
                              : manager->fastMakeGrayCGImageOfMaxDimensionUsingCI(c.max, source.get(), &pixels);
            ASSERT_TRUE(gray);
            ASSERT_TRUE(pixels);
            EXPECT_EQ(gray->width(), c.outWidth);
            EXPECT_EQ(gray->height(), c.outHeight);
            EXPECT_EQ(gray->bitsPerPixel(), 8u);
            // One byte per pixel and no padding at the row ends, which is why the samples below
            // step by outWidth.
            ASSERT_EQ(pixels->length(), c.outWidth * c.outHeight);
            // Row 0 is the top: white above, black below.
            EXPECT_GT(pixels->bytes()[c.outWidth / 2], 240);
            EXPECT_LT(pixels->bytes()[(c.outHeight - 1) * c.outWidth + c.outWidth / 2], 15);
        }
    }
}

TEST(DetectionImages, GrayPathsRefuseMissingSources)
{
    auto manager = fakeManager();
    // Starts out non-null so that the check below proves the refusal cleared it.
    fnd::Ref<fnd::Data> pixels = fnd::Data::create();
    EXPECT_FALSE(manager->fastMakeGrayCGImageOfMaxDimensionUsingCG(2048, nullptr, &pixels));
    EXPECT_FALSE(pixels);
    EXPECT_FALSE(manager->fastMakeGrayCGImageOfMaxDimensionUsingCI(2048, nullptr, nullptr));
}

TEST(DetectionImages, CoreGraphicsPathReusesItsContextPerSize)
{
    auto manager = fakeManager();
    EXPECT_EQ(manager->reusableGrayContext(), nullptr);
    fnd::Ref<fnd::Data> first, second, third;
    auto a = topWhite(64, 48);
    ASSERT_TRUE(manager->fastMakeGrayCGImageOfMaxDimensionUsingCG(2048, a.get(), &first));
    const cg::Context* context = manager->reusableGrayContext();
    ASSERT_TRUE(context);
    ASSERT_TRUE(manager->fastMakeGrayCGImageOfMaxDimensionUsingCG(2048, topWhite(64, 48).get(), &second));
    EXPECT_EQ(manager->reusableGrayContext(), context);
    // The same buffer comes back, so a second call of equal size overwrites the pixels of the
    // first. A caller that needs the earlier pixels must use or copy them before calling again.
    EXPECT_EQ(first.get(), second.get()); // one buffer for one size

    auto other = frmtest::grayImage(32, 32, [](size_t, size_t) { return uint8_t(7); });
    auto gray = manager->fastMakeGrayCGImageOfMaxDimensionUsingCG(2048, other.get(), &third);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->width(), 32u);
    // `first` is still held, so its address cannot have been reused, and a different pointer
    // really means a new buffer.
    EXPECT_NE(third.get(), first.get());
    EXPECT_EQ(third->bytes()[0], 7);
    // The earlier pixel data still own their buffer: stale, never freed under them.
    ASSERT_EQ(first->length(), 64u * 48u);
    EXPECT_GT(first->bytes()[0], 240);
}

// An empty crop rectangle means the whole image. Crops are first cut to the source: 50 wide from x
// 380 leaves 20 of 400, and 50 high from y 290 leaves 10 of 300. Enlarging scales the longer side
// to the maximum, so 100 × 50 at 240 becomes 240 × 120. Filling yields a square of the shorter
// side.
TEST(DetectionImages, GeneralMakerCropsFillsAndScales)
{
    auto manager = fakeManager();
    auto source = frmtest::rgbImage(400, 300, [](size_t x, size_t) { return x < 200 ? 0xFF0000u : 0x0000FFu; });
    const struct {
        const char* label;
        cg::Rect crop;
        bool enlarge, fill;
        size_t width, height;
    } cases[] = {
        { "whole image kept below the maximum", {}, false, false, 400, 300 },
        { "enlarged crop", { { 10, 10 }, { 100, 50 } }, true, false, 240, 120 },
        { "crop past the right edge", { { 380, 0 }, { 50, 50 } }, false, false, 20, 50 },
        { "crop past the bottom edge", { { 0, 290 }, { 50, 50 } }, false, false, 50, 10 },
        { "filled crop", { { 50, 50 }, { 300, 200 } }, false, true, 200, 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::Ref<fnd::Data> pixels;
        // The maximum is 240 for the enlarged case and 640 otherwise. 640 is above every source
        // size here, so those cases show cropping and filling without any scaling.
        auto image = manager->makeCGImageOfMaxDimension(240 + (c.enlarge ? 0 : 400), c.enlarge, 0, c.fill, 1, false,
            source.get(), c.crop, nullptr, nullptr, &pixels);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->length(), c.width * c.height * 4);
    }
    // The filled 300 × 200 crop at x 50 is cut to its centred square, x 100 to 300: half red, half blue.
    fnd::Ref<fnd::Data> pixels;
    auto square = manager->makeCGImageOfMaxDimension(640, false, 0, true, 1, false, source.get(),
        { { 50, 50 }, { 300, 200 } }, nullptr, nullptr, &pixels);
    ASSERT_TRUE(square);
    // Row 100 of a 200-pixel-wide image with 4 bytes per pixel. Pixel 90 is source x 190, in the
    // red half, and pixel 110 is source x 210, in the blue half. In format 1 the red byte is at
    // offset 1 and the blue at offset 3.
    const uint8_t* row = pixels->bytes() + 100 * 200 * 4;
    EXPECT_GT(row[4 * 90 + 1], 200); // red left of the middle
    EXPECT_GT(row[4 * 110 + 3], 200); // blue right of it
    EXPECT_FALSE(manager->makeCGImageOfMaxDimension(240, true, 0, false, 1, false, nullptr, {}, nullptr, nullptr, nullptr));
}

// Pure red shows the byte order: formats 1, 2 and 3 place alpha and red at different offsets in
// the four bytes. Format 0 gives one grey byte per pixel, so 16 bytes for 4 × 4 instead of 64. Its
// bounds are wide because the exact grey depends on the colour conversion.
TEST(DetectionImages, GeneralMakerFormats)
{
    auto manager = fakeManager();
    auto red = frmtest::rgbImage(4, 4, [](size_t, size_t) { return 0xFF0000u; });
    const struct {
        int32_t format;
        std::vector<uint8_t> pixel;
    } cases[] = {
        { 1, { 255, 255, 0, 0 } },
        { 2, { 0, 0, 255, 255 } },
        { 3, { 255, 0, 0, 255 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        fnd::Ref<fnd::Data> pixels;
        ASSERT_TRUE(manager->makeCGImageOfMaxDimension(4, false, 0, false, c.format, false, red.get(), {}, nullptr,
            nullptr, &pixels));
        ASSERT_EQ(pixels->length(), 64u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(pixels->bytes()[i], c.pixel[i], 2) << i;
    }
    fnd::Ref<fnd::Data> gray;
    auto grayImage = manager->makeCGImageOfMaxDimension(4, false, 0, false, 0, false, red.get(), {}, nullptr, nullptr, &gray);
    ASSERT_TRUE(grayImage);
    EXPECT_EQ(grayImage->bitsPerPixel(), 8u);
    EXPECT_EQ(gray->length(), 16u);
    EXPECT_GT(gray->bytes()[0], 30); // red has some luminance
    EXPECT_LT(gray->bytes()[0], 200);
    // Format 7: one byte a pixel in a three-component space cannot be drawn into.
    fnd::Ref<fnd::Data> none = fnd::Data::create();
    EXPECT_FALSE(manager->makeCGImageOfMaxDimension(4, false, 0, false, 7, false, red.get(), {}, nullptr, nullptr, &none));
    EXPECT_FALSE(none);
}

// Positive angles turn clockwise as seen: at 90 the white quadrant moves from top left to top
// right, at −90 to bottom left.
TEST(DetectionImages, RotationTurnsAsViewed)
{
    auto manager = fakeManager();
    // White top-left quadrant on black.
    auto source = frmtest::grayImage(8, 8, [](size_t x, size_t y) { return uint8_t(x < 4 && y < 4 ? 255 : 0); });
    const struct {
        double rotate;
        size_t x, y; // where the white quadrant lands (a pixel inside it)
    } cases[] = { { 0, 1, 1 }, { 90, 6, 1 }, { -90, 1, 6 }, { 180, 6, 6 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        fnd::Ref<fnd::Data> pixels;
        ASSERT_TRUE(manager->makeCGImageOfMaxDimension(8, false, c.rotate, false, 0, false, source.get(), {}, nullptr,
            nullptr, &pixels));
        const uint8_t* p = pixels->bytes();
        EXPECT_GT(p[c.y * 8 + c.x], 240);
        // Counting every white pixel catches what one sample would miss. The quadrant must still
        // cover exactly 4 × 4 = 16 pixels, neither stretched, blurred nor drawn twice.
        size_t white = 0;
        for (size_t i = 0; i < 64; ++i)
            white += p[i] > 240;
        EXPECT_EQ(white, 16u);
    }
}

TEST(DetectionImages, TooSmallDrawingIsLoggedNotDrawn)
{
    auto manager = fakeManager();
    auto source = frmtest::grayImage(100, 1, [](size_t, size_t) { return uint8_t(255); });
    testing::internal::CaptureStdout();
    auto image = manager->makeCGImageOfMaxDimension(240, false, 0, false, 0, false, source.get(), {}, nullptr, nullptr,
        nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // A height of 1 is enough to trigger the log line, yet the call still returns an image, so a
    // non-null result does not prove that the source was drawn.
    ASSERT_TRUE(image);
    EXPECT_NE(out.find("Face\t\tImage  \t3\tCGContextDrawImage({0.00,0.00,100.00x1.00},"), std::string::npos) << out;
    EXPECT_NE(out.find(") has unexpected arguments\n\n"), std::string::npos) << out;
}

TEST(DetectionImages, GrayCropCopiesInsideAndRefusesOutside)
{
    std::vector<uint8_t> bytes(10 * 6);
    // Each byte equals its own offset, so a value in the crop tells where it was copied from.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    auto data = fnd::Data::create(bytes.data(), bytes.size());
    double sharpness = -1;
    // The origin is cut down, 2.7 to 2 and 1.2 to 1, while the size is rounded, 3.4 to 3 and 2.6
    // to 3. The first byte is then 1 × 10 + 2 = 12 and the last, at (4, 3), is 34. Sharpness
    // starts at −1, outside its range of 0 to 1, so the checks below show it was written.
    auto crop = FaceRecognitionManager::makeGrayImageDataFromGrayImageData(data.get(), { 10, 6 },
        { { 2.7, 1.2 }, { 3.4, 2.6 } }, &sharpness);
    ASSERT_TRUE(crop);
    ASSERT_EQ(crop->length(), 9u); // 3 × 3 at (2, 1)
    EXPECT_EQ(crop->bytes()[0], 12);
    EXPECT_EQ(crop->bytes()[8], 34);
    EXPECT_GE(sharpness, 0);
    EXPECT_LE(sharpness, 1);
    // In turn: 8 + 4 passes the width of 10, 5 + 2 passes the height of 6, x is negative, and the
    // width is zero. Such crops are refused as a whole, not trimmed to fit as the general maker
    // does.
    const cg::Rect outside[] = { { { 8, 0 }, { 4, 2 } }, { { 0, 5 }, { 2, 2 } }, { { -1, 0 }, { 2, 2 } }, { { 0, 0 }, { 0, 2 } } };
    for (const auto& r : outside)
        EXPECT_FALSE(FaceRecognitionManager::makeGrayImageDataFromGrayImageData(data.get(), { 10, 6 }, r, nullptr));
    // The crop itself fits, but a 10 × 60 image needs 600 bytes and the data holds 60, so the
    // stated size is checked against the length.
    EXPECT_FALSE(FaceRecognitionManager::makeGrayImageDataFromGrayImageData(data.get(), { 10, 60 }, { { 0, 0 }, { 2, 2 } }, nullptr));
    EXPECT_FALSE(FaceRecognitionManager::makeGrayImageDataFromGrayImageData(nullptr, { 10, 6 }, { { 0, 0 }, { 2, 2 } }, nullptr));
}
