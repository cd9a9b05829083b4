#pragma once
// XTCacheDiskCatalogFileStore: a cache store whose pages persist in a catalog
// file. It keeps its pages with a persistent policy and no warehouse: every
// page's backing is an XTCacheCatalogFileMemory on the store's file, and a
// policy miss looks the key up in the file, making the page again from its
// index entry. The file's provider must be an XTCachePageIndexProvider for the
// page class the store holds, with a compare function set.
// Ownership: the store retains the file's handle (which pins the file).
// Threads: as XTCacheStore; the file serialises its own work.

#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "fnd/Ref.hpp"

class XTCacheDiskCatalogFileStore : public XTCacheStore {
    FND_CLASS(XTCacheDiskCatalogFileStore, XTCacheStore)
    /// initWithCatalogFileHandle:: a persistent policy, no warehouse. Null without a handle.
    static fnd::Ref<XTCacheDiskCatalogFileStore> createWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle);

    const fnd::Ref<XTCatalogFileHandle>& catalogFileHandle() const noexcept { return catalog_; }

    /// A new catalog-file memory on the store's file for the page; no bytes are counted.
    bool allocCachePageBacking(XTCachePage* page, XTCacheRequest* request) override;
    /// Drops the page's backing.
    bool freeCachePageBacking(XTCachePage* page) override;
    /// The page the file holds for the request's key, with its backing, or null.
    fnd::Ref<XTCachePage> newCachePageLookupForRequest(XTCacheRequest& request) override;

protected:
    XTCacheDiskCatalogFileStore() = default;
    ~XTCacheDiskCatalogFileStore() override = default;
    virtual bool initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle);

private:
    fnd::Ref<XTCatalogFileHandle> catalog_;
};
