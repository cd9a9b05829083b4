#pragma once
// Tone taper and gamma: an exponential curve of base b that bends a value
// (the taper T and its inverse U), and on top of it the pair that maps a
// stored (non-linear) control value to a linear one and back, plain and over
// an explicit range. A base of exactly 1, or below 0.00001, makes every
// function the identity on its curve argument.
// Ownership: none. Threads: pure functions, callable from any thread.

#include "ostrite/core/geometry/DGGeometry.hpp"

/// T(b, t) = (b^t - 1) / (b - 1) for t >= 0, odd in t.
DGFloat _DGTaper(DGFloat base, DGFloat t);
/// U(b, t) = log((b - 1) t + 1) / log(b) for t >= 0, odd in t: the inverse of T.
DGFloat _DGUntaper(DGFloat base, DGFloat t);

/// Stored to linear: -T(b, -x) below 0, 1 - T(b, 1 - x) above 0, 0 at 0.
DGFloat DGNonlinearToLinear(DGFloat base, DGFloat x);
/// Linear to stored, the inverse of DGNonlinearToLinear on both sides.
DGFloat DGLinearToNonlinear(DGFloat base, DGFloat x);

/// Stored to linear over the range low (< 0) to high (> 0); each side mirrors
/// the curve about its own end. A side whose end is 0 maps to 0.
DGFloat DGNonlinearToLinearWithRange(DGFloat base, DGFloat x, DGFloat low, DGFloat high);
/// Linear to stored over the range, the inverse of the function above.
DGFloat DGLinearToNonlinearWithRange(DGFloat base, DGFloat x, DGFloat low, DGFloat high);
