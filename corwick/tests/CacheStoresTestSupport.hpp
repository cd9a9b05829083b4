#pragma once
// Helpers of the cache, store and warehouse tests: an integer key, a page
// class that makes references and copies of its own class, a request that
// counts its responses, and a factory that fills a page with its key's byte
// pattern, optionally failing or waiting at a gate; a cache over a chain of
// heap-warehouse stores, and background fulfilment held at the factory's
// gate; and access to the process's cron, which runs the maintenance passes'
// jobs.

#include "MessagingTestSupport.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheControlRequest.hpp"
#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/cache/XTIndexProvider.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cachestorestest {

inline constexpr uint32_t kPageBytes = 5000;

class TestKey final : public XTCacheKey {
    FND_CLASS(TestKey, XTCacheKey)
    static fnd::Ref<TestKey> create(int id) { return fnd::Ref<TestKey>::adopt(new TestKey(id)); }
    int id() const noexcept { return id_; }
    bool isEqualToKey(const XTCacheKey& other) const override
    {
        auto* key = dynamic_cast<const TestKey*>(&other);
        return key && key->id_ == id_;
    }
    /// Keys of one hundred are similar.
    bool isSimilarToKey(const XTCacheKey& other) const override
    {
        auto* key = dynamic_cast<const TestKey*>(&other);
        return key && key->id_ / 100 == id_ / 100;
    }
    fnd::Ref<XTCacheKey> copyKey() const override { return fnd::Ref<XTCacheKey>::retain(const_cast<TestKey*>(this)); }
    bool isEqual(const fnd::Object& other) const override
    {
        auto* key = dynamic_cast<const TestKey*>(&other);
        return key && key->id_ == id_;
    }
    size_t hash() const override { return std::hash<int>()(id_); }

private:
    explicit TestKey(int id) : id_(id) { }
    int id_;
};

class TestPage final : public XTCachePage {
    FND_CLASS(TestPage, XTCachePage)
    static fnd::Ref<TestPage> create(const fnd::Ref<XTCacheKey>& key, uint32_t size)
    {
        auto page = fnd::Ref<TestPage>::adopt(new TestPage());
        return page->initWithKey(key, size) ? page : nullptr;
    }
    fnd::Ref<XTCachePageRef> newCachePageRef() override
    {
        return XTCachePageRef::createWithPage(fnd::Ref<XTCachePage>::retain(this));
    }
    fnd::Ref<XTCachePage> copyPage() const override { return create(key(), requiredSize()); }

private:
    TestPage() = default;
};

class TestRequest final : public XTCacheRequest {
    FND_CLASS(TestRequest, XTCacheRequest)
    static fnd::Ref<TestRequest> create(int id, bool synchronous, const fnd::Ref<XTThread>& responseThread = nullptr)
    {
        auto request = fnd::Ref<TestRequest>::adopt(new TestRequest());
        request->initWithKey(TestKey::create(id));
        request->setIsSynchronous(synchronous);
        request->setResponseThread(responseThread);
        return request;
    }
    void completedRequest(XTCacheRequest*) override { completed.fetch_add(1); }
    void abortedRequest(XTCacheRequest*) override { aborted.fetch_add(1); }
    using XTCacheRequest::abortedRequest;
    using XTCacheRequest::completedRequest;
    int responses() const { return completed.load() + aborted.load(); }

    std::atomic<int> completed { 0 };
    std::atomic<int> aborted { 0 };

private:
    TestRequest() = default;
};

/// The byte every data byte of key `id` holds.
inline uint8_t patternFor(int id) { return static_cast<uint8_t>(id * 7 + 1); }

/// The page holds kPageBytes bytes of its key's pattern (its backing focused meanwhile).
inline bool holdsPattern(XTCachePage& page, int id)
{
    fnd::Ref<XTCacheMemory> backing = page.backing();
    if (!backing)
        return false;
    backing->lockFocus();
    bool ok = backing->dataPtr() && backing->memoryLength() == kPageBytes;
    for (uint32_t i = 0; ok && i < kPageBytes; ++i)
        ok = backing->dataPtr()[i] == patternFor(id);
    backing->unlockFocusForPage(&page);
    return ok;
}

/// A gate that holds fulfilments until opened.
class Gate {
public:
    void close() { std::lock_guard g(m_); open_ = false; }
    void open() { std::lock_guard g(m_); open_ = true; cv_.notify_all(); }
    void pass() { std::unique_lock l(m_); cv_.wait(l, [&] { return open_; }); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
};

/// A heap warehouse of 16 MiB that counts its allocations, each of which
/// waits at a gate (open at first).
class GatedWarehouse final : public XTCache32BitWarehouse {
public:
    static fnd::Ref<GatedWarehouse> create(const char* name)
    {
        auto warehouse = fnd::Ref<GatedWarehouse>::adopt(new GatedWarehouse());
        warehouse->initWithName(fnd::String(name));
        warehouse->setCapacityInBytes(1 << 24);
        return warehouse;
    }
    Gate gate;
    std::atomic<int> allocations { 0 };

protected:
    void* allocateBytes(size_t size) override
    {
        allocations.fetch_add(1);
        gate.pass();
        return XTCache32BitWarehouse::allocateBytes(size);
    }
};

class TestFactory final : public XTCacheFactory {
    FND_CLASS(TestFactory, XTCacheFactory)
    static fnd::Ref<TestFactory> create() { return fnd::Ref<TestFactory>::adopt(new TestFactory()); }

    bool canHandleRequest(XTCacheRequest* request) override
    {
        if (whileAsked)
            whileAsked();
        return handles.load() && dynamic_cast<TestRequest*>(request);
    }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        return TestPage::create(request->key(), kPageBytes);
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest* request,
        XTCachePageRef* intoPageRef) override
    {
        calls.fetch_add(1);
        {
            std::lock_guard g(threadMutex);
            lastThread = XTThread::currentThread();
        }
        if (gated.load())
            gate.pass();
        if (fails.load())
            return false;
        auto* filled = dynamic_cast<TestKey*>(request->key().get());
        if (duringFill && filled)
            duringFill(filled->id());
        auto* key = dynamic_cast<TestKey*>(request->key().get());
        fnd::Ref<XTCacheMemory> backing = intoPageRef->page()->backing();
        if (!key || !backing)
            return false;
        backing->lockFocusForUpdate();
        const bool ok = backing->dataPtr() && backing->capacity() >= kPageBytes;
        if (ok) {
            std::memset(backing->dataPtr(), patternFor(key->id()), kPageBytes);
            backing->setMemoryLength(kPageBytes);
        }
        backing->unlockFocusForPage(intoPageRef->page());
        return ok;
    }

    std::atomic<bool> handles { true };
    std::atomic<bool> fails { false };
    std::atomic<bool> gated { false };
    std::atomic<int> calls { 0 };
    /// Called inside each fill (after the gate) with the key's id; set before the first request.
    std::function<void(int)> duringFill;
    /// Called each time canHandleRequest is asked; set while no other thread uses the factory.
    std::function<void()> whileAsked;
    Gate gate;
    std::mutex threadMutex;
    fnd::Ref<XTThread> lastThread;

private:
    TestFactory() = default;
};

/// Polls `condition` for up to `seconds`, pumping the main run loop when
/// called on the main thread (whose XTThread takes the replies posted from it).
inline bool waitFor(const std::function<bool()>& condition, double seconds = 5.0)
{
    return msgtest::eventuallyPumping(condition, seconds);
}

/// A started XTThread, stopped when the holder goes.
struct RunningThread {
    explicit RunningThread(const std::string& name) : thread(XTThread::createWithName(fnd::String(name.c_str())))
    {
        thread->start();
    }
    ~RunningThread() { thread->stop(); }
    fnd::Ref<XTThread> thread;
};

/// A cache named `name` whose stores, fastest first, are made by the
/// warehouses (each with a new LRU policy), with `factory` as its factory.
inline fnd::Ref<XTCache> newChainCache(const char* name,
    std::initializer_list<fnd::Ref<XTCacheWarehouse>> warehouses, const fnd::Ref<XTCacheFactory>& factory)
{
    auto cache = XTCache::createWithName(fnd::String(name));
    for (const auto& warehouse : warehouses)
        cache->addCacheWarehouse(warehouse);
    cache->addCacheFactory(factory);
    return cache;
}

/// A cache named `name` with a TestFactory over a chain of stores, one per
/// warehouse name, fastest first: each a heap warehouse of 16 MiB with an
/// LRU policy. The cache and its warehouses shut down when the holder goes.
struct TestCache {
    TestCache(const char* name, std::initializer_list<const char*> warehouseNames)
        : cache(XTCache::createWithName(fnd::String(name)))
    {
        for (const char* warehouseName : warehouseNames) {
            auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String(warehouseName));
            warehouse->setCapacityInBytes(1 << 24);
            cache->addCacheWarehouse(warehouse);
            warehouses.push_back(warehouse);
        }
        cache->addCacheFactory(factory);
    }
    ~TestCache()
    {
        cache->shutdown();
        for (const auto& warehouse : warehouses)
            warehouse->shutdown();
    }
    /// The store of the chain at `index` (0: the first store).
    fnd::Ref<XTCacheStore> store(size_t index) const
    {
        fnd::Ref<XTCacheStore> store = cache->storeChain();
        for (size_t i = 0; store && i < index; ++i)
            store = store->successor();
        return store;
    }

    fnd::Ref<XTCache> cache;
    std::vector<fnd::Ref<XTCache32BitWarehouse>> warehouses;
    fnd::Ref<TestFactory> factory = TestFactory::create();
};

/// The factory fills in the background and is held at its gate until the
/// test opens it: a fulfilment thread "<name> Fulfilment" and a thread
/// "<name> Responses" on which the requests hear their answers.
struct GatedBackground {
    GatedBackground(TestFactory& factory, const std::string& name)
        : worker(name + " Fulfilment"), responses(name + " Responses")
    {
        factory.setFulfillmentThread(worker.thread);
        factory.gated = true;
        factory.gate.close();
    }
    RunningThread worker;
    RunningThread responses;
};

/// Makes the process's cron and waits until the hub routes Cron messages to it.
inline bool ensureCron()
{
    XTCron::cron();
    auto probe = XTMessage::createWithCategory(kXTCategoryCron, kXTCronTaskRegister);
    return waitFor([&] {
        return XTMessageHub::hub()->hubDistributor()->newSubscribersListForMessage(*probe)->count() > 0;
    });
}

/// The jobs registered with the process's cron that `matches`, read (and
/// tested) on the cron's thread.
inline std::vector<fnd::Ref<XTCronJob>> cronJobsWhere(const std::function<bool(XTCronJob&)>& matches)
{
    std::vector<fnd::Ref<XTCronJob>> jobs;
    auto cron = XTCron::cron();
    auto os = cron->thread()->OSThread();
    if (!os)
        return jobs;
    fnd::performOnThread(*os, [&] {
        for (XTListNode* node = cron->jobList()->head(); node; node = node->next) {
            auto* job = dynamic_cast<XTCronJob*>(node->object);
            if (job && matches(*job))
                jobs.push_back(fnd::Ref<XTCronJob>::retain(job));
        }
    }, true);
    return jobs;
}

/// The jobs registered with the process's cron whose action is addressed to `target`.
inline std::vector<fnd::Ref<XTCronJob>> cronJobsFor(const fnd::Object* target)
{
    return cronJobsWhere([target](XTCronJob& job) {
        fnd::Ref<XTMessage> action = job.action();
        return action && action->target().get() == target;
    });
}

/// Waits until the cron holds `count` jobs for `target`.
inline bool waitForCronJobs(const fnd::Object* target, size_t count, double seconds = 5.0)
{
    return waitFor([&] { return cronJobsFor(target).size() == count; }, seconds);
}

/// Whether the process's cron holds `job`, read on the cron's thread.
inline bool cronHolds(const XTCronJob* job)
{
    bool held = false;
    auto cron = XTCron::cron();
    auto os = cron->thread()->OSThread();
    if (!os)
        return false;
    fnd::performOnThread(*os, [&] {
        for (XTListNode* node = cron->jobList()->head(); node && !held; node = node->next)
            held = node->object == job;
    }, true);
    return held;
}

/// Writes kPageBytes of key `id`'s pattern into the page's backing and marks it ready.
inline bool fillWithPattern(XTCachePage& page, int id)
{
    fnd::Ref<XTCacheMemory> backing = page.backing();
    if (!backing)
        return false;
    backing->lockFocusForUpdate();
    const bool ok = backing->dataPtr() && backing->capacity() >= kPageBytes;
    if (ok) {
        std::memset(backing->dataPtr(), patternFor(id), kPageBytes);
        backing->setMemoryLength(kPageBytes);
    }
    backing->unlockFocusForPage(&page);
    page.setIsReady(ok);
    return ok;
}

// A page class for catalog-file stores: its 32-byte entries hold its key's
// id after the default 24 bytes.
class DiskPage final : public XTCachePage {
    FND_CLASS(DiskPage, XTCachePage)
    static uint32_t indexEntrySize() { return 32; }
    static uint32_t indexVersion() { return 3; }
    static uint32_t indexDataType() { return 9; }
    static bool verifyIndexEntry(const void* entry, const void* readEntry) { return idOf(entry) == idOf(readEntry); }
    static int compare(void*, const void* a, const void* b)
    {
        const int64_t x = idOf(a), y = idOf(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    static fnd::Ref<DiskPage> createWithKey(const fnd::Ref<XTCacheKey>& key, uint32_t size)
    {
        auto page = fnd::Ref<DiskPage>::adopt(new DiskPage());
        return page->initWithKey(key, size) ? page : nullptr;
    }
    static fnd::Ref<DiskPage> createWithIndexEntry(const void* entry, uint32_t version, uint32_t type)
    {
        auto page = fnd::Ref<DiskPage>::adopt(new DiskPage());
        return page->initWithIndexEntry(entry, version, type) ? page : nullptr;
    }

    bool initializeIndexEntry(void* entry) override { return writeId(entry); }
    bool updateIndexEntry(void* entry) override { return !refuseUpdates.load() && writeId(entry); }
    fnd::Ref<XTCachePageRef> newCachePageRef() override
    {
        return XTCachePageRef::createWithPage(fnd::Ref<XTCachePage>::retain(this));
    }
    fnd::Ref<XTCachePage> copyPage() const override { return createWithKey(key(), requiredSize()); }

    std::atomic<bool> refuseUpdates { false };

protected:
    bool initWithIndexEntry(const void* entry, uint32_t version, uint32_t type) override
    {
        if (version != indexVersion() || type != indexDataType())
            return false;
        if (!initWithKey(TestKey::create(int(idOf(entry))), sXTIndexCapacityFN(entry)))
            return false;
        setIsReady(true); // what is on disk is whole
        return true;
    }

private:
    static int64_t idOf(const void* entry)
    {
        int64_t id = 0;
        std::memcpy(&id, static_cast<const uint8_t*>(entry) + 24, sizeof id);
        return id;
    }
    bool writeId(void* entry) const
    {
        auto* key = dynamic_cast<TestKey*>(this->key().get());
        if (!key)
            return false;
        const int64_t id = key->id();
        std::memcpy(static_cast<uint8_t*>(entry) + 24, &id, sizeof id);
        return true;
    }
};

// An administrative request that marks the page of its key removed.
class RemovingControlRequest final : public XTCacheControlRequest {
    FND_CLASS(RemovingControlRequest, XTCacheControlRequest)
    static fnd::Ref<RemovingControlRequest> create(int id)
    {
        auto request = fnd::Ref<RemovingControlRequest>::adopt(new RemovingControlRequest());
        request->initWithKey(TestKey::create(id));
        return request;
    }
    void updatePage(XTCachePage* page) override { page->setIsRemoved(true); }

private:
    RemovingControlRequest() = default;
};

} // namespace cachestorestest
