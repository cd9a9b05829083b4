#pragma once
// Root classes of the repair library's objects. Their storage comes from the
// process-wide object allocator of CMemEnv (zero-filled), so every library
// object starts with all fields 0. CBaseRef adds a plain reference count.
// Ownership: whoever makes an object deletes it; CBaseRef::Release deletes the
// object when its count falls to exactly 0.
// Threads: confined; the address statics are written without synchronisation
// beyond relaxed atomics.

#include <atomic>
#include <cstddef>
#include <cstdint>

class CBaseObject {
public:
    CBaseObject() noexcept = default;
    virtual ~CBaseObject() = default;

    /// Zero-filled storage from CMemEnv::AllocObj; null when none can be had
    /// (the new-expression then yields null and runs no constructor).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    /// Lowest and highest address the object allocator has handed out.
    static std::atomic<uintptr_t> minaddr;
    static std::atomic<uintptr_t> maxaddr;

protected:
    static void NoteAddress(void* p) noexcept;
};

class CBaseRef : public CBaseObject {
public:
    CBaseRef() noexcept = default;

    CBaseRef* Retain() noexcept
    {
        ++refCount;
        return this;
    }
    void Release() noexcept
    {
        if (--refCount == 0)
            delete this;
    }
    /// The object allocator's storage, paired with this class's delete.
    static void* operator new(size_t size) noexcept;
    /// Storage goes back only when no reference beyond the creator's is held.
    static void operator delete(void* p) noexcept;

    /// A new, zero-filled, bare CBaseRef, or null.
    static CBaseRef* Allocate() noexcept;

    int32_t RefCount() const noexcept { return refCount; }

protected:
    int32_t refCount = 0;  ///< references taken with Retain beyond the creator's
};
