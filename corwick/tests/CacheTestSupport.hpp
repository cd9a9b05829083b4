/*
 * Lets cache code run against pages whose life can be counted. A test makes a TestPage, which
 * builds its own TestKey, and hands it to a FakeStore. allocCachePageBacking gives the page a
 * CountingMemory, and a purge, a final removal or a direct free takes it away again through
 * freeCachePageBacking. The store's counters and byte total are atomics, so a test can read them
 * while other threads work, and two flags make purging and allocation fail on demand.
 */
#pragma once
// Helpers of the cache tests: a copy-on-write key named by a string (similar
// keys share a group), a page class that makes references, and a store stand-in
// that backs pages with heap memory and records what pages and policies ask of it.

#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageHost.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cachetest {

class TestKey : public XTCacheCOWKey {
public:
    static fnd::Ref<TestKey> create(std::string name, std::string group = "", uint32_t tag = 0)
    {
        return fnd::Ref<TestKey>::adopt(new TestKey(std::move(name), std::move(group), tag));
    }
    const std::string& name() const { return name_; }
    // Only the name counts, in step with hash(): two keys named "a" are equal even when their
    // groups or tags differ. A key of another class fails the cast and is unequal.
    bool isEqual(const fnd::Object& other) const override
    {
        auto* key = dynamic_cast<const TestKey*>(&other);
        return key && key->name_ == name_;
    }
    size_t hash() const override { return std::hash<std::string>()(name_); }
    bool isEqualToKey(const XTCacheKey& other) const override { return isEqual(other); }
    // An empty group matches nothing, so a key made without a group isn't similar even to itself.
    bool isSimilarToKey(const XTCacheKey& other) const override
    {
        auto* key = dynamic_cast<const TestKey*>(&other);
        return key && !group_.empty() && key->group_ == group_;
    }
    // Hands out the same object with one more reference; sharing works because no member changes a
    // key's fields after construction.
    fnd::Ref<XTCacheKey> copyKey() const override
    {
        return fnd::Ref<XTCacheKey>::retain(const_cast<TestKey*>(this));
    }
    fnd::Ref<XTCacheKey> parentKey() const override { return nullptr; }
    uint32_t cowTag() const override { return tag_; }
    // The new name makes the key unequal to its source, while the kept group leaves them similar
    // if it isn't empty. Key "a" with tag 0 gives "a-cow" with tag 1, then "a-cow-cow" with tag 2.
    fnd::Ref<XTCacheKey> newCOWKey() const override { return create(name_ + "-cow", group_, tag_ + 1); }

private:
    TestKey(std::string name, std::string group, uint32_t tag)
        : name_(std::move(name)), group_(std::move(group)), tag_(tag)
    {
    }
    std::string name_;
    std::string group_;
    uint32_t tag_;
};

/// A key that cannot be copied on write.
class PlainKey : public XTCacheKey {
public:
    static fnd::Ref<PlainKey> create() { return fnd::Ref<PlainKey>::adopt(new PlainKey()); }
    bool isEqualToKey(const XTCacheKey& other) const override { return &other == this; }
    bool isSimilarToKey(const XTCacheKey&) const override { return false; }
    fnd::Ref<XTCacheKey> copyKey() const override { return fnd::Ref<XTCacheKey>::retain(const_cast<PlainKey*>(this)); }
};

class TestPage : public XTCachePage {
public:
    static fnd::Ref<TestPage> create(const std::string& name, uint32_t size = 1, bool purgable = false,
        const std::string& group = "")
    {
        auto page = fnd::Ref<TestPage>::adopt(new TestPage());
        page->initWithKey(TestKey::create(name, group), size);
        page->setIsPurgable(purgable);
        return page;
    }
    fnd::Ref<XTCachePageRef> newCachePageRef() override
    {
        return XTCachePageRef::createWithPage(fnd::Ref<XTCachePage>::retain(this));
    }
    // The copy starts from the key and required size alone; the purgable flag and the backing are
    // not carried over here.
    fnd::Ref<XTCachePage> copyPage() const override
    {
        auto page = fnd::Ref<TestPage>::adopt(new TestPage());
        page->initWithKey(key(), requiredSize());
        return page;
    }
};

/// A memory over heap bytes it owns, counting unloads.
class CountingMemory : public XTCacheMemory {
public:
    static fnd::Ref<CountingMemory> create(uint32_t capacity)
    {
        auto memory = fnd::Ref<CountingMemory>::adopt(new CountingMemory());
        memory->initWithMemoryCapacity(capacity);
        // Sized by capacity() after initialisation rather than by the argument, so the buffer
        // matches what the memory reports. It must come from the malloc family because the
        // destructor calls free.
        memory->setDataPtr(std::calloc(1, memory->capacity()));
        return memory;
    }
    ~CountingMemory() override { std::free(bytes()); }
    void unloadDataForPage(XTCachePage*) override { unloads.fetch_add(1); }
    std::atomic<int> unloads { 0 };
};

/// A store stand-in without successor: pages purged to it are freed.
class FakeStore : public XTCachePageHost {
public:
    static fnd::Ref<FakeStore> create() { return fnd::Ref<FakeStore>::adopt(new FakeStore()); }

    void addPageToFlushList(XTCachePage*) override { flushListed.fetch_add(1); }
    void updateKey(const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>&, XTCachePage* page) override
    {
        rekeys.fetch_add(1);
        page->replaceKey(newKey);
    }
    // Counts a page even if it has no backing, so finalized can exceed freed.
    void finalizeRemoveCachePage(XTCachePage* page) override
    {
        if (!page)
            return;
        finalized.fetch_add(1);
        page->setIsModified(false);
        freeCachePageBacking(page);
    }
    // A refusal leaves the page and the counters untouched. Otherwise the result is true even when
    // there was no backing to free.
    bool purgePageToSuccessor(XTCachePage* page) override
    {
        if (refusePurge)
            return false;
        purged.fetch_add(1);
        page->setIsModified(false);
        freeCachePageBacking(page);
        return true;
    }
    fnd::Ref<XTCachePage> newCachePageLookupForRequest(XTCacheRequest&) override { return nullptr; }
    XTObject* cacheObject() const override { return nullptr; }
    bool allocCachePageBacking(XTCachePage* page, XTCacheRequest*) override
    {
        // Refusing a page that already has a backing keeps its bytes from being added twice.
        if (failAllocation || !page || page->backing())
            return false;
        page->setBacking(CountingMemory::create(page->pageAlignedSize()));
        bytes += page->pageAlignedSize();
        return true;
    }
    bool freeCachePageBacking(XTCachePage* page) override
    {
        auto backing = page ? page->backing() : nullptr;
        if (!backing)
            return false;
        // The amount comes from the backing itself, so it is read before the page lets go of it.
        bytes -= backing->capacity();
        page->setBacking(nullptr);
        freed.fetch_add(1);
        return true;
    }
    // A fixed 1 GiB, whatever bytes says; with canAcceptBytes it keeps the store from ever
    // reporting itself full.
    uint64_t freeSpace() override { return 1u << 30; }
    bool canAcceptBytes(uint64_t) override { return true; }
    void addBytesUsed(uint64_t n) override { bytes += n; }
    void subtractBytesUsed(uint64_t n) override { bytes -= n; }
    void addWarehouseBytesUsed(uint64_t) override { }
    void subtractWarehouseBytesUsed(uint64_t) override { }

    std::atomic<int> flushListed { 0 }, rekeys { 0 }, finalized { 0 }, purged { 0 }, freed { 0 };
    // Sums backings made here and amounts reported through addBytesUsed and subtractBytesUsed.
    // Being signed, it shows a surplus of subtractions as a negative number.
    std::atomic<int64_t> bytes { 0 };
    bool refusePurge = false;
    bool failAllocation = false;
};

} // namespace cachetest
