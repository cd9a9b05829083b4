// The own matrix/TRC colour path in the GCC vector-type (px4) form.

#include "MatrixPath.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace cg::detail {

namespace {

// Converts premultiplied RGBA float pixels between matrix/TRC spaces without the colour engine.
// CurveTable samples a transfer curve so that most values need only a lookup and a linear blend,
// and matrixPathBuild() joins the two spaces' matrices into one. The pixel loop then
// unpremultiplies, decodes, applies the matrix, encodes and premultiplies again, in that order,
// since curves and matrix hold only for colour without alpha.
typedef float matrixPx4 __attribute__((vector_size(16)));

inline float matrixCurve(const CurveTable* table, float x) noexcept
{
    return table ? table->apply(x) : x;
}

bool matrixInvert3(const double m[9], double out[9]) noexcept
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
        + m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Written as a negated comparison so that a NaN determinant is rejected too.
    if (!(std::fabs(det) > 1e-12))
        return false;
    const double inv = 1.0 / det;
    out[0] = (m[4] * m[8] - m[5] * m[7]) * inv;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    out[3] = (m[5] * m[6] - m[3] * m[8]) * inv;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    out[6] = (m[3] * m[7] - m[4] * m[6]) * inv;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    return true;
}

} // namespace

CurveTable::CurveTable(const TransferCurve& curve, bool decode) : curve_(curve), decode_(decode)
{
    entries_.resize(kSegments + 1);
    for (uint32_t i = 0; i <= kSegments; ++i) {
        // Stepping the float's bit pattern gives 128 equal steps within each octave: i = 0 is
        // 2^-24, i = 128 is 2^-23 and i = 3072 is exactly 1.0, the extra last entry that closes
        // the final segment.
        const float x = std::bit_cast<float>(kLowestBits + (i << (23 - kMantissaBits)));
        entries_[i] = float(decode ? curve.decode(x) : curve.encode(x));
    }
    const float lowest = std::bit_cast<float>(kLowestBits);
    // Below the first sample the curve is replaced by a straight line from zero to that sample, so
    // the two parts meet without a jump.
    lowSlope_ = entries_[0] / lowest;
}

float CurveTable::exact(float x) const noexcept
{
    return float(decode_ ? curve_.decode(x) : curve_.encode(x));
}

float CurveTable::apply(float x) const noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (bits < kLowestBits)
        return x * lowSlope_; // 0 <= x < 2^-24 (and +0)
    const uint32_t offset = bits - kLowestBits;
    const uint32_t index = offset >> (23 - kMantissaBits);
    // One unsigned test catches all the outside cases. 1.0 gives index 3072, equal to kSegments,
    // and a set sign bit makes the index larger still. Inside, 0.75 gives 23 * 128 + 64 = 3008
    // with fraction 0.
    if (index >= kSegments)
        return exact(x); // 1 and above, negatives, NaN
    const float fraction = float(offset & ((1u << (23 - kMantissaBits)) - 1)) * (1.0f / float(1u << (23 - kMantissaBits)));
    const float low = entries_[index];
    const float high = entries_[index + 1];
    return low + (high - low) * fraction;
}

bool matrixPathBuild(const ColorSpaceCurves& source, const ColorSpaceCurves& destination, float matrix[9]) noexcept
{
    double fromXYZ[9];
    if (destination.gray) {
        // Gray keeps the luminance Y of the connection space.
        const double row[9] = { 0, 1, 0, 0, 1, 0, 0, 1, 0 };
        std::memcpy(fromXYZ, row, sizeof row);
    } else if (!matrixInvert3(destination.toXYZ.data(), fromXYZ)) {
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += fromXYZ[r * 3 + k] * source.toXYZ[k * 3 + c];
            // Spaces with the same primaries give an exact identity, not one
            // with rounding noise off the diagonal.
            if (std::fabs(sum) < 1e-6)
                sum = 0;
            else if (std::fabs(sum - 1.0) < 1e-6)
                sum = 1;
            matrix[r * 3 + c] = float(sum);
        }
    }
    return true;
}

void matrixPathConvertPx4(const MatrixPath& path, const float* source, float* destination, size_t count) noexcept
{
    // The matrix is stored by rows but used by columns, so that one pixel is three scaled vectors
    // added together.
    const matrixPx4 column0 = { path.matrix[0], path.matrix[3], path.matrix[6], 0.0f };
    const matrixPx4 column1 = { path.matrix[1], path.matrix[4], path.matrix[7], 0.0f };
    const matrixPx4 column2 = { path.matrix[2], path.matrix[5], path.matrix[8], 0.0f };
    for (size_t i = 0; i < count; ++i) {
        matrixPx4 pixel;
        std::memcpy(&pixel, source + i * 4, sizeof pixel);
        const float alpha = pixel[3];
        // Zero alpha has no colour to recover and would divide by zero, so the pixel becomes fully
        // clear.
        if (alpha == 0.0f) {
            const matrixPx4 clear = { 0.0f, 0.0f, 0.0f, 0.0f };
            std::memcpy(destination + i * 4, &clear, sizeof clear);
            continue;
        }
        if (alpha != 1.0f)
            pixel /= alpha;
        const float r = matrixCurve(path.decode, pixel[0]);
        // A gray source repeats one value in its channels, so the first decoded result is reused.
        const float g = path.sourceGray ? r : matrixCurve(path.decode, pixel[1]);
        const float b = path.sourceGray ? r : matrixCurve(path.decode, pixel[2]);
        matrixPx4 linear = column0 * r + column1 * g + column2 * b;
        matrixPx4 out;
        out[0] = matrixCurve(path.encode, linear[0]);
        out[1] = path.destinationGray ? out[0] : matrixCurve(path.encode, linear[1]);
        out[2] = path.destinationGray ? out[0] : matrixCurve(path.encode, linear[2]);
        out[3] = 1.0f;
        if (alpha != 1.0f)
            out *= alpha;
        // The alpha read at the start is written back as it was; for opaque pixels, multiplication
        // was skipped.
        out[3] = alpha;
        std::memcpy(destination + i * 4, &out, sizeof out);
    }
}

} // namespace cg::detail
