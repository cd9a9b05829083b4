// Memory environment, blocks, descriptors and the diagnostic printers.

#include "ostrite/repair/CLock.hpp"
#include "ostrite/repair/CMemBlock.hpp"
#include "ostrite/repair/CMemEnv.hpp"
#include "ostrite/repair/RepairDebug.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// An environment that hands out addresses at a chosen offset from a multiple
// of 32, so the alignment rule can be checked exactly.
class OffsetEnv : public CMemEnv {
public:
    explicit OffsetEnv(uint32_t offset) : offset_(offset) {}
    MemRef Allocate(size_t size, bool) noexcept override
    {
        // The 64 spare bytes cover the rounding (up to 31) and the offset (up to 17 in these
        // tests). The clear flag is ignored and the store filled with 0xEE.
        auto* store = new std::vector<uint8_t>(size + 64, 0xEE);
        uintptr_t p = reinterpret_cast<uintptr_t>(store->data());
        // Rounds up to a multiple of 32, then adds the offset: a store at 100 gives 128, and with
        // offset 17 the address 145. The address itself serves as the reference, so Ref2Ptr is a
        // plain cast.
        uintptr_t at = (p + 31) / 32 * 32 + offset_;
        stores_.push_back(store);
        lastAddress = reinterpret_cast<uint8_t*>(at);
        lastSize = size;
        ++count;
        return at;
    }
    // Only the count changes; the memory stays until the environment is destroyed, so an address
    // remains readable after its disposal.
    void Dispose(MemRef ref) noexcept override
    {
        if (ref)
            --count;
    }
    uint8_t* Ref2Ptr(MemRef ref) const noexcept override { return reinterpret_cast<uint8_t*>(ref); }
    ~OffsetEnv() override
    {
        for (auto* s : stores_)
            delete s;
    }
    uint8_t* lastAddress = nullptr;
    size_t lastSize = 0;

private:
    uint32_t offset_;
    std::vector<std::vector<uint8_t>*> stores_;
};

// Allocation works as in the base, so a block is created normally and fails only when it is
// locked.
class FailingLockEnv : public CMemEnv {
public:
    uint32_t Lock(MemRef) noexcept override { return 33; }
};

// An environment that locks its first allocation only, and can run out of memory.
class FirstLockOnlyEnv : public CMemEnv {
public:
    // Remembers the first successful allocation, the only one Lock accepts. Setting `exhausted`
    // makes later calls return 0, the reference that means no memory.
    MemRef Allocate(size_t size, bool clear) noexcept override
    {
        if (exhausted)
            return 0;
        MemRef ref = CMemEnv::Allocate(size, clear);
        if (!first)
            first = ref;
        return ref;
    }
    uint32_t Lock(MemRef ref) noexcept override { return ref == first ? 0 : 34; }
    MemRef first = 0;
    bool exhausted = false;
};

TEST(CMemBlock, BaseIsFirstAlignedAddressAboveAllocation)
{
    for (uint32_t offset : { 0u, 1u, 17u }) {
        SCOPED_TRACE(offset);
        OffsetEnv env(offset);
        CMemBlock block(&env, 100, false, 32);
        ASSERT_TRUE(block.Valid());
        // The block asks for its size plus the alignment, 100 + 32, to leave room for moving its
        // base up.
        EXPECT_EQ(env.lastSize, 132u);
        ASSERT_EQ(block.Lock(), 0u);
        uint8_t* p = env.lastAddress;
        // An address that is already aligned still moves by a full 32, since the base lies
        // strictly above the allocation. With offset 17 it moves by 15, with offset 1 by 31.
        uint8_t* expected = offset == 0 ? p + 32 : p - offset + 32;
        EXPECT_EQ(block.Base(), expected);
        // Offset 0 is the tightest case: the base is p + 32, and its 100 bytes end exactly at p +
        // 132.
        EXPECT_LE(block.Base() + 100, p + 132);
        block.Unlock();
    }
}

TEST(CMemBlock, LocksNestAndLazyZero)
{
    CMemEnv env;
    CMemBlock block(&env, 64, false, 16);
    ASSERT_EQ(block.Lock(), 0u);
    // The address is kept because Base() is null once the block is unlocked, and the test looks at
    // the memory in that state.
    uint8_t* base = block.Base();
    std::memset(base, 0xAB, 64);
    ASSERT_EQ(block.Lock(), 0u);
    EXPECT_EQ(block.Base(), base);
    // Locks are counted: the first Unlock only undoes the second Lock, and the address stays valid
    // until the last one.
    block.Unlock();
    EXPECT_TRUE(block.Locked());
    EXPECT_EQ(block.Base(), base);
    block.Unlock();
    EXPECT_TRUE(block.Unlocked());
    EXPECT_EQ(block.Base(), nullptr);

    EXPECT_FALSE(block.IsZero());
    block.Zero();  // unlocked: deferred, memory untouched
    EXPECT_TRUE(block.IsZero());
    EXPECT_EQ(base[0], 0xAB);
    ASSERT_EQ(block.Lock(), 0u);
    // The pending clear is carried out by the lock, which also ends the IsZero state. IsZero
    // therefore speaks of a clear still to come, not of the bytes in memory.
    EXPECT_FALSE(block.IsZero());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block.Base()[i], 0) << i;
    block.Unlock();
}

TEST(CMemBlock, ResizeKeepsAndClears)
{
    CMemEnv env;
    CMemBlock block(&env, 100, false, 32);
    {
        CLock lock(&block);
        // The values run from 1 to 100, never 0, so a kept byte cannot be mistaken for a cleared
        // one.
        for (int i = 0; i < 100; ++i)
            block.Base()[i] = uint8_t(i + 1);
    }
    // Same size with keep leaves the contents.
    ASSERT_EQ(block.Resize(100, true, true), 0u);
    {
        CLock lock(&block);
        EXPECT_EQ(block.Base()[99], 100);
    }
    // The arguments are size, keep and clear. The scoped locks above must have ended by now, as a
    // locked block refuses to be resized.
    ASSERT_EQ(block.Resize(40, true, false), 0u);
    EXPECT_EQ(block.Size(), 40u);
    EXPECT_EQ(block.Base(), nullptr);
    // Growing back from 40 to 100 with both flags keeps the first 40 bytes and clears the other
    // 60. The old values 41 to 100 must not reappear.
    ASSERT_EQ(block.Resize(100, true, true), 0u);
    {
        CLock lock(&block);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(block.Base()[i], i + 1);
        for (int i = 40; i < 100; ++i)
            ASSERT_EQ(block.Base()[i], 0);
    }
    // Same size with clear and without keep clears.
    ASSERT_EQ(block.Resize(100, false, true), 0u);
    // This lock is held to the end of the test, which is what makes the resize below fail.
    CLock lock(&block);
    EXPECT_EQ(block.Base()[0], 0);
    // After all the resizes one allocation is left, so each replaced one went back to the
    // environment.
    EXPECT_EQ(env.Count(), 1u);
    // A locked block cannot move.
    EXPECT_NE(block.Resize(10, true, false), 0u);
    EXPECT_EQ(block.Size(), 100u);
}

TEST(CMemBlock, FailedLockLeavesBlockUnlockedAndStatusInErr)
{
    FailingLockEnv env;
    CMemBlock block(&env, 16, true, 16);
    EXPECT_EQ(block.Lock(), 33u);
    EXPECT_EQ(err_.load(), 33u);
    EXPECT_TRUE(block.Unlocked());
    // Resizing with keep fails here with a status of its own, 7, not the 33 of the lock, and the
    // block keeps its old size.
    EXPECT_EQ(block.Resize(32, true, false), 7u);
    EXPECT_EQ(block.Size(), 16u);
    CLock lock(&block);
    // CLock does not throw or stop when locking fails, so its user has to ask Locked() before
    // touching the memory.
    EXPECT_FALSE(lock.Locked());
    err_ = 0;
}

// Every path that replaces or fails to take an allocation gives the
// environment back what it no longer uses.
TEST(CMemBlock, AllocationsGoBackOnEveryPath)
{
    FirstLockOnlyEnv env;
    {
        CMemBlock block(&env, 64, false, 16);
        ASSERT_EQ(env.Count(), 1u);
        // The new allocation of a resize that cannot lock it goes back at once.
        EXPECT_EQ(block.Resize(128, true, false), 34u);
        EXPECT_EQ(block.Size(), 64u);
        EXPECT_EQ(env.Count(), 1u);
        // A fresh allocation replaces the one the block holds.
        EXPECT_EQ(block.Allocate(32, true), kStatusOK);
        EXPECT_EQ(env.Count(), 1u);
        // The block is still in scope after Free. Its destructor runs at the closing brace, and
        // the count checked after it shows that the reference is not disposed of again.
        block.Free();
        EXPECT_EQ(env.Count(), 0u);
    }
    EXPECT_EQ(env.Count(), 0u);  // freed blocks give nothing back twice
    err_ = 0;

    env.exhausted = true;
    // A block without memory is not handed out: the maker returns null when the allocation fails,
    // and also, as the next line shows, when there is no environment.
    EXPECT_EQ(MakeMemBlock(&env, 16, true, 16), nullptr);
    EXPECT_EQ(MakeMemBlock<CMemBlockT<float>>(nullptr, 16, true, 16), nullptr);
    EXPECT_EQ(env.Count(), 0u);
    CMemEnv plain;
    std::unique_ptr<CMemBlockT<float>> made = MakeMemBlock<CMemBlockT<float>>(&plain, 16, true, 16);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(plain.Count(), 1u);
    // Declared after the block, so it is destroyed first and unlocks while the block still exists.
    CLock lock(made);  // the lock of the block a unique_ptr holds
    EXPECT_TRUE(made->Locked());
}

TEST(CMemBlockT, CountsElements)
{
    CMemEnv env;
    CMemBlockT<vFloat> block(&env, 16, false, 16);
    // The size is given in elements here: 3 vFloat of 16 bytes each make the 48 bytes that Size()
    // reports.
    ASSERT_EQ(block.Resize(3, false, true), 0u);
    EXPECT_EQ(block.Size(), 48u);
    CLock lock(&block);
    CMemDescriptor d = block.Description();
    EXPECT_EQ(d.counts[0], 3u);
    EXPECT_EQ(d.steps[0], 16);
    EXPECT_EQ(d.size, 48u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Base()) % 16, 0u);
}

TEST(CMemEnv, ReferencesArePointerSizedAndDisposeOfZeroIsNothing)
{
    CMemEnv env;
    MemRef ref = env.Allocate(8, true);
    ASSERT_NE(ref, 0u);
    // A reference is the address XORed with kRefMask, not the address itself, so it has to go
    // through Ref2Ptr before use.
    uint8_t* p = env.Ref2Ptr(ref);
    // The whole address comes back, not 32 bits of it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), ref ^ CMemEnv::kRefMask);
    EXPECT_EQ(env.Count(), 1u);
    // Zero stands for no allocation, so disposing of it must not lower the count.
    env.Dispose(0);
    EXPECT_EQ(env.Count(), 1u);
    env.Dispose(ref);
    EXPECT_EQ(env.Count(), 0u);
}

TEST(CMemDescriptor, SetComputesSizeOnlyWhenZero)
{
    CMemDescriptor d;
    d.Set2D(nullptr, 10, 5, 4, 48, 0, 0);
    // The size comes from the row step, 5 × 48 = 240, not from the pixels, 10 × 4 × 5 = 200, so
    // padding at the row ends is included.
    EXPECT_EQ(d.size, 240u);
    EXPECT_EQ(d.dims, 2u);
    d.Set2D(nullptr, 10, 5, 4, 48, 1000, 0);
    EXPECT_EQ(d.size, 1000u);
}

TEST(CLock, NullBlockCountsAsLocked)
{
    CLock lock(nullptr);
    // With no block there is nothing that could fail to lock. Locked() being true therefore does
    // not prove that there is memory to use.
    EXPECT_TRUE(lock.Locked());
}

TEST(CBaseObject, ObjectsStartZeroFilled)
{
    struct Probe : CBaseObject {
        int a;  // deliberately not initialised
    };
    // Written without parentheses on purpose: `new Probe()` could zero the member by itself and
    // hide whether the object's allocation did.
    Probe* p = new Probe;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->a, 0);
    // The bounds cover the objects allocated so far, so earlier tests may have widened them; the
    // address can only be checked to lie within.
    EXPECT_LE(CBaseObject::minaddr.load(), reinterpret_cast<uintptr_t>(p));
    EXPECT_GE(CBaseObject::maxaddr.load(), reinterpret_cast<uintptr_t>(p));
    delete p;
}

TEST(RepairDebug, EveryPrinterWritesItsLine)
{
    struct Case {
        void (*print)();
        const char* expected;
    };
    // The lambdas capture nothing, so they convert to plain function pointers. Each expected text
    // starts with its line break and has none at the end, and null strings print as empty
    // brackets.
    const Case cases[] = {
        { [] { DebugN_("p", 1, -2); }, "\n-- DebugN: [p]-[1] - [-2]" },
        { [] { DebugF_("p", 1, 0.25); }, "\n-- DebugF: [p]-[1] - [0.250000]" },
        { [] { DebugR_("p", 1, "t"); }, "\n== DebugR: [p]-[1] - [t]" },
        { [] { NotifyN_("p", 1, 3); }, "\n-- NotifyN: [p]-[1] - [3]" },
        { [] { NotifyF_("p", 1, 2.0); }, "\n-- NotifyF: [p]-[1] - [2.000000]" },
        { [] { Notify_("p", 1); }, "\n-- Notify: [p]-[1]" },
        { [] { NotifyR_(nullptr, 1, nullptr); }, "\n-- NotifyR: []-[1] - []" },
        { [] { NotifyOS_("p", 1); }, "\n-- NotifyOS: [p]-[1] - Code: [18]" },
        { [] { Assert_("p", 1); }, "\n== Assert: [p]-[1]" },
        { [] { AssertR_("p", 1, "t"); }, "\n== AssertR: [p]-[1] - [t]" },
        { [] { AssertOS_("p", 1); }, "\n== AssertOS: [p]-[1] - Code: [18]" },
        { [] { Verify_("p", 1); }, "\n== Verify: [p]-[1]" },
        { [] { VerifyR_("p", 1, "t"); }, "\n== VerifyR: [p]-[1] - [t]" },
        { [] { VerifyOS_("p", 1); }, "\n== VerifyOS: [p]-[1] - Code: [18]" },
    };
    // The OS printers take their code from err_, so it must be set before the loop.
    err_ = 18;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        testing::internal::CaptureStdout();
        c.print();
        // Flushed before the capture is read, or text still in the stdio buffer would be missed.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // The OS printers that are not notifications ignore the flag, not the status.
    gBrindleDontNotify_ = true;
    testing::internal::CaptureStdout();
    AssertOS_("p", 1);
    // With status 15 VerifyOS prints nothing, so only the AssertOS line, printed under 18, is
    // expected.
    err_ = 15;
    VerifyOS_("p", 2);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n== AssertOS: [p]-[1] - Code: [18]");
    gBrindleDontNotify_ = false;
    err_ = 0;
}

TEST(RepairDebug, PrintersFollowFlagsAndStatus)
{
    struct Case {
        uint32_t err;
        bool silenced;
        const char* expected;
    };
    // The rows differ in one thing at a time: status 16 is silent, 18 prints, and 18 with the flag
    // set is silent again.
    const Case cases[] = {
        { 16, false, "" },
        { 18, false, "\n-- NotifyOS: [here]-[12] - Code: [18]" },
        { 18, true, "" },
    };
    for (const Case& c : cases) {
        err_ = c.err;
        gBrindleDontNotify_ = c.silenced;
        testing::internal::CaptureStdout();
        NotifyOS_("here", 12);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // The flag and the status are global, so they are reset; the two printers below must write
    // even with a status of 0.
    gBrindleDontNotify_ = false;
    err_ = 0;
    testing::internal::CaptureStdout();
    DebugF_("f", 3, 1.5);
    AssertR_("a", 4, "why");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n-- DebugF: [f]-[3] - [1.500000]\n== AssertR: [a]-[4] - [why]");
}

} // namespace
