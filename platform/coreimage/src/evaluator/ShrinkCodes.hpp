#pragma once
// Integer sums of the 8-bit codes of 2 × 2 blocks of 4-byte pixels, and
// whether each block is smooth enough that the mean of its codes, converted,
// stays close to the mean of its converted pixels: Highway loops, dispatched
// at run time to the machine's widest vector target; integer operations
// only, so every target gives the same results.
// Threads: pure functions over the caller's memory.

#include <cstddef>
#include <cstdint>

namespace ci::detail {

/// For blocks i in [0, count), of the pixels 2i and 2i + 1 of rows `a` and
/// `b` (4 bytes a pixel): sums[4i + k] = the sum of byte k of its four
/// pixels; smooth[i] = 1 when, for each byte k, the block's largest and
/// smallest values differ by at most limit[k], with alpha (byte `alpha`,
/// -1: none) 255 in all four; else 0.
void sumBlocks2x2(const uint8_t* a, const uint8_t* b, size_t count, const uint8_t limit[4], int alpha, uint16_t* sums,
    uint8_t* smooth) noexcept;

} // namespace ci::detail
