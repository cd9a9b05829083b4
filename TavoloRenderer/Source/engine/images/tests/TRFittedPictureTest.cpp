// Fitted pictures through the image manager: the pixels of the source read
// and of the cached picture against a full decode, colour matched into the
// context's space and resampled with a plain Lanczos-3 in double precision;
// alpha kept; files cut short refused with nothing cached.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "iio/ImageSource.hpp"
#include "qc/Context.hpp"
#include "qc/ImageManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace fs = std::filesystem;

namespace fittedpicturetest {

// Makes synthetic pictures, fetches them through the shared image manager and checks the pixels
// that come back. The expected values come from the same file decoded whole and resampled here in
// double precision, so no fitted decode is involved on that side. Each good picture is fetched
// twice: first from its source, then, once the queued writes are done, from the cached picture.
// The two results are scored against one reference by peak signal-to-noise ratio. Files cut short
// must give no image and leave neither a picture nor a stamp behind.
constexpr uint32_t kBGRAPremultiplied = pixfmt::kAlphaPremultipliedFirst | pixfmt::kByteOrder32Little;

// A w × h picture with smooth shading, a 40-pixel detail and (for PNG) a
// smooth alpha, written in `space` as PNG (alpha) or JPEG (quality 0.95).
std::vector<uint8_t> photo(int w, int h, bool alpha, std::string_view space)
{
    auto pixels = fnd::Data::createMutable(size_t(w * h * 4));
    pixels->setLength(size_t(w * h * 4));
    uint8_t* p = pixels->mutableBytes();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            // Alpha stays between 0.21 and 0.99, so bytes run from about 54 to 252 and no pixel is
            // fully clear or fully opaque.
            const double a = alpha ? 0.6 + 0.39 * std::sin(x * 0.011) * std::cos(y * 0.013) : 1.0;
            // Alpha is the first of the four bytes and the colours follow it, as the alpha-first
            // formats given to the image below expect.
            p[0] = uint8_t(std::lround(255 * a));
            for (int c = 0; c < 3; ++c) {
                // The sum stays within 128 ± 110, that is 18 to 238, so the shading is not
                // flattened by clipping. The phase c makes the three channels differ, so swapped
                // channels would show up. The second sine repeats every 40 pixels across and every
                // 20 down.
                double v = 128 + 80 * std::sin(x * 0.02 + c) * std::cos(y * 0.015)
                    + 30 * std::sin(2 * std::numbers::pi * (x + 2 * y) / 40.0);
                // Colour is multiplied by the same alpha as p[0], which keeps it at or below the
                // alpha byte as premultiplied data requires. With alpha 1 the value is unchanged.
                p[1 + c] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0) * a));
            }
        }
    auto image = cg::Image::create(size_t(w), size_t(h), 8, 32, size_t(w) * 4, cg::ColorSpace::createWithName(space),
        alpha ? uint32_t(pixfmt::kAlphaPremultipliedFirst) : uint32_t(pixfmt::kAlphaNoneSkipFirst),
        cg::DataProvider::createWithData(pixels), nullptr, false, cg::kCGRenderingIntentDefault);
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, alpha ? iio::kUTTypePNG : iio::kUTTypeJPEG, 1);
    destination->addImage(image,
        fnd::Value(fnd::Dictionary::createMutable({ { fnd::String(iio::kCGImageDestinationLossyCompressionQuality), 0.95 } })));
    EXPECT_TRUE(destination->finalize());
    return std::vector<uint8_t>(data->bytes(), data->bytes() + data->length());
}

double lanczos3(double x)
{
    x = std::abs(x);
    // At 0 the formula below would be 0 / 0; its limit there is 1.
    if (x < 1e-12)
        return 1;
    if (x >= 3)
        return 0;
    const double px = std::numbers::pi * x;
    // The kernel goes negative between its inner zeros, for example about -0.135 at x = 1.5, so
    // resampled values can overshoot 0 to 255.
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Lanczos-3 along one axis of a lines × n × 4 array (n along rows) or n × lines × 4.
std::vector<double> resampleAxis(const std::vector<double>& in, size_t n, size_t m, size_t lines, bool alongRows)
{
    std::vector<double> out(m * lines * 4);
    // When shrinking, the kernel is widened by the ratio so that it also filters out detail too
    // fine for the result. When enlarging, it keeps its natural reach of 3 source pixels.
    const double scale = double(n) / double(m), stretch = std::max(1.0, scale);
    for (size_t i = 0; i < m; ++i) {
        // Pixel centres lie at half positions. From 800 to 400 the scale is 2, so output pixel 0
        // is centred at 1.0 in the source, between pixels 0 and 1.
        const double centre = (double(i) + 0.5) * scale;
        std::vector<std::pair<size_t, double>> taps;
        double sum = 0;
        for (long j = long(std::floor(centre - 3 * stretch)); j <= long(std::ceil(centre + 3 * stretch)); ++j)
            if (double w = lanczos3((double(j) + 0.5 - centre) / stretch); w != 0) {
                // Taps beyond the ends read the edge pixel again, keeping their own weight. In the
                // 800 to 400 example, pixel 0 takes taps from -5 to 6, and the five negative ones
                // all read source pixel 0.
                taps.emplace_back(size_t(std::clamp<long>(j, 0, long(n) - 1)), w);
                sum += w;
            }
        for (size_t line = 0; line < lines; ++line)
            for (size_t c = 0; c < 4; ++c) {
                double v = 0;
                for (auto [j, w] : taps)
                    v += w * (alongRows ? in[(line * n + j) * 4 + c] : in[(j * lines + line) * 4 + c]);
                (alongRows ? out[(line * m + i) * 4 + c] : out[(i * lines + line) * 4 + c]) = v / sum;
            }
    }
    return out;
}

// The file decoded whole, drawn into BGRA8 premultiplied sRGB (colour
// matched, or `asIs` tagged with the file's own space), resampled to w × h.
std::vector<double> reference(const std::string& path, size_t w, size_t h, bool asIs = false)
{
    auto source = iio::ImageSource::createWithURL(path);
    auto image = source ? source->createImageAtIndex(0) : nullptr;
    EXPECT_TRUE(image);
    if (!image)
        return {};
    const size_t W = image->width(), H = image->height();
    std::vector<uint8_t> bytes(W * H * 4);
    // Drawing into sRGB converts the colours, while drawing into the image's own space leaves its
    // numbers alone. The second gives the result that ignoring the profile would produce.
    auto space = asIs ? image->colorSpace() : cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto bitmap = cg::Context::createBitmap(bytes.data(), W, H, 8, W * 4, space, kBGRAPremultiplied);
    EXPECT_TRUE(bitmap && bitmap->drawImage(cg::Rect { { 0, 0 }, { double(W), double(H) } }, *image));
    std::vector<double> values(bytes.begin(), bytes.end());
    // The first pass narrows each of the H rows to w pixels, so the second must be told that lines
    // are now w long. Values stay unrounded doubles between the passes.
    values = resampleAxis(values, W, w, H, true);
    return resampleAxis(values, H, h, w, false);
}

double psnr(const qc::PixelBuffer& buffer, const std::vector<double>& expected)
{
    double error = 0;
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width() * 4; ++x) {
            // The reference is clamped because Lanczos overshoot can leave the byte range, which
            // the buffer cannot hold. The expected array is indexed with the buffer's width, so
            // both must have the same size; callers check that first.
            const double d = double(buffer.row(y)[x]) - std::clamp(expected[size_t(y * buffer.width() * 4 + x)], 0.0, 255.0);
            error += d * d;
        }
    error /= double(buffer.width() * buffer.height() * 4);
    // Equal pictures would divide by zero, so they score 99. For scale, 40 dB is a mean squared
    // error of about 6.5, or roughly 2.5 levels per channel.
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

// Holds what one fetch needs: the shared manager, a context, a table of asset sizes and a folder
// named after the running test. The manager is shared by the tests, so files are told apart by
// their paths.
struct TRFittedPictureTest : ::testing::Test {
    TRImageManager& manager = TRImageManager::sharedManager();
    fnd::Ref<qc::Context> context = qc::Context::create();
    trimagetest::TableAssetManager assets;
    std::string folder = trimagetest::scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());

    std::string file(const std::string& name, const std::vector<uint8_t>& bytes, int w, int h)
    {
        std::string path = folder + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed to a reader.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        assets.set(path, { fnd::Size { double(w), double(h) } });
        return path;
    }
    fnd::Ref<qc::PixelBuffer> fitted(const std::string& path, TRFloatSize size)
    {
        std::optional<std::string> key;
        auto asset = TRAsset::trAssetWithPath(fnd::String(path));
        // The retain is balanced by the release below, which comes only after the pixels are in a
        // buffer of their own. Pixels are requested as BGRA8 in the context's colour space to
        // match the reference's layout.
        auto image = manager.retainImageForAsset(asset.get(), size, 0, assets, &key, *context);
        auto buffer = image ? context->imageManager().createPixelBuffer(*image,
                                  qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), fnd::Rect {}, &context->colorSpace(), {})
                            : nullptr;
        manager.releaseImageForKey(key);
        return buffer;
    }
    std::string cachedPicture(const std::string& source, int side)
    {
        return TRPictureCacheFolder() + "/" + TCPictureCacheFileName(side, source);
    }
    // Cached pictures are written on a queue, so a test must wait here before it looks for their
    // files or relies on their absence.
    void finishWrites() { manager.imageCacheQueue().waitUntilAllOperationsAreFinished(); }
};

} // namespace fittedpicturetest

using namespace fittedpicturetest;

TEST_F(TRFittedPictureTest, SourceAndCachedPicturesMatchAFullDecodeResampled)
{
    struct Case {
        const char* name;
        bool alpha;
        std::string_view space;
        int width, height;
        TRFloatSize request, fitted;
    };
    // A requested height of 0 leaves the height to the picture's proportions: 448 wide from 800 ×
    // 600 gives 448 × 336. A width of 400 is exactly half of the source, while 448 is 0.56 of it
    // and needs a further resample.
    const Case cases[] = {
        // Picture side 512 in every case, so that the cached picture is resampled too.
        { "JPEG, DCT scaled exactly", false, cg::kCGColorSpaceSRGB, 800, 600, { 400, 0 }, { 400, 300 } },
        { "JPEG, DCT scaled and resampled", false, cg::kCGColorSpaceSRGB, 800, 600, { 448, 0 }, { 448, 336 } },
        { "JPEG in Adobe RGB", false, cg::kCGColorSpaceAdobeRGB1998, 800, 600, { 448, 0 }, { 448, 336 } },
        { "PNG with alpha", true, cg::kCGColorSpaceSRGB, 800, 600, { 448, 0 }, { 448, 336 } },
        { "PNG with alpha in Adobe RGB", true, cg::kCGColorSpaceAdobeRGB1998, 800, 500, { 480, 0 }, { 480, 300 } },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running index gives each case its own path, and so its own cached picture.
        std::string path = file("photo" + std::to_string(index++) + (c.alpha ? ".png" : ".jpg"),
            photo(c.width, c.height, c.alpha, c.space), c.width, c.height);
        const size_t w = size_t(c.fitted.width), h = size_t(c.fitted.height);
        const std::vector<double> expected = reference(path, w, h);

        auto cold = fitted(path, c.request);
        ASSERT_TRUE(cold);
        ASSERT_EQ(cold->width(), int(w));
        ASSERT_EQ(cold->height(), int(h));
        EXPECT_TRUE(cold->colorSpace()->isEqual(context->colorSpace()));
        EXPECT_GE(psnr(*cold, expected), 40.0);
        // At least 40 dB against the matched reference and under 35 dB against the unmatched one
        // leaves a gap, so one result cannot pass for both.
        if (c.space != cg::kCGColorSpaceSRGB) // the profile was honoured: its values as they are are far off
            EXPECT_LT(psnr(*cold, reference(path, w, h, true)), 35.0);
        if (c.alpha) {
            int transparentish = 0;
            // Alpha is the fourth byte in BGRA order. An opaque result would hold 255 everywhere
            // and count nothing, while the source's alpha goes down to about 54.
            for (int y = 0; y < cold->height(); ++y)
                for (int x = 0; x < cold->width(); ++x)
                    transparentish += cold->row(y)[4 * x + 3] < 200;
            EXPECT_GT(transparentish, 0);
        }

        // The same from the picture cache's small picture (a second, resampled road).
        finishWrites();
        ASSERT_TRUE(TRValidPictureStamp(cachedPicture(path, TRPictureSide(c.fitted.width)), path));
        // Taken after the first fetch, so that a rise of exactly one shows that the second fetch
        // read the cached picture.
        const size_t reads = manager.pictureCacheReadCount();
        auto cached = fitted(path, c.request);
        ASSERT_TRUE(cached);
        EXPECT_EQ(manager.pictureCacheReadCount(), reads + 1);
        ASSERT_EQ(cached->width(), int(w));
        EXPECT_GE(psnr(*cached, expected), 36.0); // two lossy steps: the cached JPEG, and a second resample
    }
}

TEST_F(TRFittedPictureTest, FilesCutShortFailWithNothingCached)
{
    for (bool alpha : { false, true }) {
        SCOPED_TRACE(alpha ? "PNG" : "JPEG");
        std::vector<uint8_t> bytes = photo(1600, 1200, alpha, cg::kCGColorSpaceSRGB);
        // Keeping the first two thirds leaves the start of the file intact while the picture data
        // stops early, so the failure comes while decoding.
        bytes.resize(bytes.size() * 2 / 3);
        std::string path = file(alpha ? "cut.png" : "cut.jpg", bytes, 1600, 1200);
        lumtest::LogCapture log;
        EXPECT_FALSE(fitted(path, { 1000, 0 }));
        // Waiting first matters: a picture still queued for writing would otherwise be missed by
        // the checks for absent files.
        finishWrites();
        EXPECT_FALSE(fs::exists(cachedPicture(path, 1024)));
        EXPECT_FALSE(fs::exists(cachedPicture(path, 1024) + ".stamp"));
        EXPECT_EQ(log.count(path), 2u) << "the reason, then the failure";
        EXPECT_EQ(log.count(alpha ? "do not decode" : "ends before its picture does"), 1u);
    }
}
