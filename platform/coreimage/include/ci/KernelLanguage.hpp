/*
 * Arithmetic for kernel bodies, built in two layers: scalar functions hold the formulas with their
 * edge cases, and vector overloads run the same formulas on one component at a time through
 * perComponent and perComponent2. Scalar helpers that the macros and templates call must be
 * declared before them, since the calls take floats and resolve at that point. A colour adjustment
 * typically goes unpremultiply, rgb, arithmetic, withRGB, premultiply. Nothing here keeps state,
 * so results depend on the arguments alone.
 */
#pragma once
// The kernel-language built-ins for C++ kernel bodies, on working pixels
// (px4, also named vec4), vec2 and vec3: premultiply, unpremultiply, clamp,
// mix, step, smoothstep, pow, sqrt, exp, log, dot, length, abs, sign, min,
// max, floor, fract, mod, sin, cos, atan, compare, and sample coordinates.
// Functions act per component, as the kernel language does; scalar
// arguments are broadcast. unpremultiply of alpha 0 gives (0, 0, 0, 0).
// Threads: pure functions.

#include "ci/Types.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ci::kl {

using vec4 = px4;
// A compiler vector of two floats: it has subscripts and per-component operators built in, which
// is why only vec3 needs operators written out below.
typedef float vec2 __attribute__((vector_size(8)));

/// Three components (x, y, z); arithmetic per component.
struct vec3 {
    float x = 0, y = 0, z = 0;
};
inline vec3 operator+(vec3 a, vec3 b) noexcept { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline vec3 operator-(vec3 a, vec3 b) noexcept { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline vec3 operator*(vec3 a, vec3 b) noexcept { return { a.x * b.x, a.y * b.y, a.z * b.z }; }
inline vec3 operator/(vec3 a, vec3 b) noexcept { return { a.x / b.x, a.y / b.y, a.z / b.z }; }
inline vec3 operator*(vec3 a, float s) noexcept { return { a.x * s, a.y * s, a.z * s }; }
// Scalar-first forms exist for multiplication only; sums, differences and quotients take the
// scalar on the right.
inline vec3 operator*(float s, vec3 a) noexcept { return a * s; }
inline vec3 operator+(vec3 a, float s) noexcept { return { a.x + s, a.y + s, a.z + s }; }
inline vec3 operator-(vec3 a, float s) noexcept { return { a.x - s, a.y - s, a.z - s }; }
inline vec3 operator/(vec3 a, float s) noexcept { return { a.x / s, a.y / s, a.z / s }; }

inline vec4 make4(float x, float y, float z, float w) noexcept { return vec4 { x, y, z, w }; }
inline vec4 splat4(float s) noexcept { return vec4 { s, s, s, s }; }
// Drops alpha; keep it aside and hand it back through withRGB when the result must be a pixel
// again.
inline vec3 rgb(vec4 p) noexcept { return { p[0], p[1], p[2] }; }
inline vec4 withRGB(vec3 c, float a) noexcept { return vec4 { c.x, c.y, c.z, a }; }

/// Premultiplied → unpremultiplied colour (alpha kept); alpha 0 gives zeros.
inline vec4 unpremultiply(vec4 p) noexcept
{
    // Without this test the reciprocal would be infinite, and 0 times infinity would put NaN into
    // the colour.
    if (p[3] == 0)
        return vec4 { 0, 0, 0, 0 };
    // One division serves three channels: (0.2, 0.1, 0, 0.5) has inv = 2 and gives (0.4, 0.2, 0,
    // 0.5).
    float inv = 1.0f / p[3];
    return vec4 { p[0] * inv, p[1] * inv, p[2] * inv, p[3] };
}
// Undoes unpremultiply up to rounding, except at alpha 0, where the colour is lost.
inline vec4 premultiply(vec4 p) noexcept
{
    return vec4 { p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3] };
}

// Scalars.
inline float clamp(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }
// t is not limited to [0, 1], so values outside it extrapolate: mix(2, 6, 0.25) is 3 and mix(2, 6,
// 1.5) is 8.
inline float mix(float a, float b, float t) noexcept { return a + (b - a) * t; }
// The edge itself counts as reached: v equal to edge gives 1.
inline float step(float edge, float v) noexcept { return v < edge ? 0.0f : 1.0f; }
inline float smoothstep(float e0, float e1, float v) noexcept
{
    // e0 and e1 must differ, because v equal to both makes 0/0 and clamp lets NaN through. For
    // edges 0 and 2, v = 0.5 gives t = 0.25 and a result of 0.0625 × 2.5 = 0.15625. With e0 above
    // e1 the ramp falls instead of rising.
    float t = clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
inline float sign(float v) noexcept { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
// Measured from the floor, so negative input counts upwards: fract(-0.25) is 0.75.
inline float fract(float v) noexcept { return v - std::floor(v); }
// The result follows the sign of b, unlike std::fmod: mod(-1, 3) is -1 - 3 × (-1) = 2. b must not
// be 0.
inline float mod(float a, float b) noexcept { return a - b * std::floor(a / b); }
/// compare(x, y, z): x < 0 ? y : z.
inline float compare(float x, float y, float z) noexcept { return x < 0 ? y : z; }

/// Applies `f` per component.
template <class V, class F> inline V perComponent(V v, F f) noexcept
{
    // vec3 has named members and no subscript, so it needs its own branch; if constexpr keeps the
    // indexing loop from being compiled for it.
    if constexpr (std::is_same_v<V, vec3>)
        return { f(v.x), f(v.y), f(v.z) };
    else {
        V r = v;
        for (int i = 0; i < int(sizeof(V) / sizeof(float)); ++i)
            r[i] = f(v[i]);
        return r;
    }
}
template <class V, class F> inline V perComponent2(V a, V b, F f) noexcept
{
    if constexpr (std::is_same_v<V, vec3>)
        return { f(a.x, b.x), f(a.y, b.y), f(a.z, b.z) };
    else {
        V r = a;
        for (int i = 0; i < int(sizeof(V) / sizeof(float)); ++i)
            r[i] = f(a[i], b[i]);
        return r;
    }
}

// expr must be written in terms of x, the lambda's float parameter; being a float, it makes a call
// such as sign(x) pick the scalar overload rather than recurse.
#define CI_KL_UNARY(name, expr)                                                                    \
    inline vec2 name(vec2 v) noexcept                                                              \
    {                                                                                              \
        return perComponent(v, [](float x) { return expr; });                                      \
    }                                                                                              \
    inline vec3 name(vec3 v) noexcept                                                              \
    {                                                                                              \
        return perComponent(v, [](float x) { return expr; });                                      \
    }                                                                                              \
    inline vec4 name(vec4 v) noexcept                                                              \
    {                                                                                              \
        return perComponent(v, [](float x) { return expr; });                                      \
    }
CI_KL_UNARY(sqrt, std::sqrt(x))
CI_KL_UNARY(exp, std::exp(x))
CI_KL_UNARY(log, std::log(x))
CI_KL_UNARY(abs, std::fabs(x))
CI_KL_UNARY(sign, sign(x))
CI_KL_UNARY(floor, std::floor(x))
CI_KL_UNARY(fract, fract(x))
CI_KL_UNARY(sin, std::sin(x))
CI_KL_UNARY(cos, std::cos(x))
CI_KL_UNARY(atan, std::atan(x))
#undef CI_KL_UNARY

#define CI_KL_BINARY(name, expr)                                                                   \
    inline vec2 name(vec2 a, vec2 b) noexcept                                                      \
    {                                                                                              \
        return perComponent2(a, b, [](float x, float y) { return expr; });                         \
    }                                                                                              \
    inline vec3 name(vec3 a, vec3 b) noexcept                                                      \
    {                                                                                              \
        return perComponent2(a, b, [](float x, float y) { return expr; });                         \
    }                                                                                              \
    inline vec4 name(vec4 a, vec4 b) noexcept                                                      \
    {                                                                                              \
        return perComponent2(a, b, [](float x, float y) { return expr; });                         \
    }
CI_KL_BINARY(pow, std::pow(x, y))
CI_KL_BINARY(min, x < y ? x : y)
CI_KL_BINARY(max, x > y ? x : y)
CI_KL_BINARY(mod, mod(x, y))
CI_KL_BINARY(step, step(x, y))
CI_KL_BINARY(atan, std::atan2(x, y))
#undef CI_KL_BINARY

inline float min(float a, float b) noexcept { return a < b ? a : b; }
// A comparison with NaN is false, so b is returned: max(NaN, 1) is 1, but max(1, NaN) is NaN. min
// behaves the same way.
inline float max(float a, float b) noexcept { return a > b ? a : b; }
inline float pow(float a, float b) noexcept { return std::pow(a, b); }
// The ordinate comes first, and the signs of both choose the quadrant: atan(1, -1) is 3π/4.
inline float atan(float y, float x) noexcept { return std::atan2(y, x); }

// For a float the scalar overload wins over this template, which the lambda relies on. A double as
// first argument would select the template and fail to compile, as it cannot be indexed.
template <class V> inline V clamp(V v, float lo, float hi) noexcept
{
    return perComponent(v, [lo, hi](float x) { return clamp(x, lo, hi); });
}
template <class V> inline V mix(V a, V b, float t) noexcept
{
    return perComponent2(a, b, [t](float x, float y) { return mix(x, y, t); });
}
template <class V> inline V smoothstep(float e0, float e1, V v) noexcept
{
    return perComponent(v, [e0, e1](float x) { return smoothstep(e0, e1, x); });
}
template <class V> inline V compare(V x, V y, V z) noexcept
{
    // perComponent2 takes two operands, so the choice is made in two halves that are then added.
    // With x = (-1, 2), y = (10, 20), z = (30, 40), r is (10, 0), s is (0, 40) and the sum is (10,
    // 40). The rejected value is replaced by 0, not multiplied by it, so an infinity or NaN there
    // cannot leak into the result.
    V r = perComponent2(x, y, [](float a, float b) { return a < 0 ? b : 0.0f; });
    V s = perComponent2(x, z, [](float a, float c) { return a < 0 ? 0.0f : c; });
    return perComponent2(r, s, [](float a, float b) { return a + b; });
}

inline float dot(vec2 a, vec2 b) noexcept { return a[0] * b[0] + a[1] * b[1]; }
inline float dot(vec3 a, vec3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Alpha takes part as the fourth term; use rgb first for a product of colours alone.
inline float dot(vec4 a, vec4 b) noexcept
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}
// std:: is required: an unqualified sqrt in this namespace finds only the vector overloads.
inline float length(vec2 v) noexcept { return std::sqrt(dot(v, v)); }
inline float length(vec3 v) noexcept { return std::sqrt(dot(v, v)); }
inline float length(vec4 v) noexcept { return std::sqrt(dot(v, v)); }

/// The centre of pixel (x, y) in image coordinates: destCoord and samplerCoord coincide.
inline vec2 pixelCentre(int64_t x, int64_t y) noexcept
{
    // The half is kept exactly while the coordinate's magnitude is below 2^23; beyond that floats
    // are too coarse to hold it. Pixel (3, -1) gives (3.5, -0.5).
    return vec2 { float(x) + 0.5f, float(y) + 0.5f };
}

} // namespace ci::kl
