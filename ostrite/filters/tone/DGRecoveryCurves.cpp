// Highlight recovery cubics: Hermite end points and slopes, then the
// coefficients of the same cubic in the image value.

#include "ostrite/filters/tone/DGRecoveryCurves.hpp"

#include <cmath>

namespace {

/// Fills elements 6 to 9 (a3, a2, a1, a0) from the Hermite segment in 0 to 5.
double* computeCubicCoefficients(double* c) noexcept
{
    const double x0 = c[0], y0 = c[1], m0 = c[2], x1 = c[3], y1 = c[4], m1 = c[5];
    const double h = x1 - x0;
    const double s = 1 / h;
    const double r = -x0 / h; // t = s·x + r
    const double A = h * m0, B = h * m1, D = y1 - y0;
    const double K3 = (B + A) - 2 * D;
    const double K2 = 3 * D - 2 * A - B;
    c[6] = s * s * s * K3;
    c[7] = 3 * s * s * r * K3 + s * s * K2;
    c[8] = 3 * s * r * r * K3 + 2 * s * r * K2 + s * A;
    c[9] = r * r * r * K3 + r * r * K2 + r * A + y0;
    return c;
}

} // namespace

extern "C" {

double* calculateQuadraticViaCubic(float ev, float breakpoint, double* cubic) noexcept
{
    const float xr = std::pow(2.0f, ev);
    const float k = breakpoint / -5.0f + 1.0f;
    cubic[0] = 0.0f;
    cubic[1] = 0.0f;
    cubic[2] = (0.0f - 0.25f * k) / -0.25f;
    cubic[3] = xr;
    cubic[4] = 1.0f;
    cubic[5] = (1.0f - 0.5f * k) / (xr - 0.5f);
    return computeCubicCoefficients(cubic);
}

double* calculateQuadraticViaCubic_V1(float ev, float breakpoint, double* cubic) noexcept
{
    const float xr = std::pow(2.0f, ev);
    const float q = (1.0f - 1.0f / xr) / (breakpoint * -0.75f + 2.0f);
    const float yb = 1.0f - q;
    cubic[0] = 0.0f;
    cubic[1] = 0.0f;
    cubic[2] = -(0.0f - yb);
    cubic[3] = xr;
    cubic[4] = 1.0f;
    cubic[5] = (1.0f - yb) / (xr - 1.0f);
    return computeCubicCoefficients(cubic);
}

void computeRecoveryCubic(float ev, float breakpoint, double* a3, double* a2, double* a1, double* a0) noexcept
{
    double cubic[10];
    calculateQuadraticViaCubic(ev, breakpoint, cubic);
    *a3 = cubic[6];
    *a2 = cubic[7];
    *a1 = cubic[8];
    *a0 = cubic[9];
}
}
