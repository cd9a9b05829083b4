#pragma once
// CMemBlock: one allocation of a memory environment with its own alignment,
// lazy zeroing and a lock count. Its address (Base) is valid only while it is
// locked; locks nest and must be balanced (CLock is the scoped form).
// CMemBlockT counts sizes in elements of T. MakeMemBlock makes a block whose
// owner holds it in a std::unique_ptr, or none. CDeleter deletes the object
// held in a caller's pointer variable at the end of a scope.
// Status values are those of RepairTypes.hpp (kStatusOK, kStatusMemory, or a
// non-zero lock status of the environment).
// Ownership: a block is the handle of one allocation of its environment: made
// with a size, it owns the allocation and gives it back when destroyed or
// freed; one that wraps caller memory never gives anything back. Blocks are
// not copied. Owners of blocks hold them in std::unique_ptr. Raw pointer
// parameters of this family are borrowed, never taken (the environment must
// outlive the block), save the one thing CDeleter is for: deleting the object
// that the caller's pointer variable holds when its scope ends.
// Threads: confined. Lock counts are plain fields; worker tasks never lock or
// unlock (the calling thread holds the lock for them).

#include "ostrite/repair/CBaseObject.hpp"
#include "ostrite/repair/CMemDescriptor.hpp"
#include "ostrite/repair/CMemEnv.hpp"

#include <cstdint>
#include <memory>

class CMemBlock : public CBaseRef {
public:
    /// size bytes from env, zeroed at first lock when clear is set; the base is
    /// a multiple of align's lowest set bit (align must not be 0).
    CMemBlock(CMemEnv* env, uint32_t size, bool clear, uint32_t align) noexcept;
    /// Wraps memory the block does not own.
    CMemBlock(CMemEnv* env, MemRef ref, const CMemDescriptor& descriptor) noexcept;
    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;
    ~CMemBlock() override;

    /// A fresh allocation; one the block owns already is given back first.
    /// kStatusOK, or kStatusMemory.
    virtual uint32_t Allocate(uint32_t size, bool clear) noexcept;
    virtual void Free() noexcept;
    virtual bool Valid() const noexcept { return valid; }
    virtual bool Unlocked() const noexcept { return lockCount == 0; }
    virtual bool Locked() const noexcept { return lockCount != 0; }
    virtual bool IsZero() const noexcept { return zeroPending; }
    /// One-dimensional descriptor of the bytes; taken while locked.
    virtual CMemDescriptor Description() const noexcept;
    /// Clears now when locked, else at the next first lock. Returns kStatusOK.
    virtual uint32_t Zero() noexcept;
    /// kStatusOK, or the environment's non-zero lock status (left in err_).
    virtual uint32_t Lock() noexcept;
    virtual uint32_t Unlock() noexcept;
    /// New size in bytes, keeping the first bytes (keep) and clearing the rest
    /// (clear). kStatusOK, kStatusMemory, or the environment's lock status; on
    /// failure the block is unchanged. Called on an unlocked block; it is unlocked afterwards.
    virtual uint32_t Resize(uint32_t newSize, bool keep, bool clear) noexcept;

    uint8_t* Base() const noexcept { return base; }
    uint32_t Size() const noexcept { return size; }
    uint32_t Alignment() const noexcept { return alignment; }
    MemRef Ref() const noexcept { return ref; }
    uint32_t LockCount() const noexcept { return lockCount; }
    CMemEnv* MemEnv() const noexcept { return memEnv; }

protected:
    static uint32_t LowestBit(uintptr_t v) noexcept { return static_cast<uint32_t>(v & (~v + 1)); }
    static uint8_t* AlignAbove(uint8_t* p, uint32_t alignment) noexcept;

    bool valid = false;        ///< the block holds an allocation
    bool zeroPending = false;  ///< clear the contents at the next first lock
    bool ownsMemory = false;   ///< give the allocation back when destroyed
    uint32_t lockCount = 0;    ///< outstanding locks
    MemRef ref = 0;            ///< the environment's reference, 0 if none
    uint8_t* base = nullptr;   ///< first byte while locked, null while unlocked
    uint32_t size = 0;         ///< usable bytes
    uint32_t alignment = 1;    ///< power of two; base is a multiple of it
    CMemEnv* memEnv = nullptr; ///< not owned
};

/// A block whose sizes are counted in elements of T.
template <typename T>
class CMemBlockT : public CMemBlock {
public:
    CMemBlockT(CMemEnv* env, uint32_t bytes, bool clear, uint32_t align) noexcept
        : CMemBlock(env, bytes, clear, align)
    {
    }

    /// Resize to n elements.
    uint32_t Resize(uint32_t n, bool keep, bool clear) noexcept override
    {
        uint64_t bytes = uint64_t(n) * sizeof(T);
        if (bytes > UINT32_MAX)
            return kStatusMemory;
        return CMemBlock::Resize(static_cast<uint32_t>(bytes), keep, clear);
    }
    /// Counts elements of T.
    CMemDescriptor Description() const noexcept override
    {
        CMemDescriptor d;
        d.Set1D(base, size / uint32_t(sizeof(T)), int32_t(sizeof(T)), 0, 0);
        return d;
    }
    T* Elements() const noexcept { return reinterpret_cast<T*>(base); }
};

/// A new block of size bytes from env (see CMemBlock's constructor), held by
/// its caller; null when none can be had (an invalid block is deleted at once).
template <typename B = CMemBlock>
std::unique_ptr<B> MakeMemBlock(CMemEnv* env, uint32_t size, bool clear, uint32_t align) noexcept
{
    std::unique_ptr<B> block(new B(env, size, clear, align));
    if (block && !block->Valid())
        block.reset();
    return block;
}

/// Deletes the object in a caller's pointer variable when the scope ends, and
/// sets the variable to null, while armed.
template <typename T>
class CDeleter : public CBaseObject {
public:
    explicit CDeleter(T** target, bool armed = true) noexcept : target(target), armed(armed) {}
    ~CDeleter() override
    {
        if (armed && target && *target) {
            delete *target;
            *target = nullptr;
        }
    }
    void Disarm() noexcept { armed = false; }

private:
    T** target;
    bool armed;
};
