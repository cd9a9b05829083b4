// Mapping a band read's pages ahead of the decoder changes none of their bytes,
// whether written before it or while it runs.

#include "ostrite/core/factories/detail/DGPagePopulation.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

using dgfactories::PagePopulation;

constexpr size_t kBand = size_t(4) << 20;
constexpr size_t kBands = 4;

struct Mapping {
    uint8_t* bytes = nullptr;
    size_t length = 0;
    explicit Mapping(size_t n)
        : length(n)
    {
        void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~Mapping()
    {
        if (bytes)
            ::munmap(bytes, length);
    }
};

uint8_t pattern(size_t i) { return uint8_t(i * 2654435761u >> 13); }

TEST(PagePopulation, LeavesWrittenBytesAndUnwrittenZerosAsTheyAre)
{
    Mapping m(kBand * kBands);
    ASSERT_NE(m.bytes, nullptr);
    // Every other page written, ranges that start and end inside pages.
    for (size_t i = 0; i < m.length; i += 8192)
        std::memset(m.bytes + i, pattern(i), 4096);
    PagePopulation::populate(m.bytes + 100, m.length - 200); // refused on an old system: nothing to check then
    for (size_t i = 0; i < m.length; i += 4096) {
        const uint8_t want = (i / 4096) % 2 == 0 ? pattern(i) : 0;
        ASSERT_EQ(m.bytes[i], want) << i;
        ASSERT_EQ(m.bytes[i + 4095], want) << i;
    }
}

TEST(PagePopulation, KeepsTheBytesTheDecoderWritesBesideIt)
{
    Mapping m(kBand * kBands);
    ASSERT_NE(m.bytes, nullptr);
    std::vector<PagePopulation::Range> ranges;
    for (size_t b = 0; b < kBands; ++b)
        ranges.push_back({ b, m.bytes + b * kBand, kBand });
    {
        PagePopulation population(ranges, 0);
        // The decoder writes band after band while the pages below are mapped.
        for (size_t b = 0; b < kBands; ++b) {
            for (size_t i = b * kBand; i < (b + 1) * kBand; ++i)
                m.bytes[i] = pattern(i);
            population.bandDone(b);
        }
    }
    for (size_t i = 0; i < m.length; ++i)
        ASSERT_EQ(m.bytes[i], pattern(i)) << i;
}

TEST(PagePopulation, StartsNoThreadBelowItsMinimumOrForOneBand)
{
    Mapping m(kBand * 2);
    ASSERT_NE(m.bytes, nullptr);
    EXPECT_FALSE(PagePopulation({ { 0, m.bytes, kBand }, { 1, m.bytes + kBand, kBand } }, 2 * kBand).started());
    EXPECT_FALSE(PagePopulation({ { 0, m.bytes, 2 * kBand } }, 0).started());
    EXPECT_TRUE(PagePopulation({ { 0, m.bytes, kBand }, { 1, m.bytes + kBand, kBand } }, kBand).started());
}

} // namespace
