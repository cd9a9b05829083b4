#pragma once
// DGVRAMWarehouse: the cache warehouse the engine offers the host for
// graphics memory; one shared instance per process, "VRAM Cache Warehouse".
// The engine builds no cache on it. It supplies no memory: its one-argument
// backing question only tells whether a page with a size still lacks
// backing, and freeing does nothing. Stores ask the two-argument hook of
// the base warehouse, so a store built on it gets the base answer (none).
// DGVideoMemory (DGVideoMemory.hpp) is the cache memory of a texture.
// Ownership: the shared instance lives for the process (also in the
// warehouse registry). Page and backing pointers are borrowed for the call.
// Threads: thread-safe; the shared instance is made once, and the other
// operations keep no state.

#include "corwick/cache/XTCacheWarehouse.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

class XTCacheMemory;
class XTCachePage;

/// The shared instance's name.
inline constexpr const char* kDGVRAMWarehouseName = "VRAM Cache Warehouse";

class DGVRAMWarehouse final : public XTCacheWarehouse {
    FND_CLASS(DGVRAMWarehouse, XTCacheWarehouse)
public:
    /// The shared instance, made on first use.
    static fnd::Ref<DGVRAMWarehouse> defaultWarehouse();

    using XTCacheWarehouse::allocCachePageBacking;
    using XTCacheWarehouse::freeCachePageBacking;
    /// NO for no page or a page whose page-aligned size is 0; otherwise YES
    /// exactly when the page's backing-allocated flag is clear. Allocates nothing.
    bool allocCachePageBacking(XTCachePage* page);
    /// Does nothing; 0.
    int freeCachePageBacking(XTCacheMemory* backing);
    /// "DGVRAMWarehouse".
    fnd::String description() const override;

private:
    DGVRAMWarehouse() = default;
    ~DGVRAMWarehouse() override = default;
};
