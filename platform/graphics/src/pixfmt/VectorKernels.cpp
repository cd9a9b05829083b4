// The vectorised kernels in plain GCC vector types: one pixel per px4, the
// baseline instruction set, the same per-lane maths as the Highway kernels.

#include "RowKernels.hpp"

#include <cstring>

namespace pixfmt::detail {

namespace {

using VecPx4 = float __attribute__((vector_size(16)));
using VecInt4 = int32_t __attribute__((vector_size(16)));

// Converts rows between stored pixels (8-bit, 16-bit or float channels) and working pixels of four
// floats, one pixel per loop step. readVector and writeVector each switch once on the plan's
// kernel and then run the loop for that layout; the helpers hold the per-pixel maths for clamping,
// rounding, dividing by alpha and swapping bytes. One plan serves both directions: reading gathers
// working channel k from stored slot index[k], and writing scatters it back to that slot. Straight
// alpha is multiplied into the colour on reading and divided out on writing.
inline VecPx4 vecSplat(float v) noexcept { return VecPx4{v, v, v, v}; }

/// Clamp to 0-1 (NaN to 0), scale, add one half, truncate.
inline VecInt4 vecQuantise(VecPx4 v, float maximum) noexcept {
    const VecPx4 zero = {};
    // A vector comparison gives all-ones or all-zero lanes, so ANDing the float's bits either
    // keeps the value or leaves 0.0. NaN compares false, so it ends as zero.
    const VecInt4 positive = v > zero;
    VecPx4 t = (VecPx4)((VecInt4)v & positive);
    const VecInt4 below = t < vecSplat(1.0f);
    // Lanes at or above 1, infinity included, take the bits of 1.0f instead.
    t = (VecPx4)(((VecInt4)t & below) | ((VecInt4)vecSplat(1.0f) & ~below));
    // The value is not negative here, so adding a half and truncating rounds to nearest. With
    // maximum 255, 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which truncates to 255 and
    // stays in range.
    return __builtin_convertvector(t * vecSplat(maximum) + vecSplat(0.5f), VecInt4);
}

// Divides colour by alpha and keeps alpha itself through the 1.0f divisor lane: (0.25, 0.1, 0,
// 0.5) becomes (0.5, 0.2, 0, 0.5). For integer output a negative alpha counts as invisible; float
// output still divides by it.
inline VecPx4 vecUnpremultiply(VecPx4 x, bool integer) noexcept {
    const float a = x[3];
    const bool visible = integer ? a > 0.0f : (a > 0.0f || a < 0.0f);  // NaN is not visible
    // Dividing by a zero alpha would give infinity or NaN, so the colour becomes zero. Alpha
    // passes through unchanged, even NaN, which vecQuantise later turns to 0 for integer formats.
    if (!visible) return VecPx4{0.0f, 0.0f, 0.0f, a};
    return x / VecPx4{a, a, a, 1.0f};
}

// 0x1234 becomes 0x3412. The shift works on a promoted int, and the cast drops the bits above 16.
inline uint16_t vecSwap16(uint16_t v, bool swap) noexcept {
    return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
}

// Copying through memcpy lets a value start at any byte address, so packed rows need no alignment.
template <typename T>
inline T vecLoad(const uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// Writes four floats per pixel, so the destination needs room for 4 * count. A kernel without a
// case here leaves it untouched.
void readVector(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept {
    const auto* s = static_cast<const uint8_t*>(source);
    const int i0 = plan.index[0], i1 = plan.index[1], i2 = plan.index[2], i3 = plan.index[3];
    const bool straight = plan.alphaMode == kRowAlphaStraight;
    const bool skip = plan.alphaMode == kRowAlphaSkip;
    const bool swap = plan.swapBytes;
    VecPx4 x;
    switch (plan.kernel) {
        case kKernelQuad8:
        case kKernelQuad16: {
            const bool wide = plan.kernel == kKernelQuad16;
            const VecPx4 scale = vecSplat(wide ? 65535.0f : 255.0f);
            for (size_t i = 0; i < count; ++i) {
                VecPx4 v;
                if (wide) {
                    const uint8_t* p = s + 8 * i;
                    v = VecPx4{float(vecSwap16(vecLoad<uint16_t>(p), swap)), float(vecSwap16(vecLoad<uint16_t>(p + 2), swap)),
                               float(vecSwap16(vecLoad<uint16_t>(p + 4), swap)), float(vecSwap16(vecLoad<uint16_t>(p + 6), swap))};
                } else {
                    const uint8_t* p = s + 4 * i;
                    v = VecPx4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
                }
                // Dividing by the full value makes a stored maximum exactly 1.0.
                v = v / scale;
                // With a skipped alpha slot the stored value is ignored and the pixel is opaque.
                x = VecPx4{v[i0], v[i1], v[i2], skip ? 1.0f : v[i3]};
                // Premultiplies the colour; the last lane is multiplied by 1 so that alpha is not
                // squared. Colour 0.8 at alpha 0.5 becomes 0.4.
                if (straight) x = x * VecPx4{x[3], x[3], x[3], 1.0f};
                std::memcpy(destination + 4 * i, &x, sizeof x);
            }
            break;
        }
        case kKernelTriple8:
        case kKernelTriple16: {
            const bool wide = plan.kernel == kKernelTriple16;
            const VecPx4 scale = vecSplat(wide ? 65535.0f : 255.0f);
            for (size_t i = 0; i < count; ++i) {
                VecPx4 v;
                if (wide) {
                    const uint8_t* p = s + 6 * i;
                    v = VecPx4{float(vecSwap16(vecLoad<uint16_t>(p), swap)), float(vecSwap16(vecLoad<uint16_t>(p + 2), swap)),
                               float(vecSwap16(vecLoad<uint16_t>(p + 4), swap)), 0.0f};
                } else {
                    const uint8_t* p = s + 3 * i;
                    v = VecPx4{float(p[0]), float(p[1]), float(p[2]), 0.0f};
                }
                v = v / scale;
                // Lane 3 of v is only padding in a three-channel pixel, so alpha is set here and
                // i3 is not used.
                x = VecPx4{v[i0], v[i1], v[i2], 1.0f};
                std::memcpy(destination + 4 * i, &x, sizeof x);
            }
            break;
        }
        case kKernelSingle8:
        case kKernelSingle16: {
            const bool wide = plan.kernel == kKernelSingle16;
            const float scale = wide ? 65535.0f : 255.0f;
            for (size_t i = 0; i < count; ++i) {
                const float v = wide ? float(vecSwap16(vecLoad<uint16_t>(s + 2 * i), swap)) : float(s[i]);
                const float y = v / scale;
                x = VecPx4{y, y, y, 1.0f};
                std::memcpy(destination + 4 * i, &x, sizeof x);
            }
            break;
        }
        case kKernelQuadF:
        case kKernelTripleF: {
            const bool quad = plan.kernel == kKernelQuadF;
            const size_t stride = quad ? 16 : 12;
            for (size_t i = 0; i < count; ++i) {
                VecPx4 v = {};
                // Copies 12 bytes for a triple, which leaves lane 3 at its initial zero and does
                // not read past the last pixel. Float channels are neither scaled, clamped nor
                // byte-swapped.
                std::memcpy(&v, s + stride * i, stride);
                x = VecPx4{v[i0], v[i1], v[i2], (!quad || skip) ? 1.0f : v[i3]};
                if (straight) x = x * VecPx4{x[3], x[3], x[3], 1.0f};
                std::memcpy(destination + 4 * i, &x, sizeof x);
            }
            break;
        }
        default: break;
    }
}

void writeVector(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept {
    auto* d = static_cast<uint8_t*>(destination);
    const int i0 = plan.index[0], i1 = plan.index[1], i2 = plan.index[2], i3 = plan.index[3];
    const bool straight = plan.alphaMode == kRowAlphaStraight;
    const bool skip = plan.alphaMode == kRowAlphaSkip;
    const bool swap = plan.swapBytes;
    switch (plan.kernel) {
        case kKernelQuad8:
        case kKernelTriple8:
        case kKernelQuad16:
        case kKernelTriple16: {
            const bool wide = plan.kernel == kKernelQuad16 || plan.kernel == kKernelTriple16;
            const bool quad = plan.kernel == kKernelQuad8 || plan.kernel == kKernelQuad16;
            const float maximum = wide ? 65535.0f : 255.0f;
            const int channels = quad ? 4 : 3;
            for (size_t i = 0; i < count; ++i) {
                VecPx4 x;
                std::memcpy(&x, source + 4 * i, sizeof x);
                // Must come before quantising: the division needs the full float precision and can
                // push colour above 1, which the clamp then catches.
                if (straight) x = vecUnpremultiply(x, true);
                const VecInt4 q = vecQuantise(x, maximum);
                int32_t o[4];
                // Scatters by index: with index {2, 1, 0, 3}, lane 0 lands in slot 2 and lane 2 in
                // slot 0.
                o[i0] = q[0], o[i1] = q[1], o[i2] = q[2];
                // The skipped slot is filled with the full value, so it holds defined bytes. For a
                // triple o[3] is left alone, and the loops below stop before it.
                if (quad) o[skip ? plan.skip : i3] = skip ? int32_t(maximum) : q[3];
                if (wide) {
                    uint8_t* p = d + 2 * channels * i;
                    for (int c = 0; c < channels; ++c) {
                        const uint16_t v = vecSwap16(static_cast<uint16_t>(o[c]), swap);
                        std::memcpy(p + 2 * c, &v, 2);
                    }
                } else {
                    uint8_t* p = d + channels * i;
                    for (int c = 0; c < channels; ++c) p[c] = static_cast<uint8_t>(o[c]);
                }
            }
            break;
        }
        case kKernelSingle8:
        case kKernelSingle16: {
            const bool wide = plan.kernel == kKernelSingle16;
            const float maximum = wide ? 65535.0f : 255.0f;
            for (size_t i = 0; i < count; ++i) {
                // Only the first channel is stored; the other two colours and alpha have no effect
                // on the result.
                const VecInt4 q = vecQuantise(vecSplat(source[4 * i]), maximum);
                if (wide) {
                    const uint16_t v = vecSwap16(static_cast<uint16_t>(q[0]), swap);
                    std::memcpy(d + 2 * i, &v, 2);
                } else {
                    d[i] = static_cast<uint8_t>(q[0]);
                }
            }
            break;
        }
        case kKernelQuadF:
        case kKernelTripleF: {
            const bool quad = plan.kernel == kKernelQuadF;
            const size_t stride = quad ? 16 : 12;
            for (size_t i = 0; i < count; ++i) {
                VecPx4 x;
                std::memcpy(&x, source + 4 * i, sizeof x);
                // Passing false keeps colour for a negative alpha. Nothing is clamped on this
                // path, so values outside 0-1 survive.
                if (straight) x = vecUnpremultiply(x, false);
                float o[4];
                o[i0] = x[0], o[i1] = x[1], o[i2] = x[2];
                if (quad) o[skip ? plan.skip : i3] = skip ? 1.0f : x[3];
                std::memcpy(d + stride * i, o, stride);
            }
            break;
        }
        default: break;
    }
}

}  // namespace pixfmt::detail
