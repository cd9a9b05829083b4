#pragma once
// Slider tapers: values mapped between a linear scale and an exponentially
// tapered one, so that a control gives fine steps near one end of its range.
// Arguments and results are floats; the exponentials are computed in double
// precision. A base of exactly 1.0, or below 0.00001, means no taper. Each
// pair is mutually inverse; the range pair is point-symmetric about 0.
// Threads: pure functions.

float _taper(float base, float x);
float _untaper(float base, float y);
float nonlinearToLinear(float base, float value);
float linearToNonlinear(float base, float value);
float nonlinearToLinearWithRange(float base, float value, float lower, float upper);
float linearToNonlinearWithRange(float base, float value, float lower, float upper);
