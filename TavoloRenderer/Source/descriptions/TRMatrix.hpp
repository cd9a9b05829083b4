#pragma once
// 4×4 transformation matrices for placing layer geometry before OpenGL.
// A matrix is 16 doubles in OpenGL's column-major order (element k in column
// k / 4, row k % 4): elements 0-2, 4-6 and 8-10 are the rotation columns,
// 12-14 the translation; every matrix made here has 3, 7, 11 = 0 and 15 = 1.
// A vector is 3 doubles. Angles are single-precision degrees; sines and
// cosines are rounded to single precision and the entries computed in
// single precision (an angle of exactly 0 takes no trigonometric call).
// Errors: none: every input gives a matrix.
// Ownership: callers own every array; nothing is kept or allocated.
// Threads: pure functions, safe from any thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

extern "C" {

/// matrix = Ry(angleY) · Rx(angleX) · Rz(angleZ), no translation.
TR_EXPORT void TRMatrix_SetRotationFromAnglesYXZDeg(double* matrix, float angleY, float angleX, float angleZ);
/// matrix = Rx(angleX) · Ry(angleY) · Rz(angleZ), no translation.
TR_EXPORT void TRMatrix_SetRotationFromAnglesXYZDeg(double* matrix, float angleX, float angleY, float angleZ);
/// The identity.
TR_EXPORT void TRMatrix_Clear(double* matrix);
/// out = rotation part · in + translation; in and out may be the same vector.
TR_EXPORT void TRMatrix_TransformVector(const double* matrix, const double* in, double* out);
/// out = rotation part · in; in and out may be the same vector.
TR_EXPORT void TRMatrix_RotateVector(const double* matrix, const double* in, double* out);
/// out = other · matrix (matrix acts first); out may share either input's storage.
TR_EXPORT void TRMatrix_ConcatenateWithMatrix(const double* matrix, const double* other, double* out);
}
