#pragma once
// CMemEnv: the memory environment from which every buffer of a repair call is
// taken. Allocations are known by references (MemRef, pointer-sized), turned
// into addresses by Ref2Ptr while locked. The base environment uses the C heap;
// memory never moves, so Lock returns kStatusOK and Unlock does nothing.
// The statics route the library's own objects (AllocObj) and data (AllocDat)
// through installable hooks; nothing installs one by default.
// Ownership: the caller owns the environment; it must outlive every block it
// allocated, and it neither tracks nor frees them. An installed hook belongs
// to the hook from SetObjectsEnv or SetDataEnv until DestroyObjectsEnv or
// DestroyDataEnv deletes it; a hook that another Set replaces is not deleted
// (objects it allocated still go back to it), so its installer keeps it.
// Other raw pointer parameters (Copy, Zero, DisposeObj's object) are
// borrowed, never taken.
// Threads: confined to one call's thread; the statics are not synchronised
// beyond relaxed atomic counters.

#include "ostrite/repair/CBaseObject.hpp"
#include "ostrite/repair/RepairTypes.hpp"

#include <cstddef>
#include <cstdint>

class CMemEnv : public CBaseObject {
public:
    CMemEnv() noexcept = default;
    ~CMemEnv() override = default;

    virtual bool Valid() const noexcept { return true; }
    /// A zero-filled (clear) or uninitialised allocation of size bytes; its
    /// reference, or 0 when none can be had.
    virtual MemRef Allocate(size_t size, bool clear) noexcept;
    /// Gives an allocation back; nothing for 0.
    virtual void Dispose(MemRef ref) noexcept;
    /// kStatusOK, or a non-zero status when the allocation cannot be locked.
    virtual uint32_t Lock(MemRef ref) noexcept;
    virtual void Unlock(MemRef ref) noexcept;
    /// The address of the allocation; valid while the reference is locked.
    virtual uint8_t* Ref2Ptr(MemRef ref) const noexcept;

    uint32_t Count() const noexcept { return count; }

    // Process-wide allocation of library objects and data.
    static void* AllocObj(size_t size, bool clear) noexcept;
    static void DisposeObj(void* p) noexcept;
    static MemRef AllocDat(size_t size, bool clear) noexcept;
    static void DisposeDat(MemRef ref) noexcept;
    static void SetObjectsEnv(CMemEnv* env) noexcept;
    static void SetDataEnv(CMemEnv* env) noexcept;
    static void DestroyObjectsEnv() noexcept;
    static void DestroyDataEnv() noexcept;
    /// Copies n bytes between ranges that do not overlap.
    static void Copy(void* dst, const void* src, size_t n) noexcept;
    static void Zero(void* p, size_t n) noexcept;

    static CMemEnv* objects;                 ///< objects hook, none at start
    static CMemEnv* data;                    ///< data hook, none at start
    static std::atomic<uint32_t> excount;    ///< C-heap allocations of AllocObj/AllocDat outstanding

    /// The mask combined with addresses to form the base environment's references.
    static constexpr MemRef kRefMask = static_cast<MemRef>(0x5C3A96E1u);

protected:
    uint32_t count = 0;  ///< allocations made through Allocate not yet disposed
};
