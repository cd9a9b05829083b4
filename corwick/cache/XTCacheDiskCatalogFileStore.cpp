#include "corwick/cache/XTCacheDiskCatalogFileStore.hpp"

#include "corwick/cache/XTCacheCatalogFileMemory.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheWarehouse.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePersistentPolicy.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCacheDiskCatalogFileStore)

fnd::Ref<XTCacheDiskCatalogFileStore> XTCacheDiskCatalogFileStore::createWithCatalogFileHandle(
    const fnd::Ref<XTCatalogFileHandle>& handle)
{
    auto store = fnd::Ref<XTCacheDiskCatalogFileStore>::adopt(new XTCacheDiskCatalogFileStore());
    return store->initWithCatalogFileHandle(handle) ? store : nullptr;
}

bool XTCacheDiskCatalogFileStore::initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle)
{
    if (!handle || !handle->file())
        return false;
    catalog_ = handle;
    return initWithEvictionPolicy(XTCachePersistentPolicy::create(), nullptr);
}

bool XTCacheDiskCatalogFileStore::allocCachePageBacking(XTCachePage* page, XTCacheRequest*)
{
    if (!page)
        return false;
    auto memory = XTCacheCatalogFileMemory::createWithCatalogFileHandle(catalog_, page);
    if (!memory)
        return false;
    page->setBacking(memory);
    // Removed while its memory was being made: the memory did not hear of it.
    if (page->isRemoved())
        memory->onPageRemoved(page);
    return true;
}

bool XTCacheDiskCatalogFileStore::freeCachePageBacking(XTCachePage* page)
{
    if (!page)
        return false;
    if (page->isRemoved()) {
        if (fnd::Ref<XTCacheMemory> backing = page->backing())
            backing->onPageRemoved(page);
    }
    page->setBacking(nullptr);
    return true;
}

fnd::Ref<XTCachePage> XTCacheDiskCatalogFileStore::newCachePageLookupForRequest(XTCacheRequest& request)
{
    // A page on disk is whole: it comes with the memory that reads its block.
    return XTCacheCatalogFileMemory::newCachePageForRequest(catalog_, request);
}

void XTCacheDiskCatalogFileStore::removeCachedObjectForKey(const fnd::Ref<XTCacheKey>& key)
{
    if (!key)
        return;
    // While the page is still filed nobody can make it again from the old
    // entry; once the policy lets go of it, the file has nothing for the key.
    XTCacheCatalogFileMemory::removeEntryForKey(catalog_, key);
    XTCacheStore::removeCachedObjectForKey(key);
}

void XTCacheDiskCatalogFileStore::updateKey(
    const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& forKey, XTCachePage* forCachePage)
{
    XTCacheStore::updateKey(newKey, forKey, forCachePage);
    if (!forCachePage)
        return;
    fnd::Ref<XTCacheMemory> backing = forCachePage->backing();
    if (auto* memory = dynamic_cast<XTCacheCatalogFileMemory*>(backing.get()))
        memory->pageKeyChanged();
}
