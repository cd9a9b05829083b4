#pragma once
// DGVideoMemory: the cache memory of a texture: a capacity and the
// texture's handle. It holds no bytes and never touches the texture: its
// focus hooks and releaseBacking do nothing.
// Ownership: the handle is a number; the memory owns nothing it names.
// Threads: thread-safe; the handle is atomic, the rest as XTCacheMemory.

#include "corwick/cache/XTCacheMemory.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <cstdint>

class DGVideoMemory final : public XTCacheMemory {
    FND_CLASS(DGVideoMemory, XTCacheMemory)
public:
    /// initWithTextureHandle:forCapacity:dataPtr: the base with `capacity`
    /// (bytes, rounded up to whole pages) and the handle; `dataPtr` is not used.
    static fnd::Ref<DGVideoMemory> createWithTextureHandle(int32_t handle, uint32_t capacity, void* dataPtr);

    int32_t textureHandle() const noexcept { return handle_.load(std::memory_order_acquire); }
    void setTextureHandle(int32_t handle) noexcept { handle_.store(handle, std::memory_order_release); }

    // Focus hooks and release: nothing to bring in or put away.
    void loadData() override { }
    void loadDataForUpdate() override { }
    void unloadDataForPage(XTCachePage*) override { }
    void releaseBacking() { }

private:
    DGVideoMemory() = default;
    ~DGVideoMemory() override = default;
    std::atomic<int32_t> handle_ { 0 };
};
