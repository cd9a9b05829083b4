// Image cache pages in a real cache: filled by a factory into warehouse
// memory, re-keyed by rotation through their store, and shared between
// threads that read and write them at once.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Makes image pages and fills them from a Core Graphics image whose pixel
// (x, y) is (255, x, y, x + y).
class PageCacheTestFactory final : public XTCacheFactory {
public:
    static fnd::Ref<PageCacheTestFactory> create() { return fnd::Ref<PageCacheTestFactory>::adopt(new PageCacheTestFactory()); }
    // Accepts a request by its type alone; the pointer from the cast becomes the answer, null
    // meaning no.
    bool canHandleRequest(XTCacheRequest* request) override { return dynamic_cast<DGImageRequest*>(request); }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
        return imageRequest ? DGImageCachePage::createWithRequest(*imageRequest) : nullptr;
    }
    // Fills the page that the reference already holds, taking the size from the page itself, so
    // one factory serves keys of different sizes. A page of another type or a failed transfer is
    // reported as false.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest*, XTCachePageRef* ref) override
    {
        auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
        if (!page)
            return false;
        const DGSize_st s = page->size();
        // Packed at width * 4 bytes a row, while the page pads its rows: 160 against 192 for a
        // width of 40. The transfer through the image therefore has to respect both layouts.
        std::vector<uint8_t> bytes(s.width * s.height * 4);
        for (uint64_t y = 0; y < s.height; ++y)
            for (uint64_t x = 0; x < s.width; ++x) {
                uint8_t* px = bytes.data() + (y * s.width + x) * 4;
                px[0] = 255;
                // Coordinates keep their low eight bits, so positions are unambiguous for the
                // small pages used here, at most 40 pixels on a side.
                px[1] = uint8_t(x);
                px[2] = uint8_t(y);
                px[3] = uint8_t(x + y);
            }
        auto space = DGColorSpace::newsRGBColorSpace();
        auto image = cg::Image::create(s.width, s.height, 8, 32, s.width * 4,
            fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), DGFormatAlphaInfoPtr[kDGFormatARGB8],
            cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size())), nullptr, false,
            cg::kCGRenderingIntentDefault);
        if (!page->setBytesFromCGImage(image.get()))
            return false;
        page->setIsModified(true);
        return true;
    }
};

struct PageTestCache {
    // The factory member has an initializer of its own, which runs before this body, so it exists
    // by the time it is added to the cache.
    explicit PageTestCache(const char* name) : cache(XTCache::createWithName(fnd::String(name)))
    {
        warehouse = XTCache32BitWarehouse::createWithName(fnd::String(name));
        warehouse->setCapacityInBytes(1 << 24);
        cache->addCacheWarehouse(warehouse);
        cache->addCacheFactory(factory);
    }
    ~PageTestCache()
    {
        // The cache is shut down first, while the warehouse that supplies its pages' memory is
        // still working.
        cache->shutdown();
        warehouse->shutdown();
    }
    fnd::Ref<XTCachePageRef> fetch(const fnd::Ref<DGImageKey>& key, bool lookupOnly = false)
    {
        auto request = DGImageRequest::createWithKey(key);
        // Synchronous, because the tests use the page as soon as fetch returns.
        request->setIsSynchronous(true);
        // The lookup call lets a test find out whether a page is already in the cache, without
        // asking for a new one to be made.
        return lookupOnly ? cache->newObjectLookupForRequest(request.get()) : cache->newObjectForRequest(request.get());
    }
    fnd::Ref<XTCache> cache;
    fnd::Ref<XTCache32BitWarehouse> warehouse;
    fnd::Ref<PageCacheTestFactory> factory = PageCacheTestFactory::create();
};

// Builds a new key object on each call, so fetching a page again depends on keys comparing by
// content and not by address.
fnd::Ref<DGImageKey> pageCacheTestKey(uint64_t w, uint64_t h)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    return DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, kDGFormatARGB8, space.get());
}

} // namespace

// Rotation re-keys the page through its store: the row bytes follow the new
// key and the page is found under it.
TEST(DGImageCachePageInCache, FilledRotatedAndFoundUnderTheNewKey)
{
    PageTestCache c("Page Rotation Cache");
    auto ref = c.fetch(pageCacheTestKey(40, 6));
    ASSERT_TRUE(ref);
    auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isReady());
    // 40 pixels of 4 bytes are 160, padded to the next multiple of 64.
    EXPECT_EQ(page->bpr(), 192u);
    auto image = page->cgImageFromBytes();
    ASSERT_TRUE(image);
    // Two rows of 192, five pixels of 4 and the fourth channel give byte 407, which the factory
    // set to x + y = 7.
    EXPECT_EQ(image->dataProvider()->directBytes()[192 * 2 + 4 * 5 + 3], 7) << "pixel (5, 2)";
    // Lets go of the image made from the page's bytes before those bytes are rearranged.
    image = nullptr;
    {
        // The guard covers just the turn; its scope closes before the page is read and looked up
        // again.
        XTCachePageGuard held(*page);
        ASSERT_TRUE(page->rotateImage(90));
    }
    EXPECT_EQ(page->size(), DGMakeSize(6, 40));
    // A row is now 6 pixels, 24 bytes, which pads to 64. Row bytes left over from the old key
    // would put every row after the first in the wrong place.
    EXPECT_EQ(page->bpr(), 64u);
    std::vector<uint8_t> px(4);
    const DGRect_st corner = DGMakeRect(5, 0, 1, 1); // the old top-left pixel is now top right
    ASSERT_TRUE(page->provideImageData(px.data(), 4, &corner));
    EXPECT_EQ(px, (std::vector<uint8_t> { 255, 0, 0, 0 }));

    // Derived from the original key the way the page's new key should be, with width and height
    // swapped and a rotation of 90. The lookup succeeds only if the store was updated along with
    // the page.
    auto rotatedKey = pageCacheTestKey(40, 6)->newKeyWithRect(DGMakeRect(0, 0, 6, 40), DGMakeSize(6, 40), 90, kDGFormatARGB8, -1);
    auto found = c.fetch(rotatedKey, true);
    ASSERT_TRUE(found);
    // Compares addresses: it must be the same page, not an equal one.
    EXPECT_EQ(found->page(), page);
}

// Readers and writers of one page at once: every read sees one whole
// generation of the data, never a mix.
TEST(DGImageCachePageInCache, ConcurrentReadsAndWritesSeeWholeGenerations)
{
    PageTestCache c("Page Sharing Cache");
    auto ref = c.fetch(pageCacheTestKey(32, 32));
    ASSERT_TRUE(ref);
    auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
    ASSERT_TRUE(page);

    // Two ready source pages of uniform bytes to copy from.
    std::vector<fnd::Ref<XTCachePageRef>> sources;
    // Widths 33 and 34 serve to get two pages distinct from the shared one. Their rows pad to 192
    // bytes, so each has 192 * 32 = 6144 bytes, enough for the 128 * 32 = 4096 written below.
    for (uint64_t w : { 33u, 34u }) {
        auto source = c.fetch(pageCacheTestKey(w, 32));
        ASSERT_TRUE(source);
        auto* p = static_cast<DGImageCachePage*>(source->page());
        // Gives the source the same 32 by 32 layout as the target. The last argument differs
        // between the two sources, which keeps their keys apart.
        p->setKey(pageCacheTestKey(32, 32)->newKeyWithRect(DGMakeRect(0, 0, 32, 32), DGMakeSize(32, 32), 0, kDGFormatARGB8, int64_t(w)));
        auto memory = p->backing();
        // The bytes and the length are changed together between lock and unlock, and the memory
        // pointer is not used after that.
        memory->lockFocusForUpdate();
        std::memset(memory->bytes(), int(w), 128 * 32);
        memory->setMemoryLength(128 * 32);
        memory->unlockFocusForPage(p);
        // Keeping the reference keeps the source page in use while the copying thread reads it
        // through a plain pointer.
        sources.push_back(source);
    }

    // Writes one value row by row over the pixels of the area, leaving any row padding alone.
    struct Fill final : DGImageProcessor {
        uint8_t value = 0;
        void processArea(DGRect_st area, void* p, int64_t rowBytes, int) override
        {
            for (uint64_t y = 0; y < area.size.height; ++y)
                std::memset(static_cast<uint8_t*>(p) + y * rowBytes, value, area.size.width * 4);
        }
    };
    struct Check final : DGConstImageProcessor {
        // Once false it stays false, so a single look after many passes reports a mix seen in any
        // of them.
        bool uniform = true;
        void processConstArea(DGRect_st area, const void* p, int64_t rowBytes, int) override
        {
            const auto* bytes = static_cast<const uint8_t*>(p);
            for (uint64_t y = 0; y < area.size.height; ++y)
                for (uint64_t x = 0; x < area.size.width * 4; ++x)
                    uniform = uniform && bytes[y * rowBytes + x] == bytes[0];
        }
    };

    {
        Fill first; // the factory's gradient is not one generation
        first.value = 1;
        page->processPixelsInArea(page->roi(), &first);
    }
    std::atomic<bool> torn { false };
    std::atomic<int> copiesFailed { 0 };
    std::vector<std::thread> threads;
    // Alternates between the sources, so the page's bytes become all 33 or all 34.
    threads.emplace_back([&] {
        for (int i = 0; i < 150; ++i)
            if (!page->copyPage(*static_cast<DGImageCachePage*>(sources[i % 2]->page()), page->roi(), page->roi()))
                ++copiesFailed;
    });
    threads.emplace_back([&] {
        Fill fill;
        for (int i = 0; i < 150; ++i) {
            // Runs from 100 to 149, clear of the initial 1 and of the sources' 33 and 34, so a mix
            // of a fill and a copy shows up as unequal bytes.
            fill.value = uint8_t(100 + i % 50);
            page->processPixelsInArea(page->roi(), &fill);
        }
    });
    threads.emplace_back([&] {
        std::vector<uint8_t> out(32 * 128);
        const DGRect_st all = DGMakeRect(0, 0, 32, 32);
        for (int i = 0; i < 150; ++i) {
            // A read that is refused is skipped and not taken as torn; one that succeeds must have
            // filled the buffer with a single value.
            if (page->provideImageData(out.data(), 128, &all)
                && std::count(out.begin(), out.end(), out[0]) != std::ptrdiff_t(out.size()))
                torn = true;
        }
    });
    threads.emplace_back([&] {
        Check check;
        DGImageData layout;
        std::vector<uint8_t> out(32 * 128);
        for (int i = 0; i < 150; ++i) {
            page->processConstPixelsInArea(page->roi(), &check);
            auto streamer = page->newImageDataInputStreamerForImageData(&layout);
            uint32_t read = 0;
            // The lock is held across the whole read, so the bytes that come out belong to one
            // generation.
            streamer->lock();
            streamer->readStream(out.data(), uint32_t(out.size()), &read);
            streamer->unlock();
            // The stream may deliver fewer bytes than asked for, so just the part that was read is
            // compared, and an empty read is passed over.
            if (read && std::count(out.begin(), out.begin() + read, out[0]) != std::ptrdiff_t(read))
                torn = true;
        }
        if (!check.uniform)
            torn = true;
    });
    // Joining comes before the flags are read and before the locals that the threads captured by
    // reference are destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(copiesFailed.load(), 0);
    EXPECT_TRUE(page->isReady());
}
