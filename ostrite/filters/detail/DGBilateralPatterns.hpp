#pragma once
// The three fixed sample patterns of the pattern convolution: the first 2, 5
// or 11 of the vectors below, each naming two offsets (x, y) and (z, w) at the
// same distance from the centre; the kernels sample both and their negatives.
// Threads: constants.

#include <array>
#include <cstddef>

/// The eleven vectors in pattern order.
const std::array<std::array<int, 4>, 11>& DGBilateralPatternVectors();
inline const std::array<std::array<int, 4>, 11>& DGBilateralPattern() { return DGBilateralPatternVectors(); }

/// The largest offset of a pattern of `vectors` vectors (1, 2 or 3), 0 for another size.
int DGBilateralPatternBorder(size_t vectors);

/// Where the kernel of a `vectors`-vector pattern finds the weight of vector `k`
/// among the weight components it is passed (vectors at a repeated distance
/// share the weight of the one before).
size_t DGBilateralPatternWeightSlot(size_t vectors, size_t k);
