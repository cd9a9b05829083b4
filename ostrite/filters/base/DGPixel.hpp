#pragma once
// Pixel helpers the filters' kernels share.
// Threads: pure functions.

#include "ci/KernelLanguage.hpp"

/// kl::unpremultiply with a short road for opaque pixels (most of a photo):
/// at alpha 1 the colour is already unpremultiplied, bit for bit, so the
/// division is left out.
inline ci::px4 DGUnpremultiply(ci::px4 p) noexcept
{
    return p[3] == 1.0f ? p : ci::kl::unpremultiply(p);
}
