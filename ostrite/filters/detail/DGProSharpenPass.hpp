#pragma once
// The colour conversions edge sharpening's kernels share: the YIQ matrix
// (NTSC 1953 primaries), its luma row and its inverse (computed once in
// double precision), on premultiplied values.
// Threads: constants; the inverse is made once, thread-safely.

#include "ci/KernelColor.hpp"
#include "ci/Types.hpp"

#include <array>

inline constexpr float kDGProSharpenToYIQ[3][3] = {
    { ci::kl::kLuma601R, ci::kl::kLuma601G, ci::kl::kLuma601B },
    { 0.595716f, -0.274453f, -0.321263f },
    { 0.211456f, -0.522591f, 0.311135f },
};

/// The inverse of kDGProSharpenToYIQ.
const std::array<std::array<float, 3>, 3>& DGProSharpenFromYIQ();

inline float DGProSharpenLuma(ci::px4 p)
{
    return kDGProSharpenToYIQ[0][0] * p[0] + kDGProSharpenToYIQ[0][1] * p[1] + kDGProSharpenToYIQ[0][2] * p[2];
}

/// YIQ of the colour; alpha passes through.
inline ci::px4 DGProSharpenToYIQ(ci::px4 p)
{
    ci::px4 r = p;
    for (int i = 0; i < 3; ++i)
        r[i] = kDGProSharpenToYIQ[i][0] * p[0] + kDGProSharpenToYIQ[i][1] * p[1] + kDGProSharpenToYIQ[i][2] * p[2];
    return r;
}
