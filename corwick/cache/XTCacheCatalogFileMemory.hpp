#pragma once
// XTCacheCatalogFileMemory: cache memory that keeps a page's bytes in a block
// of a catalog file. Taking the focus loads the page's block into a buffer
// lent by the file's index provider (a page without a block gets a fresh,
// zero-filled one); releasing it saves modified bytes as the page's block and,
// unless the page is pinned, gives the buffer back. A removed page loses its
// entry. The page is also the identifier of its entry in the file.
// A page's modified flag is cleared only after its bytes were written: when a
// save fails the flag stays set and the bytes stay in memory, so the next
// release tries again and nothing is lost. A capacity change whose new block
// cannot be made leaves the old bytes in place.
// Ownership: the memory retains the file's handle; the page is a plain
// back-pointer (the page owns its backing). Buffers are the provider's; the
// memory gives them back through the file (or, when freed while holding one,
// to the provider).
// Threads: as XTCacheMemory: used only with its focus held; the catalog file
// serialises its own work.

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "fnd/Ref.hpp"

class XTCachePage;

class XTCacheCatalogFileMemory : public XTCacheMemory {
    FND_CLASS(XTCacheCatalogFileMemory, XTCacheMemory)
    /// initWithCatalogFileHandle:forIdentifier:: the page's aligned size as
    /// capacity, no bytes yet. Null without a handle or a page.
    static fnd::Ref<XTCacheCatalogFileMemory> createWithCatalogFileHandle(
        const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page);

    XTCatalogFile* catalogFile() const noexcept { return catalog_->file(); }
    const fnd::Ref<XTCatalogFileHandle>& catalogFileHandle() const noexcept { return catalog_; }
    XTCachePage* page() const noexcept { return page_; }

    /// Loads the page's block; without one (or when it cannot be read) makes a
    /// new empty block of the capacity.
    void loadData() override;
    /// Makes a new empty block of the capacity when there are no bytes; the
    /// old contents are not read.
    void loadDataForUpdate() override;
    /// Saves modified bytes (or refreshes the entry of an empty page), gives
    /// the bytes back unless the page is pinned, and removes the entry of a
    /// removed page. The argument is not used: the memory knows its page.
    void unloadDataForPage(XTCachePage* page) override;
    /// Only grows, to whole pages, with the focus held: a new block of the new
    /// capacity, keeping min(capacity, length) bytes when asked.
    void changeCapacity(uint32_t capacity, bool preserveData) override;

    /// As the base memory, and marks the page modified.
    bool writeStream(const void* source, uint32_t length, uint32_t* written) override;
    using XTCacheMemory::writeStream;
    /// YES; changes nothing.
    bool truncateLength(int64_t length) override;
    /// Moves to the end of the data, never backwards.
    bool advanceStream() override;
    using XTCacheMemory::advanceStream;

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTCacheCatalogFileMemory() = default;
    ~XTCacheCatalogFileMemory() override;
    virtual bool initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page);

private:
    fnd::Ref<fnd::Object> identifier() const;
    /// A new empty block of the current capacity as the bytes; false when none could be made.
    bool makeNewBlock();

    fnd::Ref<XTCatalogFileHandle> catalog_;
    XTCachePage* page_ = nullptr;
};
