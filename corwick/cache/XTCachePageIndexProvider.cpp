/*
 * Connects an index to one page class through a table of that class's static functions, kept in
 * cachePageClass_. A search takes two steps: a request becomes a page on its key, and that page
 * then writes the entry to look for. Stored entries turn back into pages through the table, while
 * filling and updating an entry goes to the page's own virtual hooks. A function absent from the
 * table yields 0, null or false.
 */
#include "corwick/cache/XTCachePageIndexProvider.hpp"

#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <cstdlib>

FND_DEFINE_CLASS(XTCachePageIndexProvider)

fnd::Ref<XTCachePageIndexProvider> XTCachePageIndexProvider::createWithCachePageClass(const XTCachePageClass& pageClass)
{
    auto provider = fnd::Ref<XTCachePageIndexProvider>::adopt(new XTCachePageIndexProvider());
    if (!provider->init())
        return nullptr;
    provider->cachePageClass_ = pageClass;
    return provider;
}

fnd::Ref<XTIndexProvider> XTCachePageIndexProvider::newInstanceForCopy() const
{
    auto provider = fnd::Ref<XTCachePageIndexProvider>::adopt(new XTCachePageIndexProvider());
    if (!provider->init())
        return nullptr;
    provider->cachePageClass_ = cachePageClass_;
    return provider;
}

uint32_t XTCachePageIndexProvider::indexEntrySize() const
{
    // With a size of 0, newSearchIndexEntryForIdentifier builds no entry.
    return cachePageClass_.indexEntrySize ? cachePageClass_.indexEntrySize() : 0;
}

uint32_t XTCachePageIndexProvider::version() const
{
    return cachePageClass_.indexVersion ? cachePageClass_.indexVersion() : 0;
}

uint32_t XTCachePageIndexProvider::dataType() const
{
    return cachePageClass_.indexDataType ? cachePageClass_.indexDataType() : 0;
}

fnd::Ref<fnd::Object> XTCachePageIndexProvider::newSearchIdentifierForCriteria(const fnd::Ref<fnd::Object>& criteria)
{
    auto* request = dynamic_cast<XTCacheRequest*>(criteria.get());
    if (!request || !cachePageClass_.createWithKey)
        return nullptr;
    // Searching needs only the key, so the page asks for 0 bytes of backing.
    return cachePageClass_.createWithKey(request->key(), 0);
}

XTIndexEntryBuffer XTCachePageIndexProvider::newSearchIndexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier)
{
    auto* page = dynamic_cast<XTCachePage*>(identifier.get());
    const uint32_t size = indexEntrySize();
    if (!page || size == 0)
        return nullptr;
    // The trailing parentheses zero the buffer, so bytes the page's hook leaves unwritten read as
    // 0.
    XTIndexEntryBuffer entry(new uint8_t[size]());
    page->initializeIndexEntry(entry.get());
    return entry;
}

fnd::Ref<fnd::Object> XTCachePageIndexProvider::newIdentifierForIndexEntry(
    const void* entry, uint32_t indexVersion, uint32_t indexDataType)
{
    if (!entry || !cachePageClass_.createWithIndexEntry)
        return nullptr;
    return cachePageClass_.createWithIndexEntry(entry, indexVersion, indexDataType);
}

bool XTCachePageIndexProvider::verifyIndexEntry(const void* entry, const void* readEntry) const
{
    if (!entry || !readEntry || !cachePageClass_.verifyIndexEntry)
        return false;
    return cachePageClass_.verifyIndexEntry(entry, readEntry);
}

bool XTCachePageIndexProvider::initializeEntry(void* entry, const fnd::Ref<fnd::Object>& identifier)
{
    // The cast gives null for a null identifier or another class, and the result is then false.
    auto* page = dynamic_cast<XTCachePage*>(identifier.get());
    return page && page->initializeIndexEntry(entry);
}

bool XTCachePageIndexProvider::updateEntry(void* entry, const fnd::Ref<fnd::Object>& identifier)
{
    auto* page = dynamic_cast<XTCachePage*>(identifier.get());
    return page && page->updateIndexEntry(entry);
}

uint32_t XTCachePageIndexProvider::dataPointer(void** outBuffer, const void* entry)
{
    if (!outBuffer)
        return 0;
    *outBuffer = nullptr;
    const XTIndexEntryFunctions* fn = indexEntryFunctions();
    const uint32_t capacity = fn->capacityFn(entry);
    if (capacity == 0)
        return 0;
    // An entry whose data is longer than its own space is damaged.
    if (fn->lengthFn(entry) > capacity) {
        // With 64 bytes of space, a length of 64 passes but 65 ends here, with *outBuffer still
        // null.
        fnd::log("XTCachePageIndexProvider: an entry of %u bytes of space claims %u bytes of data; no buffer",
            capacity, fn->lengthFn(entry));
        return 0;
    }
    *outBuffer = std::calloc(1, capacity);
    // Reports the whole capacity, not the stored length; a failed allocation answers 0 with a null
    // buffer.
    return *outBuffer ? capacity : 0;
}

bool XTCachePageIndexProvider::releaseDataPointer(void* buffer, const void*)
{
    // Must stay paired with the calloc in dataPointer; a null buffer is accepted and ignored.
    std::free(buffer);
    return true;
}
