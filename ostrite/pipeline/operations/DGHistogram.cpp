// Histograms of engine images through vImage, auto levels and the PPM dump.

#include "ostrite/pipeline/operations/DGHistogram.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "vimage/Histogram.hpp"
#include "vimage/Transform.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Turns an image into a bitmap, the bitmap into the fraction of pixels in each bin, and those
// fractions into black, grey and white points. createBitmapFromDGImage allocates and fills the
// pixels, createHistogramFromBitmap overwrites their alpha with luminance and counts them, and
// calculateAutoLevelsForHistogram walks the running sums. A failed stage gives an empty result or
// false. The interleaved index, 4 × bin + channel, is written by one method and read by another,
// so it must change in both.
constexpr size_t kRowAlignment = 64;
// The luminance weights are in units of 1/4096 and add up to it (1225 + 2404 + 467 = 4096), so
// white at 255 gives a luminance of 255 and stays within the byte.
constexpr int32_t kLuminanceDivisor = 4096;

// Rows are the input channels A, R, G, B, columns the outputs: the alpha
// byte becomes the luminance, the colour bytes stay.
constexpr std::array<int16_t, 16> kLuminanceMatrix {
    0, 0, 0, 0,
    1225, 4096, 0, 0,
    2404, 0, 4096, 0,
    467, 0, 0, 4096,
};

// Auto-level points are kept off the range's very ends, and results this
// close to an end snap to it.
constexpr double kLowestBlackPoint = 0.000001;
constexpr double kHighestWhitePoint = 0.999999;
constexpr float kSnapToBlack = 0.002f;
constexpr float kSnapToWhite = 0.998f;

DGHistogramBitmap allocateBitmap(size_t pixelSize, size_t width, size_t height)
{
    DGHistogramBitmap bitmap;
    const size_t rowBytes = DGHistogram::alignedRowBytes(pixelSize, width);
    // Dividing the limit tests height × rowBytes for overflow without computing the product. The
    // empty bitmap returned here is the failure value that callers test for.
    if (rowBytes == 0 || height == 0 || height > std::numeric_limits<size_t>::max() / rowBytes)
        return bitmap;
    bitmap.bytes.reset(static_cast<uint8_t*>(std::calloc(height, rowBytes)));
    if (bitmap.bytes) {
        bitmap.rowBytes = rowBytes;
        bitmap.width = width;
        bitmap.height = height;
    }
    return bitmap;
}

bool renderIntoBitmap(DGImage& image, int format, DGColorSpace* colorSpace, bool accelerated,
    const DGRect_st& extent, DGHistogramBitmap& bitmap)
{
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpace();
    fnd::Ref<DGColorSpace> output
        = colorSpace ? fnd::Ref<DGColorSpace>::retain(colorSpace) : image.colorSpace();
    fnd::Ref<DGContext> context = DGContextMgr::newBitmapContextCached(
        true, format, working.get(), output.get(), accelerated);
    return context && context->renderImage(&image, bitmap.bytes.get(), bitmap.rowBytes, extent);
}

} // namespace

size_t DGHistogram::alignedRowBytes(size_t pixelSize, size_t width) noexcept
{
    // Taking the alignment off the limit first leaves room for the rounding below, so neither the
    // product nor the sum can wrap.
    if (pixelSize == 0 || width == 0 || width > (std::numeric_limits<size_t>::max() - kRowAlignment) / pixelSize)
        return 0;
    const size_t row = pixelSize * width;
    // For example, 17 pixels of 4 bytes make 68; (68 + 63) / 64 is 2 in whole numbers, so the row
    // takes 128 bytes.
    return (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

DGHistogramBitmap DGHistogram::createBitmapFromDGImage(DGImage* image, size_t pixelSize, int format)
{
    return createBitmapFromDGImage(image, pixelSize, format, nullptr, false);
}

DGHistogramBitmap DGHistogram::createBitmapFromDGImage(
    DGImage* image, size_t pixelSize, int format, DGColorSpace* colorSpace, bool accelerated)
{
    if (!image)
        return {};
    const DGRect_st extent = image->extent();
    // Where size_t is narrower than the extent's sides, the casts below would cut them short and
    // the bitmap would be too small.
    if (extent.size.width > std::numeric_limits<size_t>::max()
        || extent.size.height > std::numeric_limits<size_t>::max())
        return {};
    DGHistogramBitmap bitmap = allocateBitmap(
        pixelSize, static_cast<size_t>(extent.size.width), static_cast<size_t>(extent.size.height));
    if (!bitmap)
        return bitmap;
    const bool ciProvider = image->provider()
        && image->provider()->isKindOfClass(DGCIImageProvider::staticClass());
    bool filled;
    if (image->format() == format && (!accelerated || !ciProvider))
        filled = image->provideImageData(bitmap.bytes.get(), bitmap.rowBytes, &extent);
    else
        filled = renderIntoBitmap(*image, format, colorSpace, accelerated, extent, bitmap);
    // Returning the empty value frees the allocated pixels through the bitmap's deleter.
    if (!filled)
        return {};
    return bitmap;
}

fnd::Ref<fnd::Data> DGHistogram::createHistogramFromDGImage(DGImage* image)
{
    return createHistogramFromDGImage(image, nullptr, false);
}

fnd::Ref<fnd::Data> DGHistogram::createHistogramFromDGImage(
    DGImage* image, DGColorSpace* colorSpace, bool accelerated)
{
    DGHistogramBitmap bitmap
        = createBitmapFromDGImage(image, 4, kDGFormatARGB8, colorSpace, accelerated);
    if (!bitmap)
        return nullptr;
    return createHistogramFromBitmap(bitmap.bytes.get(), bitmap.width, bitmap.height, bitmap.rowBytes);
}

fnd::Ref<fnd::Data> DGHistogram::createHistogramFromCIImage(
    const fnd::Ref<ci::Image>& image, DGColorSpace* colorSpace)
{
    if (!image)
        return nullptr;
    // The colour space is given to the engine image here, so the overload called next needs none.
    fnd::Ref<DGImage> engineImage = DGImage::imageWithCIImage(image, kDGFormatARGB8, colorSpace, 0);
    return createHistogramFromDGImage(engineImage.get());
}

fnd::Ref<fnd::Data> DGHistogram::createHistogramFromBitmap(
    uint8_t* bitmap, size_t width, size_t height, size_t rowBytes)
{
    // Dividing rowBytes, rather than multiplying width, keeps a huge width from wrapping and
    // passing the test.
    if (!bitmap || width == 0 || height == 0 || width > rowBytes / 4)
        return nullptr;
    vimage::vImage_Buffer buffer { bitmap, height, width, rowBytes };
    // Source and destination are the same buffer, so the caller's alpha bytes are already replaced
    // if the histogram step then fails.
    if (vimage::vImageMatrixMultiply_ARGB8888(&buffer, &buffer, kLuminanceMatrix.data(),
            kLuminanceDivisor, nullptr, nullptr, vimage::kvImageNoFlags)
        != vimage::kvImageNoError)
        return nullptr;
    // vImage fills four separate arrays of 256 counts; they lie end to end in this vector, so
    // channel 2 starts at 512.
    std::vector<vimage::vImagePixelCount> counts(kHistogramFloatCount);
    vimage::vImagePixelCount* channels[kChannelCount];
    for (size_t c = 0; c < kChannelCount; ++c)
        channels[c] = counts.data() + c * kBinCount;
    if (vimage::vImageHistogramCalculation_ARGB8888(&buffer, channels, vimage::kvImageNoFlags)
        != vimage::kvImageNoError)
        return nullptr;
    const double pixels = double(width) * double(height);
    std::array<float, kHistogramFloatCount> values {};
    // Separate channel arrays become interleaved fractions: in a 10 × 10 bitmap, 25 pixels in bin
    // 3 of channel 1 are stored as 0.25 at index 13.
    for (size_t c = 0; c < kChannelCount; ++c)
        for (size_t b = 0; b < kBinCount; ++b)
            values[kChannelCount * b + c] = float(double(channels[c][b]) / pixels);
    return fnd::Data::create(values.data(), sizeof(values));
}

bool DGHistogram::calculateAutoLevelsForHistogram(const fnd::Data* histogram, float blackPoint,
    float grayPoint, float whitePoint, std::span<float, kAutoLevelsCount> autoLevels)
{
    if (!histogram || histogram->length() != kHistogramFloatCount * sizeof(float))
        return false;
    std::array<float, kHistogramFloatCount> bins;
    // Copied rather than cast, since the data's bytes need not be aligned for floats.
    std::memcpy(bins.data(), histogram->bytes(), sizeof(bins));
    // The running sum starts at 0, so a black point of 0 would never lie above it and never be
    // crossed. The floor lets the first filled bin count.
    const double bp = std::max(double(blackPoint), kLowestBlackPoint);
    const double gp = grayPoint;
    // Rounded fractions may add up to slightly less than 1, so a white point of exactly 1 might
    // never be reached.
    const double wp = std::min(double(whitePoint), kHighestWhitePoint);
    std::array<float, kAutoLevelsCount> levels {};
    std::array<double, kChannelCount> before {};
    // A channel without pixels counts as ending in bin 0.
    std::array<int, kChannelCount> lastFilledBin {};
    // The point where the running sum crosses `fraction` within bin b.
    const auto crossing = [](size_t b, double fraction, double p, double q) {
        // Places the crossing within the bin in proportion: with a sum of 0.2 before bin 64 and
        // 0.6 after it, a target of 0.3 gives (64 + 0.25) / 256, about 0.251.
        return float((double(b) + (fraction - p) / (q - p)) / double(kBinCount));
    };
    for (size_t b = 0; b < kBinCount; ++b) {
        for (size_t c = 0; c < kChannelCount; ++c) {
            const double value = bins[kChannelCount * b + c];
            const double p = before[c];
            const double q = p + value;
            if (value > 0)
                lastFilledBin[c] = int(b);
            // A target exactly on a bin's edge belongs to the lower bin. Both tests together mean
            // q is greater than p, so the division in crossing never has a zero divisor.
            if (bp > p && q >= bp)
                levels[3 * c + 0] = crossing(b, bp, p, q);
            if (gp > p && q >= gp)
                levels[3 * c + 1] = crossing(b, gp, p, q);
            if (wp > p && q >= wp)
                levels[3 * c + 2] = crossing(b, wp, p, q);
            before[c] = q;
        }
    }
    for (size_t c = 0; c < kChannelCount; ++c) {
        float& white = levels[3 * c + 2];
        // A crossing is above 0, so 0 here means the sum never reached the target. The upper edge
        // of the last filled bin is used instead: bin 99 gives 100 / 256 = 0.390625, and a channel
        // without pixels gives 1 / 256.
        if (white != 0)
            continue;
        white = lastFilledBin[c] == int(kBinCount) - 1
            ? 1.0f
            : float(double(lastFilledBin[c] + 1) / double(kBinCount));
    }
    for (float& level : levels) {
        if (level < kSnapToBlack)
            level = 0;
        if (level > kSnapToWhite)
            level = 1.0f;
    }
    std::copy(levels.begin(), levels.end(), autoLevels.begin());
    return true;
}

void DGHistogram::dumpPPM(const fnd::String& path, size_t width, size_t height, const uint8_t* bytes)
{
    // A null pointer is accepted only when a side is 0; no pixel is read then and the file holds
    // just the header.
    if (!bytes && width != 0 && height != 0)
        return;
    std::FILE* file = std::fopen(std::string(path.utf8()).c_str(), "w");
    if (!file)
        return;
    std::fprintf(file, "P6\n%zu %zu\n255\n", width, height);
    std::vector<uint8_t> row(width * 3);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* pixel = bytes + y * width * 4;
        // The offset of 1 skips the alpha byte that leads each ARGB pixel.
        for (size_t x = 0; x < width; ++x)
            std::memcpy(&row[x * 3], pixel + x * 4 + 1, 3);
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
}
