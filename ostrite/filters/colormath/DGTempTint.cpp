// Temperature and tint to chromaticity and back: the engine's daylight-locus
// model with its gamut-edge search, and the DNG model over Robertson's
// isotemperature lines. Every intermediate value has the DGFloat type; the
// comparisons against fixed thresholds use doubles.

#include "ostrite/filters/colormath/DGColorMath.hpp"

#include <cmath>

namespace {

// --- Engine model ---------------------------------------------------------

constexpr DGFloat kTempTintMinTemp = 2000;
constexpr DGFloat kTempTintMaxTemp = 50000;
// Tint is measured in steps of 1/3000 in (u, v), so the full 150 is an offset of 0.05.
constexpr DGFloat kTempTintMaxTint = 150;

// Clamps to [lo, hi]; NaN goes to lo (fmax drops a NaN operand).
DGFloat tempTintClamp(DGFloat value, DGFloat lo, DGFloat hi) noexcept
{
    // The order matters: with fmin applied first, a NaN would end at hi instead of lo.
    return std::fmin(std::fmax(value, lo), hi);
}

// CIE 1931 (x, y) to CIE 1960 (u, v) and back.
void tempTintXyToUv(DGFloat x, DGFloat y, DGFloat& u, DGFloat& v) noexcept
{
    // The denominator is not tested here; xy_to_tempTint checks the results for finiteness
    // instead. For example (0.3127, 0.329) gives den 6.3226 and (u, v) of about (0.1978, 0.3122).
    const DGFloat den = DGFloat(-2) * x + DGFloat(12) * y + DGFloat(3);
    u = DGFloat(4) * x / den;
    v = DGFloat(6) * y / den;
}

void tempTintUvToXy(DGFloat u, DGFloat v, DGFloat& x, DGFloat& y) noexcept
{
    const DGFloat den = DGFloat(2) * u + DGFloat(4) - DGFloat(8) * v;
    x = DGFloat(3) * u / den;
    y = DGFloat(2) * v / den;
}

// The locus point of a temperature that is not NaN.
void tempTintLocus(DGFloat temp, DGFloat& x, DGFloat& y) noexcept
{
    DGFloat r;
    int poly;  // 0 A, 1 B, 2 C
    // The two fixed values of r are what the formula in the last branch gives at 2000 K and 50000
    // K, so the curve joins up at both ends and a zero temperature never reaches the division.
    if (temp < kTempTintMinTemp) {
        r = DGFloat(0.499722);
        poly = 0;
    } else if (temp > kTempTintMaxTemp) {
        r = DGFloat(0.01998888);
        poly = 2;
    } else {
        r = DGFloat(1000) / (temp * DGFloat(1.4388) / DGFloat(1.438));
        // A boundary belongs to the hotter piece: 4500 K takes B and 7000 K takes C.
        poly = temp < DGFloat(4500) ? 0 : (temp < DGFloat(7000) ? 1 : 2);
    }
    const DGFloat r2 = r * r;
    const DGFloat r3 = r2 * r;
    if (poly == 0)
        x = DGFloat(-0.6734) * r2 + DGFloat(1.0874) * r + DGFloat(0.15259);
    else if (poly == 1)
        x = DGFloat(-4.607) * r3 + DGFloat(2.9678) * r2 + DGFloat(0.09911) * r + DGFloat(0.244063);
    else
        x = DGFloat(-2.0064) * r3 + DGFloat(1.9018) * r2 + DGFloat(0.24748) * r + DGFloat(0.23704);
    // The split for y depends on x and not on the temperature, and falls inside piece B. At 5000 K
    // x is about 0.3457, so the second form applies and y is about 0.3585.
    if (static_cast<double>(x) > 0.35)
        y = DGFloat(-1.3295) * x * x * x - DGFloat(1.05) * x * x + DGFloat(2) * x - DGFloat(0.15247);
    else
        y = DGFloat(-3) * x * x + DGFloat(2.87) * x - DGFloat(0.2751);
}

// The isotemperature angle of a temperature already in [2000, 50000].
DGFloat tempTintAngle(DGFloat clampedTemp) noexcept
{
    // The argument has to be clamped first. Over the allowed range the angle runs from about
    // -0.264 at 50000 K to -1.484 at 2000 K, inside (-pi/2, 0), so its cosine is positive and its
    // tangent finite, which xy_to_tempTint needs for its divisions.
    const DGFloat r = DGFloat(1000) / clampedTemp;
    const DGFloat r2 = r * r;
    const DGFloat r3 = r2 * r;
    const DGFloat r4 = r3 * r;
    return DGFloat(-36.855) * r4 + DGFloat(49.864) * r3 - DGFloat(19.656) * r2 - DGFloat(0.5063) * r
        - DGFloat(0.2464);
}

// --- DNG model ------------------------------------------------------------

struct TempTintIsoLine {
    // Rows ascend in this field, and both DNG searches depend on that order.
    DGFloat mired;
    DGFloat u;
    DGFloat v;
    DGFloat slope;
};

// Isotemperature lines: reciprocal megakelvin, (u, v) of the locus, slope of
// the line in the (u, v) plane.
const TempTintIsoLine kTempTable[31] = {
    { 0, DGFloat(0.18006), DGFloat(0.26352), DGFloat(-0.24341) },
    { 10, DGFloat(0.18066), DGFloat(0.26589), DGFloat(-0.25479) },
    { 20, DGFloat(0.18133), DGFloat(0.26846), DGFloat(-0.26876) },
    { 30, DGFloat(0.18208), DGFloat(0.27119), DGFloat(-0.28539) },
    { 40, DGFloat(0.18293), DGFloat(0.27407), DGFloat(-0.3047) },
    { 50, DGFloat(0.18388), DGFloat(0.27709), DGFloat(-0.32675) },
    { 60, DGFloat(0.18494), DGFloat(0.28021), DGFloat(-0.35156) },
    { 70, DGFloat(0.18611), DGFloat(0.28342), DGFloat(-0.37915) },
    { 80, DGFloat(0.1874), DGFloat(0.28668), DGFloat(-0.40955) },
    { 90, DGFloat(0.1888), DGFloat(0.28997), DGFloat(-0.44278) },
    { 100, DGFloat(0.19032), DGFloat(0.29326), DGFloat(-0.47888) },
    { 125, DGFloat(0.19462), DGFloat(0.30141), DGFloat(-0.58204) },
    { 150, DGFloat(0.19962), DGFloat(0.30921), DGFloat(-0.70471) },
    { 175, DGFloat(0.20525), DGFloat(0.31647), DGFloat(-0.84901) },
    { 200, DGFloat(0.21142), DGFloat(0.32312), DGFloat(-1.0182) },
    { 225, DGFloat(0.21807), DGFloat(0.32909), DGFloat(-1.2168) },
    { 250, DGFloat(0.22511), DGFloat(0.33439), DGFloat(-1.4512) },
    { 275, DGFloat(0.23247), DGFloat(0.33904), DGFloat(-1.7298) },
    { 300, DGFloat(0.2401), DGFloat(0.34308), DGFloat(-2.0637) },
    { 325, DGFloat(0.24702), DGFloat(0.34655), DGFloat(-2.4681) },
    { 350, DGFloat(0.25591), DGFloat(0.34951), DGFloat(-2.9641) },
    { 375, DGFloat(0.264), DGFloat(0.352), DGFloat(-3.5814) },
    { 400, DGFloat(0.27218), DGFloat(0.35407), DGFloat(-4.3633) },
    { 425, DGFloat(0.28039), DGFloat(0.35577), DGFloat(-5.3762) },
    { 450, DGFloat(0.28863), DGFloat(0.35714), DGFloat(-6.7262) },
    { 475, DGFloat(0.29685), DGFloat(0.35823), DGFloat(-8.5955) },
    { 500, DGFloat(0.30505), DGFloat(0.35907), DGFloat(-11.324) },
    { 525, DGFloat(0.3132), DGFloat(0.35968), DGFloat(-15.628) },
    { 550, DGFloat(0.32129), DGFloat(0.36011), DGFloat(-23.325) },
    { 575, DGFloat(0.32931), DGFloat(0.36038), DGFloat(-40.77) },
    { 600, DGFloat(0.33724), DGFloat(0.36051), DGFloat(-116.45) },
};

// Unit direction (1, t) / sqrt(1 + t^2) of an isotemperature line.
void tempTintLineDirection(DGFloat slope, DGFloat& du, DGFloat& dv) noexcept
{
    // du is always positive and, with the table's negative slopes, dv is negative. Directions of
    // neighbouring lines therefore point the same way and can be blended without cancelling.
    const DGFloat len = std::sqrt(DGFloat(1) + slope * slope);
    du = DGFloat(1) / len;
    dv = slope / len;
}

}  // namespace

namespace dg::detail {

DGFloat maxTintForTemp(DGFloat temp) noexcept
{
    DGFloat xL = 0, yL = 0;
    temp_to_xy(temp, &xL, &yL);
    DGFloat uL, vL;
    tempTintXyToUv(xL, yL, uL, vL);
    // temp_to_xy handles temperatures outside the range by itself, but the angle polynomial does
    // not, so only the angle needs the clamp.
    const DGFloat a = tempTintAngle(tempTintClamp(temp, kTempTintMinTemp, kTempTintMaxTemp));
    const DGFloat cu = kTempTintMaxTint * std::cos(a);
    const DGFloat cv = kTempTintMaxTint * std::sin(a);

    // Bisection on the fraction s of the full tint: s = 1 first, then the
    // locus point itself (s = 0), then halving steps toward the gamut edge.
    DGFloat best = kTempTintMaxTint;
    DGFloat s = 1;
    DGFloat step = 1;
    for (int i = 0; i <= 16; ++i) {
        // Dividing by -3000 makes a positive tint lower u and raise v. tempTint_to_xy must use the
        // same offset, or the limit found here would not fit its points.
        const DGFloat u = cu * s / DGFloat(-3000) + uL;
        const DGFloat v = cv * s / DGFloat(-3000) + vL;
        DGFloat x, y;
        tempTintUvToXy(u, v, x, y);
        // The point has to lie under a line in (u, v), have a non-negative z = 1 - x - y, and lie
        // under a second line in (x, y).
        const bool valid = static_cast<double>(v) <= -0.1 * static_cast<double>(u) + 0.4
            && x + y <= DGFloat(1)
            && static_cast<double>(y) <= (1.039 - static_cast<double>(x)) * 0.86;
        if (valid) {
            // After a valid trial every later one lies above it, so the last valid s is also the
            // largest.
            best = kTempTintMaxTint * s;
            if (i == 0)
                return kTempTintMaxTint;
        }
        if (i == 16)
            break;
        // With s = 1 refused, the trials go to 0, then 0.5 if 0 is valid, then 0.75 or 0.25. The
        // last move is 2^-15, about 0.005 of tint.
        s = valid ? s + step : s - step;
        step = step * DGFloat(0.5);
    }
    return best;
}

}  // namespace dg::detail

extern "C" {

void temp_to_xy(DGFloat temp, DGFloat* x, DGFloat* y) noexcept
{
    if (!x || !y || std::isnan(temp))
        return;
    DGFloat lx, ly;
    tempTintLocus(temp, lx, ly);
    *x = lx;
    *y = ly;
}

DGFloat temp_to_angle(DGFloat temp) noexcept
{
    return tempTintAngle(tempTintClamp(temp, kTempTintMinTemp, kTempTintMaxTemp));
}

void tempTint_to_xy(DGFloat temp, DGFloat tint, DGFloat* x, DGFloat* y) noexcept
{
    if (!x || !y || std::isnan(temp) || std::isnan(tint))
        return;
    const DGFloat tc = tempTintClamp(temp, kTempTintMinTemp, kTempTintMaxTemp);
    // Positive tints are scaled so that 150 lands on the gamut edge: with a limit of 90, a tint of
    // 100 moves the point by 60. Negative tints are used as they are.
    if (tint > 0)
        tint = dg::detail::maxTintForTemp(tc) / kTempTintMaxTint * tint;
    tint = tempTintClamp(tint, -kTempTintMaxTint, kTempTintMaxTint);
    DGFloat xL, yL, u, v;
    tempTintLocus(tc, xL, yL);
    tempTintXyToUv(xL, yL, u, v);
    const DGFloat a = tempTintAngle(tc);
    u = u + std::cos(a) * tint / DGFloat(-3000);
    v = v + std::sin(a) * tint / DGFloat(-3000);
    tempTintUvToXy(u, v, *x, *y);
}

void xy_to_tempTint(DGFloat x, DGFloat y, DGFloat* temp, DGFloat* tint) noexcept
{
    if (!temp || !tint)
        return;
    DGFloat u, v;
    tempTintXyToUv(x, y, u, v);
    // NaN or infinite coordinates, or a point whose (u, v) is not finite, have
    // no temperature.
    if (!std::isfinite(u) || !std::isfinite(v))
        return;

    // Bisection on s in [0, 1] with 1000/T = 0.48 s + 0.02 (s = 0 is 50000 K,
    // s = 1 is 2000 K): the sign of the offset across the isotemperature line.
    DGFloat s = DGFloat(0.5);
    DGFloat step = DGFloat(0.25);
    DGFloat tk = 0, du = 0, dv = 0, t = 0, a = 0;
    // The first trial is 1000 / 0.26, about 3846 K. A positive e puts the point on the cooler side
    // of the line, so s grows. The moves add up to less than 0.5, so s never reaches 0 or 1. The
    // values left after the loop all belong to the last tk tried, not to the final s.
    for (int i = 0; i < 15; ++i) {
        tk = DGFloat(1000) / (DGFloat(0.48) * s + DGFloat(0.02));
        DGFloat xb, yb, ub, vb;
        tempTintLocus(tk, xb, yb);
        tempTintXyToUv(xb, yb, ub, vb);
        a = tempTintAngle(tempTintClamp(tk, kTempTintMinTemp, kTempTintMaxTemp));
        t = std::tan(a);
        du = u - ub;
        dv = v - vb;
        const DGFloat e = dv - t * du;
        s = e > 0 ? s + step : s - step;
        step = step * DGFloat(0.5);
    }
    // Projects the offset onto the line's direction: dividing by t * t + 1 gives the u part, and
    // dividing by the cosine turns that into a length. This undoes the offset added in
    // tempTint_to_xy.
    DGFloat tn = DGFloat(-3000) * (du + t * dv) / (t * t + DGFloat(1)) / std::cos(a);
    // Reverses the positive-side scaling of tempTint_to_xy, with the limit taken at the
    // temperature just found.
    if (tn > 0)
        tn = tn * kTempTintMaxTint / dg::detail::maxTintForTemp(tk);
    tn = tempTintClamp(tn, -kTempTintMaxTint, kTempTintMaxTint);
    *temp = tk;
    *tint = tn;
}

void rgb_to_tempTint(const DGFloat* rgb, DGFloat* temp, DGFloat* tint) noexcept
{
    if (!rgb || !temp || !tint)
        return;
    DGFloat m[9] = {};
    rgb_to_xyz_matrix(m);
    DGFloat xyz[3];
    MatrixVector(m, rgb, xyz);
    // Dividing by a sum near zero would give no usable chromaticity, so black is passed on as (0,
    // 0).
    if (static_cast<double>(xyz[0]) < 1e-20 && static_cast<double>(xyz[1]) < 1e-20
        && static_cast<double>(xyz[2]) < 1e-20) {
        xy_to_tempTint(0, 0, temp, tint);
        return;
    }
    const DGFloat sum = xyz[0] + xyz[1] + xyz[2];
    xy_to_tempTint(xyz[0] / sum, xyz[1] / sum, temp, tint);
}

void tempTint_to_XYZ(DGFloat temp, DGFloat tint, DGFloat* out) noexcept
{
    if (!out)
        return;
    // The zeros reveal a failure: tempTint_to_xy leaves them alone for NaN input, and the test on
    // y then returns. Written as a negation, that test refuses a NaN y too.
    DGFloat x = 0, y = 0;
    tempTint_to_xy(temp, tint, &x, &y);
    if (!(static_cast<double>(y) >= 1e-20))
        return;
    const DGFloat X = x / y;
    // This is (1 - x - y) / y. At 5000 K and tint 0 the white is about (0.964, 1, 0.825), close to
    // d50.
    const DGFloat Z = (DGFloat(1) - x) / y - DGFloat(1);
    if (!std::isfinite(X) || !std::isfinite(Z))
        return;
    out[0] = X;
    out[1] = 1;
    out[2] = Z;
}

void tempTint_to_matrix(DGFloat temp, DGFloat tint, DGFloat* out) noexcept
{
    if (!out)
        return;
    DGFloat white[3] = { 0, 0, 0 };
    tempTint_to_XYZ(temp, tint, white);
    // A white that could not be had stays (0, 0, 0), which adapts nothing.
    DGFloat adapt[9] = {}, rgbToXyz[9] = {}, xyzToRgb[9] = {};
    GetAdaptationMatrix(white, d50, adapt);
    rgb_to_xyz_matrix(rgbToXyz);
    InvertMatrix(rgbToXyz, xyzToRgb);
    DGFloat result[9];
    for (int i = 0; i < 9; ++i)
        result[i] = (i % 4 == 0) ? DGFloat(1) : DGFloat(0);
    // MatrixMatrix puts its second argument on the left, so the three calls build xyzToRgb . adapt
    // . rgbToXyz, and a colour meets rgbToXyz first.
    MatrixMatrix(result, rgbToXyz, result);
    MatrixMatrix(result, adapt, result);
    MatrixMatrix(result, xyzToRgb, result);
    for (int i = 0; i < 9; ++i)
        out[i] = result[i];
}

void tempTint_to_xy_dng(DGFloat temp, DGFloat tint, DGFloat* x, DGFloat* y) noexcept
{
    // A temperature must be positive (+inf is the 0-mired end of the table).
    if (!x || !y || !(temp > 0) || !std::isfinite(tint))
        return;
    const DGFloat r = DGFloat(1000000) / temp;
    const DGFloat offset = tint * DGFloat(-0.00033333333);

    // If no row lies above r, the last pair is kept and f turns negative past 600 mired, which
    // extends the table in a straight line.
    int i = 29;
    for (int k = 0; k <= 29; ++k) {
        if (kTempTable[k + 1].mired > r) {
            i = k;
            break;
        }
    }
    const TempTintIsoLine& lo = kTempTable[i];
    const TempTintIsoLine& hi = kTempTable[i + 1];
    // f is the weight of the lower row. 6500 K is 153.85 mired, between rows 150 and 175, so f =
    // (175 - 153.85) / 25, about 0.846. The strict comparison in the search makes f exactly 1 when
    // r equals a row.
    const DGFloat f = (hi.mired - r) / (hi.mired - lo.mired);
    DGFloat u = f * lo.u + (DGFloat(1) - f) * hi.u;
    DGFloat v = f * lo.v + (DGFloat(1) - f) * hi.v;

    DGFloat du0, dv0, du1, dv1;
    tempTintLineDirection(lo.slope, du0, dv0);
    tempTintLineDirection(hi.slope, du1, dv1);
    DGFloat du = f * du0 + (DGFloat(1) - f) * du1;
    DGFloat dv = f * dv0 + (DGFloat(1) - f) * dv1;
    // A blend of two unit vectors is not of unit length, and without this step the tint offset
    // would be scaled wrongly.
    const DGFloat len = std::sqrt(du * du + dv * dv);
    du = du / len;
    dv = dv / len;

    u = u + du * offset;
    v = v + dv * offset;
    // The same projection as tempTintUvToXy, with numerators and denominator halved.
    const DGFloat den = u - DGFloat(4) * v + DGFloat(2);
    const DGFloat rx = DGFloat(1.5) * u / den;
    const DGFloat ry = v / den;
    // Far extrapolation (a temperature of a fraction of a kelvin) or a point
    // on the pole of the projection has no chromaticity.
    if (!std::isfinite(rx) || !std::isfinite(ry))
        return;
    *x = rx;
    *y = ry;
}

void xy_to_tempTint_dng(DGFloat x, DGFloat y, DGFloat* temp, DGFloat* tint) noexcept
{
    if (!temp || !tint)
        return;
    const DGFloat den = DGFloat(1.5) - x + DGFloat(6) * y;
    const DGFloat u = DGFloat(2) * x / den;
    const DGFloat v = DGFloat(3) * y / den;
    if (!std::isfinite(u) || !std::isfinite(v))
        return;

    DGFloat lastDt = 0, lastDu = 0, lastDv = 0;
    DGFloat dt = 0, du = 0, dv = 0;
    int i = 1;
    for (; i <= 30; ++i) {
        tempTintLineDirection(kTempTable[i].slope, du, dv);
        // Signed distance of the point from line i, positive on the side of higher mired. The
        // search stops at the first line the point does not lie beyond, or at the last row, and
        // the last* values keep the line before it.
        dt = (v - kTempTable[i].v) * du - (u - kTempTable[i].u) * dv;
        if (dt <= 0 || i == 30)
            break;
        lastDt = dt;
        lastDu = du;
        lastDv = dv;
    }
    // Makes the distance positive for the blend. Beyond the last line it becomes 0, so f is 0 and
    // row 30 alone answers.
    dt = -std::fmin(dt, DGFloat(0));
    // f is the weight of the previous row: distances 0.003 and 0.001 give 0.25. Row 1 has no
    // earlier distance, so it is used alone; for later rows lastDt is positive and the divisor
    // cannot be 0.
    const DGFloat f = (i == 1) ? DGFloat(0) : dt / (lastDt + dt);
    const TempTintIsoLine& prev = kTempTable[i - 1];
    const TempTintIsoLine& line = kTempTable[i];
    // The blend is made in mired, not kelvin: rows 150 and 175 with f = 0.25 give 168.75, about
    // 5926 K.
    const DGFloat rt = DGFloat(1000000) / (prev.mired * f + line.mired * (DGFloat(1) - f));

    const DGFloat uu = u - (prev.u * f + line.u * (DGFloat(1) - f));
    const DGFloat vv = v - (prev.v * f + line.v * (DGFloat(1) - f));
    du = du * (DGFloat(1) - f) + lastDu * f;
    dv = dv * (DGFloat(1) - f) + lastDv * f;
    const DGFloat len = std::sqrt(du * du + dv * dv);
    du = du / len;
    dv = dv / len;
    // The length of the offset along the blended unit direction, in tint units; the reverse of the
    // offset in tempTint_to_xy_dng.
    const DGFloat rtint = (uu * du + vv * dv) * DGFloat(-3000);
    // Both results are tested before either is stored, so the outputs change together or not at
    // all.
    if (!std::isfinite(rt) || !std::isfinite(rtint))
        return;
    *temp = rt;
    *tint = rtint;
}

}  // extern "C"
