#pragma once
// Colour helpers of kernel bodies, shared by the built-in filters and the
// engine's own: the luma weights of linear RGB (Rec. 709), of video RGB
// (Rec. 601), and of the grey conversion of pixel formats (0.3, 0.59, 0.11),
// each as constants and as a weighted sum in channel order (R, G, B); and
// the range clamp of an adjusted colour. All on unpremultiplied values.
// Threads: pure functions.

#include "cg/LumaWeights.hpp"
#include "ci/KernelLanguage.hpp"

namespace ci::kl {

/// Rec. 709 luma weights of linear RGB.
inline constexpr float kLuma709R = cg::kLuma709R<float>, kLuma709G = cg::kLuma709G<float>, kLuma709B = cg::kLuma709B<float>;
/// Rec. 601 luma weights.
inline constexpr float kLuma601R = cg::kLuma601R<float>, kLuma601G = cg::kLuma601G<float>, kLuma601B = cg::kLuma601B<float>;
/// The grey weights of the pixel-format conversions.
inline constexpr float kGrayR = 0.3f, kGrayG = 0.59f, kGrayB = 0.11f;

inline float luma709(px4 c) noexcept { return kLuma709R * c[0] + kLuma709G * c[1] + kLuma709B * c[2]; }
inline float luma601(px4 c) noexcept { return kLuma601R * c[0] + kLuma601G * c[1] + kLuma601B * c[2]; }
inline float grayOf(px4 c) noexcept { return kGrayR * c[0] + kGrayG * c[1] + kGrayB * c[2]; }

/// Clamps the colour channels of `out` to [min(0, lo), max(1, hi)], lo and hi
/// the smallest and largest colour channel of `in`: in-range colours stay in
/// range, extended colours keep their range. Alpha is left as it is.
inline px4 clampToRangeOf(px4 out, px4 in) noexcept
{
    float lo = min(0.0f, min(in[0], min(in[1], in[2])));
    float hi = max(1.0f, max(in[0], max(in[1], in[2])));
    for (int i = 0; i < 3; ++i)
        out[i] = clamp(out[i], lo, hi);
    return out;
}

} // namespace ci::kl
