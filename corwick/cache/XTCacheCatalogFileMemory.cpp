#include "corwick/cache/XTCacheCatalogFileMemory.hpp"

#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <cstring>

FND_DEFINE_CLASS(XTCacheCatalogFileMemory)

fnd::Ref<XTCacheCatalogFileMemory> XTCacheCatalogFileMemory::createWithCatalogFileHandle(
    const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page)
{
    auto memory = fnd::Ref<XTCacheCatalogFileMemory>::adopt(new XTCacheCatalogFileMemory());
    return memory->initWithCatalogFileHandle(handle, page) ? memory : nullptr;
}

bool XTCacheCatalogFileMemory::initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page)
{
    if (!handle || !handle->file() || !page || !initWithMemoryCapacity(page->pageAlignedSize()))
        return false;
    catalog_ = handle;
    page_ = page;
    return true;
}

XTCacheCatalogFileMemory::~XTCacheCatalogFileMemory()
{
    // A page that goes while it still holds its bytes (pinned at the last
    // release, or a save that failed) gives the buffer back to the provider.
    if (void* data = bytes()) {
        setDataPtr(nullptr);
        catalogFile()->indexProvider()->releaseDataPointer(data, nullptr);
    }
}

fnd::Ref<fnd::Object> XTCacheCatalogFileMemory::identifier() const
{
    return fnd::Ref<fnd::Object>::retain(page_);
}

bool XTCacheCatalogFileMemory::makeNewBlock()
{
    void* data = nullptr;
    if (!catalogFile()->initData(&data, capacity(), 0, identifier()) || !data) {
        setError(XTCacheError(kXTCacheAllocationFailed));
        return false;
    }
    setDataPtr(data);
    setMemoryLength(0);
    return true;
}

void XTCacheCatalogFileMemory::loadData()
{
    if (bytes())
        return;
    void* data = nullptr;
    uint32_t length = 0;
    uint32_t blockCapacity = 0;
    if (catalogFile()->loadData(&data, &length, identifier(), &blockCapacity) && data) {
        // The capacity is what the buffer holds: the block's, which may differ
        // from the page's current size.
        setDataPtr(data);
        setCapacity(blockCapacity);
        setMemoryLength(std::min(length, blockCapacity));
        return;
    }
    makeNewBlock();
}

void XTCacheCatalogFileMemory::loadDataForUpdate()
{
    if (!bytes())
        makeNewBlock();
}

void XTCacheCatalogFileMemory::unloadDataForPage(XTCachePage*)
{
    XTCachePage* page = page_;
    XTCatalogFile* file = catalogFile();
    const fnd::Ref<fnd::Object> id = identifier();
    if (void* data = bytes()) {
        bool keep = false;
        if (page->isModified()) {
            const uint32_t length = memoryLength();
            if (length != 0) {
                if (file->saveData(data, capacity(), length, id))
                    page->setIsModified(false);
                else
                    keep = !page->isRemoved(); // the only copy of the data
            } else {
                file->updateIndexEntryForIdentifier(id);
                page->setIsModified(false);
            }
        }
        if (!keep && !page->isPinned()) {
            setDataPtr(nullptr);
            file->freeData(data, id);
        }
    }
    if (page->isRemoved())
        file->removeObjectForIdentifier(id);
}

void XTCacheCatalogFileMemory::changeCapacity(uint32_t capacity, bool preserveData)
{
    if (!isFocusHeld())
        return;
    const uint32_t rounded = roundToPages(capacity);
    if (rounded <= this->capacity())
        return;
    void* fresh = nullptr;
    if (!catalogFile()->initData(&fresh, rounded, 0, identifier()) || !fresh) {
        setError(XTCacheError(kXTCacheAllocationFailed));
        return; // the old bytes stay in place
    }
    uint8_t* old = bytes();
    uint32_t kept = 0;
    if (preserveData && old) {
        kept = std::min(rounded, memoryLength());
        std::memcpy(fresh, old, kept);
    }
    setDataPtr(fresh);
    setMemoryLength(kept);
    setCapacity(rounded);
    if (old)
        catalogFile()->freeData(old, identifier());
}

bool XTCacheCatalogFileMemory::writeStream(const void* source, uint32_t length, uint32_t* written)
{
    if (!XTCacheMemory::writeStream(source, length, written))
        return false;
    page_->setIsModified(true);
    return true;
}

bool XTCacheCatalogFileMemory::truncateLength(int64_t) { return true; }

bool XTCacheCatalogFileMemory::advanceStream()
{
    if (streamPosition() < streamLength())
        setStreamPosition(static_cast<uint32_t>(streamLength()));
    return true;
}

fnd::String XTCacheCatalogFileMemory::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String inner = prefix + fnd::String("\t");
    return fnd::format("%@<XTCacheCatalogFileMemory:%p\n%@\n%@>", prefix, static_cast<const void*>(this),
        catalog_->descriptionWithPrefix(inner), XTCacheMemory::descriptionWithPrefix(inner));
}
