#pragma once
// The highlight recovery curves: a cubic that maps 0 to 0 and 2^EV to 1,
// EV being the recovery amount in stops, with its starting slope set by a
// breakpoint. The cubic is built as one Hermite segment and rewritten as
// y = a3·x³ + a2·x² + a1·x + a0 in the image value x, so a kernel evaluates
// it without knowing the segment's ends.
// The record is ten doubles: x0, y0, m0, x1, y1, m1 (the Hermite segment),
// then a3, a2, a1, a0. The curves are meant for EV ≥ 0: the current shape
// divides by zero at EV = −1 and the version-1 shape at EV = 0; callers
// (the recovery and colour matrix filters) take a negative EV as 0.
// Threads: pure and re-entrant.

extern "C" {

/// Fills all ten elements for the current curve shape (single-precision
/// steps, stored as doubles); returns `cubic`.
double* calculateQuadraticViaCubic(float ev, float breakpoint, double* cubic) noexcept;
/// The same for the version-1 curve shape.
double* calculateQuadraticViaCubic_V1(float ev, float breakpoint, double* cubic) noexcept;
/// a3, a2, a1 and a0 of calculateQuadraticViaCubic's record.
void computeRecoveryCubic(float ev, float breakpoint, double* a3, double* a2, double* a1, double* a0) noexcept;
}
