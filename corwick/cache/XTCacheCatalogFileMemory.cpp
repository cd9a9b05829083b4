#include "corwick/cache/XTCacheCatalogFileMemory.hpp"

#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

FND_DEFINE_CLASS(XTCacheCatalogFileMemory)

// The live memories of one catalog file, by the key whose entry each stands
// for. One ledger per open file, shared by every store and memory on it; it
// goes when its last user does.
struct XTCacheCatalogFileMemory::EntryLedger {
    struct KeyHash {
        size_t operator()(const fnd::Ref<XTCacheKey>& key) const { return key->hash(); }
    };
    struct KeyEqual {
        bool operator()(const fnd::Ref<XTCacheKey>& a, const fnd::Ref<XTCacheKey>& b) const
        {
            return a.get() == b.get() || a->isEqual(*b);
        }
    };

    /// The file's ledger, counted for the caller.
    static EntryLedger* acquire(const XTCatalogFile* file)
    {
        std::lock_guard guard(registryLock());
        EntryLedger*& ledger = registry()[file];
        if (!ledger)
            ledger = new EntryLedger(file);
        ++ledger->users;
        return ledger;
    }
    static void release(EntryLedger* ledger)
    {
        std::lock_guard guard(registryLock());
        if (--ledger->users != 0)
            return;
        registry().erase(ledger->file);
        delete ledger;
    }

    /// A ledger held for the length of a scope.
    struct Hold {
        explicit Hold(const XTCatalogFile* file) : ledger(acquire(file)) { }
        ~Hold() { release(ledger); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        EntryLedger* operator->() const { return ledger; }
        EntryLedger* const ledger;
    };

    const XTCatalogFile* const file; // the key of the registry only; never followed
    uint32_t users = 0; // registry lock
    std::mutex mutex; // the lists, each memory's listing, and entry work
    using Memories = std::vector<XTCacheCatalogFileMemory*>;
    std::unordered_map<fnd::Ref<XTCacheKey>, Memories, KeyHash, KeyEqual> live;

private:
    explicit EntryLedger(const XTCatalogFile* file) : file(file) { }
    static std::mutex& registryLock()
    {
        static auto* lock = new std::mutex(); // never freed
        return *lock;
    }
    static std::unordered_map<const XTCatalogFile*, EntryLedger*>& registry()
    {
        using Registry = std::unordered_map<const XTCatalogFile*, EntryLedger*>;
        static auto* ledgers = new Registry(); // never freed
        return *ledgers;
    }
};

fnd::Ref<XTCacheCatalogFileMemory> XTCacheCatalogFileMemory::createWithCatalogFileHandle(
    const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page)
{
    auto memory = fnd::Ref<XTCacheCatalogFileMemory>::adopt(new XTCacheCatalogFileMemory());
    if (!memory->initWithCatalogFileHandle(handle, page))
        return nullptr;
    std::lock_guard guard(memory->ledger_->mutex);
    // A page removed already has no entry to stand for.
    if (!page->isRemoved())
        memory->attachLocked();
    return memory;
}

bool XTCacheCatalogFileMemory::initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle, XTCachePage* page)
{
    if (!handle || !handle->file() || !page || !initWithMemoryCapacity(page->pageAlignedSize()))
        return false;
    catalog_ = handle;
    page_ = page;
    ledger_ = EntryLedger::acquire(handle->file());
    return true;
}

XTCacheCatalogFileMemory::~XTCacheCatalogFileMemory()
{
    if (ledger_) {
        if (!retired_.load()) {
            std::lock_guard guard(ledger_->mutex);
            if (!retired_.load()) {
                auto it = ledger_->live.find(ledgerKey_);
                if (it != ledger_->live.end()) {
                    std::erase(it->second, this);
                    if (it->second.empty())
                        ledger_->live.erase(it);
                }
                retired_.store(true);
            }
        }
        EntryLedger::release(ledger_);
    }
    // A page that goes while it still holds its bytes (pinned at the last
    // release, or a save that failed) gives the buffer back to the provider.
    if (void* data = bytes()) {
        setDataPtr(nullptr);
        catalogFile()->indexProvider()->releaseDataPointer(data, nullptr);
    }
}

void XTCacheCatalogFileMemory::attachLocked()
{
    ledgerKey_ = page_->key();
    if (!ledgerKey_)
        return;
    ledger_->live[ledgerKey_].push_back(this);
    retired_.store(false);
}

bool XTCacheCatalogFileMemory::retireKeyLocked(
    EntryLedger& ledger, XTCatalogFile* file, const fnd::Ref<XTCacheKey>& key)
{
    if (!key)
        return false;
    const fnd::Ref<XTCacheKey> removed = key; // `key` may be a retiring memory's own
    auto it = ledger.live.find(removed);
    if (it != ledger.live.end()) {
        EntryLedger::Memories memories;
        memories.swap(it->second);
        ledger.live.erase(it);
        for (XTCacheCatalogFileMemory* memory : memories) {
            // The mark comes last: a memory whose last reference goes on
            // another thread skips the ledger once it sees the mark and may
            // be freed at once, so nothing of it is touched after.
            memory->ledgerKey_ = nullptr;
            memory->retired_.store(true);
        }
    }
    auto request = XTCacheRequest::createWithKey(removed);
    fnd::Ref<fnd::Object> search
        = request ? file->indexProvider()->newSearchIdentifierForCriteria(request) : nullptr;
    if (!search)
        return false;
    // One entry per key; a file that holds more loses them all, one slot a pass.
    const uint32_t slots = file->headerSnapshot().indexCount;
    bool removedAny = false;
    for (uint32_t pass = 0; pass <= slots && file->removeObjectForIdentifier(search); ++pass)
        removedAny = true;
    return removedAny;
}

bool XTCacheCatalogFileMemory::removeEntryForKey(
    const fnd::Ref<XTCatalogFileHandle>& handle, const fnd::Ref<XTCacheKey>& key)
{
    if (!handle || !handle->file() || !key)
        return false;
    EntryLedger::Hold ledger(handle->file());
    std::lock_guard guard(ledger->mutex);
    return retireKeyLocked(*ledger.ledger, handle->file(), key);
}

fnd::Ref<XTCachePage> XTCacheCatalogFileMemory::newCachePageForRequest(
    const fnd::Ref<XTCatalogFileHandle>& handle, XTCacheRequest& request)
{
    if (!handle || !handle->file())
        return nullptr;
    XTCatalogFile* file = handle->file();
    const auto criteria = fnd::Ref<fnd::Object>::retain(&request);
    fnd::Ref<XTCachePage> page;
    fnd::Ref<XTCacheCatalogFileMemory> memory;
    EntryLedger::Hold ledger(file);
    {
        // The entry is read and its page listed in one step, so that a removal
        // of the key comes either before (nothing is found) or after (the new
        // memory is retired with the others).
        std::lock_guard guard(ledger->mutex);
        fnd::Ref<fnd::Object> found = file->newIdentifierWithSearchCriteria(criteria);
        page = fnd::Ref<XTCachePage>::retain(dynamic_cast<XTCachePage*>(found.get()));
        if (page && !page->backing()) {
            memory = fnd::Ref<XTCacheCatalogFileMemory>::adopt(new XTCacheCatalogFileMemory());
            if (memory->initWithCatalogFileHandle(handle, page.get())) {
                memory->attachLocked();
                page->setBacking(memory);
            } else {
                page = nullptr; // the memory, never listed, goes after the lock
            }
        }
    }
    return page;
}

void XTCacheCatalogFileMemory::pageKeyChanged()
{
    std::lock_guard guard(ledger_->mutex);
    if (retired_.load())
        return;
    fnd::Ref<XTCacheKey> key = page_->key();
    if (!key || key.get() == ledgerKey_.get() || key->isEqual(*ledgerKey_))
        return;
    auto it = ledger_->live.find(ledgerKey_);
    if (it != ledger_->live.end()) {
        std::erase(it->second, this);
        if (it->second.empty())
            ledger_->live.erase(it);
    }
    ledgerKey_ = key;
    ledger_->live[ledgerKey_].push_back(this);
}

void XTCacheCatalogFileMemory::onPageRemoved(XTCachePage*)
{
    std::lock_guard guard(ledger_->mutex);
    if (!retired_.load())
        retireKeyLocked(*ledger_, catalogFile(), ledgerKey_);
}

fnd::Ref<fnd::Object> XTCacheCatalogFileMemory::identifier() const
{
    return fnd::Ref<fnd::Object>::retain(page_);
}

void* XTCacheCatalogFileMemory::newLooseBuffer(uint32_t capacity) const
{
    XTIndexProvider* provider = catalogFile()->indexProvider().get();
    const uint32_t size = std::max<uint32_t>(provider->indexEntrySize(), 24);
    XTIndexEntryBuffer entry(new uint8_t[size]());
    provider->indexEntryFunctions()->setCapacityFn(entry.get(), capacity);
    void* buffer = nullptr;
    if (provider->dataPointer(&buffer, entry.get()) != capacity && buffer) {
        provider->releaseDataPointer(buffer, entry.get());
        buffer = nullptr;
    }
    return buffer;
}

void XTCacheCatalogFileMemory::giveBack(void* data)
{
    if (!data)
        return;
    if (retired_.load())
        catalogFile()->indexProvider()->releaseDataPointer(data, nullptr);
    else
        catalogFile()->freeData(data, identifier());
}

bool XTCacheCatalogFileMemory::makeNewBlock()
{
    void* data = nullptr;
    if (retired_.load())
        data = newLooseBuffer(capacity());
    else if (!catalogFile()->initData(&data, capacity(), 0, identifier()))
        data = nullptr;
    if (!data) {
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
    const fnd::Ref<fnd::Object> id = identifier();
    std::lock_guard guard(ledger_->mutex);
    if (!retired_.load()) {
        void* data = nullptr;
        uint32_t length = 0;
        uint32_t blockCapacity = 0;
        if (catalogFile()->loadData(&data, &length, id, &blockCapacity) && data) {
            // The capacity is what the buffer holds: the block's, which may
            // differ from the page's current size.
            setDataPtr(data);
            setCapacity(blockCapacity);
            setMemoryLength(std::min(length, blockCapacity));
            return;
        }
    }
    makeNewBlock();
}

void XTCacheCatalogFileMemory::loadDataForUpdate()
{
    if (bytes())
        return;
    std::lock_guard guard(ledger_->mutex);
    makeNewBlock();
}

void XTCacheCatalogFileMemory::unloadDataForPage(XTCachePage*)
{
    XTCachePage* page = page_;
    XTCatalogFile* file = catalogFile();
    const fnd::Ref<fnd::Object> id = identifier();
    void* data = bytes();
    bool keep = false;
    {
        std::lock_guard guard(ledger_->mutex);
        // A removed page is never saved; its entry goes (once) if it has not yet.
        if (!retired_.load() && page->isRemoved())
            retireKeyLocked(*ledger_, file, ledgerKey_);
        if (retired_.load()) {
            // Nothing of a retired memory reaches the file.
            if (!page->isPinned())
                page->setIsModified(false);
        } else if (data && page->isModified()) {
            const uint32_t length = memoryLength();
            if (length != 0) {
                if (file->saveData(data, capacity(), length, id))
                    page->setIsModified(false);
                else
                    keep = true; // the only copy of the data
            } else {
                file->updateIndexEntryForIdentifier(id);
                page->setIsModified(false);
            }
        }
    }
    if (data && !keep && !page->isPinned()) {
        setDataPtr(nullptr);
        giveBack(data);
    }
}

void XTCacheCatalogFileMemory::changeCapacity(uint32_t capacity, bool preserveData)
{
    if (!isFocusHeld())
        return;
    const uint32_t rounded = roundToPages(capacity);
    if (rounded <= this->capacity())
        return;
    const fnd::Ref<fnd::Object> id = identifier();
    uint8_t* old = bytes();
    {
        std::lock_guard guard(ledger_->mutex);
        void* fresh = nullptr;
        if (retired_.load())
            fresh = newLooseBuffer(rounded);
        else if (!catalogFile()->initData(&fresh, rounded, 0, id))
            fresh = nullptr;
        if (!fresh) {
            setError(XTCacheError(kXTCacheAllocationFailed));
            return; // the old bytes stay in place
        }
        uint32_t kept = 0;
        if (preserveData && old) {
            kept = std::min(rounded, memoryLength());
            std::memcpy(fresh, old, kept);
        }
        setDataPtr(fresh);
        setMemoryLength(kept);
        setCapacity(rounded);
    }
    giveBack(old);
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
