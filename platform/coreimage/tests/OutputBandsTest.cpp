// The bands in which a render writes its output rows: every row once, and
// for a large output in memory a first pass that enters each huge-page block
// with one band lying inside it; a render through them gives the bytes of
// the same render made in small pieces.

#include "platform/coreimage/src/evaluator/HugePages.hpp"
#include "platform/coreimage/src/evaluator/OutputBands.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include "ci/Kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

using namespace ci::detail;
using namespace citest;

namespace {

struct BandCase {
    const char* name;
    Box region;
    size_t threads;
    bool withMemory;
    uintptr_t top;
    size_t rowBytes;
    int64_t x0, y1; // of the whole output the memory describes
    bool blocks;    // expected to follow the huge-page blocks
};

// The huge-page blocks the bytes of rows [y0, y1) of `c` touch: first and last.
std::pair<uintptr_t, uintptr_t> blockSpan(const BandCase& c, int64_t y0, int64_t y1)
{
    const uintptr_t left = c.top + uintptr_t(c.region.x0 - c.x0) * 4;
    const uintptr_t first = left + uintptr_t(c.y1 - 1 - (y1 - 1)) * c.rowBytes;
    const uintptr_t last = left + uintptr_t(c.y1 - 1 - y0) * c.rowBytes + uintptr_t(c.region.width()) * 4 - 1;
    return { first / kHugePageBytes, last / kHugePageBytes };
}

} // namespace

TEST(OutputBands, EveryRowOnceAndEachBlockEnteredByOneBandInsideIt)
{
    const size_t mb = size_t(1) << 20;
    const BandCase cases[] = {
        { "no memory", { 0, 0, 6000, 4000 }, 8, false, 0, 0, 0, 0, false },
        { "one thread", { 0, 0, 6000, 4000 }, 1, true, 16, 24000, 0, 4000, false },
        { "24 MP, 8 threads, unaligned", { 0, 0, 6000, 4000 }, 8, true, 64 * mb + 16, 24000, 0, 4000, true },
        { "odd row bytes, 16 threads", { 0, 0, 3001, 9001 }, 16, true, 64 * mb + 4, 12013, 0, 9001, true },
        { "region inside a wider output", { 1000, 700, 2000, 3900 }, 3, true, 8 * mb + 60, 24000, 0, 4000, true },
        { "too few blocks for the threads", { 0, 0, 1000, 2000 }, 8, true, 16, 4000, 0, 2000, false },
        { "rows longer than a quarter block", { 0, 0, 200000, 100 }, 2, true, 16, 800000, 0, 100, false },
        { "fewer rows than threads", { 0, 0, 50, 3 }, 8, true, 16, 200, 0, 3, false },
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputMemory memory { c.top, c.rowBytes, 4, c.x0, c.y1 };
        const auto bands = outputBands(c.region, size_t(1) << 18, c.threads, c.withMemory ? &memory : nullptr);
        std::vector<int> seen(size_t(c.region.height()), 0);
        for (const RowBand& b : bands) {
            ASSERT_LT(b.y0, b.y1);
            ASSERT_GE(b.y0, c.region.y0);
            ASSERT_LE(b.y1, c.region.y1);
            for (int64_t y = b.y0; y < b.y1; ++y)
                ++seen[size_t(y - c.region.y0)];
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
        if (c.region.height() >= int64_t(4 * c.threads))
            EXPECT_GE(bands.size(), 4 * c.threads);
        if (!c.blocks)
            continue;
        // Blocks in which two rows or more start: the first pass enters each with one band inside it.
        std::map<uintptr_t, int> starts;
        for (int64_t y = c.region.y0; y < c.region.y1; ++y)
            ++starts[blockSpan(c, y, y + 1).first];
        std::set<uintptr_t> entered;
        size_t i = 0;
        for (; i < bands.size(); ++i) {
            const auto [first, last] = blockSpan(c, bands[i].y0, bands[i].y1);
            if (first != last || entered.count(first))
                break;
            entered.insert(first);
        }
        for (const auto& [block, rows] : starts)
            if (rows >= 2)
                EXPECT_TRUE(entered.count(block)) << "block " << block << " not entered by the first pass";
        // The later bands only touch blocks already entered, or the edges of the region's memory.
        const auto [lowest, highest] = blockSpan(c, c.region.y0, c.region.y1);
        for (; i < bands.size(); ++i) {
            const auto [first, last] = blockSpan(c, bands[i].y0, bands[i].y1);
            for (uintptr_t b = first; b <= last; ++b)
                EXPECT_TRUE(entered.count(b) || b == lowest || b == highest) << "band " << i << " block " << b;
        }
    }
}

TEST(OutputBands, LargeRenderGivesTheBytesOfTheSameRenderInSmallPieces)
{
    SettingsGuard settings;
    std::mt19937 rng(11);
    const size_t w = 1000, h = 3000;
    auto source = ci::Image::imageWithBitmapData(randomRGBA8(rng, w, h), w * 4, { double(w), double(h) }, ci::kCIFormatRGBA8,
        nullptr);
    auto matrix = ci::Kernel::createColorMatrixKernel("bands", { ci::KernelArgumentKind::Sampler },
        [](const ci::KernelArguments&) {
            return ci::ColorMatrix { { { 0.7f, 0.2f, 0.1f, 0, 0 }, { 0.1f, 0.8f, 0.1f, 0, 0.01f }, { 0, 0.3f, 0.7f, 0, 0 },
                { 0, 0, 0, 1, 0 } } };
        },
        { .preservesOpacity = true });
    const fnd::Ref<ci::Image> images[] = {
        // Spans only: the whole output is one region.
        ci::Image::imageByApplyingKernel(matrix, { ci::KernelArgument::fromImage(source) }),
        // Planes: the output is written region by region.
        source->imageByGaussianBlur(0.8),
    };
    const size_t rowBytes = w * 4 + 12;
    for (const auto& image : images)
        for (size_t threads : { 2, 3 }) {
            SCOPED_TRACE(threads);
            ci::setRenderThreadCount(threads);
            // At an odd start (4 bytes past a 64-byte line) and with padded rows: 12 MB in one render.
            std::vector<uint8_t> whole(rowBytes * h + 64, 0), pieces(rowBytes * h + 64, 0);
            auto context = ci::Context::create();
            ASSERT_TRUE(context->render(*image, whole.data() + 4, rowBytes, fnd::makeRect(0, 0, double(w), double(h)),
                ci::kCIFormatRGBA8, nullptr));
            // Bands of 100 rows (under 1 MB each), the top band first in memory.
            for (size_t y = 0; y < h; y += 100)
                ASSERT_TRUE(context->render(*image, pieces.data() + 4 + (h - y - 100) * rowBytes, rowBytes,
                    fnd::makeRect(0, double(y), double(w), 100), ci::kCIFormatRGBA8, nullptr));
            EXPECT_EQ(0, std::memcmp(whole.data(), pieces.data(), whole.size()));
        }
}
