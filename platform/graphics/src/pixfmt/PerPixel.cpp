// The per-pixel row path: any plan, one pixel at a time in px4 vectors.
// Used for the layouts without a vectorised kernel (half floats, gray with
// alpha, byte-swapped floats, alpha only); it computes exactly what the
// kernels compute per lane.

#include "RowKernels.hpp"

#include <cstring>

namespace pixfmt::detail {

namespace {

using PerPixelPx4 = float __attribute__((vector_size(16)));

inline uint16_t perPixelLoad16(const uint8_t* at, bool swap) noexcept {
    uint16_t value;
    // memcpy lets the component sit at an odd address.
    std::memcpy(&value, at, 2);
    return swap ? static_cast<uint16_t>((value >> 8) | (value << 8)) : value;
}

inline void perPixelStore16(uint8_t* at, uint16_t value, bool swap) noexcept {
    if (swap) value = static_cast<uint16_t>((value >> 8) | (value << 8));
    std::memcpy(at, &value, 2);
}

inline float perPixelLoadF(const uint8_t* at, bool swap) noexcept {
    uint32_t value;
    std::memcpy(&value, at, 4);
    // Bytes are reversed while the value is still an integer, so the unswapped pattern is never
    // handled as a float.
    if (swap) value = __builtin_bswap32(value);
    float result;
    std::memcpy(&result, &value, 4);
    return result;
}

inline void perPixelStoreF(uint8_t* at, float value, bool swap) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Swaps the integer copy for the same reason as perPixelLoadF.
    if (swap) bits = __builtin_bswap32(bits);
    std::memcpy(at, &bits, 4);
}

/// Stored component `position` of a pixel, as a float (integers unscaled).
inline float perPixelComponent(const RowPlan& plan, const uint8_t* pixel, int position) noexcept {
    // The cases are makeRowPlan's storage codes: 0 for 8-bit and 1 for 16-bit integers, 2 for
    // halves; floats take the default.
    switch (plan.storage) {
        case 0: return static_cast<float>(pixel[position]);
        case 1: return static_cast<float>(perPixelLoad16(pixel + 2 * position, plan.swapBytes));
        case 2: return halfToFloat(perPixelLoad16(pixel + 2 * position, plan.swapBytes));
        default: return perPixelLoadF(pixel + 4 * position, plan.swapBytes);
    }
}

/// Integer quantisation: clamp to 0-1 (NaN to 0), scale, round half up.
inline uint32_t perPixelQuantise(float value, float maximum) noexcept {
    // The comparison is false for NaN, which therefore becomes 0, as in hwyQuantise.
    float t = value > 0.0f ? value : 0.0f;
    t = t < 1.0f ? t : 1.0f;
    // Since t is at most 1, the result cannot exceed maximum. With 65535, 0.5 gives 32767.5 + 0.5
    // = 32768.
    return static_cast<uint32_t>(t * maximum + 0.5f);
}

inline void perPixelPut(const RowPlan& plan, uint8_t* pixel, int position, float value, float maximum) noexcept {
    // Only the integer cases use maximum and clamp; halves and floats keep values outside 0-1.
    switch (plan.storage) {
        case 0: pixel[position] = static_cast<uint8_t>(perPixelQuantise(value, maximum)); break;
        case 1:
            perPixelStore16(pixel + 2 * position, static_cast<uint16_t>(perPixelQuantise(value, maximum)),
                            plan.swapBytes);
            break;
        case 2: perPixelStore16(pixel + 2 * position, floatToHalf(value), plan.swapBytes); break;
        default: perPixelStoreF(pixel + 4 * position, value, plan.swapBytes); break;
    }
}

inline size_t perPixelBytes(const RowPlan& plan) noexcept {
    // Must agree with kBytes in hwyPixelBytes. Gray with alpha in halves takes 2 * 2 = 4 bytes.
    static constexpr size_t kComponentBytes[4] = {1, 2, 2, 4};
    return plan.channels * kComponentBytes[plan.storage];
}

}  // namespace

void readPerPixel(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept {
    const auto* pixel = static_cast<const uint8_t*>(source);
    const size_t stride = perPixelBytes(plan);
    const bool integer = plan.storage <= 1;
    // Half and float layouts also get 65535 here, but they neither divide by it nor quantise with
    // it.
    const float maximum = plan.storage == 0 ? 255.0f : 65535.0f;
    const PerPixelPx4 scale = {maximum, maximum, maximum, maximum};
    for (size_t i = 0; i < count; ++i, pixel += stride) {
        PerPixelPx4 x;
        for (int lane = 0; lane < 4; ++lane) {
            // A negative index marks a channel the layout does not store. Missing colour reads as
            // 0; missing alpha reads as maximum for integers, so the division below makes it
            // exactly 1.
            const int position = plan.index[lane];
            x[lane] = position >= 0 ? perPixelComponent(plan, pixel, position)
                                    : (lane == 3 ? (integer ? maximum : 1.0f) : 0.0f);
        }
        if (integer) x = x / scale;
        if (plan.alphaMode == kRowAlphaStraight) {
            // The last lane is 1 so that alpha is not multiplied by itself.
            const PerPixelPx4 alpha = {x[3], x[3], x[3], 1.0f};
            x = x * alpha;
        }
        std::memcpy(destination + 4 * i, &x, sizeof x);
    }
}

void writePerPixel(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept {
    auto* pixel = static_cast<uint8_t*>(destination);
    const size_t stride = perPixelBytes(plan);
    const bool integer = plan.storage <= 1;
    const float maximum = plan.storage == 0 ? 255.0f : 65535.0f;
    for (size_t i = 0; i < count; ++i, pixel += stride) {
        PerPixelPx4 x;
        std::memcpy(&x, source + 4 * i, sizeof x);
        if (plan.alphaMode == kRowAlphaStraight) {
            const float a = x[3];
            // Integer layouts treat negative alpha as invisible because it would be stored as 0.
            // Float layouts can store it, so they divide by it.
            const bool visible = integer ? a > 0.0f : (a > 0.0f || a < 0.0f);  // NaN is not visible
            if (visible) {
                const PerPixelPx4 alpha = {a, a, a, 1.0f};
                x = x / alpha;
            } else {
                // Colour becomes 0 instead of dividing by zero or NaN, while alpha is passed on
                // unchanged.
                x = PerPixelPx4{0.0f, 0.0f, 0.0f, a};
            }
        }
        // The mask matters for gray, where index[0] to index[2] name the same component: only bit
        // 0 is set, so green and blue do not overwrite the first channel.
        for (int lane = 0; lane < 4; ++lane)
            if (plan.writeMask & (1u << lane)) perPixelPut(plan, pixel, plan.index[lane], x[lane], maximum);
        // Quantising 1.0 gives 255 or 65535, and halves and floats store 1.0 itself, so the pad
        // reads as opaque.
        if (plan.skip >= 0) perPixelPut(plan, pixel, plan.skip, 1.0f, maximum);
    }
}

}  // namespace pixfmt::detail
