#pragma once
// Colour-matrix arithmetic and white-balance conversions: 3x3 matrices and
// vectors, Bradford chromatic adaptation, RGB-to-XYZ matrices built from
// primaries, and conversions between a correlated colour temperature with a
// tint and a CIE 1931 chromaticity in two models side by side:
//  - the engine's own model (temp_to_xy ... tempTint_to_matrix): daylight-locus
//    polynomials, temperatures clamped to [2000, 50000] K, tints to +-150, the
//    positive side rescaled by a gamut-edge search;
//  - the DNG model (tempTint_to_xy_dng, xy_to_tempTint_dng): Robertson's
//    isotemperature lines over a 31-row table, unclamped.
// The raw decode stage converts between white chromaticities and DNG
// temperature/tint with the DNG pair; the white-balance operation turns its
// temperature and tint into a matrix with tempTint_to_matrix.
//
// Conventions: a matrix is 9 DGFloats, row-major (row r, column c at 3r + c),
// acting on column vectors (out = M.v); a vector is 3 DGFloats (X, Y, Z or
// R, G, B); white points are XYZ with Y = 1; temperatures are kelvin.
//
// Unusable input: apart from the plain products, no function writes a NaN
// or an infinity. InvertMatrix and the xyz_to_ functions answer -1 for a singular or
// non-finite matrix; every other function that cannot give a finite answer
// (NaN arguments, a non-positive DNG temperature, degenerate primaries, a
// chromaticity with no temperature) leaves its outputs as they were. The
// plain products (MatrixVector, VectorMatrix, MatrixMatrix) are IEEE
// arithmetic: what they read is what they combine. A null pointer makes a
// function do nothing (InvertMatrix and the xyz_to_ functions answer -1).
//
// Ownership: pointers name caller-owned storage; nothing allocates or keeps
// anything. Threads: pure and reentrant; any thread, at once.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

extern "C" {

/// D50 white, XYZ (0.9642, 1, 0.8249): the white every RGB-to-XYZ matrix here
/// is adapted to.
extern const DGFloat d50[3];
/// D65 white, XYZ (0.9505, 1, 1.0891).
extern const DGFloat d65[3];

/// out = m.v. out may be the same storage as v.
void MatrixVector(const DGFloat* m, const DGFloat* v, DGFloat* out) noexcept;
/// out = v^T.m (out_c = sum over r of v_r.m_rc). out may be the same storage as v.
void VectorMatrix(const DGFloat* v, const DGFloat* m, DGFloat* out) noexcept;
/// out = b.a: the transform a followed by b. out may be a or b.
void MatrixMatrix(const DGFloat* a, const DGFloat* b, DGFloat* out) noexcept;
/// Inverts m into out (out may be m). Answers 0, or -1 with out untouched
/// when the determinant is 0 or the matrix or its inverse is not finite.
int32_t InvertMatrix(const DGFloat* m, DGFloat* out) noexcept;

/// Bradford adaptation from the source white to the destination white (XYZ).
/// A white with a zero or non-finite cone response gives the identity.
void GetAdaptationMatrix(const DGFloat* srcWhite, const DGFloat* dstWhite, DGFloat* out) noexcept;

/// The RGB-to-XYZ matrix of the primaries and white (CIE xy), adapted to D50:
/// rows X, Y, Z, columns red, green, blue. Degenerate primaries leave out
/// untouched.
void phosphors_to_rgbxyz_matrix(DGFloat xr, DGFloat yr, DGFloat xg, DGFloat yg, DGFloat xb,
    DGFloat yb, DGFloat xw, DGFloat yw, DGFloat* out) noexcept;
/// The matrix of the reference RGB primaries: red (0.63, 0.34), green (0.295, 0.605),
/// blue (0.155, 0.077), white (0.3127, 0.329).
void rgb_to_xyz_matrix(DGFloat* out) noexcept;
/// The matrix of the Adobe RGB (1998) primaries.
void adobe_rgb_to_xyz_matrix(DGFloat* out) noexcept;
/// Inverse of rgb_to_xyz_matrix; answers InvertMatrix's result.
int32_t xyz_to_rgb_matrix(DGFloat* out) noexcept;
/// Inverse of adobe_rgb_to_xyz_matrix; answers InvertMatrix's result.
int32_t xyz_to_adobe_rgb_matrix(DGFloat* out) noexcept;

/// Chromaticity of the temperature on the engine's locus. Every temperature
/// below 2000 K (zero, negative, -inf) gives one point, the 2000 K end of the
/// locus to 1e-6, and every one above 50000 K the 50000 K end. NaN leaves x
/// and y untouched.
void temp_to_xy(DGFloat temp, DGFloat* x, DGFloat* y) noexcept;
/// Angle in radians of the isotemperature direction in CIE 1960 (u, v), for
/// the temperature clamped to [2000, 50000] K (NaN counts as below the range).
DGFloat temp_to_angle(DGFloat temp) noexcept;
/// Chromaticity of an engine temperature and tint (tint in [-150, 150]).
void tempTint_to_xy(DGFloat temp, DGFloat tint, DGFloat* x, DGFloat* y) noexcept;
/// Engine temperature (strictly inside (2000, 50000) K) and tint of a chromaticity.
void xy_to_tempTint(DGFloat x, DGFloat y, DGFloat* temp, DGFloat* tint) noexcept;
/// Engine temperature and tint of a colour in the reference RGB; black answers
/// as the chromaticity (0, 0), a neutral grey as D50.
void rgb_to_tempTint(const DGFloat* rgb, DGFloat* temp, DGFloat* tint) noexcept;
/// The white (Y = 1) of an engine temperature and tint.
void tempTint_to_XYZ(DGFloat temp, DGFloat tint, DGFloat* out) noexcept;
/// White-balance matrix in the reference RGB: RGB to D50 XYZ, adapted from
/// the white of (temp, tint) to D50, back to RGB. Unusable input gives the
/// identity (to rounding): no correction.
void tempTint_to_matrix(DGFloat temp, DGFloat tint, DGFloat* out) noexcept;

/// Chromaticity of a temperature and tint in the DNG model. Temperatures
/// below 1666.67 K extrapolate the last pair of lines; +inf is the 0-mired
/// point; zero, negative or NaN temperatures leave x and y untouched.
void tempTint_to_xy_dng(DGFloat temp, DGFloat tint, DGFloat* x, DGFloat* y) noexcept;
/// Temperature and tint of a chromaticity in the DNG model: 1666.67 K beyond
/// the last line, 100000 K before the second.
void xy_to_tempTint_dng(DGFloat x, DGFloat y, DGFloat* temp, DGFloat* tint) noexcept;

}  // extern "C"

namespace dg::detail {

/// Largest usable positive engine tint at the temperature, in [0, 150]: the
/// bisection toward the gamut edge that tempTint_to_xy and xy_to_tempTint
/// rescale positive tints by. Not exported.
[[gnu::visibility("hidden")]] DGFloat maxTintForTemp(DGFloat temp) noexcept;

}  // namespace dg::detail
