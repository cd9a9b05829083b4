#pragma once
// The bands of whole rows in which a region of a render's output is written,
// one pool task each, in the order the pool takes them.
//
// A large output is usually fresh memory advised huge pages (HugePages.hpp):
// the first write into each 2 MB block faults it in, and the kernel zeroes
// the whole block before it maps it. Two threads first writing the same block
// at once both zero a block and one is thrown away, so the bands follow the
// blocks: a first pass of bands, one per block and each inside its block,
// faults every block by one thread; a second pass of finer bands then writes
// the rest of the blocks (and the rows that cross into the next block), whose
// pages are by then in place, so no thread idles long at the end.
// Threads: pure functions.

#include "platform/coreimage/src/evaluator/Plan.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ci::detail {

/// Where a render's output rows lie in memory: the address of pixel (x0, y1 - 1), the top-left
/// pixel (rows run down the memory as y falls), the bytes from a row to the next and of a pixel.
struct OutputMemory {
    uintptr_t top = 0;
    size_t rowBytes = 0, pixelBytes = 0;
    int64_t x0 = 0, y1 = 0;
};

/// Rows [y0, y1) of a region.
struct RowBand {
    int64_t y0 = 0, y1 = 0;
    bool operator==(const RowBand&) const = default;
};

/// The address of the region's first pixel of row y.
uintptr_t rowStart(const Box& region, const OutputMemory& memory, int64_t y) noexcept;
/// The runs of the region's rows, from the top down, whose rows start in one huge-page block.
std::vector<RowBand> outputBlocks(const Box& region, const OutputMemory& memory);

/// The bands of `region` for `threads` threads, which together hold each of its rows once. Without
/// `memory` (or where its blocks are too few for the threads, or rows too long): bands of about
/// `pixels` pixels, at least four a thread where the rows allow, from the top down. Else the two
/// passes over the huge-page blocks the rows start in (above), each from the top down.
std::vector<RowBand> outputBands(const Box& region, size_t pixels, size_t threads, const OutputMemory* memory);

} // namespace ci::detail
