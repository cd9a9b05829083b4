// Slider tapers: (b^x − 1) ÷ (b − 1) and its inverse, mirrored for negatives.

#include "helvick/files/Tapers.hpp"

#include <cmath>

namespace {

bool hasNoTaper(float base)
{
    // A base of 1 would make both b − 1 and log b zero, and a base of 0 or less has no usable
    // logarithm, so such bases hand the value back unchanged.
    return base == 1.0f || base < 0.00001f;
}

} // namespace

float _taper(float base, float x)
{
    if (hasNoTaper(base))
        return x;
    const double b = base;
    if (x >= 0)
        return float((std::pow(b, double(x)) - 1.0) / (b - 1.0));
    return float(-((std::pow(b, -double(x)) - 1.0) / (b - 1.0)));
}

float _untaper(float base, float y)
{
    if (hasNoTaper(base))
        return y;
    const double b = base;
    if (y >= 0)
        return float(std::log(double(y) * (b - 1.0) + 1.0) / std::log(b));
    return float(-(std::log(-double(y) * (b - 1.0) + 1.0) / std::log(b)));
}

float nonlinearToLinear(float base, float value)
{
    if (value < 0)
        return -_taper(base, -value);
    // Measured back from 1, so that 0 and 1 stay fixed: base 4 and value 0.5 give a _taper of 1/3
    // and a result of 2/3, which linearToNonlinear turns back into 0.5.
    if (value > 0)
        return 1.0f - _taper(base, 1.0f - value);
    return 0;
}

float linearToNonlinear(float base, float value)
{
    if (value < 0)
        return _untaper(base, value);
    if (value > 0)
        return 1.0f - _untaper(base, 1.0f - value);
    return 0;
}

float nonlinearToLinearWithRange(float base, float value, float lower, float upper)
{
    // The value becomes a fraction of the way from the lower end, which must be negative here:
    // base 4, value −5 and lower −10 give 0.5, then 1/3, then about −6.67.
    if (value < 0)
        return lower - _taper(base, -((value - lower) / lower)) * lower;
    if (value > 0)
        return upper - _taper(base, (upper - value) / upper) * upper;
    return 0;
}

float linearToNonlinearWithRange(float base, float value, float lower, float upper)
{
    if (value < 0)
        return _untaper(base, (value - lower) / lower) * lower + lower;
    if (value > 0)
        return upper - _untaper(base, (upper - value) / upper) * upper;
    return 0;
}
