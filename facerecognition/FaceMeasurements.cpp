// Sharpness, exposure value, histograms and the direction angle of faces.
#include "facerecognition/FaceMeasurements.hpp"

#include "facerecognition/FaceRecognitionManager.hpp"
#include "vimage/Histogram.hpp"
#include "vimage/Transform.hpp"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace frm::detail {

// Measures faces and photos from raw pixels and a few numbers. Sharpness repeatedly blurs a grey
// crop with `blur` and uses `delta` to see how much each pass removed; the histogram path draws a
// small copy through the manager, replaces alpha with luminance and counts levels. Exposure value
// and direction angle are closed formulas. Apart from the manager passed in for drawing, nothing
// is shared between calls, and unusable input gives 0 or null instead of an error.
void blur(const uint8_t* source, uint8_t* destination, int64_t width, int64_t height, int64_t sourceRowBytes,
    int64_t destinationRowBytes, int64_t radius) noexcept
{
    if (width <= 0 || height <= 0)
        return;
    // The cap keeps wide taps inside small images: radius 8 on a 5 × 5 crop becomes 2. A side of
    // one pixel gives 0, and the image is copied unchanged.
    int64_t r = std::min(radius, std::min(width, height) / 2);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* up = source + std::max<int64_t>(y - r, 0) * sourceRowBytes;
        const uint8_t* mid = source + y * sourceRowBytes;
        const uint8_t* down = source + std::min(y + r, height - 1) * sourceRowBytes;
        uint8_t* out = destination + y * destinationRowBytes;
        for (int64_t x = 0; x < width; ++x) {
            int64_t left = std::max<int64_t>(x - r, 0), right = std::min(x + r, width - 1);
            // The weights 1 2 1, 2 4 2, 1 2 1 add up to 16, hence the shift by 4. The largest sum,
            // 16 × 255 + 8 = 4088, still shifts down to 255, so the byte cannot overflow.
            unsigned sum = up[left] + 2u * up[x] + up[right] + 2u * (mid[left] + 2u * mid[x] + mid[right]) + down[left]
                + 2u * down[x] + down[right];
            out[x] = uint8_t((sum + 8) >> 4);
        }
    }
}

double delta(const uint8_t* a, const uint8_t* b, uint64_t width, uint64_t height, uint64_t rowBytesA,
    uint64_t rowBytesB) noexcept
{
    if (width == 0 || height == 0)
        return 0;
    uint64_t total = 0;
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* ra = a + y * rowBytesA;
        const uint8_t* rb = b + y * rowBytesB;
        for (uint64_t x = 0; x < width; ++x)
            total += uint64_t(std::abs(int(ra[x]) - int(rb[x])));
    }
    // For example, rows {10, 20} and {13, 18} differ by 3 and 2, which gives 2.5.
    return double(total) / double(width * height);
}

double calculateSharpnessFromGrayBitmap(const uint8_t* gray, uint64_t width, uint64_t height)
{
    if (!gray || width == 0 || height == 0)
        return 0;
    std::vector<uint8_t> a, b;
    try {
        a.resize(width * height);
        b.resize(width * height);
    } catch (const std::bad_alloc&) {
        // Lack of memory is reported as 1.0, the top of the scale, unlike a missing crop, which
        // gives 0.
        return 1.0;
    }
    const int64_t w = int64_t(width), h = int64_t(height);
    // Blurs one buffer into the other and returns the mean change. Passes alternate between a and
    // b because blur cannot work in place, and each starts from the previous result, so the blurs
    // add up and each value covers a coarser band of detail.
    auto step = [&](const uint8_t* from, uint8_t* to, int64_t fromRow, int64_t radius) {
        blur(from, to, w, h, fromRow, w, radius);
        return delta(from, to, width, height, uint64_t(fromRow), width);
    };
    double d1 = step(gray, a.data(), w, 1);
    double d2 = step(a.data(), b.data(), w, 2);
    double d4 = step(b.data(), a.data(), w, 4);
    double d8 = step(a.data(), b.data(), w, 8);
    double d16 = step(b.data(), a.data(), w, 16);
    double d32 = step(a.data(), b.data(), w, 32);
    // The shorter side picks the bands, as a small crop has no coarse structure to compare with.
    // The weakest fine band is divided by the strongest coarse one, and the floor of 3.0 keeps a
    // nearly flat crop from scoring high or dividing by zero. With a side of 100, fine 0.5, 3, 4
    // and coarse 5, 4 give 0.5 / 5 × 0.7 = 0.07, and finally 0.35.
    uint64_t m = std::min(width, height);
    double s;
    if (m < 64)
        s = std::min(d1, d2) / std::max({ 3.0, d8, d4 }) * 0.4;
    else if (m < 128)
        s = std::min({ d1, d2, d4 }) / std::max({ 3.0, d16, d8 }) * 0.7;
    else if (m < 256)
        s = std::min({ d2, d4, d8 }) / std::max({ 3.0, d32, d16, d8 });
    else {
        // Reads b, which holds the result of the radius 32 pass; adding or removing a pass above
        // would change which buffer is current.
        double d64 = step(b.data(), a.data(), w, 64);
        s = std::min({ d2, d4, d8 }) / std::max({ 3.0, d64, d32, d16 });
    }
    return std::min(1.0, 5 * s);
}

double calculateExposureValue(double apertureValue, double shutterSpeedValue, double ISOSpeedRating) noexcept
{
    auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (!positive(apertureValue) || !positive(shutterSpeedValue) || !positive(ISOSpeedRating))
        return 0;
    // The first term is twice the base-2 logarithm of the f-number, the second brings the exposure
    // time to ISO 100. At f/8, 1/128 s and ISO 100 this is 6 + 7 = 13; ISO 200 gives 12.
    return std::log10(apertureValue) / std::log10(std::sqrt(2.0))
        + std::log10((1 / shutterSpeedValue) * 100 / ISOSpeedRating) / std::log10(2.0);
}

fnd::Ref<fnd::Data> calculateNormalizedHistogram64FromARGBBitmap(const uint8_t* argb, uint64_t width, uint64_t height)
{
    if (!argb || width == 0 || height == 0)
        return nullptr;
    // The luminance replaces the alpha bytes of a copy, so the caller's pixels stay A, R, G, B.
    std::vector<uint8_t> pixels;
    std::vector<vimage::vImagePixelCount> counts;
    try {
        pixels.assign(argb, argb + width * height * 4);
        counts.assign(4 * 256, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    vimage::vImage_Buffer buffer;
    buffer.data = pixels.data();
    buffer.width = width;
    buffer.height = height;
    buffer.rowBytes = width * 4;
    // One row per source channel A, R, G, B, in units of 1/4096. The first column mixes luminance
    // into the alpha place with weights 1225 + 2404 + 467 = 4096, so white stays 255; the others
    // pass R, G and B through. The old alpha counts for nothing.
    static constexpr int16_t kLuminance[16] = { 0, 0, 0, 0, 1225, 4096, 0, 0, 2404, 0, 4096, 0, 467, 0, 0, 4096 };
    if (vimage::vImageMatrixMultiply_ARGB8888(&buffer, &buffer, kLuminance, 4096, nullptr, nullptr,
            vimage::kvImageNoFlags)
        != vimage::kvImageNoError)
        return nullptr;
    vimage::vImagePixelCount* channels[4] = { &counts[0], &counts[256], &counts[512], &counts[768] };
    if (vimage::vImageHistogramCalculation_ARGB8888(&buffer, channels, vimage::kvImageNoFlags) != vimage::kvImageNoError)
        return nullptr;
    double total = 0;
    // Each channel counts every pixel once, so the sum of any one is the pixel count and serves as
    // divisor for all four.
    for (int k = 0; k < 256; ++k)
        total += double(channels[2][k]);
    std::vector<double> bins(256, 0.0);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 64; ++k) {
            const vimage::vImagePixelCount* level = channels[c] + 4 * k;
            // Four neighbouring levels share a bin: red level 130 falls in bin 32 of channel 1,
            // which is entry 96. Each channel's 64 bins add up to 1.
            bins[64 * c + k] = double(level[0] + level[1] + level[2] + level[3]) / total;
        }
    return fnd::Data::create(bins.data(), kHistogram64Bytes);
}

fnd::Ref<fnd::Data> calculateNormalizedHistogram64FromCGImage(FaceRecognitionManager& manager, const cg::Image* image)
{
    if (!image)
        return nullptr;
    fnd::Ref<fnd::Data> pixels;
    // Drawing at 640 pixels at most bounds the cost for large photos; the shares per bin do not
    // depend on the size.
    auto copy = manager.makeCGImageOfMaxDimension(640, false, 0, false, 1, false, image, cg::Rect {}, nullptr, nullptr,
        &pixels);
    if (!copy || !pixels)
        return nullptr;
    return calculateNormalizedHistogram64FromARGBBitmap(pixels->bytes(), copy->width(), copy->height());
}

double faceDirectionAngle(cg::Point topLeft, cg::Point bottomLeft) noexcept
{
    const double x0 = topLeft.x, y0 = topLeft.y, x1 = bottomLeft.x, y1 = bottomLeft.y;
    constexpr double kDegrees = 180 / M_PI;
    // The level and upright cases come first so that neither division below can be by zero.
    // Coinciding corners end here with -90.
    if (y1 == y0)
        return x0 > x1 ? 90 : -90;
    if (x1 == x0)
        return y1 > y0 ? 0 : 180;
    // The left edge runs downwards, so the angle lies between -90 and 90: top (10, 0) and bottom
    // (0, 10) give atan(1), which is 45.
    if (y1 > y0)
        return std::atan((x1 - x0) / (y0 - y1)) * kDegrees;
    // The edge runs upwards, beyond a quarter turn: top (10, 10) and bottom (0, 0) give 45 + 90 =
    // 135, and mirrored in x, -135.
    return std::atan((y1 - y0) / (x1 - x0)) * kDegrees + (x0 > x1 ? 90 : -90);
}

} // namespace frm::detail
