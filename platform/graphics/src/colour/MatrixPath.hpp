#pragma once
// The own matrix/TRC colour path: per channel a 1-D transfer-curve table, a
// 3 x 3 matrix in linear light, and the destination's inverse curve, on
// unpremultiplied working pixels. Linear spaces have no table, so their values
// are unbounded; tables cover 0...1 and the exact curve (odd-symmetric) is used
// outside it, so nothing is clamped.
// Threads: a MatrixPath is immutable once built; convert() from any thread.

#include "ColourPrivate.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cg::detail {

/// A transfer curve sampled on the float grid: 24 octaves below 1 with 128
/// segments each, interpolated linearly (the segment is linear in x), so the
/// relative accuracy is the same at every magnitude.
class CurveTable {
public:
    static constexpr int kMantissaBits = 7;
    static constexpr int kOctaves = 24;
    static constexpr uint32_t kLowestBits = uint32_t(127 - kOctaves) << 23; // 2^-24
    static constexpr uint32_t kSegments = uint32_t(kOctaves) << kMantissaBits;

    /// Samples `curve`, decoding (encoded -> linear) or encoding.
    CurveTable(const TransferCurve& curve, bool decode);
    /// One value through the table (exact curve outside 0...1).
    float apply(float x) const noexcept;
    const float* entries() const noexcept { return entries_.data(); }
    float lowSlope() const noexcept { return lowSlope_; }
    /// The exact curve for values outside the table.
    float exact(float x) const noexcept;

private:
    TransferCurve curve_;
    bool decode_;
    float lowSlope_ = 0;
    std::vector<float> entries_; // kSegments + 1
};

struct MatrixPath {
    const CurveTable* decode = nullptr;   // null: linear source
    const CurveTable* encode = nullptr;   // null: linear destination
    float matrix[9] = {};                 // row major, linear source RGB -> linear destination RGB
    bool sourceGray = false;              // source pixels Y, Y, Y: only channel 0 is read
    bool destinationGray = false;         // destination writes Y to channels 0-2
};

/// The Highway loop (run-time dispatch), several pixels per vector; a row's last
/// partial vector runs the same code on a padded copy. Transforms use this one.
void matrixPathConvertHwy(const MatrixPath& path, const float* source, float* destination, size_t count) noexcept;

/// The vector-type (px4) loop: one pixel per 4-float vector; gives the same bits.
void matrixPathConvertPx4(const MatrixPath& path, const float* source, float* destination, size_t count) noexcept;

/// Builds the matrix of a pair of matrix/TRC spaces; false when one is singular.
bool matrixPathBuild(const ColorSpaceCurves& source, const ColorSpaceCurves& destination, float matrix[9]) noexcept;

} // namespace cg::detail
