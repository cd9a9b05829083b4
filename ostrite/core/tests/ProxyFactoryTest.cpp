// The proxy size rule, proxy requests, proxies of a master read through a
// real master cache (copied scaled into the page), the ready message on the
// general thread, the refusals, and the proxy eviction policy's lookup.

#include "ostrite/core/engine/DGLockRanks.hpp"
#include "FactoryTestSupport.hpp"

#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/DGProxyEvictionPolicy.hpp"
#include "ostrite/core/factories/DGProxyFactory.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/factories/DGProxyRequest.hpp"
#include "ostrite/core/image/DGImage.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"

#include <mutex>

namespace {

using namespace factorytest;

// Master sizes go through a static rule that both DGProxyRequest and DGProxyFactory answer from
// one shared limit, so a limit set through either class is seen by the other.
TEST(ProxySize, RuleAndMaximum)
{
    struct Case {
        DGSize_st master, proxy;
    };
    // The limit turns with the master: a portrait or square one is fitted into 1600 x 2560.
    // Masters that fit are not enlarged, fractions round up and neither side goes below 2. For
    // 4000 x 3000 the height decides: 1600 / 3000 gives a width of 2133.3, so 2134. For 10000 x 1
    // the width decides: 2560 / 10000 leaves a height of 0.256, raised to 2.
    const Case defaults[] = {
        { { 4000, 3000 }, { 2134, 1600 } },
        { { 3000, 4000 }, { 1600, 2134 } },
        { { 2000, 1000 }, { 2000, 1000 } },
        { { 1, 1 }, { 2, 2 } },
        { { 0, 0 }, { 2, 2 } },
        { { 2560, 1600 }, { 2560, 1600 } },
        { { 1600, 2560 }, { 1600, 2560 } },
        { { 2000, 2000 }, { 1600, 1600 } }, // square: the turned maximum
        { { 2400, 1700 }, { 2259, 1600 } }, // landscape inside the width, over the height
        { { 10000, 1 }, { 2560, 2 } },
    };
    ASSERT_EQ(DGProxyFactory::maxProxySize(), DGMakeSize(2560, 1600));
    for (const Case& c : defaults)
        EXPECT_EQ(DGProxyRequest::proxySizeForMasterSize(c.master), c.proxy)
            << c.master.width << " x " << c.master.height;

    DGProxyRequest::setMaxProxySize(DGMakeSize(1024, 768));
    EXPECT_EQ(DGProxyRequest::maxProxySize(), DGMakeSize(1024, 768));
    // 1024 / 4000 and 768 / 3000 are both 0.256, so the proxy fills the limit exactly, and the
    // portrait master fills the turned one.
    EXPECT_EQ(DGProxyFactory::proxySizeForMasterSize(DGMakeSize(4000, 3000)), DGMakeSize(1024, 768));
    EXPECT_EQ(DGProxyFactory::proxySizeForMasterSize(DGMakeSize(3000, 4000)), DGMakeSize(768, 1024));
    // A width of 2^40 does not fit 32 bits and is clamped to UINT32_MAX instead of wrapping to 0,
    // while the height of 5 is kept.
    DGProxyFactory::setMaxProxySize(DGMakeSize(uint64_t(1) << 40, 5));
    EXPECT_EQ(DGProxyFactory::maxProxySize(), DGMakeSize(UINT32_MAX, 5));
    // The limit is static and outlives this test, so the default goes back for whatever runs later
    // in the process.
    DGProxyFactory::setMaxProxySize(DGMakeSize(2560, 1600));
}

// Counts the "DGProxyReady" messages that reach the general thread and keeps their requests.
class ProxyReadySink final : public fnd::Object {
public:
    // The sink registers itself through a retained reference, so it has to be owned by a Ref
    // already, as fnd::make gives it. The handler captures nothing and reaches the sink through
    // the target it is handed.
    void subscribe()
    {
        DGInitializeMessages();
        XTThread::generalThread()->addSubscriber(fnd::Ref<fnd::Object>::retain(this), fnd::Selector("proxyReady:"),
            [](fnd::Object& target, const fnd::Ref<XTMessage>& message) {
                auto& sink = static_cast<ProxyReadySink&>(target);
                std::lock_guard guard(sink.lock_);
                // The flag is sticky: one message handled on another thread turns it false for
                // good, whatever arrives later.
                sink.onGeneralThread_ = sink.onGeneralThread_ && XTThread::generalThread()->isCurrentThread();
                sink.requests_.push_back(message->payload()->objectForKey(fnd::Value(kDG_ProxyReadyRequestKey)));
            },
            kDGCategory, kDG_ProxyReadyNotification);
    }
    void unsubscribe() { XTThread::generalThread()->removeSubscriber(fnd::Ref<fnd::Object>::retain(this)); }
    // Returns a copy taken under the lock, so a test can poll and inspect it while messages are
    // still arriving on the other thread.
    std::vector<fnd::Value> requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    bool onGeneralThread() const
    {
        std::lock_guard guard(lock_);
        return onGeneralThread_;
    }

private:
    mutable std::mutex lock_;
    std::vector<fnd::Value> requests_;
    // Starts true, so it means something only after at least one message has arrived; tests check
    // the message count first.
    bool onGeneralThread_ = true;
};

// Adds a proxy cache with its own warehouse and factory beside the base fixture's cache_, which
// serves the masters. A proxy miss therefore runs through two caches, and the base has to be set
// up first and torn down last.
class ProxyFiles : public FactoryFiles {
protected:
    void SetUp() override
    {
        FactoryFiles::SetUp();
        proxyCache_ = XTCache::createWithName(fnd::String("Proxy Test Cache"));
        proxyCache_->setLockRanks(kDGProxyCacheLockRanks);
        proxyWarehouse_ = XTCache32BitWarehouse::createWithName(fnd::String("Proxy Test Cache"));
        // 2^26 bytes is 64 MiB. The largest proxy made with this fixture, 160 x 120 at 4 bytes a
        // pixel, needs 76,800 bytes plus any row padding, so capacity does not decide these tests.
        proxyWarehouse_->setCapacityInBytes(1u << 26);
        proxyCache_->addCacheWarehouse(proxyWarehouse_);
        proxyFactory_ = DGProxyFactory::create();
        proxyCache_->addCacheFactory(proxyFactory_);
        sink_ = fnd::make<ProxyReadySink>();
        sink_->subscribe();
    }
    void TearDown() override
    {
        // The sink leaves first, so that it is no longer subscribed while the caches go down. The
        // proxy cache is then emptied and shut down before the warehouse that backs it.
        sink_->unsubscribe();
        proxyCache_->purgeAllStores();
        proxyCache_->shutdown();
        proxyWarehouse_->shutdown();
        FactoryFiles::TearDown();
    }

    // A master image read through the master cache: an RGB JPEG of w × h as ARGB8.
    fnd::Ref<DGImage> masterImage(const std::string& name, size_t w, size_t h)
    {
        auto file = write8(name, w, h, iio::kUTTypeJPEG);
        // Kept in a member so that tests can compare the proxy's master request by pointer and
        // read the flags a proxy read sets on it. A second call replaces it.
        masterRequest_ = fileRequest(file.get(), DGMakeSize(w, h), kDGFormatARGB8);
        auto provider = DGCachedImageProvider::createWithRequest(masterRequest_, cache_);
        // Null when the cache gives no provider, so callers assert the result before using it.
        return provider ? DGImage::createWithImageProvider(provider) : nullptr;
    }

    fnd::Ref<XTCache> proxyCache_;
    fnd::Ref<XTCache32BitWarehouse> proxyWarehouse_;
    fnd::Ref<DGProxyFactory> proxyFactory_;
    fnd::Ref<ProxyReadySink> sink_;
    fnd::Ref<DGImageIORequest> masterRequest_;
};

TEST_F(ProxyFiles, ProxyIsTheMasterScaledIntoThePageAndIsAnnouncedOnce)
{
    const std::string name = "master.jpg";
    auto master = masterImage(name, 640, 480);
    ASSERT_TRUE(master);
    const DGSize_st size = DGMakeSize(160, 120);
    auto request = DGProxyRequest::createWithMasterImage(master, size);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->canTile());
    EXPECT_TRUE(request->isSynchronous());
    EXPECT_FALSE(request->isPurgable());
    EXPECT_FALSE(request->includesGeometry());
    // Pointer equality: the proxy request refers to the master's own request and not to a copy,
    // which is why changes made during the proxy read are visible in masterRequest_ below.
    EXPECT_EQ(request->masterRequest(), masterRequest_.get());
    EXPECT_EQ(request->originalMasterSize(), DGMakeSize(640, 480));
    EXPECT_FALSE(request->isRAW());
    // Has to be set before the lookup, because the urgency is handed on to the master request
    // while the miss is being filled.
    request->setIsUserInteractionTask(true);

    // The request is synchronous, so the miss is filled before this returns and the page can be
    // checked as ready without waiting.
    fnd::Ref<XTCachePageRef> ref = proxyCache_->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    ASSERT_TRUE(ref->isReady());
    // The master was read at the proxy's urgency, synchronously.
    EXPECT_TRUE(masterRequest_->isUserInteractionTask());
    EXPECT_TRUE(masterRequest_->isSynchronous());

    auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), size);
    // A separate full-size decode of the same file, 640 x 480, against which the scaled pixels are
    // compared.
    const Pixels reference = referencePixels(path(name), kDGFormatARGB8);
    fnd::Ref<XTCacheMemory> memory = page->backing();
    memory->lockFocus();
    // The length counts whole rows including any padding, so it follows the page's bytes per row
    // and not width times 4.
    EXPECT_EQ(memory->memoryLength(), page->bpr() * size.height);
    // Proxy pixel (x, y) shows master pixel (4x + 1.5, 4y + 1.5): the smooth
    // pattern differs from its neighbours by a few levels at most.
    for (uint32_t y : { 0u, 37u, 119u })
        for (uint32_t x : { 0u, 80u, 159u }) {
            const uint8_t* got = memory->bytes() + y * page->bpr() + x * 4;
            // The position 4x + 1.5 is rounded up to 4x + 2. The last samples, x = 159 and y =
            // 119, give 638 and 478, still inside the bounds of 639 and 479.
            const uint8_t* want = reference.at(std::min<uint64_t>(x * 4 + 2, 639), std::min<uint64_t>(y * 4 + 2, 479));
            // ARGB8 stores alpha first, so component 0 must stay opaque after the scaling and the
            // colours start at index 1.
            EXPECT_EQ(got[0], 255);
            for (int c = 1; c < 3; ++c) // red and green ramps; blue repeats too fast to scale
                EXPECT_NEAR(got[c], want[c], 6) << "pixel " << x << ", " << y << " component " << c;
        }
    memory->unlockFocusForPage(page);
    ref = nullptr;

    // The message is delivered on another thread after the lookup has returned, so the test polls
    // for it instead of expecting it at once.
    ASSERT_TRUE(lumtest::eventually([&] { return !sink_->requests().empty(); }, std::chrono::seconds(20)));
    const auto announced = sink_->requests();
    ASSERT_EQ(announced.size(), 1u);
    // The payload carries the very request object that was looked up, so a receiver can match it
    // by pointer.
    EXPECT_EQ(announced[0].object().get(), static_cast<fnd::Object*>(request.get()));
    EXPECT_TRUE(sink_->onGeneralThread());
}

TEST_F(ProxyFiles, RefusalsLeaveThePageNotReadyAndAnnounceNothing)
{
    auto master = masterImage("small.jpg", 64, 48);
    ASSERT_TRUE(master);
    // A master without a request behind its provider makes no proxy key.
    auto bitmap = cg::Image::create(4, 4, 8, 32, 16, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedFirst, cg::DataProvider::createWithData(fnd::Data::create(std::vector<uint8_t>(64, 0xFF))),
        nullptr, false, cg::kCGRenderingIntentDefault);
    // The bitmap is 4 x 4 at 32 bits a pixel with 16 bytes a row, which is the 64 bytes supplied.
    // It makes a valid image, so the refusal below comes from the missing request.
    auto cgMaster = DGImage::imageWithCGImage(bitmap, 0);
    ASSERT_TRUE(cgMaster);
    EXPECT_FALSE(DGProxyRequest::createWithMasterImage(cgMaster, DGMakeSize(32, 24)));
    EXPECT_FALSE(DGProxyRequest::createWithKey(nullptr, master));

    auto plain = DGProxyRequest::createWithMasterImage(master, DGMakeSize(32, 24));
    ASSERT_TRUE(plain);
    // A copy has no master: nothing to render from.
    auto copy = fnd::dynamicRefCast<DGProxyRequest>(plain->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->masterImage());
    // The factory accepts the copy by its kind; the missing master is noticed only when the page
    // is to be filled.
    EXPECT_TRUE(proxyFactory_->canHandleRequest(copy.get()));

    // With geometry but no render pipeline to work it in.
    auto masterKey = masterRequest_->imageKey();
    // Supplies just the text and the copy that a key description needs. Its presence alone makes
    // the request count as including geometry.
    struct NoOperations final : public fnd::Object, public DGKeyDescription {
        fnd::String concatenatedOperationDataAsString() const override { return fnd::String("crop"); }
        fnd::Ref<fnd::Object> copy() const override { return fnd::make<NoOperations>(); }
    };
    auto description = fnd::make<NoOperations>();
    auto withGeometry = DGProxyRequest::createWithMasterImage(master, DGMakeSize(32, 24), description.get());
    ASSERT_TRUE(withGeometry);
    EXPECT_TRUE(withGeometry->includesGeometry());

    struct Case {
        const char* name;
        fnd::Ref<DGProxyRequest> request;
        bool shuttingDown;
    };
    const Case cases[] = {
        { "copy without master", copy, false },
        { "geometry without pipeline", withGeometry, false },
        { "engine shutting down", plain, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unary plus turns the lambda into a function pointer, which gives the conditional a
        // common type with nullptr.
        DGSetShuttingDownTest(c.shuttingDown ? +[] { return true; } : nullptr);
        // Gets a page without filling it, so the test can call the factory itself and see its
        // answer directly.
        fnd::Ref<XTCachePageRef> ref = proxyCache_->newCachePageRefForUpdate(c.request.get());
        ASSERT_TRUE(ref);
        {
            // The page is held for the length of the factory call, and the scope releases it
            // before the page's state is read.
            XTCachePageGuard held(*ref->page());
            EXPECT_FALSE(proxyFactory_->cacheCacheStoreOnFulfillRequestIntoPageRef(
                proxyCache_.get(), nullptr, c.request.get(), ref.get()));
        }
        EXPECT_FALSE(ref->page()->isReady());
        fnd::Ref<XTCacheMemory> memory = ref->page()->backing();
        EXPECT_TRUE(!memory || memory->memoryLength() == 0);
        // The refused page is taken out again so that a later lookup, above all the one for the
        // plain request after the loop, starts from a miss.
        proxyCache_->removeCachedObjectForKey(c.request->key());
    }
    // The last case leaves the engine reported as shutting down; without this reset the plain
    // request would be refused again.
    DGSetShuttingDownTest(nullptr);

    // The plain request renders once the engine runs again: its message is
    // the only one, so none of the refusals above sent any.
    ASSERT_TRUE(proxyCache_->newObjectForRequest(plain.get()));
    ASSERT_TRUE(lumtest::eventually([&] { return !sink_->requests().empty(); }, std::chrono::seconds(20)));
    ASSERT_EQ(sink_->requests().size(), 1u);
    EXPECT_EQ(sink_->requests()[0].object().get(), static_cast<fnd::Object*>(plain.get()));
}

TEST_F(ProxyFiles, RequestKeyAndDescription)
{
    auto master = masterImage("described.jpg", 64, 48);
    ASSERT_TRUE(master);
    auto request = DGProxyRequest::createWithMasterImage(master, DGMakeSize(32, 24));
    ASSERT_TRUE(request);
    const std::string text(request->descriptionWithPrefix(fnd::String(">")).utf8());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and the formatted pointer ties the text to this very request.
    EXPECT_EQ(text.rfind(">" + std::string(fnd::format("<DGProxyRequest:%p Master Image:", request.get()).utf8()), 0), 0u)
        << text;
    auto key = fnd::dynamicRefCast<DGProxyKey>(request->imageKey());
    ASSERT_TRUE(key);
    // The proxy's key holds the key of its master, compared here by value, and takes its format
    // from the master image.
    EXPECT_EQ(key->masterKey()->isEqualToKey(*masterRequest_->imageKey()), true);
    EXPECT_EQ(key->format(), master->format());
    EXPECT_TRUE(proxyFactory_->canHandleRequest(request.get()));
    EXPECT_FALSE(proxyFactory_->canHandleRequest(masterRequest_.get()));
    // Making a page is less strict than canHandleRequest, which has just refused this same
    // request.
    EXPECT_TRUE(proxyFactory_->newCachePageForRequest(masterRequest_.get())); // any image request
}

TEST(ProxyEvictionPolicy, LookupMovesThePageOutOfThePurgableListAndDropsRemovedPages)
{
    auto policy = DGProxyEvictionPolicy::create();
    auto space = DGColorSpace::newsRGBColorSpace();
    // Both requests below share this key, so they find the same page and differ only in whether
    // they are purgable.
    auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, 8, 8), 0, kDGFormatARGB8, space.get());
    auto purgable = DGImageRequest::createWithKey(key);
    purgable->setIsPurgable(true);
    auto page = DGImageCachePage::createWithRequest(*purgable);
    ASSERT_TRUE(page);
    page->setIsPurgable(true);
    ASSERT_FALSE(policy->addPage(page, purgable.get()));
    // List 0 counts the purgable pages and list 1 the others, each by the page's required size.
    EXPECT_EQ(policy->bytesInList(0), page->requiredSize());

    // A purgable lookup leaves the page where it is.
    EXPECT_EQ(policy->onLookupRequest(purgable.get()).get(), page.get());
    EXPECT_EQ(policy->bytesInList(0), page->requiredSize());
    // One that is not purgable moves it to the other list.
    auto firm = DGImageRequest::createWithKey(key);
    // The lookup itself changes the page: its purgable flag is cleared and its bytes leave list 0
    // for list 1, so they are never counted twice.
    EXPECT_EQ(policy->onLookupRequest(firm.get()).get(), page.get());
    EXPECT_FALSE(page->isPurgable());
    EXPECT_EQ(policy->bytesInList(0), 0u);
    EXPECT_EQ(policy->bytesInList(1), page->requiredSize());

    auto other = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 9, 9), 0, kDGFormatARGB8, space.get()));
    // An extent of 9 x 9 makes a different key from 8 x 8, so nothing is found; a null request is
    // answered as a miss too.
    EXPECT_FALSE(policy->onLookupRequest(other.get()));
    EXPECT_FALSE(policy->onLookupRequest(nullptr));

    page->setIsRemoved(true);
    // Marking the page does not tell the policy. The next lookup finds the mark, answers nothing
    // and drops the page, which brings the count to 0.
    EXPECT_FALSE(policy->onLookupRequest(firm.get()));
    EXPECT_EQ(policy->count(), 0u);
}

} // namespace
