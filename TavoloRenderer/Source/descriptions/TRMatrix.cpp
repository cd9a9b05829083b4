/*
 * Builds rotation matrices from angles in degrees, applies them to vectors and joins two into one.
 * Both setters take their cosines and sines from one helper and leave the elements outside the
 * rotation to another. Joining reuses the two vector functions, treating the columns of one matrix
 * as vectors.
 */
#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"

#include <cmath>
#include <cstring>

namespace {

struct TRAngleTerms {
    float c = 1.0f;
    float s = 0.0f;
};

// The single-precision cosine and sine of an angle in degrees.
TRAngleTerms angleTerms(float degrees)
{
    const double k = M_PI / 180.0;
    float radians = static_cast<float>(static_cast<double>(degrees) * k);
    TRAngleTerms terms;
    // An angle of 0 keeps the exact defaults 1 and 0. A NaN compares unequal to 0, so it reaches
    // cos and sin and shows up in the matrix.
    if (radians != 0.0f || std::isnan(radians)) {
        terms.c = static_cast<float>(std::cos(static_cast<double>(radians)));
        terms.s = static_cast<float>(std::sin(static_cast<double>(radians)));
    }
    return terms;
}

// Also zeroes the translation, so a setter that has filled the nine rotation elements leaves none
// of the sixteen unset.
void clearAffineRow(double* m)
{
    m[3] = m[7] = m[11] = 0.0;
    m[12] = m[13] = m[14] = 0.0;
    m[15] = 1.0;
}

} // namespace

extern "C" {

void TRMatrix_SetRotationFromAnglesYXZDeg(double* m, float angleY, float angleX, float angleZ)
{
    auto [cY, sY] = angleTerms(angleY);
    auto [cX, sX] = angleTerms(angleX);
    auto [cZ, sZ] = angleTerms(angleZ);
    // With only angleY = 90, m[2] is -1 and m[8] is 1: x turns to -z and z turns to x.
    m[0] = sX * sY * sZ + cY * cZ;
    m[1] = cX * sZ;
    m[2] = sX * cY * sZ - sY * cZ;
    m[4] = sX * sY * cZ - cY * sZ;
    m[5] = cX * cZ;
    m[6] = sX * cY * cZ + sY * sZ;
    m[8] = cX * sY;
    m[9] = -sX;
    m[10] = cX * cY;
    clearAffineRow(m);
}

void TRMatrix_SetRotationFromAnglesXYZDeg(double* m, float angleX, float angleY, float angleZ)
{
    auto [cX, sX] = angleTerms(angleX);
    auto [cY, sY] = angleTerms(angleY);
    auto [cZ, sZ] = angleTerms(angleZ);
    m[0] = cY * cZ;
    m[1] = cX * sZ + sX * sY * cZ;
    m[2] = sX * sZ - cX * sY * cZ;
    m[4] = -cY * sZ;
    m[5] = cX * cZ - sX * sY * sZ;
    m[6] = sX * cZ + cX * sY * sZ;
    m[8] = sY;
    m[9] = -sX * cY;
    m[10] = cX * cY;
    clearAffineRow(m);
}

void TRMatrix_Clear(double* m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void TRMatrix_TransformVector(const double* m, const double* in, double* out)
{
    // Copied before the first write, because out may be the same array as in.
    double x = in[0], y = in[1], z = in[2];
    out[0] = m[12] + (m[0] * x + m[4] * y + m[8] * z);
    out[1] = m[13] + (m[1] * x + m[5] * y + m[9] * z);
    out[2] = m[14] + (m[2] * x + m[6] * y + m[10] * z);
}

void TRMatrix_RotateVector(const double* m, const double* in, double* out)
{
    double x = in[0], y = in[1], z = in[2];
    out[0] = m[0] * x + m[4] * y + m[8] * z;
    out[1] = m[1] * x + m[5] * y + m[9] * z;
    out[2] = m[2] * x + m[6] * y + m[10] * z;
}

void TRMatrix_ConcatenateWithMatrix(const double* matrix, const double* other, double* out)
{
    // Built apart from out, since out may overlap an input that later steps still read.
    double result[16];
    for (int column = 0; column < 3; ++column)
        TRMatrix_RotateVector(other, matrix + 4 * column, result + 4 * column);
    // The translation is a point, so it also takes other's translation: (1, 0, 0) followed by a
    // pure shift of (0, 2, 0) gives (1, 2, 0).
    TRMatrix_TransformVector(other, matrix + 12, result + 12);
    result[3] = result[7] = result[11] = 0.0;
    result[15] = 1.0;
    std::memcpy(out, result, sizeof result);
}
}
