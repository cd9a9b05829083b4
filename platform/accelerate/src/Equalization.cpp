// Histogram equalisation, 8-bit and float.

#include "vimage/Equalization.hpp"

#include "BufferChecks.hpp"

#include <cmath>
#include <vector>

namespace vimage {

namespace {

// The equalised position (0 to 1) of each bin from its counts.
void equalisedPositions(const uint64_t* counts, size_t bins, uint64_t total, double* out) {
    // The count of the lowest occupied bin is subtracted below, so that bin lands on 0 and the
    // highest occupied one on 1. Counts 2, 0, 1, 1 give cdfMin = 2 and span = 2, hence positions
    // 0, 0, 0.5, 1.
    uint64_t cdfMin = 0;
    for (size_t b = 0; b < bins; ++b)
        if (counts[b] != 0) {
            cdfMin = counts[b];
            break;
        }
    uint64_t cdf = 0;
    // The caller's total must equal the sum of the counts. The span is 0 when one bin holds every
    // pixel, and the branch below then avoids dividing by it.
    const double span = double(total - cdfMin);
    for (size_t b = 0; b < bins; ++b) {
        // Bins below the first occupied one still have cdf = 0; comparing with cdfMin before
        // subtracting keeps the unsigned difference from wrapping.
        cdf += counts[b];
        // One value only: the identity.
        out[b] = span > 0 ? (cdf > cdfMin ? double(cdf - cdfMin) / span : 0.0) : (bins > 1 ? double(b) / double(bins - 1) : 0.0);
    }
}

vImage_Error checkPair(const vImage_Buffer* source, const vImage_Buffer* destination, size_t pixelBytes) {
    if (vImage_Error e = detail::checkBuffer(source, pixelBytes)) return e;
    if (vImage_Error e = detail::checkBuffer(destination, pixelBytes)) return e;
    // Both sizes must be equal here, because the histogram is taken over the whole source and each
    // counted pixel is written back.
    if (destination->width != source->width || destination->height != source->height) return kvImageInvalidParameter;
    return kvImageNoError;
}

}  // namespace

// Works in two passes: count every pixel, then map each byte through its channel's table. Alpha is
// equalised like the colours. Counting ends before the first write, so the source buffer itself
// can be the destination.
vImage_Error vImageEqualization_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                         vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = checkPair(source, destination, 4)) return e;
    if (flags & kvImageGetTempBufferSize) return 0;
    uint64_t counts[4][256] = {};
    for (size_t y = 0; y < source->height; ++y) {
        const auto* p = static_cast<const uint8_t*>(source->data) + y * source->rowBytes;
        for (size_t x = 0; x < source->width; ++x, p += 4)
            for (int c = 0; c < 4; ++c) ++counts[c][p[c]];
    }
    const uint64_t total = uint64_t(source->width) * source->height;
    uint8_t table[4][256];
    for (int c = 0; c < 4; ++c) {
        double positions[256];
        equalisedPositions(counts[c], 256, total, positions);
        // Positions lie in 0 to 1, so the rounded value fits a byte: 0.5 becomes 127.5 and rounds
        // to 128. For a single-valued channel b / 255 × 255 gives b back.
        for (int v = 0; v < 256; ++v) table[c][v] = uint8_t(std::lround(positions[v] * 255.0));
    }
    for (size_t y = 0; y < source->height; ++y) {
        const auto* p = static_cast<const uint8_t*>(source->data) + y * source->rowBytes;
        auto* q = static_cast<uint8_t*>(destination->data) + y * destination->rowBytes;
        for (size_t x = 0; x < source->width; ++x, p += 4, q += 4)
            for (int c = 0; c < 4; ++c) q[c] = table[c][p[c]];
    }
    return kvImageNoError;
}

vImage_Error vImageEqualization_ARGBFFFF(const vImage_Buffer* source, const vImage_Buffer* destination, void*,
                                         unsigned int histogramEntries, Pixel_F minValue, Pixel_F maxValue,
                                         vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = checkPair(source, destination, 16)) return e;
    // Written as a negated comparison so that a NaN limit fails too. At least two bins are needed
    // for the identity's division by bins - 1.
    if (histogramEntries < 2 || histogramEntries > (1u << 20) || !(maxValue > minValue) || !std::isfinite(minValue)
        || !std::isfinite(maxValue))
        return kvImageInvalidParameter;
    if (flags & kvImageGetTempBufferSize) return 0;
    const size_t bins = histogramEntries;
    // Taken in double, since the difference of two large finite floats can overflow a float.
    const double range = double(maxValue) - double(minValue);
    auto binOf = [&](float v) -> size_t {
        if (!(v > minValue)) return 0;  // NaN included
        double b = (double(v) - minValue) / range * double(bins);
        // Clamped before the cast, so maxValue, anything above it and infinity go to the last bin.
        // With limits 0 and 1 and 4 bins, 0.6 gives 2.4 and bin 2, while 1.0 gives 4.0 and bin 3.
        return b >= double(bins - 1) ? bins - 1 : size_t(b);
    };
    // One array holds the four channels end to end: bin b of channel c is at c × bins + b, and
    // positions uses the same layout.
    std::vector<uint64_t> counts(4 * bins, 0);
    for (size_t y = 0; y < source->height; ++y) {
        const auto* p = reinterpret_cast<const float*>(static_cast<const uint8_t*>(source->data) + y * source->rowBytes);
        for (size_t x = 0; x < source->width; ++x, p += 4)
            for (int c = 0; c < 4; ++c) ++counts[c * bins + binOf(p[c])];
    }
    const uint64_t total = uint64_t(source->width) * source->height;
    std::vector<double> positions(4 * bins);
    for (int c = 0; c < 4; ++c) equalisedPositions(&counts[c * bins], bins, total, &positions[c * bins]);
    for (size_t y = 0; y < source->height; ++y) {
        const auto* p = reinterpret_cast<const float*>(static_cast<const uint8_t*>(source->data) + y * source->rowBytes);
        auto* q = reinterpret_cast<float*>(static_cast<uint8_t*>(destination->data) + y * destination->rowBytes);
        for (size_t x = 0; x < source->width; ++x, p += 4, q += 4)
            for (int c = 0; c < 4; ++c) q[c] = float(minValue + range * positions[c * bins + binOf(p[c])]);
    }
    return kvImageNoError;
}

}  // namespace vimage
