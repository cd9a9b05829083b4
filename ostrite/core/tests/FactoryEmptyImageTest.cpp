// The empty-image factory (the largest finite float leaves the backing as it
// is; its pages never count as ready in their cache), and the range checks of
// a RAW file's embedded JPEG.

#include "ostrite/core/engine/DGLockRanks.hpp"
#include "FactoryTestSupport.hpp"

#include "ostrite/core/factories/DGEmptyImageFactory.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGEmptyImageRequest.hpp"

#include <cfloat>
#include <fstream>

namespace {

using namespace factorytest;

// Builds a request whose key covers a rectangle of the given size at the origin. The check in here
// doesn't stop the caller, because the function returns a value, so each test asserts on the
// result again before using it.
fnd::Ref<DGEmptyImageRequest> emptyFactoryRequest(DGSize_st size)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, size.width, size.height), 0, kDGFormatRGBAf, space.get());
    auto request = DGEmptyImageRequest::createWithKey(key, size, kDGFormatRGBAf);
    EXPECT_TRUE(request);
    return request;
}

TEST(EmptyImageFactory, LargestFiniteFillLeavesTheBackingUntouched)
{
    auto cache = XTCache::createWithName(fnd::String("Factory Test Empty"));
    cache->setLockRanks(kDGTier3CacheLockRanks);
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Factory Test Empty"));
    warehouse->setCapacityInBytes(1u << 24);
    cache->addCacheWarehouse(warehouse);
    auto factory = DGEmptyImageFactory::create();
    cache->addCacheFactory(factory);
    auto request = emptyFactoryRequest({ 16, 8 });
    ASSERT_TRUE(request);
    // The helper sets no fill value, so this pins the default that the rest of the test depends
    // on.
    ASSERT_EQ(request->fillValue(), FLT_MAX);
    EXPECT_TRUE(factory->canHandleRequest(request.get()));
    // A page with a backing, its bytes set to a pattern before the fill.
    auto ref = cache->newCachePageRefForUpdate(request.get());
    ASSERT_TRUE(ref);
    XTCachePage* page = ref->page();
    ASSERT_TRUE(dynamic_cast<DGEmptyImageCachePage*>(page));
    // Holding its own reference keeps the memory object alive to the end of the test, after the
    // page reference has been dropped.
    fnd::Ref<XTCacheMemory> memory = page->backing();
    ASSERT_TRUE(memory);
    memory->lockFocusForUpdate();
    ASSERT_TRUE(memory->bytes());
    // 0xAB tells an untouched backing from a written one: zeroing would leave 00, and storing
    // FLT_MAX as little-endian floats would leave FF FF 7F 7F.
    std::memset(memory->bytes(), 0xAB, memory->capacity());
    memory->unlockFocusForPage(page);
    // Cleared after the setup, so that the flag checked at the end can only have been set by the
    // factory's call.
    page->setIsModified(false);
    {
        // The factory is called directly here, so the test holds the page itself, and lets it go
        // before the bytes are read back.
        XTCachePageGuard held(*page);
        EXPECT_TRUE(factory->cacheCacheStoreOnFulfillRequestIntoPageRef(cache.get(), nullptr, request.get(), ref.get()));
    }
    memory->lockFocus();
    // Goes over the whole capacity, not just the bytes the image needs, and stops at the first
    // difference.
    for (uint32_t i = 0; i < memory->capacity(); ++i)
        ASSERT_EQ(memory->bytes()[i], 0xAB) << "byte " << i;
    memory->unlockFocusForPage(page);
    EXPECT_FALSE(page->isModified());
    // The raw page pointer came from this reference and isn't used past this point. The reference
    // goes before the cache shuts down, and the cache before its warehouse.
    ref = nullptr;
    cache->shutdown();
    warehouse->shutdown();
}

TEST(EmptyImageFactory, OtherRequestsAreRefusedAndPagesNeverCountAsReady)
{
    auto cache = XTCache::createWithName(fnd::String("Factory Test Tier 3"));
    cache->setLockRanks(kDGTier3CacheLockRanks);
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Factory Test Tier 3"));
    warehouse->setCapacityInBytes(1u << 24);
    cache->addCacheWarehouse(warehouse);
    auto factory = DGEmptyImageFactory::create();
    cache->addCacheFactory(factory);

    auto space = DGColorSpace::newsRGBColorSpace();
    auto plain = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 4, 4), 0, kDGFormatARGB8, space.get()));
    // An ordinary image request is turned down at both entry points: the query answers false and
    // page creation gives null.
    EXPECT_FALSE(factory->canHandleRequest(plain.get()));
    EXPECT_FALSE(factory->newCachePageForRequest(plain.get()));

    auto request = emptyFactoryRequest({ 64, 32 });
    ASSERT_TRUE(request);
    // This time the page comes through the cache. The caller gets a reference even though the page
    // reports not ready, so a non-null result alone doesn't mean ready.
    auto ref = cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(dynamic_cast<DGEmptyImageCachePage*>(ref->page()));
    EXPECT_FALSE(ref->page()->isReady());
    ref = nullptr;
    cache->shutdown();
    warehouse->shutdown();
}

class EmbeddedJPEGRange : public FactoryFiles { };

TEST_F(EmbeddedJPEGRange, OffsetAndLengthMustLieInsideTheFileAndStartWithAnSOIMarker)
{
    std::string bytes(1000, '\0');
    bytes[100] = '\xFF';
    bytes[101] = '\xD8';
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any range is checked.
    std::ofstream(path("camera.raw"), std::ios::binary) << bytes;
    const fnd::String file(path("camera.raw"));
    struct Case {
        const char* text;
        bool valid;
    };
    // The file is 1000 bytes long with its one marker at 100. Thus 100 + 900 = 1000 just fits and
    // 100 + 901 doesn't. In the wrapping case the 64-bit sum comes to 384, which a plain
    // comparison with the file size would accept.
    const Case cases[] = {
        { "{100, 500}", true },
        { "{100, 900}", true }, // ends at the last byte
        { "{100, 901}", false }, // one byte past the end
        { "{100, 2}", false }, // too short for a JPEG
        { "{101, 500}", false }, // no start-of-image marker there
        { "{1000, 3}", false }, // starts at the end
        { "{0, 0}", false },
        { "{18446744073709551000, 1000}", false }, // offset + length wraps
        { "garbage", false },
    };
    for (const Case& c : cases) {
        // No valid row has an offset of 7, so finding it afterwards shows that a refused range
        // left the offset alone.
        uint64_t offset = 7, length = 7;
        EXPECT_EQ(DGEmbeddedJPEGRangeInFile(fnd::String(c.text), file, &offset, &length), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(offset, 100u) << c.text;
        } else {
            EXPECT_EQ(offset, 7u) << c.text << ": outputs changed on failure";
        }
    }
    uint64_t offset = 0, length = 0;
    // The same text was accepted for the existing file, so the refusal here comes from the missing
    // file and not from the range.
    EXPECT_FALSE(DGEmbeddedJPEGRangeInFile(fnd::String("{100, 500}"), fnd::String(path("missing.raw")), &offset, &length));
}

} // namespace
