// Object storage through the environment's object allocator.

#include "ostrite/repair/CBaseObject.hpp"

#include "ostrite/repair/CMemEnv.hpp"

std::atomic<uintptr_t> CBaseObject::minaddr { ~uintptr_t(0) };
std::atomic<uintptr_t> CBaseObject::maxaddr { 0 };

void CBaseObject::NoteAddress(void* p) noexcept
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t lo = minaddr.load(std::memory_order_relaxed);
    while (a < lo && !minaddr.compare_exchange_weak(lo, a, std::memory_order_relaxed)) {
    }
    uintptr_t hi = maxaddr.load(std::memory_order_relaxed);
    while (a > hi && !maxaddr.compare_exchange_weak(hi, a, std::memory_order_relaxed)) {
    }
}

void* CBaseObject::operator new(size_t size) noexcept
{
    void* p = CMemEnv::AllocObj(size, true);
    if (p)
        NoteAddress(p);
    return p;
}

void CBaseObject::operator delete(void* p) noexcept
{
    if (p)
        CMemEnv::DisposeObj(p);
}

// Out of line, so that the compiler pairs this class's new and delete rather
// than seeing through to the base's allocator.
void* CBaseRef::operator new(size_t size) noexcept { return CBaseObject::operator new(size); }

void CBaseRef::operator delete(void* p) noexcept
{
    // Deleting an object that still holds references beyond the creator's is a
    // caller error that the library never makes; the storage goes back anyway,
    // as the object is already destroyed.
    if (p)
        CMemEnv::DisposeObj(p);
}

CBaseRef* CBaseRef::Allocate() noexcept { return new CBaseRef(); }
