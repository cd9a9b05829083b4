// The base memory environment (C heap) and the process-wide allocators.

#include "ostrite/repair/CMemEnv.hpp"

#include <cstdlib>
#include <cstring>

CMemEnv* CMemEnv::objects = nullptr;
CMemEnv* CMemEnv::data = nullptr;
std::atomic<uint32_t> CMemEnv::excount { 0 };

namespace {

// Every object allocation carries a header that says where it came from, so
// that DisposeObj gives it back to the same allocator whatever the hook is by
// then. 16 bytes keep the object 16-byte aligned.
struct ObjHeader {
    MemRef ref;        // the hook's reference, 0 for the C heap
    CMemEnv* hook;     // the hook that made it, null for the C heap
};
constexpr size_t kHeaderBytes = 16;
static_assert(sizeof(ObjHeader) <= kHeaderBytes);

void* heapAlloc(size_t size, bool clear) noexcept
{
    if (size == 0)
        size = 1;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

} // namespace

MemRef CMemEnv::Allocate(size_t size, bool clear) noexcept
{
    void* p = heapAlloc(size, clear);
    if (!p)
        return 0;
    ++count;
    return reinterpret_cast<MemRef>(p) ^ kRefMask;
}

void CMemEnv::Dispose(MemRef ref) noexcept
{
    if (ref == 0)
        return;
    --count;
    std::free(reinterpret_cast<void*>(ref ^ kRefMask));
}

uint32_t CMemEnv::Lock(MemRef) noexcept { return 0; }

void CMemEnv::Unlock(MemRef) noexcept {}

uint8_t* CMemEnv::Ref2Ptr(MemRef ref) const noexcept
{
    return ref ? reinterpret_cast<uint8_t*>(ref ^ kRefMask) : nullptr;
}

void* CMemEnv::AllocObj(size_t size, bool clear) noexcept
{
    size_t total = size + kHeaderBytes;
    ObjHeader header { 0, nullptr };
    uint8_t* p = nullptr;
    if (CMemEnv* hook = objects) {
        MemRef ref = hook->Allocate(total, clear);
        if (!ref)
            return nullptr;
        if (hook->Lock(ref) != 0) {
            hook->Dispose(ref);
            return nullptr;
        }
        p = hook->Ref2Ptr(ref);
        header = ObjHeader { ref, hook };
    } else {
        p = static_cast<uint8_t*>(heapAlloc(total, clear));
        if (!p)
            return nullptr;
        excount.fetch_add(1, std::memory_order_relaxed);
    }
    std::memcpy(p, &header, sizeof header);
    return p + kHeaderBytes;
}

void CMemEnv::DisposeObj(void* object) noexcept
{
    if (!object)
        return;
    uint8_t* p = static_cast<uint8_t*>(object) - kHeaderBytes;
    ObjHeader header;
    std::memcpy(&header, p, sizeof header);
    if (header.hook) {
        header.hook->Unlock(header.ref);
        header.hook->Dispose(header.ref);
    } else {
        excount.fetch_sub(1, std::memory_order_relaxed);
        std::free(p);
    }
}

MemRef CMemEnv::AllocDat(size_t size, bool clear) noexcept
{
    if (CMemEnv* hook = data)
        return hook->Allocate(size, clear);
    void* p = heapAlloc(size, clear);
    if (!p)
        return 0;
    excount.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<MemRef>(p) ^ kRefMask;
}

void CMemEnv::DisposeDat(MemRef ref) noexcept
{
    if (ref == 0)
        return;
    if (CMemEnv* hook = data) {
        hook->Dispose(ref);
        return;
    }
    excount.fetch_sub(1, std::memory_order_relaxed);
    std::free(reinterpret_cast<void*>(ref ^ kRefMask));
}

void CMemEnv::SetObjectsEnv(CMemEnv* env) noexcept { objects = env; }

void CMemEnv::SetDataEnv(CMemEnv* env) noexcept { data = env; }

void CMemEnv::DestroyObjectsEnv() noexcept
{
    CMemEnv* env = objects;
    objects = nullptr;  // the hook's own storage goes back to the C heap
    delete env;
}

void CMemEnv::DestroyDataEnv() noexcept
{
    CMemEnv* env = data;
    data = nullptr;
    delete env;
}

void CMemEnv::Copy(void* dst, const void* src, size_t n) noexcept
{
    if (n)
        std::memcpy(dst, src, n);
}

void CMemEnv::Zero(void* p, size_t n) noexcept
{
    if (n)
        std::memset(p, 0, n);
}
