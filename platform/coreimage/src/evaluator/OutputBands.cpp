// Bands of a region's output rows (OutputBands.hpp).

#include "platform/coreimage/src/evaluator/OutputBands.hpp"

#include "platform/coreimage/src/evaluator/HugePages.hpp"

#include <algorithm>

namespace ci::detail {

namespace {

// Bands of about `pixels` pixels, at least four a thread where the region has the rows for them.
std::vector<RowBand> evenBands(const Box& r, size_t pixels, size_t threads)
{
    const size_t width = size_t(std::max<int64_t>(1, r.width())), height = size_t(r.height());
    size_t rows = std::max<size_t>(1, pixels / width);
    const size_t wanted = 4 * std::max<size_t>(1, threads);
    if ((height + rows - 1) / rows < wanted)
        rows = std::max<size_t>(1, height / wanted);
    std::vector<RowBand> bands;
    for (int64_t y1 = r.y1; y1 > r.y0; y1 -= int64_t(rows))
        bands.push_back({ std::max(r.y0, y1 - int64_t(rows)), y1 });
    return bands;
}

} // namespace

uintptr_t rowStart(const Box& region, const OutputMemory& memory, int64_t y) noexcept
{
    return memory.top + uintptr_t(region.x0 - memory.x0) * memory.pixelBytes + uintptr_t(memory.y1 - 1 - y) * memory.rowBytes;
}

std::vector<RowBand> outputBlocks(const Box& region, const OutputMemory& memory)
{
    auto block = [&](int64_t y) { return rowStart(region, memory, y) / kHugePageBytes; };
    std::vector<RowBand> blocks;
    for (int64_t y = region.y1 - 1; y >= region.y0;) {
        const uintptr_t b = block(y);
        int64_t end = y;
        while (end - 1 >= region.y0 && block(end - 1) == b)
            --end;
        blocks.push_back({ end, y + 1 });
        y = end - 1;
    }
    return blocks;
}

std::vector<RowBand> outputBands(const Box& region, size_t pixels, size_t threads, const OutputMemory* memory)
{
    if (region.empty())
        return {};
    // Four rows a block at least, so that a block's first half lies inside it.
    if (!memory || threads < 2 || memory->rowBytes == 0 || memory->rowBytes > kHugePageBytes / 4)
        return evenBands(region, pixels, threads);
    const std::vector<RowBand> blocks = outputBlocks(region, *memory);
    // Too few blocks: the second pass would start while first writes still run on their neighbours.
    if (blocks.size() < 2 * threads)
        return evenBands(region, pixels, threads);
    std::vector<RowBand> bands;
    bands.reserve(blocks.size() * 3);
    // The first pass takes the top half of each block's rows (never its last
    // row, the one that may cross into the next block).
    auto firstRows = [](const RowBand& b) { return (b.y1 - b.y0) / 2; };
    for (const RowBand& b : blocks)
        if (firstRows(b) > 0)
            bands.push_back({ b.y1 - firstRows(b), b.y1 });
    // Second pass: the rest of each block in two bands.
    for (const RowBand& b : blocks) {
        const int64_t top = b.y1 - firstRows(b), rest = top - b.y0;
        const int64_t mid = top - (rest + 1) / 2;
        bands.push_back({ mid, top });
        if (mid > b.y0)
            bands.push_back({ b.y0, mid });
    }
    return bands;
}

} // namespace ci::detail
