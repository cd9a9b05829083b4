// Grids and navigators: clipping, planes, edge-repeating copy and swap.

#include "ostrite/repair/CGrNavigator.hpp"
#include "ostrite/repair/CGrid.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CGrNavigator, SubViewsClip)
{
    std::vector<uint8_t> buf(50);
    CGrNavigator nav(buf.data(), 10, 1, 10, 5);
    // Clipping to the 10 by 5 view turns this into (0, 0, 4, 2): the width becomes 4, not 7, and
    // the base stays at the start of the buffer instead of moving in front of it.
    CRectT<int> r(-3, -3, 4, 2);
    CGrNavigator sub(nav, &r);
    EXPECT_TRUE(sub.Valid());
    EXPECT_EQ(sub.width, 4u);
    EXPECT_EQ(sub.height, 2u);
    EXPECT_EQ(sub.base, buf.data());

    // Column 12 is past the width of 10, so nothing remains. The size is zeroed too, which leaves
    // loops over such a view with nothing to do.
    CRectT<int> outside(12, 0, 20, 5);
    CGrNavigator none(nav, &outside);
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.height, 0u);
}

TEST(CGrid, RowAlignment)
{
    CMemEnv env;
    // Three pixels of 4 bytes take 12 bytes, padded to 32 by the last argument. An alignment of 0
    // leaves rows at 12, yet the block itself still starts on a multiple of 32.
    CGrid padded(&env, 3, 2, 4, true, 32);
    EXPECT_EQ(padded.rowBytes, 32);
    CGrid tight(&env, 3, 2, 4, true, 0);
    EXPECT_EQ(tight.rowBytes, 12);
    CGrNavigator view(&tight, nullptr);
    ASSERT_TRUE(view.Valid());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(view.base) % 32, 0u);
}

TEST(CGrid, SizesBeyond32BitsAreRefused)
{
    CMemEnv env;
    // The grid would take 70000 × 70000 × 16 = 78400000000 bytes. Reduced to 32 bits that is
    // 1090588672, a size that might well be granted, so the check has to come before any such
    // wrap.
    CGrid huge(&env, 70000, 70000, 16, false, 32);
    EXPECT_FALSE(huge.Valid());
    CGrNavigator nav(&env, 70000, 70000, 16, 1, false, 32);
    EXPECT_FALSE(nav.Valid());
    EXPECT_EQ(nav.base, nullptr);
    EXPECT_EQ(env.Count(), 0u);
}

TEST(CGrNavigator, AllocatingPlanarView)
{
    CMemEnv env;
    {
        // A row of 7 two-byte samples takes 14 bytes, padded to 32; three rows make a plane of 96
        // and three planes a block of 288. Plane 2 therefore starts at 192.
        CGrNavigator nav(&env, 7, 3, 2, 3, true, 32);
        ASSERT_TRUE(nav.Valid());
        EXPECT_EQ(nav.rowBytes, 32);
        EXPECT_EQ(nav.planeBytes, 96);
        EXPECT_EQ(nav.grid->Block()->Size(), 288u);
        CGrNavigator plane2(nav, 2, nullptr);
        EXPECT_EQ(plane2.base, nav.base + 192);
        EXPECT_EQ(plane2.planes, 1u);
        // The plane view shares the memory of the first view, so there is still one block.
        EXPECT_EQ(env.Count(), 1u);
    }
    EXPECT_EQ(env.Count(), 0u);
}

// A grid deletes the block handed over to it and leaves a borrowed one alone.
TEST(CGrid, OwnsOnlyTheBlockHandedOver)
{
    CMemEnv env;
    CMemDescriptor d;
    // Two planes of two 4-byte rows fill the 16-byte block exactly, and plane 1 starts at byte 8.
    d.Set3D(nullptr, 4, 2, 2, 1, 4, 8, 0, 0);
    {
        CGrid owning(MakeMemBlock(&env, 16, true, 32), d);
        CGridP planar(MakeMemBlock(&env, 16, true, 32), d);
        EXPECT_TRUE(owning.Valid());
        EXPECT_EQ(planar.planes, 2u);
        EXPECT_EQ(env.Count(), 2u);
    }
    EXPECT_EQ(env.Count(), 0u);

    // This block lives on the stack and must outlast the grids that borrow it; a grid deleting it
    // would be undefined behaviour.
    CMemBlock block(&env, 16, true, 32);
    {
        CGrid borrowing(&block, d);
        CGridP planar(&block, d);
        CGrNavigator view(&planar, 1, nullptr);
        ASSERT_TRUE(view.Valid());
        EXPECT_EQ(view.base, block.Base() + 8);
    }
    EXPECT_TRUE(block.Valid());
    // The view locked the block through its grid, and leaving the scope has released that lock.
    EXPECT_TRUE(block.Unlocked());
    EXPECT_EQ(env.Count(), 1u);
}

TEST(CGrNavigator, CopyOfGridViewLeavesLockWithOriginal)
{
    CMemEnv env;
    CGrid grid(&env, 4, 4, 1, true, 32);
    {
        CGrNavigator nav(&grid, nullptr);
        EXPECT_TRUE(grid.Locked());
        {
            CGrNavigator copy(nav);
            // The copy has no grid to unlock, so its end cannot release the lock that the original
            // view still needs.
            EXPECT_EQ(copy.grid, nullptr);
        }
        EXPECT_TRUE(grid.Locked());
    }
    EXPECT_FALSE(grid.Locked());
}

// One-byte grid whose first row is 10, 20, 30.
struct ByteGrids {
    // Members are built in this order and destroyed in reverse, so the environment must come
    // before the grids that take memory from it.
    CMemEnv env;
    CGrid src { &env, 3, 1, 1, true, 32 };
    CGrid dst { &env, 4, 1, 1, true, 32 };
    ByteGrids()
    {
        CGrNavigator v(&src, nullptr);
        v.base[0] = 10;
        v.base[1] = 20;
        v.base[2] = 30;
    }
    // Returning int rather than bytes lets a failed comparison print numbers instead of
    // characters.
    std::vector<int> row()
    {
        CGrNavigator v(&dst, nullptr);
        return { v.base[0], v.base[1], v.base[2], v.base[3] };
    }
};

TEST(CGrid, CopyRepeatsEdgePixels)
{
    struct Case {
        CRectT<int> srcRect;
        std::vector<int> expected;
    };
    // Columns outside the source take the nearest edge pixel: columns -2 to 1 read 10, 10, 10, 20,
    // and columns 1 to 4 read 20, 30, 30, 30.
    const Case cases[] = {
        { { -2, 0, 2, 1 }, { 10, 10, 10, 20 } },
        { { 1, 0, 5, 1 }, { 20, 30, 30, 30 } },
        { { 0, 0, 4, 1 }, { 10, 20, 30, 30 } },
    };
    for (const Case& c : cases) {
        ByteGrids g;
        ASSERT_EQ(g.dst.Copy(g.src, c.srcRect, CRectT<int>(0, 0, 4, 1)), 0u);
        EXPECT_EQ(g.row(), c.expected);
    }
    ByteGrids g;
    // Repetition needs some overlap. This rectangle misses the 3 by 1 source completely, and Copy
    // answers with a nonzero status.
    EXPECT_EQ(g.dst.Copy(g.src, CRectT<int>(10, 5, 14, 6), CRectT<int>(0, 0, 4, 1)), 7u);
}

TEST(CGrid, CopyRepeatsEdgePixelsOfWidePixels)
{
    CMemEnv env;
    CGrid src(&env, 2, 2, 4, true, 32);
    CGrid dst(&env, 4, 4, 4, true, 32);
    {
        CGrNavigator v(&src, nullptr);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                *reinterpret_cast<uint32_t*>(v.Pixel(x, y)) = uint32_t(100 * y + x);
    }
    ASSERT_EQ(dst.Copy(src, CRectT<int>(-1, -1, 3, 3), CRectT<int>(0, 0, 4, 4)), 0u);
    CGrNavigator v(&dst, nullptr);
    // Both axes clamp, and whole 4-byte pixels are repeated: destination (3, 0) maps to source (2,
    // -1), which becomes (1, 0) and reads 1.
    const uint32_t expected[4][4] = { { 0, 0, 1, 1 }, { 0, 0, 1, 1 }, { 100, 100, 101, 101 },
                                      { 100, 100, 101, 101 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(*reinterpret_cast<uint32_t*>(v.Pixel(x, y)), expected[y][x]) << x << "," << y;
}

TEST(CGrid, CopyIntoPartlyOutsideDestination)
{
    ByteGrids g;
    // Destination (2..6) clips to 2..4; the source moves along: columns 0..1.
    ASSERT_EQ(g.dst.Copy(g.src, CRectT<int>(0, 0, 4, 1), CRectT<int>(2, 0, 6, 1)), 0u);
    // The first two columns lie outside the destination rectangle and keep the zeros the grid
    // started with.
    EXPECT_EQ(g.row(), (std::vector<int> { 0, 0, 10, 20 }));
}

TEST(CGrid, SwapTwiceRestores)
{
    CMemEnv env;
    CGrid a(&env, 4, 4, 2, true, 32);
    CGrid b(&env, 4, 4, 2, true, 32);
    {
        CGrNavigator va(&a, nullptr), vb(&b, nullptr);
        for (int i = 0; i < 4; ++i) {
            va.Row(i)[0] = uint8_t(i + 1);
            vb.Row(i)[2] = uint8_t(i + 50);
        }
    }
    // Two pixels of 2 bytes cover bytes 0 to 3 of each row, so both marked bytes, 0 and 2, change
    // sides.
    const CRectT<int> r(0, 0, 2, 4);
    ASSERT_EQ(a.Swap(b, r, r), 0u);
    {
        CGrNavigator va(&a, nullptr), vb(&b, nullptr);
        EXPECT_EQ(va.Row(3)[2], 53);
        EXPECT_EQ(vb.Row(3)[0], 4);
    }
    ASSERT_EQ(a.Swap(b, r, r), 0u);
    CGrNavigator va(&a, nullptr);
    EXPECT_EQ(va.Row(3)[0], 4);
    EXPECT_EQ(va.Row(3)[2], 0);
}

TEST(CGridP, ZeroClearsEveryPlane)
{
    CMemEnv env;
    CGridP grid(&env, 3, 3, 3, 1, false, 32);
    CGrNavigator all(&grid, nullptr);
    ASSERT_TRUE(all.Valid());
    for (uint32_t p = 0; p < 3; ++p) {
        // The grid is not assumed to start cleared, so both bytes are set first. Zeroing one pixel
        // must then clear byte 0 in each plane and leave byte 1 at 9.
        all.Plane(p)[0] = 9;
        all.Plane(p)[1] = 9;
    }
    CRectT<int> r(0, 0, 1, 1);
    ASSERT_EQ(grid.Zero(&r), 0u);
    for (uint32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(all.Plane(p)[0], 0);
        EXPECT_EQ(all.Plane(p)[1], 9);
    }
}

} // namespace
