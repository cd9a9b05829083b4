#pragma once
// XTCache64BitMemory: a cache memory whose data lives in a shared-memory entry
// and is mapped into the address space only while in use, so a cache can
// hold more data than it maps at once. Nothing is allocated until the first
// focus; loading maps the entry (or zero-filled memory, a region kept by the
// backing pool or a fresh one); unloading a
// modified page's data keeps it in an entry and unmaps it; a page that was
// never modified gives its data up. A pinned page keeps its mapping.
// Ownership: the memory owns its mapping and its entry.
// Threads: as XTCacheMemory.

#include "corwick/cache/XTCacheMemory.hpp"
#include "fnd/VirtualMemory.hpp"

class XTCache64BitMemory : public XTCacheMemory {
    FND_CLASS(XTCache64BitMemory, XTCacheMemory)
    static fnd::Ref<XTCache64BitMemory> createWithMemoryCapacity(uint32_t capacity);

    /// The entry that holds the data while it is unmapped (-1 when none).
    int memoryHandle() const noexcept { return entry_.fd; }
    bool isMapped() const noexcept { return region_.address != nullptr; }

    void loadData() override;
    void loadDataForUpdate() override;
    void unloadDataForPage(XTCachePage* page) override;
    void changeCapacity(uint32_t capacity, bool preserveData) override;

protected:
    XTCache64BitMemory() = default;
    ~XTCache64BitMemory() override;

private:
    void takeRegion(fnd::vm::Region region);

    fnd::vm::Region region_;
    fnd::vm::Entry entry_;
};
