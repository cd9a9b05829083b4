/*
 * Gives cache pages a backing whose data is mapped later, and keeps the count of bytes used in
 * step. Allocation charges the memory's capacity; freeing subtracts the capacity the backing has
 * at that moment, before the page lets go of it.
 */
#include "corwick/cache/XTCache64BitWarehouse.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/cache/XTCache64BitMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"

FND_DEFINE_CLASS(XTCache64BitWarehouse)

fnd::Ref<XTCache64BitWarehouse> XTCache64BitWarehouse::createWithName(const fnd::String& name)
{
    auto warehouse = fnd::Ref<XTCache64BitWarehouse>::adopt(new XTCache64BitWarehouse());
    if (!warehouse->initWithName(name))
        return nullptr;
    return warehouse;
}

fnd::Ref<XTCache64BitWarehouse> XTCache64BitWarehouse::defaultWarehouse()
{
    static fnd::Ref<XTCache64BitWarehouse>* shared
        = new fnd::Ref<XTCache64BitWarehouse>(createWithName(fnd::String("64Bit Cache Warehouse"))); // never freed
    return *shared;
}

fnd::String XTCache64BitWarehouse::description() const
{
    return fnd::String("XTCache64BitWarehouse");
}

bool XTCache64BitWarehouse::allocCachePageBacking(XTCachePage* page, XTCacheRequest*)
{
    // Replacing an existing backing would leave its capacity counted with nothing left to subtract
    // it.
    if (!page || page->pageAlignedSize() == 0 || page->backing())
        return false;
    fnd::Ref<XTCache64BitMemory> memory = XTCache64BitMemory::createWithMemoryCapacity(page->pageAlignedSize());
    if (!memory)
        return false;
    // Without an account the pool would free this memory's regions instead of keeping them.
    memory->setBackingAccount(backingAccount());
    page->setBacking(memory);
    addBytesUsed(memory->capacity());
    return true;
}

bool XTCache64BitWarehouse::freeCachePageBacking(XTCachePage* page)
{
    if (!page)
        return false;
    // A page without a backing skips the subtraction and still answers true.
    if (fnd::Ref<XTCacheMemory> backing = page->backing())
        subtractBytesUsed(backing->capacity());
    page->setBacking(nullptr);
    return true;
}
