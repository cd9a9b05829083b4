// Memory blocks: aligned, lazily zeroed, lockable and resizable allocations.

#include "ostrite/repair/CMemBlock.hpp"

#include "ostrite/repair/CLock.hpp"

#include <utility>

namespace {

// An allocation of an environment that goes back to it when the scope ends,
// unless Release hands it on.
class EnvAllocation {
public:
    EnvAllocation(CMemEnv* env, MemRef ref) noexcept : env_(env), ref_(ref) {}
    EnvAllocation(const EnvAllocation&) = delete;
    EnvAllocation& operator=(const EnvAllocation&) = delete;
    ~EnvAllocation()
    {
        // The reference is 0 after Release or a failed allocation, so nothing is given back in
        // either case.
        if (ref_)
            env_->Dispose(ref_);
    }
    MemRef Ref() const noexcept { return ref_; }
    MemRef Release() noexcept { return std::exchange(ref_, 0); }

private:
    CMemEnv* env_;  ///< not owned
    MemRef ref_;
};

} // namespace

uint8_t* CMemBlock::AlignAbove(uint8_t* p, uint32_t a) noexcept
{
    // The first multiple of a strictly above p.
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    // The step is between 1 and a bytes, never 0: with a = 16, address 40 moves 8 to 48, and 32
    // moves 16 to 48. Allocating alignment extra bytes therefore leaves room for the full size
    // after the base.
    return p + (a - (v % a));
}

CMemBlock::CMemBlock(CMemEnv* env, uint32_t sz, bool clear, uint32_t align) noexcept
{
    memEnv = env;
    ownsMemory = true;
    zeroPending = clear;
    // Only the lowest set bit counts, so the result is a power of two: align 24 gives 8.
    alignment = align ? LowestBit(align) : 1;
    size = sz;
    ref = env ? env->Allocate(size_t(sz) + alignment, clear) : 0;
    valid = ref != 0;
}

CMemBlock::CMemBlock(CMemEnv* env, MemRef r, const CMemDescriptor& descriptor) noexcept
{
    memEnv = env;
    ref = r;
    base = descriptor.base;
    size = descriptor.size;
    // The alignment is read off the address itself: a base of 0x1010 gives 16. A null base has no
    // set bit and falls back to 1.
    uint32_t low = LowestBit(reinterpret_cast<uintptr_t>(descriptor.base));
    alignment = low ? low : 1;
    valid = true;
    ownsMemory = false;
}

CMemBlock::~CMemBlock()
{
    // A block still retained beyond its creator's reference is destroyed by a
    // caller error; its allocation is then left to the environment.
    if (refCount < 1)
        CMemBlock::Free();
    ref = 0;
    base = nullptr;
    valid = false;
}

uint32_t CMemBlock::Allocate(uint32_t sz, bool clear) noexcept
{
    // This must run while ownsMemory still describes the old reference; were the flag set first,
    // wrapped caller memory would be disposed of.
    CMemBlock::Free();
    ownsMemory = true;
    zeroPending = clear;
    size = sz;
    lockCount = 0;
    base = nullptr;
    alignment = LowestBit(alignment ? alignment : 1);
    ref = memEnv ? memEnv->Allocate(size_t(sz) + alignment, clear) : 0;
    valid = ref != 0;
    return valid ? kStatusOK : kStatusMemory;
}

void CMemBlock::Free() noexcept
{
    if (ownsMemory && ref && memEnv)
        memEnv->Dispose(ref);
    ref = 0;
    base = nullptr;
    valid = false;
}

CMemDescriptor CMemBlock::Description() const noexcept
{
    CMemDescriptor d;
    uint8_t* start = memEnv ? memEnv->Ref2Ptr(ref) : nullptr;
    // The distance the alignment step added, such as 8 for a start of 40 and a base of 48; without
    // a base it is 0.
    uint32_t off = base && start ? uint32_t(base - start) : 0;
    d.Set1D(base, size, 1, size, off);
    return d;
}

uint32_t CMemBlock::Zero() noexcept
{
    if (lockCount != 0) {
        if (base && size)
            CMemEnv::Zero(base, size);
    } else {
        zeroPending = true;
    }
    return kStatusOK;
}

uint32_t CMemBlock::Lock() noexcept
{
    if (lockCount != 0) {
        ++lockCount;
        return kStatusOK;
    }
    if (!ownsMemory) {
        // Caller memory: the descriptor's base stays the address.
        lockCount = 1;
        return kStatusOK;
    }
    if (!valid || !memEnv)
        return kStatusMemory;
    uint32_t status = memEnv->Lock(ref);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return status;
    // The count and the base are set before Zero runs, because Zero clears at once only on a
    // locked block; otherwise it would just set zeroPending again. A failed environment lock
    // returns earlier and leaves the count at 0.
    lockCount = 1;
    base = AlignAbove(memEnv->Ref2Ptr(ref), alignment);
    if (zeroPending) {
        zeroPending = false;
        Zero();
    }
    return kStatusOK;
}

uint32_t CMemBlock::Unlock() noexcept
{
    if (lockCount == 0)
        return kStatusOK;
    // Only the last of the nested unlocks reaches the environment. An owned block then drops its
    // base, which the next first lock works out again; wrapped memory keeps its address.
    if (--lockCount == 0 && ownsMemory) {
        memEnv->Unlock(ref);
        base = nullptr;
    }
    return kStatusOK;
}

uint32_t CMemBlock::Resize(uint32_t newSize, bool keep, bool clear) noexcept
{
    // A block held locked by its caller cannot move: its address is in use.
    if (!ownsMemory || lockCount != 0)
        return kStatusMemory;
    MemRef adopted = 0;
    {
        // This first lock also carries out a pending clear, so the bytes copied below are already
        // zeroed. The scope ends before the old allocation is disposed of, since the lock's
        // destructor still needs ref to unlock it.
        CLock lock(this);
        if (!lock.Locked())
            return kStatusMemory;
        if (newSize == size) {
            if (clear && !keep)
                Zero();
            return kStatusOK;
        }
        // The old allocation stays in place until the new one is filled, so a failure on the way
        // leaves the block's contents and size as they were.
        EnvAllocation fresh(memEnv, memEnv->Allocate(size_t(newSize) + alignment, false));
        if (!fresh.Ref())
            return kStatusMemory;
        uint32_t status = memEnv->Lock(fresh.Ref());
        err_.store(status, std::memory_order_relaxed);
        if (status != 0)
            return status;
        uint8_t* freshBase = AlignAbove(memEnv->Ref2Ptr(fresh.Ref()), alignment);
        uint32_t kept = 0;
        if (keep) {
            kept = newSize < size ? newSize : size;
            CMemEnv::Copy(freshBase, base, kept);
        }
        // Growing from 100 to 160 bytes with keep and clear copies 100 and clears the last 60;
        // without keep, kept is 0 and all 160 are cleared.
        if (clear && kept < newSize)
            CMemEnv::Zero(freshBase + kept, newSize - kept);
        memEnv->Unlock(fresh.Ref());
        adopted = fresh.Release();
    }
    // The exchange installs the new reference and hands the old one to Dispose in one step.
    memEnv->Dispose(std::exchange(ref, adopted));
    base = nullptr;
    size = newSize;
    return kStatusOK;
}
