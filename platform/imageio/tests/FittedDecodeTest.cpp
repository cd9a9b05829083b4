// Images decoded straight to a fitted size: the pixels against a full
// decode resampled with a plain Lanczos-3 in double precision, layouts
// kept, files the decoder cannot fit given at their own size, and files
// cut short failing.

#include "Fixtures.hpp"
#include "cg/AccessSession.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace fittedtest {

// Compares images decoded to a requested size with a slow reference computed here. A synthetic
// picture is encoded by the fixture writers, decoded once whole and once with fitOptions, and both
// are read through fittedRows. The whole decode then goes through resampleAxis twice, first across
// and then down, and psnr scores the fitted pixels against the result. The other tests check that
// requests which cannot be fitted return the file's own size, and that files cut in half are
// noticed.
fnd::Ref<fnd::Data> dataOf(const std::vector<uint8_t>& bytes) { return fnd::Data::create(bytes.data(), bytes.size()); }

fnd::Value fitOptions(size_t width, size_t height)
{
    return fnd::Value(fnd::Dictionary::create({ { fnd::Value(iio::kCGImageSourceFittedPixelWidth), fnd::Value(int64_t(width)) },
        { fnd::Value(iio::kCGImageSourceFittedPixelHeight), fnd::Value(int64_t(height)) } }));
}

// Reads until the buffer is full or the session gives nothing, then shrinks the result to what
// arrived. A length below bytesPerRow × height is therefore how a caller sees that decoding
// stopped early; a null session gives an empty vector.
std::vector<uint8_t> fittedRows(const cg::Image& image)
{
    auto session = cg::AccessSession::create(image.dataProvider());
    std::vector<uint8_t> out(image.bytesPerRow() * image.height());
    size_t got = 0;
    while (session && got < out.size()) {
        const size_t n = session->getBytes(out.data() + got, out.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return out;
}

// Smooth shading with a detail of a 40-pixel period, and a smooth alpha.
uint32_t photoPattern(size_t x, size_t y, size_t c, size_t channels)
{
    // The last of two or four channels is alpha. It runs from 50 to 250, so no pixel is fully
    // transparent and premultiplied colour keeps some detail.
    const bool alpha = (channels == 4 && c == 3) || (channels == 2 && c == 1);
    if (alpha)
        return uint32_t(std::lround(150 + 100 * std::sin(double(x) * 0.011) * std::cos(double(y) * 0.013)));
    // The amplitudes add up to 110 around 128, so values stay within 18 to 238 and the clamp below
    // does not flatten any peaks. Adding c to the phase makes the colour channels differ.
    const double v = 128 + 80 * std::sin(double(x) * 0.02 + double(c)) * std::cos(double(y) * 0.015)
        + 30 * std::sin(2 * std::numbers::pi * double(x + 2 * y) / 40.0);
    return uint32_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

double lanczos3(double x)
{
    x = std::abs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-12)
        return 1;
    if (x >= 3)
        return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One axis of a reference resample: rows × n samples (stride `step`) to m.
std::vector<double> resampleAxis(const std::vector<double>& in, size_t n, size_t m, size_t lines, size_t channels,
    bool alongRows)
{
    // The input is indexed without row padding. Along rows, a sample is line × n + j; down
    // columns, `lines` is the row width and a sample is j × lines + line.
    std::vector<double> out(m * lines * channels);
    // When shrinking, the kernel widens by the scale so that it also filters out detail too fine
    // for the output. When enlarging, it keeps its natural radius of 3 samples.
    const double scale = double(n) / double(m), stretch = std::max(1.0, scale);
    for (size_t i = 0; i < m; ++i) {
        // Pixel centres lie at half positions. Going from 640 to 160, scale is 4 and output 0 is
        // centred at 2, so lo = 2 - 12 = -10 and hi = 14.
        const double centre = (double(i) + 0.5) * scale;
        const long lo = long(std::floor(centre - 3 * stretch)), hi = long(std::ceil(centre + 3 * stretch));
        std::vector<std::pair<size_t, double>> taps;
        double sum = 0;
        for (long j = lo; j <= hi; ++j) {
            const double w = lanczos3((double(j) + 0.5 - centre) / stretch);
            if (w == 0)
                continue;
            // Taps beyond an edge repeat the edge sample: in the example above, j from -10 to -1
            // all read index 0. The same index may thus appear several times, each with its own
            // weight.
            taps.emplace_back(size_t(std::clamp<long>(j, 0, long(n) - 1)), w);
            sum += w;
        }
        for (size_t line = 0; line < lines; ++line)
            for (size_t c = 0; c < channels; ++c) {
                double v = 0;
                // Dividing by the sum of the weights keeps flat areas at their value, since
                // sampled Lanczos weights do not add up to exactly 1. Results are not clamped
                // here, so overshoot passes into the second axis.
                for (auto [j, w] : taps)
                    v += w * (alongRows ? in[(line * n + j) * channels + c] : in[(j * lines + line) * channels + c]);
                (alongRows ? out[(line * m + i) * channels + c] : out[(i * lines + line) * channels + c]) = v / sum;
            }
    }
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<double>& b)
{
    double error = 0;
    for (size_t i = 0; i < a.size(); ++i)
        error += (double(a[i]) - std::clamp(b[i], 0.0, 255.0)) * (double(a[i]) - std::clamp(b[i], 0.0, 255.0));
    error /= double(a.size());
    // Identical pixels would divide by zero, so they score a fixed 99. The threshold of 40 used
    // below corresponds to a mean squared error of about 6.5, or roughly 2.5 levels per sample.
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

} // namespace fittedtest

using namespace fittedtest;

TEST(FittedDecode, MatchesAFullDecodeResampledWithLanczos)
{
    struct Case {
        const char* name;
        bool png;
        int channels;
        size_t width, height;
    };
    // The source is 640 × 480 and each target keeps its 4:3 shape, at least to the nearest pixel.
    // 160 is exactly 2/8 of 640, while 200 lies below 3/8 (240) and leaves a remainder to
    // resample.
    const Case cases[] = {
        { "JPEG at 2/8, exact", false, 3, 160, 120 },
        { "JPEG at 3/8, resampled", false, 3, 200, 150 },
        { "JPEG at 5/8, resampled", false, 3, 333, 250 },
        { "JPEG grey", false, 1, 250, 188 },
        { "JPEG own size", false, 3, 640, 480 },
        { "PNG RGBA, box only", true, 4, 160, 120 },
        { "PNG RGBA, box and Lanczos", true, 4, 250, 188 },
        { "PNG RGBA, slightly smaller", true, 4, 637, 477 },
        { "PNG grey and alpha", true, 2, 200, 150 },
        { "PNG RGB", true, 3, 300, 225 },
    };
    const size_t W = 640, H = 480;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pattern = [&](size_t x, size_t y, size_t ch) { return photoPattern(x, y, ch, size_t(c.channels)); };
        auto bytes = c.png ? iiotest::writePNG(W, H, c.channels, 8, pattern) : iiotest::writeJPEG(W, H, c.channels, 95, pattern);
        auto source = iio::ImageSource::createWithData(dataOf(bytes));
        ASSERT_TRUE(source);
        auto whole = source->createImageAtIndex(0);
        auto fitted = source->createImageAtIndex(0, fitOptions(c.width, c.height));
        ASSERT_TRUE(whole && fitted);
        ASSERT_EQ(fitted->width(), c.width);
        ASSERT_EQ(fitted->height(), c.height);
        EXPECT_EQ(fitted->bitmapInfo(), whole->bitmapInfo()); // alpha kept, premultiplied as the full decode
        EXPECT_EQ(fitted->bitsPerPixel(), whole->bitsPerPixel());
        EXPECT_TRUE(fitted->colorSpace() && fitted->colorSpace()->isEqual(*whole->colorSpace()));

        // Taken from the decoded image rather than from c.channels, because the decoded layout may
        // hold a different number of bytes per pixel than the file has channels.
        const size_t ch = whole->bitsPerPixel() / 8;
        const auto full = fittedRows(*whole);
        const auto got = fittedRows(*fitted);
        // Also proves that rows carry no padding, which the indexing in resampleAxis relies on.
        ASSERT_EQ(full.size(), W * H * ch);
        ASSERT_EQ(got.size(), c.width * c.height * ch);
        std::vector<double> reference(full.begin(), full.end());
        // The second pass gets c.width as its line count because the first has already narrowed
        // the rows.
        reference = resampleAxis(reference, W, c.width, H, ch, true);
        reference = resampleAxis(reference, H, c.height, c.width, ch, false);
        EXPECT_GE(psnr(got, reference), 40.0);
    }
}

TEST(FittedDecode, WhatCannotBeFittedComesAtItsOwnSize)
{
    // The largest value is (315 + 141 + 21) × 97 = 46269, which fits 16 bits; the 8-bit writers
    // keep only the low byte.
    auto pattern = [](size_t x, size_t y, size_t c) { return uint32_t((x * 5 + y * 3 + c * 7) * 97); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t width, height;
    };
    const Case cases[] = {
        { "16-bit PNG", iiotest::writePNG(64, 48, 4, 16, pattern), 32, 24 },
        { "larger than the image", iiotest::writePNG(64, 48, 4, 8, pattern), 128, 96 },
        { "zero height", iiotest::writeJPEG(64, 48, 3, 90, pattern), 32, 0 },
        { "TIFF", iiotest::writeTIFF({ 64, 48 }, pattern), 32, 24 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = iio::ImageSource::createWithData(dataOf(c.bytes));
        auto image = source ? source->createImageAtIndex(0, fitOptions(c.width, c.height)) : nullptr;
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 64u);
        EXPECT_EQ(image->height(), 48u);
    }
}

TEST(FittedDecode, FilesCutShortFail)
{
    auto pattern = [](size_t x, size_t y, size_t c) { return photoPattern(x, y, c, 4); };
    auto png = iiotest::writePNG(320, 240, 4, 8, pattern);
    // Half the file leaves the header whole but loses part of the compressed rows.
    png.resize(png.size() / 2);
    auto source = iio::ImageSource::createWithData(dataOf(png));
    auto image = source ? source->createImageAtIndex(0, fitOptions(100, 75)) : nullptr;
    ASSERT_TRUE(image); // the header reads; the rows stop where the file does
    EXPECT_LT(fittedRows(*image).size(), image->bytesPerRow() * image->height());

    auto jpeg = iiotest::writeJPEG(320, 240, 3, 90, pattern);
    jpeg.resize(jpeg.size() / 2);
    source = iio::ImageSource::createWithData(dataOf(jpeg));
    ASSERT_TRUE(source);
    // For JPEG the shortfall is expected in the source's status, before an image is asked for.
    EXPECT_EQ(source->status(), iio::kCGImageStatusIncomplete);
}
