#pragma once
// Pixel helpers the filters' kernels share.
// Threads: pure functions.

#include "ci/KernelLanguage.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

/// kl::unpremultiply with a short road for opaque pixels (most of a photo):
/// at alpha 1 the colour is already unpremultiplied, bit for bit, so the
/// division is left out.
inline ci::px4 DGUnpremultiply(ci::px4 p) noexcept
{
    return p[3] == 1.0f ? p : ci::kl::unpremultiply(p);
}

/// sqrt(max(c, 0)) on the three colour channels at once (NaN gives 0, as
/// kl::max does), alpha kept: one vector square root, correctly rounded like
/// std::sqrt, so the same bits as the channel-by-channel form.
inline ci::px4 DGSqrtRGB(ci::px4 c) noexcept
{
    typedef int32_t Bits __attribute__((vector_size(16)));
    const Bits bits = std::bit_cast<Bits>(c);
    const ci::px4 positive = std::bit_cast<ci::px4>(bits & (c > 0.0f));
#if defined(__SSE__)
    const ci::px4 root = std::bit_cast<ci::px4>(_mm_sqrt_ps(std::bit_cast<__m128>(positive)));
#elif defined(__ARM_NEON) && defined(__aarch64__)
    const ci::px4 root = std::bit_cast<ci::px4>(vsqrtq_f32(std::bit_cast<float32x4_t>(positive)));
#else
    const ci::px4 root { std::sqrt(positive[0]), std::sqrt(positive[1]), std::sqrt(positive[2]), 0 };
#endif
    const Bits colour { -1, -1, -1, 0 };
    return std::bit_cast<ci::px4>((std::bit_cast<Bits>(root) & colour) | (bits & ~colour));
}
