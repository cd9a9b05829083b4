/*
 * Moves one cache memory between having no data, holding a mapped region alone, and holding an
 * entry with or without a mapping. Loading ends in takeRegion, which sets region_ and the base's
 * data pointer together. A region goes back to the backing pool once no entry is open on it; while
 * one is open, unloading just unmaps.
 */
#include "corwick/cache/XTCache64BitMemory.hpp"

#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cstring>

FND_DEFINE_CLASS(XTCache64BitMemory)

namespace vm = fnd::vm;

fnd::Ref<XTCache64BitMemory> XTCache64BitMemory::createWithMemoryCapacity(uint32_t capacity)
{
    auto memory = fnd::Ref<XTCache64BitMemory>::adopt(new XTCache64BitMemory());
    return memory->initWithMemoryCapacity(capacity) ? memory : nullptr;
}

XTCache64BitMemory::~XTCache64BitMemory()
{
    vm::deallocate(entry_);
    XTCacheBackingPool::releaseRegion(region_, backingAccount()); // its pages are its own now
    setDataPtr(nullptr);
}

void XTCache64BitMemory::takeRegion(vm::Region region)
{
    region_ = region;
    setDataPtr(region_.address);
}

void XTCache64BitMemory::loadData()
{
    if (isMapped())
        return;
    if (entry_.fd >= 0)
        takeRegion(vm::map(entry_));
    else
        takeRegion(XTCacheBackingPool::allocateRegion(capacity()));
}

void XTCache64BitMemory::loadDataForUpdate()
{
    if (isMapped())
        return;
    if (entry_.fd >= 0)
        loadData();
    else
        takeRegion(XTCacheBackingPool::allocateRegion(capacity()));
}

void XTCache64BitMemory::unloadDataForPage(XTCachePage* page)
{
    if (!isMapped())
        return;
    if (page && page->isPinned())
        return;
    // Only the first unload of modified data makes an entry; later ones find it open and skip
    // this. A null page counts as unmodified.
    if (page && page->isModified() && entry_.fd < 0)
        entry_ = vm::makeEntry(region_);
    setDataPtr(nullptr);
    if (entry_.fd < 0)
        XTCacheBackingPool::releaseRegion(region_, backingAccount()); // data given up: the pages are the region's alone
    else
        vm::deallocate(region_);
}

void XTCache64BitMemory::changeCapacity(uint32_t capacity, bool preserveData)
{
    if (!isFocusHeld())
        return;
    const uint32_t rounded = roundToPages(capacity);
    // Capacities that round alike are no change: data and length stay even when preserveData is
    // false.
    if (rounded == this->capacity())
        return;
    vm::Region old = region_;
    const uint32_t oldLength = memoryLength();
    region_ = {};
    setDataPtr(nullptr);
    vm::deallocate(entry_);
    // Raised again only once the new region is mapped, so a failed allocation leaves capacity and
    // length 0.
    setCapacity(0);
    if (rounded) {
        takeRegion(XTCacheBackingPool::allocateRegion(rounded));
        if (isMapped())
            setCapacity(rounded);
    }
    if (preserveData && old.address && isMapped() && oldLength) {
        // With rounded at 8192, an old length of 12288 keeps 8192 bytes and one of 3000 keeps
        // 3000.
        const uint32_t kept = std::min(rounded, oldLength);
        std::memcpy(region_.address, old.address, kept);
        setMemoryLength(kept);
    } else {
        setMemoryLength(0);
    }
    XTCacheBackingPool::releaseRegion(old, backingAccount()); // the entry is closed: its pages are the region's alone
}
