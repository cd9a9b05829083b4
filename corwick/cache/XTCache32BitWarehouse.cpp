/*
 * Gives each page one block of memory, wrapped in an XTCacheMemory that the page then holds, and
 * takes it back when the page gives up its backing. Both directions change the data pointer under
 * the memory's focus lock and move the warehouse's byte count by the same capacity.
 */
#include "corwick/cache/XTCache32BitWarehouse.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCacheRequest.hpp"

#include <cstdlib>

FND_DEFINE_CLASS(XTCache32BitWarehouse)

fnd::Ref<XTCache32BitWarehouse> XTCache32BitWarehouse::createWithName(const fnd::String& name)
{
    auto warehouse = fnd::Ref<XTCache32BitWarehouse>::adopt(new XTCache32BitWarehouse());
    if (!warehouse->initWithName(name))
        return nullptr;
    return warehouse;
}

fnd::Ref<XTCache32BitWarehouse> XTCache32BitWarehouse::defaultWarehouse()
{
    static fnd::Ref<XTCache32BitWarehouse>* shared
        = new fnd::Ref<XTCache32BitWarehouse>(createWithName(fnd::String("RAM Warehouse"))); // never freed
    return *shared;
}

fnd::String XTCache32BitWarehouse::description() const
{
    return fnd::String("XTCache32BitWarehouse");
}

// Pairs with freeBytes: a subclass that replaces one must replace the other, since blocks from
// here are handed back there.
void* XTCache32BitWarehouse::allocateBytes(size_t size)
{
    return XTCacheBackingPool::allocate(size);
}

void XTCache32BitWarehouse::freeBytes(void* bytes)
{
    XTCacheBackingPool::release(bytes, backingAccount());
}

bool XTCache32BitWarehouse::allocCachePageBacking(XTCachePage* page, XTCacheRequest* request)
{
    // A page that already has a backing is refused, so its block is not replaced and lost. These
    // refusals set no error on the request.
    if (!page || page->pageAlignedSize() == 0 || page->backing())
        return false;
    const uint32_t size = page->pageAlignedSize();
    void* bytes = allocateBytes(size);
    if (!bytes) {
        if (request)
            request->setError(XTCacheError(kXTCacheAllocationFailed));
        return false;
    }
    fnd::Ref<XTCacheMemory> memory = XTCacheMemory::createWithMemoryCapacity(size);
    if (!memory) {
        // No memory object owns the block yet, so it has to be returned by hand.
        freeBytes(bytes);
        if (request)
            request->setError(XTCacheError(kXTCacheAllocationFailed));
        return false;
    }
    memory->setBackingAccount(backingAccount());
    memory->lockFocusForUpdate();
    // The length starts at zero because the block holds no page data yet; its full size is the
    // capacity.
    memory->setMemoryLength(0);
    memory->setDataPtr(bytes);
    memory->unlockFocusForPage(page);
    page->setBacking(memory);
    addBytesUsed(memory->capacity());
    return true;
}

bool XTCache32BitWarehouse::freeCachePageBacking(XTCachePage* page)
{
    if (!page)
        return false;
    // This reference keeps the memory alive once the page has dropped it.
    fnd::Ref<XTCacheMemory> backing = page->backing();
    page->setBacking(nullptr);
    if (!backing)
        return false;
    backing->lockFocus();
    void* bytes = backing->dataPtr();
    // A memory without a block frees nothing, leaves the byte count alone and makes the answer
    // false.
    if (bytes) {
        backing->setDataPtr(nullptr);
        freeBytes(bytes);
        subtractBytesUsed(backing->capacity());
        backing->setMemoryLength(0);
    }
    backing->unlockFocusForPage(page);
    return bytes != nullptr;
}
