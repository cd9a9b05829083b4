#pragma once
// XTCacheDiskCatalogFileStore: a cache store whose pages persist in a catalog
// file. It keeps its pages with a persistent policy and no warehouse: every
// page's backing is an XTCacheCatalogFileMemory on the store's file, and a
// policy miss looks the key up in the file, making the page again from its
// index entry. The file's provider must be an XTCachePageIndexProvider for the
// page class the store holds, with a compare function set.
// Removing a key removes its entry from the file before the policy lets go of
// the page, and retires the memories of the key's pages (see
// XTCacheCatalogFileMemory): a removed page that is still pinned keeps its
// bytes for its holders but never writes or removes an entry again, so a page
// of the key made after the removal starts afresh and keeps what it saves.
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
    /// Drops the page's backing (a removed page's entry goes first, if it has not yet).
    bool freeCachePageBacking(XTCachePage* page) override;
    /// The page the file holds for the request's key, with its backing, or null.
    fnd::Ref<XTCachePage> newCachePageLookupForRequest(XTCacheRequest& request) override;
    /// The key's entry goes from the file, then the policy removes the page, then the successor.
    void removeCachedObjectForKey(const fnd::Ref<XTCacheKey>& key) override;
    /// Re-files the page, whose memory then stands for the new key's entry.
    void updateKey(const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& forKey,
        XTCachePage* forCachePage) override;

protected:
    XTCacheDiskCatalogFileStore() = default;
    ~XTCacheDiskCatalogFileStore() override = default;
    virtual bool initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle);

private:
    fnd::Ref<XTCatalogFileHandle> catalog_;
};
