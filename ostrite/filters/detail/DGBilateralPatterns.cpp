// The pattern convolution's fixed patterns and where their weights travel.

#include "ostrite/filters/detail/DGBilateralPatterns.hpp"

// Holds the fixed offsets and the two lookups that must agree with them: how far a pattern
// reaches, and which passed weight belongs to each vector.
const std::array<std::array<int, 4>, 11>& DGBilateralPatternVectors()
{
    static const std::array<std::array<int, 4>, 11> vectors { {
        { 1, 0, 0, -1 },
        { 1, 1, 1, -1 },
        { 2, 0, 0, -2 },
        { 2, 1, 2, -1 },
        { 1, 2, 1, -2 },
        { 2, 2, 2, -2 },
        { 3, 0, 0, -3 },
        { 3, 1, 3, -1 },
        { 1, 3, 1, -3 },
        { 3, 2, 3, -2 },
        { 2, 3, 2, -3 },
    } };
    return vectors;
}

int DGBilateralPatternBorder(size_t vectors)
{
    // The reach is the largest component in use: the first five vectors stop at 2, all eleven at
    // 3.
    switch (vectors) {
    case 2:
        return 1;
    case 5:
        return 2;
    case 11:
        return 3;
    default:
        return 0;
    }
}

size_t DGBilateralPatternWeightSlot(size_t vectors, size_t k)
{
    // Passed: 2 → (W0, W1); 5 → (W0..W3); 11 → (W0..W3), (W5, W6, W7, W9).
    static constexpr size_t kEleven[11] = { 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7 };
    if (vectors == 5)
        return k < 4 ? k : 3;
    // Vectors 9 and 10, (3, 2) and (2, 3), are equally distant and share slot 7.
    if (vectors == 11)
        return kEleven[k < 11 ? k : 10];
    return k;
}
