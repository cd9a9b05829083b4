// Four-channel histograms. Counting rotates through four sets of bins so
// that neighbouring equal pixels do not wait on each other's increments.

#include "vimage/Histogram.hpp"

#include "BufferChecks.hpp"

#include <cstring>

namespace vimage {

vImage_Error vImageHistogramCalculation_ARGB8888(const vImage_Buffer* source, vImagePixelCount* histogram[4],
                                                 vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = detail::checkBuffer(source, 4)) return e;
    if (histogram == nullptr || !histogram[0] || !histogram[1] || !histogram[2] || !histogram[3])
        return kvImageNullPointerArgument;
    if (flags & kvImageGetTempBufferSize) return 0;

    // Four sets of 32-bit bins per channel, folded into the caller's counts every 2^30 pixels.
    uint32_t bins[4][4][256];
    for (int c = 0; c < 4; ++c) std::memset(histogram[c], 0, 256 * sizeof(vImagePixelCount));
    auto fold = [&] {
        for (int c = 0; c < 4; ++c)
            for (int b = 0; b < 256; ++b) histogram[c][b] += vImagePixelCount(bins[0][c][b]) + bins[1][c][b] + bins[2][c][b] + bins[3][c][b];
        std::memset(bins, 0, sizeof bins);
    };
    std::memset(bins, 0, sizeof bins);
    const size_t width = source->width;
    constexpr size_t kFoldEvery = size_t{1} << 30;
    size_t sinceFold = 0;
    for (size_t y = 0; y < source->height; ++y) {
        const auto* p = static_cast<const uint8_t*>(source->data) + y * source->rowBytes;
        if (sinceFold + width > kFoldEvery) {
            fold();
            sinceFold = 0;
        }
        size_t x = 0;
        for (; x + 4 <= width; x += 4, p += 16)
            for (int set = 0; set < 4; ++set)
                for (int c = 0; c < 4; ++c) ++bins[set][c][p[4 * set + c]];
        for (; x < width; ++x, p += 4)
            for (int c = 0; c < 4; ++c) ++bins[0][c][p[c]];
        sinceFold += width;
    }
    fold();
    return kvImageNoError;
}

}  // namespace vimage
