// The tier-1 cache's factory over the host's tier-2 caches: a host cache
// double that persists one image at rotation 0, asked through the facade's
// tier-1 cache from a core-services thread; the image turned once in the
// host cache, pages of both kinds, the tier-3 cache asked with the request
// itself, and the misses that must leave the tier-1 page not ready.

#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/engine/DGTier2Cache.hpp"
#include "ostrite/core/factories/DGTier2Factory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using facadetest::engine;

namespace {

// The persisted image: w x h pixels of 4 bytes, (alpha, x, y, x + y) for
// ARGB8; for RGBA16 the same values in every 16-bit sample.
void tier2FillPattern(DGImageCachePage& page)
{
    auto memory = page.backing();
    ASSERT_TRUE(memory);
    memory->lockFocusForUpdate();
    const DGSize_st size = page.size();
    const uint32_t pixel = DGFormatBytesPerPixel(page.format());
    for (uint64_t y = 0; y < size.height; ++y)
        for (uint64_t x = 0; x < size.width; ++x) {
            uint8_t* p = memory->bytes() + y * page.bpr() + x * pixel;
            const uint8_t values[4] = { 255, uint8_t(x * 8), uint8_t(y * 8), uint8_t((x + y) * 4) };
            for (uint32_t i = 0; i < pixel; ++i)
                p[i] = values[(i * 4) / pixel];
        }
    memory->setMemoryLength(uint32_t(page.bpr() * size.height));
    memory->unlockFocusForPage(&page);
}

// The host's own factory: fills its pages with the pattern, or fails.
class Tier2HostFactory final : public XTCacheFactory {
    FND_CLASS(Tier2HostFactory, XTCacheFactory)
public:
    static fnd::Ref<Tier2HostFactory> create() { return fnd::Ref<Tier2HostFactory>::adopt(new Tier2HostFactory()); }
    bool canHandleRequest(XTCacheRequest* request) override { return dynamic_cast<DGImageRequest*>(request); }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        return DGImageCachePage::createWithRequest(*dynamic_cast<DGImageRequest*>(request));
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest*, XTCachePageRef* ref) override
    {
        ++fills;
        if (!holdsImage)
            return false;
        tier2FillPattern(*dynamic_cast<DGImageCachePage*>(ref->page()));
        return true;
    }
    std::atomic<bool> holdsImage { true };
    std::atomic<int> fills { 0 };

private:
    Tier2HostFactory() = default;
};

// A host tier-2 cache holding one image, first at rotation 0: it answers
// every request with a request for the key it holds the image under, and
// moves to the turned key when told of a rotation.
class Tier2HostCache final : public XTCache, public DGTier2Cache {
    FND_CLASS(Tier2HostCache, XTCache)
public:
    static fnd::Ref<Tier2HostCache> create(DGSize_st size, int format)
    {
        auto cache = fnd::Ref<Tier2HostCache>::adopt(new Tier2HostCache());
        if (!cache->initWithName(fnd::String("Host Persisted Images")))
            return nullptr;
        cache->warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Host Persisted Images"));
        cache->warehouse->setCapacityInBytes(16u << 20);
        cache->addCacheWarehouse(cache->warehouse);
        cache->factory = Tier2HostFactory::create();
        cache->addCacheFactory(cache->factory);
        cache->hold(size, format);
        return cache;
    }

    /// The image is held at rotation 0 in `format`.
    void hold(DGSize_st size, int format)
    {
        auto space = DGColorSpace::newsRGBColorSpace();
        std::lock_guard held(lock_);
        heldKey_ = DGImageKey::createWithExtent(DGMakeRect(0, 0, size.width, size.height), 0, format, space.get());
    }

    bool canHandleRequest(DGImageRequest*) override { return true; }
    uint64_t longestEdgeForRequest(DGImageRequest*) override { return 0; }
    fnd::Ref<XTCacheRequest> newTier2Request(DGImageRequest*) override
    {
        std::lock_guard held(lock_);
        fnd::Ref<XTThread> thread = XTThread::currentThread();
        askedOn.push_back(thread ? std::string(thread->name().utf8()) : std::string("(none)"));
        return answersRequests ? DGImageRequest::createWithKey(heldKey_) : nullptr;
    }
    fnd::Ref<XTCacheRequest> newEmbeddedJPEGRequest(DGImageRequest*) override { return nullptr; }
    void rotatedImageForKey(DGImageKey* key) override
    {
        std::lock_guard held(lock_);
        rotatedKeys.push_back(fnd::Ref<DGImageKey>::retain(key));
        heldKey_ = fnd::dynamicRefCast<DGImageKey>(key->copyKey());
    }

    void tearDown()
    {
        shutdown();
        warehouse->shutdown();
    }

    fnd::Ref<XTCache32BitWarehouse> warehouse;
    fnd::Ref<Tier2HostFactory> factory;
    std::atomic<bool> answersRequests { true };
    std::mutex lock_; // the records below and the held key
    std::vector<std::string> askedOn;
    std::vector<fnd::Ref<DGImageKey>> rotatedKeys;

private:
    Tier2HostCache() = default;
    fnd::Ref<DGImageKey> heldKey_;
};

// A tier-3 factory that answers only one request object and records that it did.
class Tier2RecordingFactory final : public XTCacheFactory {
    FND_CLASS(Tier2RecordingFactory, XTCacheFactory)
public:
    static fnd::Ref<Tier2RecordingFactory> create(XTCacheRequest* expected)
    {
        auto factory = fnd::Ref<Tier2RecordingFactory>::adopt(new Tier2RecordingFactory());
        factory->expected_ = expected;
        return factory;
    }
    bool canHandleRequest(XTCacheRequest* request) override { return request == expected_; }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        return DGImageCachePage::createWithRequest(*dynamic_cast<DGImageRequest*>(request));
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* ref) override
    {
        asked = request == expected_;
        tier2FillPattern(*dynamic_cast<DGImageCachePage*>(ref->page()));
        return true;
    }
    std::atomic<bool> asked { false };

private:
    Tier2RecordingFactory() = default;
    XTCacheRequest* expected_ = nullptr; // compared only
};

class Tier2CallerTarget final : public fnd::Object {
public:
    static fnd::Ref<Tier2CallerTarget> create() { return fnd::Ref<Tier2CallerTarget>::adopt(new Tier2CallerTarget()); }
};

// Runs `work` on a core-services thread of its own and waits until it has run.
void tier2RunOnCoreThread(const std::function<void()>& work)
{
    auto worker = XTThread::createWithName(fnd::String("Tier2 Test Caller"));
    worker->start();
    auto target = Tier2CallerTarget::create();
    constexpr uint32_t kRunTask = 78;
    std::atomic<bool> done { false };
    worker->addObjectSubscriber(target, fnd::Selector("run:"),
        [&](fnd::Object&, const fnd::Ref<XTMessage>&) {
            work();
            done = true;
        },
        kRunTask);
    worker->postMessage(XTMessage::createWithTarget(target, kRunTask));
    EXPECT_TRUE(lumtest::eventually([&] { return done.load(); }));
    worker->removeObjectSubscriber(target, kRunTask);
    worker->stop();
}

fnd::Ref<DGImageRequest> tier1Request(DGRect_st extent, int64_t rotation, int format)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto request = DGImageRequest::createWithKey(DGImageKey::createWithExtent(extent, rotation, format, space.get()));
    request->setIsSynchronous(true);
    return request;
}

// A tier-1 miss asked on a core-services thread; the page reference answered.
fnd::Ref<XTCachePageRef> tier1Miss(const fnd::Ref<DGImageRequest>& request)
{
    fnd::Ref<XTCachePageRef> ref;
    tier2RunOnCoreThread([&] { ref = engine().tier1Cache()->newObjectForRequest(request.get()); });
    return ref;
}

// The ARGB8 pattern of a w x h image turned a quarter clockwise (rotation 90).
::testing::AssertionResult tier2HoldsTurnedPattern(DGImageCachePage& page, uint64_t w, uint64_t h)
{
    auto memory = page.backing();
    if (!page.isReady() || !memory)
        return ::testing::AssertionFailure() << "page not ready";
    memory->lockFocus();
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (uint64_t y = 0; y < w && result; ++y)
        for (uint64_t x = 0; x < h && result; ++x) {
            const uint64_t sx = y, sy = h - 1 - x;
            const uint8_t want[4] = { 255, uint8_t(sx * 8), uint8_t(sy * 8), uint8_t((sx + sy) * 4) };
            if (std::memcmp(memory->bytes() + y * page.bpr() + x * 4, want, 4) != 0)
                result = ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
        }
    memory->unlockFocusForPage(&page);
    return result;
}

DGImageCachePage* tier2Page(const fnd::Ref<XTCachePageRef>& ref)
{
    return ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
}

} // namespace

FND_DEFINE_CLASS(Tier2HostFactory)
FND_DEFINE_CLASS(Tier2HostCache)
FND_DEFINE_CLASS(Tier2RecordingFactory)

TEST(DGTier2Factory, FacadeBuildsItIntoTheTier1Cache)
{
    Ostrite& facade = engine();
    fnd::Ref<XTThread> thread = facade.tier2FactoryThread();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->name(), fnd::String("Persisted Image Thread"));
    EXPECT_EQ(thread->priority(), 4);
    EXPECT_TRUE(lumtest::eventually([&] { return thread->isRunning(); }));
    fnd::Ref<XTCacheBroker> broker = facade.tier1Cache()->brokerChain();
    ASSERT_TRUE(broker);
    EXPECT_TRUE(broker->factory()->isKindOfClass(DGTier2Factory::staticClass()));
    EXPECT_EQ(broker->factory()->fulfillmentThread(), thread);
}

TEST(DGTier2Factory, PagesAndRequests)
{
    auto factory = DGTier2Factory::create();
    struct Case {
        DGSize_st size;
        bool jpeg;
    } const cases[] = {
        { { 4096, 10 }, false },
        { { 10, 4096 }, false },
        { { 4097, 10 }, true },
        { { 10, 4097 }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        auto request = tier1Request(DGMakeRect(0, 0, c.size.width, c.size.height), 0, kDGFormatARGB8);
        EXPECT_TRUE(factory->canHandleRequest(request.get()));
        fnd::Ref<XTCachePage> page = factory->newCachePageForRequest(request.get());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->isKindOfClass(DGImageJPEGCachePage::staticClass()), c.jpeg);
        EXPECT_TRUE(page->isKindOfClass(DGImageCachePage::staticClass()));
    }
    auto plain = XTCacheRequest::createWithKey(DGImageKey::createWithExtent(DGMakeRect(0, 0, 8, 8), 0, kDGFormatARGB8, nullptr));
    EXPECT_FALSE(factory->canHandleRequest(plain.get()));
    EXPECT_FALSE(factory->newCachePageForRequest(plain.get()));

    const std::string text(factory->descriptionWithPrefix(fnd::String("> ")).utf8());
    EXPECT_EQ(text.rfind("> <DGTier2Factory:", 0), 0u) << text;
    EXPECT_NE(text.find(" thread:\n> \t"), std::string::npos) << text;
    EXPECT_NE(text.find("\n> \t<XTCacheFactory:"), std::string::npos) << text;
    factory->shutdown();
    EXPECT_FALSE(factory->fulfillmentThread());
}

// Host tier-2 caches stay registered for the facade's life: one process each.
void tier2TurnsOnceAndCopies()
{
    Ostrite& facade = engine();
    auto host = Tier2HostCache::create(DGMakeSize(24, 16), kDGFormatARGB8);
    facade.addTier2Cache(host);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first request" : "second request");
        auto request = tier1Request(DGMakeRect(0, 0, 16, 24), 90, kDGFormatARGB8);
        fnd::Ref<XTCachePageRef> ref = tier1Miss(request);
        DGImageCachePage* page = tier2Page(ref);
        ASSERT_TRUE(page);
        EXPECT_FALSE(request->isAborted());
        EXPECT_TRUE(tier2HoldsTurnedPattern(*page, 24, 16));
        facade.uncacheTier1Object(request->key());
    }
    // One fill and one turn, told once with the turned page's key.
    EXPECT_EQ(host->factory->fills.load(), 1);
    std::lock_guard held(host->lock_);
    ASSERT_EQ(host->rotatedKeys.size(), 1u);
    EXPECT_EQ(host->rotatedKeys[0]->rotation(), 90);
    EXPECT_EQ(host->rotatedKeys[0]->extent(), DGMakeRect(0, 0, 16, 24));
    EXPECT_EQ(host->askedOn, (std::vector<std::string> { "Persisted Image Thread", "Persisted Image Thread" }));
    host->tearDown();
}

TEST(DGTier2Factory, TurnsThePersistedImageOnceAndCopiesIt) { FACADE_RUN_ISOLATED(tier2TurnsOnceAndCopies()); }

// A read that finds no pixels to copy aborts the request and leaves the
// tier-1 page not ready, never ready over bytes nobody wrote.
void tier2MissesLeaveThePageNotReady()
{
    struct Case {
        const char* label;
        bool answersRequests;
        bool holdsImage;
        int format; // of the persisted image and the request
        int64_t rotation;
    } const cases[] = {
        { "no tier-2 request", false, true, kDGFormatARGB8, 0 },
        { "no image in the host cache", true, false, kDGFormatARGB8, 0 },
        { "an image that does not turn", true, true, kDGFormatRGBA16, 90 },
    };
    Ostrite& facade = engine();
    auto host = Tier2HostCache::create(DGMakeSize(24, 16), kDGFormatARGB8);
    facade.addTier2Cache(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host->answersRequests = c.answersRequests;
        host->factory->holdsImage = c.holdsImage;
        host->hold(DGMakeSize(24, 16), c.format);
        const DGRect_st extent = c.rotation ? DGMakeRect(0, 0, 16, 24) : DGMakeRect(0, 0, 24, 16);
        auto request = tier1Request(extent, c.rotation, c.format);
        fnd::Ref<XTCachePageRef> ref = tier1Miss(request);
        DGImageCachePage* page = tier2Page(ref);
        EXPECT_TRUE(!page || !page->isReady());
        EXPECT_TRUE(request->isAborted());
        std::lock_guard held(host->lock_);
        EXPECT_TRUE(host->rotatedKeys.empty());
        facade.uncacheTier1Object(request->key());
    }
    host->tearDown();
}

TEST(DGTier2Factory, MissesWithoutPixelsLeaveThePageNotReady) { FACADE_RUN_ISOLATED(tier2MissesLeaveThePageNotReady()); }

// With no cache adopting the protocol the facade answers its tier-3 cache,
// which is asked with the tier-1 request itself.
void tier2AsksTheTier3CacheWithTheRequest()
{
    Ostrite& facade = engine();
    auto request = tier1Request(DGMakeRect(0, 0, 24, 16), 0, kDGFormatARGB8);
    auto recorder = Tier2RecordingFactory::create(request.get());
    facade.tier3Cache()->addCacheFactory(recorder);
    fnd::Ref<XTCachePageRef> ref = tier1Miss(request);
    DGImageCachePage* page = tier2Page(ref);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isReady());
    EXPECT_TRUE(recorder->asked.load());
    EXPECT_FALSE(request->isAborted());
}

TEST(DGTier2Factory, WithoutTier2CachesTheRequestItselfIsAskedOfTheTier3Cache) { FACADE_RUN_ISOLATED(tier2AsksTheTier3CacheWithTheRequest()); }

// A tier-1 page longer than 4096 pixels keeps the copied image as JPEG bytes.
void tier2LargePagesHoldJPEG()
{
    Ostrite& facade = engine();
    auto host = Tier2HostCache::create(DGMakeSize(4097, 8), kDGFormatARGB8);
    facade.addTier2Cache(host);
    auto request = tier1Request(DGMakeRect(0, 0, 4097, 8), 0, kDGFormatARGB8);
    fnd::Ref<XTCachePageRef> ref = tier1Miss(request);
    auto* page = ref ? dynamic_cast<DGImageJPEGCachePage*>(ref->page()) : nullptr;
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isReady());
    auto memory = page->backing();
    ASSERT_TRUE(memory);
    memory->lockFocus();
    ASSERT_GT(memory->memoryLength(), 2u);
    EXPECT_EQ(memory->bytes()[0], 0xFF);
    EXPECT_EQ(memory->bytes()[1], 0xD8);
    memory->unlockFocusForPage(page);
    facade.uncacheTier1Object(request->key());
    host->tearDown();
}

TEST(DGTier2Factory, LargePagesHoldTheImageAsJPEG) { FACADE_RUN_ISOLATED(tier2LargePagesHoldJPEG()); }

// A host image of another size is drawn, scaled, into the tier-1 page.
void tier2OtherSizesAreDrawn()
{
    Ostrite& facade = engine();
    auto host = Tier2HostCache::create(DGMakeSize(32, 24), kDGFormatARGB8);
    facade.addTier2Cache(host);
    auto request = tier1Request(DGMakeRect(0, 0, 16, 12), 0, kDGFormatARGB8);
    fnd::Ref<XTCachePageRef> ref = tier1Miss(request);
    DGImageCachePage* page = tier2Page(ref);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isReady());
    auto memory = page->backing();
    memory->lockFocus();
    int worst = 0;
    for (uint64_t y = 1; y + 1 < 12; ++y)
        for (uint64_t x = 1; x + 1 < 16; ++x) {
            const uint8_t* p = memory->bytes() + y * page->bpr() + x * 4;
            // Source pixel 2x + 0.5 of the (alpha, 8x, 8y, ...) pattern.
            worst = std::max({ worst, 255 - p[0], std::abs(int(p[1]) - int(16 * x + 4)),
                std::abs(int(p[2]) - int(16 * y + 4)) });
        }
    memory->unlockFocusForPage(page);
    EXPECT_LE(worst, 12);
    facade.uncacheTier1Object(request->key());
    host->tearDown();
}

TEST(DGTier2Factory, AnImageOfAnotherSizeIsDrawnIntoThePage) { FACADE_RUN_ISOLATED(tier2OtherSizesAreDrawn()); }
