#pragma once
// XTCache32BitWarehouse ("RAM Warehouse"): a warehouse that backs pages with
// heap memory, one block of the page-aligned size per page. A failed
// allocation sets the cache error 11 on the request and answers NO.
// Ownership: the warehouse owns the heap blocks it installs in its memories
// and frees them in freeCachePageBacking.
// Threads: thread-safe, as its base.

#include "corwick/cache/XTCacheWarehouse.hpp"

#include <cstddef>

class XTCache32BitWarehouse : public XTCacheWarehouse {
    FND_CLASS(XTCache32BitWarehouse, XTCacheWarehouse)
    static fnd::Ref<XTCache32BitWarehouse> createWithName(const fnd::String& name);
    /// The default instance, "RAM Warehouse", made on first use.
    static fnd::Ref<XTCache32BitWarehouse> defaultWarehouse();

    bool allocCachePageBacking(XTCachePage* page, XTCacheRequest* request) override;
    bool freeCachePageBacking(XTCachePage* page) override;
    /// "XTCache32BitWarehouse".
    fnd::String description() const override;

protected:
    XTCache32BitWarehouse() = default;
    ~XTCache32BitWarehouse() override = default;
    /// The heap calls (malloc, free); a subclass may stand in for them.
    virtual void* allocateBytes(size_t size);
    virtual void freeBytes(void* bytes);
};
