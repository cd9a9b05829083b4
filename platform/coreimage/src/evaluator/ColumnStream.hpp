#pragma once
// A chain of vertical extended-box passes run down one strip of columns as a
// stream. Each pass keeps its running sums and, in a ring, only the rows of
// its output that the pass above still reads (twice that pass's radius plus
// three, rounded up to a power of two), so the chain's intermediate rows stay
// in the core's cache instead of going through strip planes of the whole
// height.
// Every row is computed with the operations, in the order, of one pass over a
// plane of its input: sums restart at the same fixed rows, and the rows of a
// pass outside its own rows read as zeros. The results are the same bits.
// Threads: a stream belongs to the thread that runs its strip; its buffers
// are the thread's own.

#include "platform/coreimage/src/evaluator/Plan.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ci::detail {

/// The longest chain a stream runs.
inline constexpr size_t kMaxColumnPasses = 4;

/// One pass of a chain: its box and the rows [y0, y1) it outputs.
struct ColumnPass {
    const BlurPlan* blur = nullptr;
    int64_t y0 = 0, y1 = 0;
};

/// Runs `passes` (lowest first, at most kMaxColumnPasses) over columns
/// [x0, x0 + width): the first reads the plane of `input` (transparent outside
/// it), each next one the pass below; the last writes each of its rows y, in
/// increasing y, into `outRow(y)` (width × 4 floats), then calls `rowDone(y)`
/// when given.
void streamColumnChain(const PlanNode& input, int64_t x0, size_t width, const ColumnPass* passes, size_t count,
    const std::function<float*(int64_t)>& outRow, const std::function<void(int64_t)>& rowDone = {});

} // namespace ci::detail
