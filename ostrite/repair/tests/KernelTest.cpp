// The tile engine: tile layout, exactly-once claims at several thread counts,
// blocks, padded temporaries, geometry checks and status propagation.

#include "ostrite/repair/CKernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Records every tile it computes (by destination rectangle) and every
// Process call; computes the base inversion.
class ProbeKernel : public CKernel {
public:
    // minTileWidth and tileWidthMultiple belong to CKernel, so they are assigned in the body: an
    // inherited member cannot stand in the initialiser list. With the defaults of 1 and 1, any
    // width passes, and a test opts in to a restriction.
    ProbeKernel(CMemEnv* env, uint32_t tw, uint32_t th, uint32_t minWidth = 1, uint32_t multiple = 1)
        : CKernel(env), tw_(tw), th_(th)
    {
        minTileWidth = minWidth;
        tileWidthMultiple = multiple;
    }
    void SetNeedsAlignment() { needsAlignment = true; }
    // The tile size is fixed by the test, so that expected layouts can be worked out by hand.
    std::pair<uint32_t, uint32_t> IdealTSize() const override { return { tw_, th_ }; }
    uint32_t Process_(const CGrNavigator& s, const CGrNavigator& d, uint32_t task,
                      const CGrNavigator* m) override
    {
        {
            // Tiles run on several tasks at once, and neither the map nor the set may be changed
            // concurrently. The lock covers the bookkeeping only; the pixels are computed after it
            // is released, so the tasks still overlap in time.
            std::lock_guard<std::mutex> lock(mutex_);
            ++tiles[{ d.base, d.width, d.height }];
            tasksSeen.insert(task);
        }
        // The tile is already recorded here, so a tile that fails still counts in `tiles`,
        // although its pixels are not computed.
        if (failWith)
            return failWith;
        return CKernel::Process_(s, d, task, m);
    }
    // A non-zero allocStatus replaces the base call altogether, so nothing is allocated when a
    // failure is simulated.
    uint32_t AllocData(uint32_t n) override
    {
        ++allocCalls;
        lastTaskCount = n;
        return allocStatus ? allocStatus : CKernel::AllocData(n);
    }
    uint32_t Process(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m) override
    {
        // Recorded before the base call, so the caller's own call comes first and calls made from
        // inside it, such as those for temporaries, follow in order.
        processCalls.push_back({ d.width, d.height, d.pixelBytes });
        return CKernel::Process(s, d, m);
    }

    // A tile is identified by its address and size, so two tiles that overlap but start at
    // different pixels keep separate counts.
    struct Key {
        uint8_t* base;
        uint32_t w, h;
        bool operator<(const Key& o) const
        {
            return std::tie(base, w, h) < std::tie(o.base, o.w, o.h);
        }
    };
    struct Call {
        uint32_t w, h, pb;
    };
    std::map<Key, int> tiles;
    std::set<uint32_t> tasksSeen;
    std::vector<Call> processCalls;
    int allocCalls = 0;
    uint32_t lastTaskCount = 0;
    uint32_t allocStatus = 0;
    uint32_t failWith = 0;

private:
    uint32_t tw_, th_;
    std::mutex mutex_;
};

struct Image8 {
    // A rowBytes of 0 means packed rows. Members are initialised in the order of their
    // declaration, so rb must stay declared before pixels, whose size is computed from it.
    Image8(uint32_t w, uint32_t h, int32_t rowBytes = 0)
        : w(w), h(h), rb(rowBytes ? rowBytes : int32_t(w)), pixels(size_t(rb) * h + 16)
    {
        // Consecutive bytes differ by 7 modulo 256, so a shifted read shows up. Two images of the
        // same layout start out equal, and since 255 - v never equals v for an integer, a
        // destination pixel that was skipped cannot pass for an inverted one.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 + 3);
    }
    // The view points into `pixels`, so the image must outlive it.
    CGrNavigator view() { return CGrNavigator(pixels.data(), rb, 1, w, h); }
    uint8_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * rb + x]; }
    uint32_t w, h;
    int32_t rb;
    std::vector<uint8_t> pixels;
};

// Every destination pixel is 255 minus the source pixel it lies over.
void expectInverted(const Image8& src, const Image8& dst)
{
    // The destination lies centred over the source: 212 × 190 over 200 × 180 gives an offset of 6,
    // 5. An odd difference rounds down, so 11 gives 5. The source must be at least as large, or
    // the unsigned subtraction wraps.
    const uint32_t bx = (src.w - dst.w) / 2, by = (src.h - dst.h) / 2;
    for (uint32_t y = 0; y < dst.h; ++y)
        for (uint32_t x = 0; x < dst.w; ++x)
            ASSERT_EQ(dst.at(x, y), 255 - src.at(x + bx, y + by)) << x << "," << y;
}

TEST(CKernel, LayoutOfNineTilesOnFourProcessors)
{
    CMemEnv env;
    Image8 src(1000, 800), dst(1000, 800);
    ProbeKernel k(&env, 352, 352);
    k.SetProcessorCount(4);
    ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
    ASSERT_EQ(k.TileCount(), 9u);
    ASSERT_EQ(k.TaskCount(), 4u);
    // Nine tiles shared by four tasks: task t starts at t × 9 / 4 rounded down, which is 0, 2
    // (2.25), 4 (4.5) and 6 (6.75).
    const uint32_t firsts[] = { 0, 2, 4, 6 };
    for (uint32_t t = 0; t < 4; ++t)
        EXPECT_EQ(k.Task(t).firstTile, firsts[t]);
    // Columns start at 0, 352 and 704. The last is cut to 1000 - 704 = 296, and the last row to
    // 800 - 704 = 96.
    EXPECT_EQ(k.DstTile(2), CRectT<int>(704, 0, 1000, 352));
    EXPECT_EQ(k.DstTile(8).Width(), 296);
    EXPECT_EQ(k.DstTile(8).Height(), 96);
    EXPECT_EQ(k.lastTaskCount, 4u);
    expectInverted(src, dst);
}

TEST(CKernel, EveryTileExactlyOnceAtAnyThreadCount)
{
    for (uint32_t threads : { 1u, 2u, 8u, 64u }) {
        SCOPED_TRACE(threads);
        CMemEnv env;
        Image8 src(212, 190), dst(200, 180);
        ProbeKernel k(&env, 16, 12);
        k.SetProcessorCount(threads);
        ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
        // 200 / 16 rounds up to 13 columns and 180 / 12 is 15 rows: 195 tiles, more than the 64
        // threads of the largest case, so every thread gets a task.
        EXPECT_EQ(k.TileCount(), 13u * 15u);
        EXPECT_EQ(k.TaskCount(), threads);
        // The number of distinct tiles and the count of 1 for each belong together: the first
        // shows that none is missing, the second that none is repeated.
        EXPECT_EQ(k.tiles.size(), size_t(k.TileCount()));
        for (const auto& [key, n] : k.tiles)
            EXPECT_EQ(n, 1);
        expectInverted(src, dst);
    }
}

TEST(CKernel, MovedLastColumnOverlapsAndIsComputedWithItsNeighbour)
{
    CMemEnv env;
    Image8 src(150, 40), dst(150, 40);
    ProbeKernel k(&env, 96, 10, 96);
    k.SetProcessorCount(8);
    ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
    EXPECT_EQ(k.DstTile(0), CRectT<int>(0, 0, 96, 10));
    // A second column at x = 96 would be only 54 wide, below the minimum of 96, so it moves left
    // to 150 - 96 = 54 and shares pixels 54 to 95 with the first.
    EXPECT_EQ(k.DstTile(1), CRectT<int>(54, 0, 150, 10));
    EXPECT_EQ(k.tiles.size(), 8u);
    for (const auto& [key, n] : k.tiles)
        EXPECT_EQ(n, 1);
    expectInverted(src, dst);
}

TEST(CKernel, LargeDestinationsSplitIntoBlocks)
{
    CMemEnv env;
    Image8 src(6000, 100), dst(6000, 100);
    ProbeKernel k(&env, 352, 352);
    ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
    // Blocks at x = 0 (5632 wide, 16 tiles) and x = 5632 (368 wide: tiles of
    // 352 and 16), laid out block by block and computed in one run.
    ASSERT_EQ(k.processCalls.size(), 1u);
    // One AllocData call for both blocks: the task data is not set up again per block.
    EXPECT_EQ(k.allocCalls, 1);
    ASSERT_EQ(k.tiles.size(), 18u);
    const uint8_t* base = dst.pixels.data();
    // Rows are packed at one byte per pixel, so base + x is pixel x of the first row.
    EXPECT_EQ(k.tiles.count({ const_cast<uint8_t*>(base) + 5632, 352, 100 }), 1u);
    EXPECT_EQ(k.tiles.count({ const_cast<uint8_t*>(base) + 5984, 16, 100 }), 1u);
    EXPECT_EQ(k.TileCount(), 16u);  // the tables describe the first block
    expectInverted(src, dst);
}

// Several rows and columns of blocks, the last column's tiles moved left and
// overlapping: every tile of every block once, at any thread count.
TEST(CKernel, EveryTileOfEveryBlockExactlyOnce)
{
    for (uint32_t threads : { 1u, 3u, 8u, 64u }) {
        SCOPED_TRACE(threads);
        CMemEnv env;
        Image8 src(1070, 1100), dst(1064, 1096);
        ProbeKernel k(&env, 32, 32, 24);
        k.SetProcessorCount(threads);
        ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
        // 3 × 3 blocks of 512 × 512; the last block column is 40 wide, its
        // second tile column moved to x = 16; the last block row 72 high.
        const size_t perRow = 16 + 16 + 2;
        // The last block row is 1096 - 1024 = 72 high, giving tiles of 32, 32 and 8. In all there
        // are 34 × 35 = 1190 tiles.
        EXPECT_EQ(k.tiles.size(), perRow * (16 + 16 + 3));
        for (const auto& [key, n] : k.tiles)
            EXPECT_EQ(n, 1);
        // In the 40-wide block column the second tile would be 8 wide; with the minimum of 24 it
        // starts at 40 - 24 = 16.
        EXPECT_EQ(k.tiles.count({ dst.pixels.data() + 1024 + 16, 24, 32 }), 1u);
        // A full block holds 16 × 16 = 256 tiles, so none of the thread counts here is cut down.
        EXPECT_EQ(k.TaskCount(), std::min(threads, 256u));
        expectInverted(src, dst);
    }
}

TEST(CKernel, AnUnsuitableLastBlockColumnGoesThroughPaddedTemporaries)
{
    CMemEnv env;
    Image8 src(6010, 40), dst(6008, 38);
    ProbeKernel k(&env, 352, 352, 1, 16);
    ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
    // The whole; the last block (376 wide, not a multiple of 16) and its
    // padded temporary, 384 wide.
    ASSERT_EQ(k.processCalls.size(), 3u);
    // 6008 - 16 × 352 = 376, which is 23.5 × 16, so the temporary is rounded up to 24 × 16 = 384.
    EXPECT_EQ(k.processCalls[1].w, 376u);
    EXPECT_EQ(k.processCalls[2].w, 384u);
    expectInverted(src, dst);
    EXPECT_EQ(env.Count(), 0u);
}

TEST(CKernel, UnsuitableDestinationsGoThroughPaddedTemporaries)
{
    struct Case {
        const char* label;
        uint32_t width, minWidth, multiple;
        bool alignment;
        int32_t rowBytes;
        uint32_t paddedWidth;
    };
    // 90 grows to the minimum of 96 and 100 to 7 × 16 = 112. In the last case the width stays 64,
    // as only the row bytes are unsuitable.
    const Case cases[] = {
        { "narrower than the minimum", 90, 96, 1, false, 0, 96 },
        { "not a multiple", 100, 1, 16, false, 0, 112 },
        { "misaligned rows", 64, 1, 1, true, 72, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CMemEnv env;
        // The source has a border of 3 on each side. In the misaligned case its rows take 72 + 8 =
        // 80 bytes, enough for its 70 pixels.
        Image8 src(c.width + 6, 30, c.rowBytes ? c.rowBytes + 8 : 0), dst(c.width, 24, c.rowBytes);
        ProbeKernel k(&env, 96, 96, c.minWidth, c.multiple);
        if (c.alignment)
            k.SetNeedsAlignment();
        ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
        ASSERT_EQ(k.processCalls.size(), 2u);
        EXPECT_EQ(k.processCalls[1].w, c.paddedWidth);
        expectInverted(src, dst);
        EXPECT_EQ(env.Count(), 0u);  // temporaries released
    }
}

TEST(CKernel, SourceBorderOfOddSize)
{
    CMemEnv env;
    Image8 src(111, 110), dst(100, 100);
    ProbeKernel k(&env, 32, 32);
    ASSERT_EQ(k.Process(src.view(), dst.view(), nullptr), 0u);
    // The width differs by 11 and the height by 10, yet the source tile is 32 + 2 × 5 = 42 both
    // ways: the odd column is left out.
    EXPECT_EQ(k.SrcTile(0), CRectT<int>(0, 0, 42, 42));
    expectInverted(src, dst);
}

TEST(CKernel, BaseInversionOfSixteenBitAndFloat)
{
    CMemEnv env;
    // The 16-bit range ends at 32768, not 65535, so 0 and 32768 swap. The destination starts at 1,
    // which is neither expected result.
    uint16_t s16[2] = { 0, 32768 }, d16[2] = { 1, 1 };
    CKernel k(&env);
    ASSERT_EQ(k.Process(CGrNavigator(s16, 4, 2, 2, 1), CGrNavigator(d16, 4, 2, 2, 1), nullptr), 0u);
    EXPECT_EQ(d16[0], 32768);
    EXPECT_EQ(d16[1], 0);
    // 0.25 and 0.75 are exact in binary, so the result can be compared for equality.
    float sf[1] = { 0.25f }, df[1] = { 0 };
    ASSERT_EQ(k.Process(CGrNavigator(sf, 4, 4, 1, 1), CGrNavigator(df, 4, 4, 1, 1), nullptr), 0u);
    EXPECT_EQ(df[0], 0.75f);
}

TEST(CKernel, ZeroHeightDoesNothing)
{
    CMemEnv env;
    Image8 src(64, 4), dst(64, 1);
    CGrNavigator d(dst.pixels.data(), 64, 1, 64, 0);
    ProbeKernel k(&env, 32, 32);
    EXPECT_EQ(k.Process(src.view(), d, nullptr), 0u);
    EXPECT_EQ(k.allocCalls, 0);
}

TEST(CKernel, BadGeometryIsRefusedBeforeAnyPixel)
{
    CMemEnv env;
    Image8 small(50, 50), dst(60, 40), mask(30, 40);
    const std::vector<uint8_t> before = dst.pixels;
    ProbeKernel k(&env, 32, 32);
    // Three refusals follow: a source narrower than the destination (50 against 60), a mask
    // narrower than it (30 against 60), and a view cut to a rectangle wholly outside its image.
    EXPECT_EQ(k.Process(small.view(), dst.view(), nullptr), kStatusBadInput);
    Image8 src(60, 40);
    CGrNavigator m = mask.view();
    EXPECT_EQ(k.Process(src.view(), dst.view(), &m), kStatusBadInput);
    CRectT<int> none(100, 100, 120, 120);
    CGrNavigator invalid(src.view(), &none);
    EXPECT_EQ(k.Process(invalid, dst.view(), nullptr), kStatusBadInput);
    EXPECT_EQ(dst.pixels, before);
    EXPECT_EQ(k.allocCalls, 0);
    // err_ is shared by the tests, so the status left by the refusals is cleared for the next one.
    err_ = 0;
}

TEST(CKernel, StatusesArePropagated)
{
    CMemEnv env;
    Image8 src(100, 100), dst(100, 100);
    {
        ProbeKernel k(&env, 32, 32);
        k.allocStatus = 9;
        EXPECT_EQ(k.Process(src.view(), dst.view(), nullptr), 9u);
        EXPECT_EQ(err_.load(), 9u);
        EXPECT_TRUE(k.tiles.empty());
    }
    {
        ProbeKernel k(&env, 32, 32);
        // Every tile returns 12, so the result does not depend on which of the three tasks fails
        // first.
        k.failWith = 12;
        k.SetProcessorCount(3);
        EXPECT_EQ(k.Process(src.view(), dst.view(), nullptr), 12u);
    }
    {
        // Task start fails after two tasks: the run reports 1 and computes nothing.
        ProbeKernel k(&env, 32, 32);
        k.SetProcessorCount(4);
        fnd::mp::failTaskCreationAfter(2);
        EXPECT_EQ(k.Process(src.view(), dst.view(), nullptr), kStatusTasks);
        // The setting outlives this kernel, so it is put back straight after the run. EXPECT does
        // not leave the test, so this line is reached even when the status is wrong.
        fnd::mp::failTaskCreationAfter(-1);
        EXPECT_EQ(err_.load(), kStatusTasks);
        EXPECT_TRUE(k.tiles.empty());
    }
    err_ = 0;
}

} // namespace
