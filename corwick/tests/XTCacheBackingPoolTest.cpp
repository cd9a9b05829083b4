// The pool of page backings: large blocks given back are taken again by a
// backing of about their size, within the pool's limit; small ones never stay.

#include "corwick/cache/XTCacheBackingPool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Restores the default limit and an empty pool when a test ends.
struct PoolGuard {
    PoolGuard() { XTCacheBackingPool::releaseAll(); }
    // The account of the blocks the tests give back.
    const XTCacheBackingAccountRef account = XTCacheBackingPool::openAccount();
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
    const XTCacheBackingAccountRef& account = guard.account;
    XTCacheBackingPool::setLimit(64 * kMiB);
    void* block = XTCacheBackingPool::allocate(8 * kMiB);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 8 * kMiB);
    XTCacheBackingPool::release(block, account);
    EXPECT_GE(XTCacheBackingPool::keptBytes(), 8 * kMiB);
    // Much smaller requests leave it (a block more than a quarter too large is not taken).
    void* small = XTCacheBackingPool::allocate(4 * kMiB);
    EXPECT_NE(small, block);
    XTCacheBackingPool::release(small, account);
    // A backing of its size takes it, bytes as they were.
    void* again = XTCacheBackingPool::allocate(8 * kMiB - 4096);
    EXPECT_EQ(again, block);
    EXPECT_EQ(static_cast<unsigned char*>(again)[12345], 0x5A);
    XTCacheBackingPool::release(again, account);
    XTCacheBackingPool::releaseAll();
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
}

TEST(XTCacheBackingPool, TheLimitHoldsAndSmallBlocksNeverStay)
{
    PoolGuard guard;
    const XTCacheBackingAccountRef& account = guard.account;
    XTCacheBackingPool::setLimit(5 * kMiB);
    XTCacheBackingPool::release(XTCacheBackingPool::allocate(kMiB / 2), account);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    void* a = XTCacheBackingPool::allocate(2 * kMiB);
    void* b = XTCacheBackingPool::allocate(2 * kMiB);
    void* c = XTCacheBackingPool::allocate(2 * kMiB);
    XTCacheBackingPool::release(a, account);
    XTCacheBackingPool::release(b, account);
    XTCacheBackingPool::release(c, account); // over the limit: freed
    EXPECT_LE(XTCacheBackingPool::keptBytes(), 5 * kMiB);
    EXPECT_GE(XTCacheBackingPool::keptBytes(), 4 * kMiB);
    // A lower limit frees what is over it now; none keeps nothing.
    XTCacheBackingPool::setLimit(3 * kMiB);
    EXPECT_LE(XTCacheBackingPool::keptBytes(), 3 * kMiB);
    XTCacheBackingPool::setLimit(0);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    XTCacheBackingPool::release(XTCacheBackingPool::allocate(2 * kMiB), account);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    XTCacheBackingPool::release(nullptr, account);
}

TEST(XTCacheBackingPool, ARegionGivenBackIsTakenAgainZeroFilled)
{
    PoolGuard guard;
    const XTCacheBackingAccountRef& account = guard.account;
    XTCacheBackingPool::setLimit(64 * kMiB);
    fnd::vm::Region region = XTCacheBackingPool::allocateRegion(4 * kMiB);
    ASSERT_NE(region.address, nullptr);
    void* address = region.address;
    std::memset(region.address, 0x77, region.size);
    XTCacheBackingPool::releaseRegion(region, account);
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

TEST(XTCacheBackingPool, KeptBlocksAreOnTheAccountThatGaveThemBack)
{
    PoolGuard guard;
    XTCacheBackingPool::setLimit(64 * kMiB);
    const XTCacheBackingAccountRef mine = XTCacheBackingPool::openAccount();
    const XTCacheBackingAccountRef other = XTCacheBackingPool::openAccount();
    ASSERT_TRUE(mine && other);

    // No account, or a closed one: nothing counts the block, so it is not kept.
    XTCacheBackingPool::release(XTCacheBackingPool::allocate(2 * kMiB), nullptr);
    const XTCacheBackingAccountRef closed = XTCacheBackingPool::openAccount();
    XTCacheBackingPool::closeAccount(closed);
    XTCacheBackingPool::release(XTCacheBackingPool::allocate(2 * kMiB), closed);
    fnd::vm::Region unowned = XTCacheBackingPool::allocateRegion(2 * kMiB);
    XTCacheBackingPool::releaseRegion(unowned, nullptr);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
    EXPECT_EQ(closed->keptBytes(), 0u);

    void* big = XTCacheBackingPool::allocate(8 * kMiB);
    void* small = XTCacheBackingPool::allocate(2 * kMiB);
    fnd::vm::Region region = XTCacheBackingPool::allocateRegion(4 * kMiB);
    void* theirs = XTCacheBackingPool::allocate(3 * kMiB);
    XTCacheBackingPool::release(big, mine);
    XTCacheBackingPool::release(small, mine);
    XTCacheBackingPool::releaseRegion(region, mine);
    XTCacheBackingPool::release(theirs, other);
    EXPECT_GE(mine->keptBytes(), 14 * kMiB);
    EXPECT_GE(other->keptBytes(), 3 * kMiB);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), mine->keptBytes() + other->keptBytes());

    // Taken again, by anyone, a block leaves its account.
    const size_t before = mine->keptBytes();
    void* again = XTCacheBackingPool::allocate(2 * kMiB);
    EXPECT_EQ(again, small);
    EXPECT_LT(mine->keptBytes(), before);
    EXPECT_GE(mine->keptBytes(), 12 * kMiB);
    std::free(again);

    // Freeing some of an account's bytes takes its largest first, and only its own.
    EXPECT_GE(XTCacheBackingPool::releaseKept(mine, 1), 8 * kMiB);
    EXPECT_GE(mine->keptBytes(), 4 * kMiB);
    EXPECT_LT(mine->keptBytes(), 8 * kMiB);
    EXPECT_GE(other->keptBytes(), 3 * kMiB);
    // Closing it frees the rest; the other account keeps its block.
    XTCacheBackingPool::closeAccount(mine);
    EXPECT_EQ(mine->keptBytes(), 0u);
    EXPECT_EQ(XTCacheBackingPool::keptBytes(), other->keptBytes());
    EXPECT_GE(other->keptBytes(), 3 * kMiB);
    XTCacheBackingPool::releaseAll();
    EXPECT_EQ(other->keptBytes(), 0u);
}
