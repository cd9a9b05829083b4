// The pool of page backings: large blocks given back are taken again by a
// backing of about their size, within the pool's limit; small ones never stay.

#include "corwick/cache/XTCacheBackingPool.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Restores the default limit and an empty pool when a test ends.
struct PoolGuard {
    PoolGuard() { XTCacheBackingPool::releaseAll(); }
    ~PoolGuard()
    {
        XTCacheBackingPool::releaseAll();
        XTCacheBackingPool::setLimit(256 * kMiB);
    }
};

} // namespace

TEST(XTCacheBackingPool, ABlockGivenBackIsTakenAgainByABackingOfAboutItsSize)
{
    PoolGuard guard;
    XTCacheBackingPool::setLimit(64 * kMiB);
    void* block = XTCacheBackingPool::allocate(8 * kMiB);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 8 * kMiB);
    XTCacheBackingPool::release(block);
    EXPECT_GE(XTCacheBackingPool::keptBytes(), 8 * kMiB);
    // Much smaller requests leave it (a block more than a quarter too large is not taken).
    void* small = XTCacheBackingPool::allocate(4 * kMiB);
    EXPECT_NE(small, block);
    XTCacheBackingPool::release(small);
    // A backing of its size takes it, bytes as they were.
    void* again = XTCacheBackingPool::allocate(8 * kMiB - 4096);
    EXPECT_EQ(again, block);
    EXPECT_EQ(static_cast<unsigned char*>(again)[12345], 0x5A);
    XTCacheBackingPool::release(again);
    XTCacheBackingPool::releaseAll();
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
}

TEST(XTCacheBackingPool, TheLimitHoldsAndSmallBlocksNeverStay)
{
    PoolGuard guard;
    XTCacheBackingPool::setLimit(5 * kMiB);
    XTCacheBackingPool::release(XTCacheBackingPool::allocate(kMiB / 2));
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    void* a = XTCacheBackingPool::allocate(2 * kMiB);
    void* b = XTCacheBackingPool::allocate(2 * kMiB);
    void* c = XTCacheBackingPool::allocate(2 * kMiB);
    XTCacheBackingPool::release(a);
    XTCacheBackingPool::release(b);
    XTCacheBackingPool::release(c); // over the limit: freed
    EXPECT_LE(XTCacheBackingPool::keptBytes(), 5 * kMiB);
    EXPECT_GE(XTCacheBackingPool::keptBytes(), 4 * kMiB);
    // A lower limit frees what is over it now; none keeps nothing.
    XTCacheBackingPool::setLimit(3 * kMiB);
    EXPECT_LE(XTCacheBackingPool::keptBytes(), 3 * kMiB);
    XTCacheBackingPool::setLimit(0);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    XTCacheBackingPool::release(XTCacheBackingPool::allocate(2 * kMiB));
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    XTCacheBackingPool::release(nullptr);
}

TEST(XTCacheBackingPool, ARegionGivenBackIsTakenAgainZeroFilled)
{
    PoolGuard guard;
    XTCacheBackingPool::setLimit(64 * kMiB);
    fnd::vm::Region region = XTCacheBackingPool::allocateRegion(4 * kMiB);
    ASSERT_NE(region.address, nullptr);
    void* address = region.address;
    std::memset(region.address, 0x77, region.size);
    XTCacheBackingPool::releaseRegion(region);
    EXPECT_EQ(region.address, nullptr);
    EXPECT_GE(XTCacheBackingPool::keptBytes(), 4 * kMiB);
    // Only the same size takes it; its bytes are zero again, as a fresh region's.
    fnd::vm::Region other = XTCacheBackingPool::allocateRegion(2 * kMiB);
    EXPECT_NE(other.address, address);
    fnd::vm::deallocate(other);
    fnd::vm::Region again = XTCacheBackingPool::allocateRegion(4 * kMiB);
    ASSERT_EQ(again.address, address);
    const auto* bytes = static_cast<const unsigned char*>(again.address);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[again.size - 1], 0);
    fnd::vm::deallocate(again);
}
