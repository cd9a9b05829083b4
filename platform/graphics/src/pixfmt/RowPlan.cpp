// Row plans (where each working channel sits in a stored pixel) and the IEEE
// half conversions of the per-pixel path.

#include "RowKernels.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace pixfmt::detail {

RowPlan makeRowPlan(const Layout& layout) noexcept {
    RowPlan plan;
    const bool isFloat = layout.isFloat();
    plan.storage = layout.bitsPerComponent == 8 ? 0 : layout.bitsPerComponent == 32 ? 3 : isFloat ? 2 : 1;
    plan.channels = static_cast<uint8_t>(layout.bitsPerPixel / layout.bitsPerComponent);
    const uint32_t alpha = layout.alphaInfo();
    const int colours = static_cast<int>(layout.colorComponents());

    // Logical positions, in the order the alpha info names.
    int colourBase = 0;
    int alphaAt = -1;
    switch (alpha) {
        case kAlphaPremultipliedLast:
        case kAlphaLast: alphaAt = colours; break;
        case kAlphaPremultipliedFirst:
        case kAlphaFirst:
            alphaAt = 0;
            colourBase = 1;
            break;
        case kAlphaNoneSkipLast: plan.skip = static_cast<int8_t>(colours); break;
        case kAlphaNoneSkipFirst:
            plan.skip = 0;
            colourBase = 1;
            break;
        case kAlphaOnly: alphaAt = 0; break;
        default: break;
    }
    for (int i = 0; i < colours; ++i) plan.index[i] = static_cast<int8_t>(colourBase + i);
    if (colours == 1) plan.index[1] = plan.index[2] = plan.index[0];
    if (alphaAt >= 0) plan.index[3] = static_cast<int8_t>(alphaAt);

    plan.writeMask = colours == 1 ? 0x1 : colours == 3 ? 0x7 : colours == 4 ? 0xF : 0x0;
    if (alphaAt >= 0) plan.writeMask |= 0x8;

    if (alpha == kAlphaPremultipliedLast || alpha == kAlphaPremultipliedFirst || alpha == kAlphaOnly)
        plan.alphaMode = kRowAlphaPremultiplied;
    else if (alpha == kAlphaLast || alpha == kAlphaFirst)
        plan.alphaMode = kRowAlphaStraight;
    else if (alpha == kAlphaNoneSkipLast || alpha == kAlphaNoneSkipFirst)
        plan.alphaMode = kRowAlphaSkip;
    else
        plan.alphaMode = kRowAlphaNone;

    // Byte order: 8-bit components reverse their places within the word (the
    // whole pixel); wider components reverse their own bytes.
    const uint32_t order = layout.byteOrder();
    const bool littleWord = order == kByteOrder16Little || order == kByteOrder32Little;
    if (plan.storage == 0) {
        if (littleWord) {
            const int last = plan.channels - 1;
            for (int8_t& position : plan.index)
                if (position >= 0) position = static_cast<int8_t>(last - position);
            if (plan.skip >= 0) plan.skip = static_cast<int8_t>(last - plan.skip);
        }
    } else {
        const bool hostLittle = std::endian::native == std::endian::little;
        plan.swapBytes = littleWord != hostLittle;
    }

    // Vectorised kernels for the common shapes.
    const bool rgbOrCmyk = colours == 3 || colours == 4;
    if (plan.storage == 0 || plan.storage == 1) {
        const uint8_t base = plan.storage == 0 ? kKernelQuad8 : kKernelQuad16;
        if (plan.channels == 4 && rgbOrCmyk)
            plan.kernel = base;
        else if (plan.channels == 3 && colours == 3)
            plan.kernel = static_cast<uint8_t>(base + 1);
        else if (plan.channels == 1 && colours == 1)
            plan.kernel = static_cast<uint8_t>(base + 2);
    } else if (plan.storage == 3 && !plan.swapBytes) {
        if (plan.channels == 4 && rgbOrCmyk)
            plan.kernel = kKernelQuadF;
        else if (plan.channels == 3 && colours == 3)
            plan.kernel = kKernelTripleF;
    }
    return plan;
}

float halfToFloat(uint16_t half) noexcept {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity, or NaN made quiet with its payload kept.
        bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa ? 0x00400000u : 0u);
    } else if (exponent == 0) {
        // Zero and subnormals: mantissa × 2^-24, exact in single precision.
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    } else {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

uint16_t floatToHalf(float value) noexcept {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u)  // NaN: quiet, the payload's top bits kept
        return static_cast<uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));
    if (magnitude == 0x7F800000u) return static_cast<uint16_t>(sign | 0x7C00u);
    if (magnitude >= 0x477FF000u)  // 65520 and above round to infinity
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: count units of 2^-24, nearest even
        // (the scaling is exact; 1024 units is the smallest normal's code).
        const float units = std::bit_cast<float>(magnitude) * 0x1p24f;
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(units)));
    }
    const uint32_t exponent = (magnitude >> 23) - 112u;
    uint32_t half = (exponent << 10) | ((magnitude >> 13) & 0x3FFu);
    const uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // a carry moves into the exponent
    return static_cast<uint16_t>(sign | half);
}

}  // namespace pixfmt::detail
