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
// Removal: a page's entry is shared by every live page of its key on the file
// (pages made again from the entry read and write the same block). When a key
// is removed (removeEntryForKey) or one of its pages is marked removed, its
// entry goes at once and every memory that stood for it is retired: a retired
// memory never loads, saves, makes or removes an entry again; it keeps what it
// holds for whoever still pins its page and lends fresh buffers otherwise. So
// an entry is removed once, and never one that a later page of the key wrote.
// The live memories of a file are listed by key in the file's ledger, whose
// mutex also covers each memory's entry work (lookup, load, save, removal).
// Ownership: the memory retains the file's handle; the page is a plain
// back-pointer (the page owns its backing). Buffers are the provider's; the
// memory gives them back through the file (or, when freed while holding one,
// or retired, to the provider). A file's ledger is counted by its memories
// (and by stores while they use it) and goes with the last of them; it lists
// memories unretained, each taking itself out when it goes.
// Threads: as XTCacheMemory: used only with its focus held; the catalog file
// serialises its own work. Entry work takes the file's ledger mutex (after
// the page lock and the focus, before the file's own lock); marking a page
// removed does file work, so it is done without holding a spin lock.

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "fnd/Ref.hpp"

#include <atomic>

class XTCacheKey;
class XTCachePage;
class XTCacheRequest;

class XTCacheCatalogFileMemory : public XTCacheMemory {
    FND_CLASS(XTCacheCatalogFileMemory, XTCacheMemory)
    /// initWithCatalogFileHandle:forIdentifier:: the page's aligned size as
    /// capacity, no bytes yet. Null without a handle or a page.
    static fnd::Ref<XTCacheCatalogFileMemory> createWithCatalogFileHandle(
        const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page);

    XTCatalogFile* catalogFile() const noexcept { return catalog_->file(); }
    const fnd::Ref<XTCatalogFileHandle>& catalogFileHandle() const noexcept { return catalog_; }
    XTCachePage* page() const noexcept { return page_; }

    /// Removes the key's entry from the handle's file and retires every memory
    /// of a page of the key. True when an entry went.
    static bool removeEntryForKey(
        const fnd::Ref<XTCatalogFileHandle>& handle, const fnd::Ref<XTCacheKey>& key);
    /// The page the handle's file holds for the request's key, made again from
    /// its entry, with a memory on the file; null when the file has none.
    static fnd::Ref<XTCachePage> newCachePageForRequest(
        const fnd::Ref<XTCatalogFileHandle>& handle, XTCacheRequest& request);
    /// The memory no longer stands for an entry (its page or key was removed).
    bool isRetired() const noexcept { return retired_.load(); }
    /// The page was given another key: the memory now stands for that key's entry.
    void pageKeyChanged();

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
    /// The page's entry goes and the memories of its key are retired.
    void onPageRemoved(XTCachePage* page) override;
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
    struct EntryLedger;

    fnd::Ref<fnd::Object> identifier() const;
    /// A new empty block of the current capacity as the bytes (a buffer of
    /// nobody's entry once retired); false when none could be made.
    bool makeNewBlock();
    /// A zero-filled provider buffer of `capacity` bytes that no entry names.
    void* newLooseBuffer(uint32_t capacity) const;
    void giveBack(void* data);
    /// Lists the memory under its page's key (ledger mutex held).
    void attachLocked();
    /// Retires the memories of the key and removes its entry (ledger mutex
    /// held); true when an entry went.
    static bool retireKeyLocked(
        EntryLedger& ledger, XTCatalogFile* file, const fnd::Ref<XTCacheKey>& key);

    fnd::Ref<XTCatalogFileHandle> catalog_;
    XTCachePage* page_ = nullptr;
    EntryLedger* ledger_ = nullptr; // the file's; counted while the memory lives
    fnd::Ref<XTCacheKey> ledgerKey_; // the key it is listed under (ledger mutex)
    std::atomic<bool> retired_ { true }; // changed under the ledger mutex
};
