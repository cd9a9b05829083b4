// Tone taper and gamma functions.

#include "ostrite/core/pixels/DGToneFunctions.hpp"

#include <cmath>

namespace {

// At base 1 both b - 1 and log(b) are 0, so the formulas would divide by zero; the second test
// also keeps zero and negative bases away from the logarithm.
bool toneIsIdentityBase(DGFloat base) { return base == 1.0 || base < 1e-5; }

} // namespace

// T keeps 0 and 1 fixed for any base: T(4, 0.5) = (2 - 1) / 3 = 1/3, and T(4, -0.5) = -1/3.
DGFloat _DGTaper(DGFloat base, DGFloat t)
{
    if (toneIsIdentityBase(base))
        return t;
    if (t >= 0)
        return (std::pow(base, t) - 1) / (base - 1);
    return -((std::pow(base, -t) - 1) / (base - 1));
}

DGFloat _DGUntaper(DGFloat base, DGFloat t)
{
    if (toneIsIdentityBase(base))
        return t;
    if (t >= 0)
        return std::log((base - 1) * t + 1) / std::log(base);
    return -(std::log(1 - t * (base - 1)) / std::log(base));
}

// With base 4, 0.5 maps to 1 - 1/3 = 2/3. NaN fails both comparisons and returns 0.
DGFloat DGNonlinearToLinear(DGFloat base, DGFloat x)
{
    if (x < 0)
        return -_DGTaper(base, -x);
    if (x > 0)
        return 1 - _DGTaper(base, 1 - x);
    return 0;
}

DGFloat DGLinearToNonlinear(DGFloat base, DGFloat x)
{
    // U is odd, so passing x directly equals -U(-x).
    if (x < 0)
        return _DGUntaper(base, x);
    if (x > 0)
        return 1 - _DGUntaper(base, 1 - x);
    return 0;
}

// A zero end would divide by zero; the value lies outside an empty side.
DGFloat DGNonlinearToLinearWithRange(DGFloat base, DGFloat x, DGFloat low, DGFloat high)
{
    if (x < 0)
        return low == 0 ? 0 : low - low * _DGTaper(base, (low - x) / low);
    if (x > 0)
        return high == 0 ? 0 : high - high * _DGTaper(base, (high - x) / high);
    return 0;
}

DGFloat DGLinearToNonlinearWithRange(DGFloat base, DGFloat x, DGFloat low, DGFloat high)
{
    // The argument is negative here and oddness restores the sign: base 4, low -2, x -4/3 gives
    // U(-1/3) = -0.5, hence -1.
    if (x < 0)
        return low == 0 ? 0 : low + low * _DGUntaper(base, (x - low) / low);
    if (x > 0)
        return high == 0 ? 0 : high - high * _DGUntaper(base, (high - x) / high);
    return 0;
}
