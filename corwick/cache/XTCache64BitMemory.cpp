#include "corwick/cache/XTCache64BitMemory.hpp"

#include "corwick/cache/XTCachePage.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cstring>

FND_DEFINE_CLASS(XTCache64BitMemory)

using namespace xtcache;

fnd::Ref<XTCache64BitMemory> XTCache64BitMemory::createWithMemoryCapacity(uint32_t capacity)
{
    auto memory = fnd::Ref<XTCache64BitMemory>::adopt(new XTCache64BitMemory());
    return memory->initWithMemoryCapacity(capacity) ? memory : nullptr;
}

XTCache64BitMemory::~XTCache64BitMemory()
{
    detail::deallocate(entry_);
    detail::deallocate(region_);
    setDataPtr(nullptr);
}

void XTCache64BitMemory::takeRegion(detail::Region region)
{
    region_ = region;
    setDataPtr(region_.address);
}

void XTCache64BitMemory::loadData()
{
    if (isMapped())
        return;
    if (entry_.fd >= 0)
        takeRegion(detail::map(entry_));
    else
        takeRegion(detail::allocate(capacity()));
}

void XTCache64BitMemory::loadDataForUpdate()
{
    if (isMapped())
        return;
    if (entry_.fd >= 0)
        loadData();
    else
        takeRegion(detail::allocate(capacity()));
}

void XTCache64BitMemory::unloadDataForPage(XTCachePage* page)
{
    if (!isMapped())
        return;
    if (page && page->isPinned())
        return;
    if (page && page->isModified() && entry_.fd < 0)
        entry_ = detail::makeEntry(region_);
    setDataPtr(nullptr);
    detail::deallocate(region_);
}

void XTCache64BitMemory::changeCapacity(uint32_t capacity, bool preserveData)
{
    if (!isFocusHeld())
        return;
    const uint32_t rounded = roundToPages(capacity);
    if (rounded == this->capacity())
        return;
    detail::Region old = region_;
    const uint32_t oldLength = memoryLength();
    region_ = {};
    setDataPtr(nullptr);
    detail::deallocate(entry_);
    setCapacity(0);
    if (rounded) {
        takeRegion(detail::allocate(rounded));
        if (isMapped())
            setCapacity(rounded);
    }
    if (preserveData && old.address && isMapped() && oldLength) {
        const uint32_t kept = std::min(rounded, oldLength);
        std::memcpy(region_.address, old.address, kept);
        setMemoryLength(kept);
    } else {
        setMemoryLength(0);
    }
    detail::deallocate(old);
}
