// Face thumbnails: the padded rectangle, the watermark's outline and bands,
// and JPEG files.
#include "TestImages.hpp"
#include "facekit/FakeKit.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/WatermarkInfo.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// Fontconfig keeps its configuration for the process, behind pointers the leak
// checker cannot follow: release it when the tests end.
class FontconfigAtExit final : public ::testing::Environment {
public:
    void TearDown() override { FcFini(); }
};
[[maybe_unused]] ::testing::Environment* const kFontconfigAtExit
    = ::testing::AddGlobalTestEnvironment(new FontconfigAtExit);

void expectRect(const cg::Rect& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.origin.x, x, 1e-12);
    EXPECT_NEAR(r.origin.y, y, 1e-12);
    EXPECT_NEAR(r.size.width, w, 1e-12);
    EXPECT_NEAR(r.size.height, h, 1e-12);
}

struct Thumbnail {
    fnd::Ref<cg::Image> image;
    fnd::Ref<fnd::Data> pixels; // A, R, G, B
    uint8_t at(size_t x, size_t y, int channel) const { return pixels->bytes()[(y * image->width() + x) * 4 + channel]; }
};

// A 240-pixel thumbnail of a black picture with `text` as its banner.
Thumbnail bannerThumbnail(FaceRecognitionManager& manager, const char* text)
{
    auto black = frmtest::rgbImage(240, 240, [](size_t, size_t) { return 0u; });
    auto watermark = WatermarkInfo::create();
    if (text)
        watermark->setString(fnd::String(text));
    Thumbnail t;
    t.image = manager.makeCGImageOfMaxDimension(240, true, 0, true, 1, false, black.get(), {}, nullptr, watermark.get(),
        &t.pixels);
    return t;
}

// Rows (top down) of column `x` whose red is above `level`.
std::vector<size_t> rowsBrighterThan(const Thumbnail& t, size_t x, int level)
{
    std::vector<size_t> rows;
    for (size_t y = 0; y < t.image->height(); ++y)
        if (t.at(x, y, 1) > level)
            rows.push_back(y);
    return rows;
}

// Vertical extent (top row, bottom row) of near-white pixels in rows [from, to).
std::pair<size_t, size_t> whiteExtent(const Thumbnail& t, size_t from, size_t to)
{
    size_t top = to, bottom = 0;
    for (size_t y = from; y < to; ++y)
        for (size_t x = 0; x < t.image->width(); ++x)
            if (t.at(x, y, 1) > 200) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return { top, bottom };
}

} // namespace

TEST(FaceThumbnails, PaddedRectangles)
{
    int32_t pinned = -1;
    cg::Rect masked;
    expectRect(FaceRecognitionManager::paddedUnitRectFromUnitRect({ { 0.4, 0.4 }, { 0.2, 0.2 } }, 0.6, {}, &pinned, &masked),
        0.28, 0.28, 0.44, 0.44);
    EXPECT_EQ(pinned, 0);
    expectRect(masked, 0.28, 0.28, 0.44, 0.44);

    pinned = -1;
    expectRect(FaceRecognitionManager::paddedUnitRectFromUnitRect({ { 0.0, 0.05 }, { 0.2, 0.2 } }, 0.6, {}, &pinned, &masked),
        0, 0, 0.44, 0.44);
    EXPECT_EQ(pinned, 1);
    expectRect(masked, 0, 0, 0.32, 0.37);

    pinned = -1;
    expectRect(FaceRecognitionManager::paddedUnitRectFromUnitRect({ { 0.5, 0.8 }, { 0.5, 0.2 } }, 0.6, {}, &pinned, nullptr),
        0, 0.56, 1, 0.44);
    EXPECT_EQ(pinned, 2);

    // A minimum size widens the factor.
    expectRect(FaceRecognitionManager::paddedUnitRectFromUnitRect({ { 0.45, 0.45 }, { 0.1, 0.1 } }, 0.1, { 0.5, 0.5 }, nullptr,
                   nullptr),
        0.25, 0.25, 0.5, 0.5);

    // Empty rectangles come back unchanged and the pinned position is not written.
    for (const cg::Rect empty : { cg::Rect { { 0.3, 0.3 }, { 0, 0.2 } }, cg::Rect { { 0.3, 0.3 }, { 0.2, -1 } } }) {
        pinned = 77;
        cg::Rect r = FaceRecognitionManager::paddedUnitRectFromUnitRect(empty, 0.6, {}, &pinned, &masked);
        EXPECT_EQ(r, empty);
        EXPECT_EQ(masked, empty);
        EXPECT_EQ(pinned, 77);
    }
}

TEST(FaceThumbnails, ThumbnailIsSquareAndEnlarged)
{
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    auto source = frmtest::rgbImage(300, 200, [](size_t x, size_t) { return x < 150 ? 0xFF0000u : 0x00FF00u; });
    auto thumbnail = manager->makeFaceThumbnailImageOfMaxDimension(240, source.get(), { { 100, 50 }, { 100, 60 } }, 0, nullptr);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), 240u);
    EXPECT_EQ(thumbnail->height(), 240u);
    EXPECT_EQ(thumbnail->bitsPerPixel(), 32u);
    EXPECT_FALSE(manager->makeFaceThumbnailImageOfMaxDimension(240, nullptr, {}, 0, nullptr));
}

TEST(FaceThumbnails, WatermarkOutlinesTheFace)
{
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    auto black = frmtest::rgbImage(240, 240, [](size_t, size_t) { return 0u; });
    auto watermark = WatermarkInfo::create();
    watermark->setFaceUnitTopLeft({ 0.25, 0.25 });
    watermark->setFaceUnitTopRight({ 0.75, 0.25 });
    watermark->setFaceUnitBottomLeft({ 0.25, 0.75 });
    watermark->setFaceUnitBottomRight({ 0.75, 0.75 });
    Thumbnail t;
    t.image = manager->makeCGImageOfMaxDimension(240, true, 0, true, 1, false, black.get(), {}, nullptr, watermark.get(),
        &t.pixels);
    ASSERT_TRUE(t.image);
    // The top edge (row 60 from the top) is green; the bottom edge white; the middle untouched.
    int topGreen = std::max(t.at(120, 59, 2), t.at(120, 60, 2)), topRed = std::max(t.at(120, 59, 1), t.at(120, 60, 1));
    EXPECT_GT(topGreen, 100);
    EXPECT_LT(topRed, 20);
    int bottom = std::max(t.at(120, 179, 1), t.at(120, 180, 1));
    EXPECT_GT(bottom, 100);
    EXPECT_EQ(t.at(120, 120, 1) + t.at(120, 120, 2), 0);
    EXPECT_EQ(t.at(10, 10, 2), 0); // no banner without a string
}

TEST(FaceThumbnails, BannerBandsFollowTheLines)
{
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    const double L = 240.0 / 14; // line height
    const size_t bandRight = 235; // right of the text
    auto bandRows = [&](const Thumbnail& t) { return rowsBrighterThan(t, bandRight, 20); };

    Thumbnail two = bannerThumbnail(*manager, "AB\nCD");
    ASSERT_TRUE(two.image);
    auto rows = bandRows(two);
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.front(), 1u); // the first band starts at the top
    EXPECT_NEAR(double(rows.back()), 2 * 1.2 * L, 2);
    EXPECT_EQ(rows.size(), size_t(rows.back() - rows.front() + 1)); // two bands, no gap

    Thumbnail gap = bannerThumbnail(*manager, "AB\n\nCD");
    EXPECT_EQ(bandRows(gap), rows); // an empty line draws no band

    Thumbnail one = bannerThumbnail(*manager, "AB");
    EXPECT_NEAR(double(bandRows(one).back()), 1.2 * L, 2);
    EXPECT_TRUE(bandRows(bannerThumbnail(*manager, "\nAB")).empty()); // a leading line break draws nothing
    EXPECT_TRUE(bandRows(bannerThumbnail(*manager, nullptr)).empty());

    // A 50-character line is drawn at half the line height.
    Thumbnail shortLine = bannerThumbnail(*manager, "HHHHH");
    Thumbnail longLine = bannerThumbnail(*manager, "HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH");
    auto [shortTop, shortBottom] = whiteExtent(shortLine, 0, size_t(1.2 * L));
    auto [longTop, longBottom] = whiteExtent(longLine, 0, size_t(1.2 * L));
    ASSERT_LE(shortTop, shortBottom) << "no text drawn";
    ASSERT_LE(longTop, longBottom) << "no text drawn";
    double ratio = double(longBottom - longTop + 1) / double(shortBottom - shortTop + 1);
    EXPECT_GT(ratio, 0.3);
    EXPECT_LT(ratio, 0.7);
}

TEST(FaceThumbnails, SaveJPEG)
{
    auto image = frmtest::rgbImage(32, 24, [](size_t x, size_t y) { return uint32_t(x * 8) << 16 | uint32_t(y * 8); });
    char folder[] = "/tmp/frm-jpeg-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string path = std::string(folder) + "/face.jpg";
    EXPECT_TRUE(FaceRecognitionManager::saveCGImage(image.get(), path));
    std::ifstream file(path, std::ios::binary);
    unsigned char magic[2] = {};
    file.read(reinterpret_cast<char*>(magic), 2);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    EXPECT_FALSE(FaceRecognitionManager::saveCGImage(image.get(), std::string(folder) + "/missing/face.jpg"));
    EXPECT_FALSE(FaceRecognitionManager::saveCGImage(nullptr, path));
    EXPECT_FALSE(FaceRecognitionManager::saveCGImage(image.get(), ""));
    std::remove(path.c_str());
    rmdir(folder);
}
