#pragma once
// XTCache64BitWarehouse ("64Bit Cache Warehouse"): a warehouse that backs
// pages with XTCache64BitMemory, which maps its data only while it is in
// use. Nothing is mapped at allocation, so allocation does not fail for lack
// of memory.
// Ownership: each memory owns its mapping and memory entry.
// Threads: thread-safe, as its base.

#include "corwick/cache/XTCacheWarehouse.hpp"

class XTCache64BitWarehouse : public XTCacheWarehouse {
    FND_CLASS(XTCache64BitWarehouse, XTCacheWarehouse)
    static fnd::Ref<XTCache64BitWarehouse> createWithName(const fnd::String& name);
    /// The default instance, "64Bit Cache Warehouse", made on first use.
    static fnd::Ref<XTCache64BitWarehouse> defaultWarehouse();

    bool allocCachePageBacking(XTCachePage* page, XTCacheRequest* request) override;
    bool freeCachePageBacking(XTCachePage* page) override;
    /// "XTCache64BitWarehouse".
    fnd::String description() const override;

protected:
    XTCache64BitWarehouse() = default;
    ~XTCache64BitWarehouse() override = default;
};
