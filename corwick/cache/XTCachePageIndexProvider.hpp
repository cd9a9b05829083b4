#pragma once
// XTCachePageIndexProvider: the index provider of catalog files that hold the
// pages of one page class. The page class decides what an entry holds (its
// size, version and data type, how a page fills and refreshes its entry, and
// how a page is made again from one); the provider turns cache requests into
// search pages, pages into search entries, entries back into pages, and lends
// zero-filled heap buffers of a block's capacity.
// A page class is given as an XTCachePageClass, made from the class's static
// members with XTCachePageClass::of<Page>().
// The compare function is the page class's and must be set
// (setCompareFunction) before a catalog file uses the provider.
// Ownership: as XTIndexProvider; buffers from dataPointer are malloc'd and
// freed by releaseDataPointer.
// Threads: immutable once its functions are set; share freely.

#include "corwick/cache/XTIndexProvider.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

class XTCacheKey;
class XTCachePage;

/// The class operations of a cache page class that its index provider uses.
struct XTCachePageClass {
    uint32_t (*indexEntrySize)() = nullptr;
    uint32_t (*indexVersion)() = nullptr;
    uint32_t (*indexDataType)() = nullptr;
    bool (*verifyIndexEntry)(const void* entry, const void* readEntry) = nullptr;
    /// initWithKey:requiredBackingSize: on a new page of the class.
    fnd::Ref<XTCachePage> (*createWithKey)(const fnd::Ref<XTCacheKey>& key, uint32_t requiredBackingSize) = nullptr;
    /// initWithIndexEntry:indexVersion:indexDataType: on a new page of the class.
    fnd::Ref<XTCachePage> (*createWithIndexEntry)(const void* entry, uint32_t indexVersion, uint32_t indexDataType) = nullptr;

    /// The operations of `Page`, taken from its statics of the same names.
    template<class Page>
    static XTCachePageClass of()
    {
        XTCachePageClass c;
        c.indexEntrySize = &Page::indexEntrySize;
        c.indexVersion = &Page::indexVersion;
        c.indexDataType = &Page::indexDataType;
        c.verifyIndexEntry = &Page::verifyIndexEntry;
        c.createWithKey = [](const fnd::Ref<XTCacheKey>& key, uint32_t size) -> fnd::Ref<XTCachePage> {
            return Page::createWithKey(key, size);
        };
        c.createWithIndexEntry = [](const void* entry, uint32_t version, uint32_t type) -> fnd::Ref<XTCachePage> {
            return Page::createWithIndexEntry(entry, version, type);
        };
        return c;
    }
};

class XTCachePageIndexProvider : public XTIndexProvider {
    FND_CLASS(XTCachePageIndexProvider, XTIndexProvider)
    /// initWithCachePageClass:.
    static fnd::Ref<XTCachePageIndexProvider> createWithCachePageClass(const XTCachePageClass& pageClass);

    const XTCachePageClass& cachePageClass() const noexcept { return cachePageClass_; }

    /// The page class's indexEntrySize, indexVersion and indexDataType.
    uint32_t indexEntrySize() const override;
    uint32_t version() const override;
    uint32_t dataType() const override;

    /// For a cache request: a new page of the class on the request's key with size 0; nil otherwise.
    fnd::Ref<fnd::Object> newSearchIdentifierForCriteria(const fnd::Ref<fnd::Object>& criteria) override;
    /// A zero-filled entry filled by the page's initializeIndexEntry; null for anything but a page.
    XTIndexEntryBuffer newSearchIndexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier) override;
    /// A new page of the class made from the entry; nil for a null entry.
    fnd::Ref<fnd::Object> newIdentifierForIndexEntry(
        const void* entry, uint32_t indexVersion, uint32_t indexDataType) override;
    /// NO when either entry is null; else the page class's answer.
    bool verifyIndexEntry(const void* entry, const void* readEntry) const;
    /// The page's initializeIndexEntry; NO for anything but a page.
    bool initializeEntry(void* entry, const fnd::Ref<fnd::Object>& identifier) override;
    /// The page's updateIndexEntry; NO for anything but a page. The page's
    /// modified flag is left to whoever saves its data: it may be cleared only
    /// once the data is written.
    bool updateEntry(void* entry, const fnd::Ref<fnd::Object>& identifier) override;
    /// A zero-filled heap buffer of the entry's capacity: the capacity, or 0
    /// for a null out pointer, a capacity of 0, an entry whose length exceeds
    /// its capacity (logged) or a failed allocation.
    uint32_t dataPointer(void** outBuffer, const void* entry) override;
    /// Frees the buffer; YES.
    bool releaseDataPointer(void* buffer, const void* entry) override;

protected:
    XTCachePageIndexProvider() = default;
    ~XTCachePageIndexProvider() override = default;
    fnd::Ref<XTIndexProvider> newInstanceForCopy() const override;

private:
    XTCachePageClass cachePageClass_;
};
