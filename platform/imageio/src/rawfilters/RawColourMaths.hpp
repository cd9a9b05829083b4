#pragma once
// 3 × 3 colour maths of the RAW filters: xy to XYZ, inversion, products and
// the Bradford chromatic adaptation between two white points.
// Threads: pure functions.

#include <array>
#include <cmath>

namespace iio::rawfilters {

using Mat3 = std::array<double, 9>; // row-major
using Vec3d = std::array<double, 3>;

inline constexpr Mat3 kRawIdentity3 { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
/// XYZ from linear sRGB (IEC 61966-2-1, D65).
inline constexpr Mat3 kRawXYZFromLinearSRGB { 0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
    0.0721750, 0.0193339, 0.1191920, 0.9503041 };
/// The Bradford cone response matrix.
inline constexpr Mat3 kRawBradford { 0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389,
    -0.0685, 1.0296 };
/// D65 (x, y).
inline constexpr double kRawD65x = 0.3127, kRawD65y = 0.3290;

inline Mat3 rawMultiply(const Mat3& a, const Mat3& b)
{
    Mat3 r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[size_t(3 * i + j)] += a[size_t(3 * i + k)] * b[size_t(3 * k + j)];
    return r;
}

inline Vec3d rawApply(const Mat3& m, const Vec3d& v)
{
    return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
        m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

/// The inverse; false when singular or not finite.
inline bool rawInvert(const Mat3& m, Mat3& out)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
        + m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return false;
    out = { (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
        (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
        (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
        (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
        (m[0] * m[4] - m[1] * m[3]) / det };
    for (double v : out)
        if (!std::isfinite(v))
            return false;
    return true;
}

/// XYZ of chromaticity (x, y) with Y = 1; false outside the open triangle.
inline bool rawXYZOfWhite(double x, double y, Vec3d& out)
{
    if (!(x > 0 && y > 0 && x + y < 1))
        return false;
    out = { x / y, 1.0, (1 - x - y) / y };
    return true;
}

/// Bradford adaptation taking white `from` to white `to` (XYZ).
inline Mat3 rawBradford(const Vec3d& from, const Vec3d& to)
{
    Mat3 inv;
    rawInvert(kRawBradford, inv);
    const Vec3d a = rawApply(kRawBradford, from), b = rawApply(kRawBradford, to);
    const Mat3 scale { b[0] / a[0], 0, 0, 0, b[1] / a[1], 0, 0, 0, b[2] / a[2] };
    return rawMultiply(inv, rawMultiply(scale, kRawBradford));
}

} // namespace iio::rawfilters
