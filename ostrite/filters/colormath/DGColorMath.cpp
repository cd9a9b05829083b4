// 3x3 matrix helpers, the standard whites, Bradford adaptation and the
// RGB-to-XYZ matrices built from primaries. Every intermediate value has the
// DGFloat type; the comparisons against fixed thresholds use doubles.

#include "ostrite/filters/colormath/DGColorMath.hpp"

#include <cmath>

extern "C" {

const DGFloat d50[3] = { DGFloat(0.9642), DGFloat(1), DGFloat(0.8249) };
const DGFloat d65[3] = { DGFloat(0.9505), DGFloat(1), DGFloat(1.0891) };

}  // extern "C"

namespace {

// Cone-response matrix of the Bradford transform and its inverse, as published
// (the inverse to six decimals, so the product is the identity to ~1e-6).
const DGFloat kColorMathBradford[9] = {
    DGFloat(0.8951), DGFloat(0.2664), DGFloat(-0.1614),
    DGFloat(-0.7502), DGFloat(1.7135), DGFloat(0.0367),
    DGFloat(0.0389), DGFloat(-0.0685), DGFloat(1.0296),
};
const DGFloat kColorMathInvBradford[9] = {
    DGFloat(0.986993), DGFloat(-0.147054), DGFloat(0.159963),
    DGFloat(0.432305), DGFloat(0.51836), DGFloat(0.049291),
    DGFloat(-0.008529), DGFloat(0.040043), DGFloat(0.968487),
};

bool colorMathAllFinite(const DGFloat* values, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

void colorMathIdentity(DGFloat* out) noexcept
{
    for (int i = 0; i < 9; ++i)
        out[i] = (i % 4 == 0) ? DGFloat(1) : DGFloat(0);
}

}  // namespace

extern "C" {

void MatrixVector(const DGFloat* m, const DGFloat* v, DGFloat* out) noexcept
{
    if (!m || !v || !out)
        return;
    const DGFloat v0 = v[0], v1 = v[1], v2 = v[2];
    out[0] = m[0] * v0 + m[1] * v1 + m[2] * v2;
    out[1] = m[3] * v0 + m[4] * v1 + m[5] * v2;
    out[2] = m[6] * v0 + m[7] * v1 + m[8] * v2;
}

void VectorMatrix(const DGFloat* v, const DGFloat* m, DGFloat* out) noexcept
{
    if (!m || !v || !out)
        return;
    const DGFloat v0 = v[0], v1 = v[1], v2 = v[2];
    out[0] = v0 * m[0] + v1 * m[3] + v2 * m[6];
    out[1] = v0 * m[1] + v1 * m[4] + v2 * m[7];
    out[2] = v0 * m[2] + v1 * m[5] + v2 * m[8];
}

void MatrixMatrix(const DGFloat* a, const DGFloat* b, DGFloat* out) noexcept
{
    if (!a || !b || !out)
        return;
    // Read all eighteen inputs first: out may be either operand.
    DGFloat ca[9], cb[9];
    for (int i = 0; i < 9; ++i) {
        ca[i] = a[i];
        cb[i] = b[i];
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = cb[3 * r] * ca[c] + cb[3 * r + 1] * ca[3 + c] + cb[3 * r + 2] * ca[6 + c];
    }
}

int32_t InvertMatrix(const DGFloat* m, DGFloat* out) noexcept
{
    if (!m || !out)
        return -1;
    const DGFloat m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6],
                  m7 = m[7], m8 = m[8];
    const DGFloat det = m0 * m4 * m8 - m4 * m6 * m2 + m3 * m2 * m7 - m1 * m3 * m8 + m1 * m5 * m6
        - m0 * m5 * m7;
    if (det == 0 || !std::isfinite(det))
        return -1;
    DGFloat inv[9];
    inv[0] = (m4 * m8 - m5 * m7) / det;
    inv[1] = (m2 * m7 - m1 * m8) / det;
    inv[2] = (m1 * m5 - m2 * m4) / det;
    inv[3] = (m5 * m6 - m3 * m8) / det;
    inv[4] = (m0 * m8 - m2 * m6) / det;
    inv[5] = (m2 * m3 - m0 * m5) / det;
    inv[6] = (m3 * m7 - m4 * m6) / det;
    inv[7] = (m1 * m6 - m0 * m7) / det;
    inv[8] = (m0 * m4 - m1 * m3) / det;
    // A determinant so small that the inverse overflows is as singular as 0.
    if (!colorMathAllFinite(inv, 9))
        return -1;
    for (int i = 0; i < 9; ++i)
        out[i] = inv[i];
    return 0;
}

void GetAdaptationMatrix(const DGFloat* srcWhite, const DGFloat* dstWhite, DGFloat* out) noexcept
{
    if (!srcWhite || !dstWhite || !out)
        return;
    DGFloat s[3], d[3];
    MatrixVector(kColorMathBradford, srcWhite, s);
    MatrixVector(kColorMathBradford, dstWhite, d);
    DGFloat diag[9] = {};
    diag[0] = d[0] / s[0];
    diag[4] = d[1] / s[1];
    diag[8] = d[2] / s[2];
    // A zero (black) or non-finite white has no cone ratio: adapt nothing
    // rather than fill the matrix with infinities.
    if (s[0] == 0 || s[1] == 0 || s[2] == 0 || !colorMathAllFinite(s, 3) || !colorMathAllFinite(d, 3)
        || !std::isfinite(diag[0]) || !std::isfinite(diag[4]) || !std::isfinite(diag[8])) {
        colorMathIdentity(out);
        return;
    }
    DGFloat result[9];
    MatrixMatrix(kColorMathBradford, diag, result);
    MatrixMatrix(result, kColorMathInvBradford, result);
    for (int i = 0; i < 9; ++i)
        out[i] = result[i];
}

void phosphors_to_rgbxyz_matrix(DGFloat xr, DGFloat yr, DGFloat xg, DGFloat yg, DGFloat xb,
    DGFloat yb, DGFloat xw, DGFloat yw, DGFloat* out) noexcept
{
    if (!out)
        return;
    const DGFloat d = (yr * (xg - xb) - yg * (xr - xb) + (xr - xg) * yb) * yw;
    const double dd = static_cast<double>(d);
    if (!(dd <= -0.0001 || dd >= 0.0001))  // also refuses NaN
        return;
    const DGFloat lumR = ((xg - xb) * yw - yg * (xw - xb) + yb * (xw - xg)) * yr / d;
    const DGFloat lumG = -yg * ((xr - xb) * yw - (xw - xb) * yr + yb * (xw - xr)) / d;
    const DGFloat lumB = ((xr - xg) * yw - (xw - xg) * yr + (xw - xr) * yg) * yb / d;

    // Columns red, green, blue of XYZ before adaptation.
    const DGFloat x[3] = { xr, xg, xb };
    const DGFloat y[3] = { yr, yg, yb };
    const DGFloat lum[3] = { lumR, lumG, lumB };
    DGFloat primary[3][3];
    for (int c = 0; c < 3; ++c) {
        primary[c][0] = x[c] * lum[c] / y[c];
        primary[c][1] = lum[c];
        primary[c][2] = lum[c] * ((DGFloat(1) - x[c]) / y[c] - DGFloat(1));
    }

    const DGFloat white[3] = { xw / yw, DGFloat(1), (DGFloat(1) - xw - yw) / yw };
    DGFloat adapt[9];
    GetAdaptationMatrix(white, d50, adapt);

    DGFloat result[9];
    for (int c = 0; c < 3; ++c) {
        DGFloat adapted[3];
        MatrixVector(adapt, primary[c], adapted);
        result[c] = adapted[0];
        result[3 + c] = adapted[1];
        result[6 + c] = adapted[2];
    }
    // A primary on the x axis (y = 0) divides by zero: as degenerate as d = 0.
    if (!colorMathAllFinite(result, 9))
        return;
    for (int i = 0; i < 9; ++i)
        out[i] = result[i];
}

void rgb_to_xyz_matrix(DGFloat* out) noexcept
{
    phosphors_to_rgbxyz_matrix(DGFloat(0.63), DGFloat(0.34), DGFloat(0.295), DGFloat(0.605),
        DGFloat(0.155), DGFloat(0.077), DGFloat(0.3127), DGFloat(0.329), out);
}

void adobe_rgb_to_xyz_matrix(DGFloat* out) noexcept
{
    phosphors_to_rgbxyz_matrix(DGFloat(0.64), DGFloat(0.33), DGFloat(0.21), DGFloat(0.71),
        DGFloat(0.15), DGFloat(0.06), DGFloat(0.3127), DGFloat(0.329), out);
}

int32_t xyz_to_rgb_matrix(DGFloat* out) noexcept
{
    DGFloat forward[9] = {};
    rgb_to_xyz_matrix(forward);
    return InvertMatrix(forward, out);
}

int32_t xyz_to_adobe_rgb_matrix(DGFloat* out) noexcept
{
    DGFloat forward[9] = {};
    adobe_rgb_to_xyz_matrix(forward);
    return InvertMatrix(forward, out);
}

}  // extern "C"
