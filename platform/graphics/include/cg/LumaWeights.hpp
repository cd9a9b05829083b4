#pragma once
// The luma weights of the two television standards, the one home of the
// numbers for every library above: Rec. 709 (linear RGB of sRGB primaries)
// and Rec. 601 (video RGB), in the precision the caller computes in, and the
// weighted sum in channel order (R, G, B).
// Threads: constants and pure functions.

namespace cg {

template<class T>
inline constexpr T kLuma709R = T(0.2126);
template<class T>
inline constexpr T kLuma709G = T(0.7152);
template<class T>
inline constexpr T kLuma709B = T(0.0722);
template<class T>
inline constexpr T kLuma601R = T(0.299);
template<class T>
inline constexpr T kLuma601G = T(0.587);
template<class T>
inline constexpr T kLuma601B = T(0.114);

// The float forms are the float literals the code always used.
static_assert(kLuma709R<float> == 0.2126f && kLuma709G<float> == 0.7152f && kLuma709B<float> == 0.0722f);
static_assert(kLuma601R<float> == 0.299f && kLuma601G<float> == 0.587f && kLuma601B<float> == 0.114f);

/// Rec. 709 luma of (r, g, b).
template<class T>
constexpr T luma709(T r, T g, T b) noexcept
{
    return kLuma709R<T> * r + kLuma709G<T> * g + kLuma709B<T> * b;
}

} // namespace cg
