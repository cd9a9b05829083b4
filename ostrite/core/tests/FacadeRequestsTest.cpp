// The facade's request road: the size limit, the cache and provider chosen
// for each kind of request (host requests steering both), the master image,
// and the similar-image choice among tier-1 pages.

#include "fixtures/FacadeRoadDoubles.hpp"
#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/facade/DGHostImageRequest.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using facadetest::engine;

namespace {

// Checks which cache and which kind of provider the facade puts behind an image for a given
// request. Requests are built from hand-made keys, passed to the facade, and the resulting image
// is taken apart by facadeRoadChoiceOf, which reports the provider's cache and exact class.
// FacadeHostRequest stands on the host's side of the exchange: it can name a cache, supply a
// provider, and record what it was asked. The engine's caches are shared between the tests, so the
// similar-image test, which fills one with pages, runs in isolation.
fnd::Ref<DGImageKey> facadeRoadKey(uint64_t width, uint64_t height, int64_t rotation = 0)
{
    return DGImageKey::createWithExtent(DGMakeRect(0, 0, width, height), rotation, kDGFormatARGB8, nullptr);
}

// The tiling flag is set on the request and not in the key, so two requests with equal keys can
// still be sent to different kinds of provider.
fnd::Ref<DGImageRequest> facadeRoadRequest(uint64_t width, uint64_t height, bool canTile, int64_t rotation = 0)
{
    auto request = DGImageRequest::createWithKey(facadeRoadKey(width, height, rotation));
    request->setCanTile(canTile);
    return request;
}

// A host request class: it may name its cache and make its own provider.
class FacadeHostRequest final : public DGImageRequest, public DGHostImageRequest {
    FND_CLASS(FacadeHostRequest, DGImageRequest)
    static fnd::Ref<FacadeHostRequest> create(fnd::Ref<XTCache> cache, bool ownProvider)
    {
        auto request = fnd::Ref<FacadeHostRequest>::adopt(new FacadeHostRequest());
        // When initialisation fails the adopted reference goes out of scope and releases the
        // half-made request, and the caller gets null.
        if (!request->initWithKey(facadeRoadKey(64, 32)))
            return nullptr;
        request->cache_ = std::move(cache);
        request->ownProvider_ = ownProvider;
        return request;
    }
    // Null is a valid answer: the facade then picks the cache itself, which for this class of
    // request is the tier-1 cache.
    fnd::Ref<XTCache> cache() override { return cache_; }
    fnd::Ref<DGImageProvider> createProviderForCache(XTCache* cache) override
    {
        // Recorded before the decision below, so a test can see which cache the facade settled on
        // even when the request declines to make a provider.
        providerCache = cache;
        // Returning null hands the choice back to the facade, which then builds a provider over
        // the same cache.
        if (!ownProvider_)
            return nullptr;
        // Both arguments start as bare pointers, so a counted reference is taken on each for the
        // provider to hold.
        fnd::Ref<DGImageProvider> provider
            = DGCachedImageProvider::createWithRequest(fnd::Ref<DGImageRequest>::retain(this), fnd::Ref<XTCache>::retain(cache));
        made = provider.get();
        return provider;
    }
    // Kept only to be compared with the engine's caches; it holds no reference and is never
    // dereferenced here.
    XTCache* providerCache = nullptr;
    DGImageProvider* made = nullptr; // borrowed: the provider keeps the request

private:
    FacadeHostRequest() = default;
    fnd::Ref<XTCache> cache_;
    bool ownProvider_ = false;
};

// The provider of an image: its cache and whether it is the tiled one.
struct FacadeRoadChoice {
    // Stays null when the image is null or its provider is not a cached one, so a failed lookup
    // cannot match a real cache.
    XTCache* cache = nullptr;
    bool tiled = false;
    // Separate from tiled, so that a provider of some further subclass shows up as neither of the
    // two.
    bool wholeImage = false;
};

// The cast accepts the tiled provider too, since that is a kind of cached provider. The class
// checks that follow compare the exact class, so tiled and wholeImage cannot both be true.
FacadeRoadChoice facadeRoadChoiceOf(const fnd::Ref<DGImage>& image)
{
    FacadeRoadChoice choice;
    auto* provider = image ? dynamic_cast<DGCachedImageProvider*>(image->provider().get()) : nullptr;
    if (!provider)
        return choice;
    // The pointer may outlive the image passed in, as it does where a caller passes a temporary.
    // That works because the caches it is compared with are held by the engine.
    choice.cache = provider->cache().get();
    choice.tiled = provider->isMemberOfClass(DGCachedTileImageProvider::staticClass());
    choice.wholeImage = provider->isMemberOfClass(DGCachedImageProvider::staticClass());
    return choice;
}

class FacadeRoadFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/facadeRoadXXXXXX";
        // An assertion that fails here ends the set-up, and the test body is then not run, so no
        // test works with an unset folder.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

} // namespace

FND_DEFINE_CLASS(FacadeHostRequest)

TEST(OstriteRequestRoad, SidesAboveOneHundredThousandPixelsGetNoImage)
{
    Ostrite& facade = engine();
    // A null request must yield null at all four entry points instead of being dereferenced.
    EXPECT_FALSE(facade.imageForRequest(nullptr));
    EXPECT_FALSE(facade.masterForRequest(nullptr));
    EXPECT_FALSE(facade.similarImageForRequest(nullptr));
    EXPECT_FALSE(facade.renderEntireImageForRequest(nullptr));
    // The limit is inclusive and applies to each side by itself, not to the area: 100000 by 10
    // passes although 100001 by 10 does not, and the same holds with the sides exchanged.
    EXPECT_TRUE(facade.imageForRequest(facadeRoadRequest(100000, 10, true)));
    EXPECT_TRUE(facade.imageForRequest(facadeRoadRequest(10, 100000, true)));
    EXPECT_FALSE(facade.imageForRequest(facadeRoadRequest(100001, 10, true)));
    EXPECT_FALSE(facade.imageForRequest(facadeRoadRequest(10, 100001, true)));
}

TEST_F(FacadeRoadFiles, EachKindOfRequestGoesToItsCacheAndProvider)
{
    Ostrite& facade = engine();
    // The file is never written. Making the image handle must not need it, since the key states
    // the size and format and reading is left for when pixels are wanted.
    auto file = XTFile::fileWithPath(fnd::String((folder_ / "absent.jpg").string()));
    auto fileKey = DGFileKey::createWithFile(file.get(), DGMakeSize(2000, 1500), kDGFormatARGB8, 1, 0, nullptr);
    // The size repeats the one in the key, so this is a read at full size.
    auto fileRead = DGImageIORequest::createWithKey(fileKey, file.get(), DGMakeSize(2000, 1500), 1, std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(fileRead);
    // Tiling is switched on here and for the render request, both 2000 by 1500, because the table
    // expects tiled providers for them.
    fileRead->setCanTile(true);
    auto thumbnail = DGImageIOThumbnailRequest::createWithFileKey(fileKey.get());
    ASSERT_TRUE(thumbnail);
    thumbnail->setCanTile(true); // a thumbnail is read whole even so
    auto render = DGImageRenderRequest::createWithKey(facadeRoadKey(2000, 1500));
    ASSERT_TRUE(render && render->isTier3Request()); // a render request, though tier 3, goes to the render cache
    render->setCanTile(true);
    // A plain request whose flag alone sends it to the tier-3 cache; without the flag it would go
    // to tier 1 like the plain rows of the table.
    auto tier3 = facadeRoadRequest(300, 200, false);
    tier3->setIsTier3Request(true);
    // Neither host request makes its own provider, so these rows test the choice of cache alone:
    // one names the proxy cache, the other leaves it open.
    auto hostOwnCache = FacadeHostRequest::create(facade.proxyCache(), false);
    auto hostNoCache = FacadeHostRequest::create(nullptr, false);

    struct Case {
        const char* what;
        fnd::Ref<DGImageRequest> request;
        // The rows hold counted references, so requests created inside the table live until the
        // loop has finished with them.
        fnd::Ref<XTCache> cache;
        bool tiled;
    } cases[] = {
        { "file read", fileRead, facade.masterCache(), true },
        { "thumbnail", thumbnail, facade.masterCache(), false },
        { "render", render, facade.renderCache(), true },
        { "tier 3", tier3, facade.tier3Cache(), false },
        { "host request naming a cache", hostOwnCache, facade.proxyCache(), false },
        { "host request naming none", hostNoCache, facade.tier1Cache(), false },
        { "plain, can tile", facadeRoadRequest(3000, 2000, true), facade.tier1Cache(), true },
        { "plain, cannot tile", facadeRoadRequest(3000, 2000, false), facade.tier1Cache(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fnd::Ref<DGImage> image = facade.imageForRequest(c.request);
        ASSERT_TRUE(image);
        const FacadeRoadChoice choice = facadeRoadChoiceOf(image);
        EXPECT_EQ(choice.cache, c.cache.get());
        EXPECT_EQ(choice.tiled, c.tiled);
        // Together with the line before, this requires exactly one of the two known provider
        // classes, so an unexpected subclass fails even in a row that expects no tiling.
        EXPECT_EQ(choice.wholeImage, !c.tiled);
        auto* provider = dynamic_cast<DGCachedImageProvider*>(image->provider().get());
        ASSERT_TRUE(provider);
        // The provider must carry the very request that was passed in, unlike the similar-image
        // road, which works on a copy.
        EXPECT_EQ(provider->request(), c.request);
    }
    EXPECT_EQ(hostOwnCache->providerCache, facade.proxyCache().get()); // asked for the chosen cache
    EXPECT_EQ(hostNoCache->providerCache, facade.tier1Cache().get());
}

TEST(OstriteRequestRoad, AHostRequestMayMakeItsOwnProvider)
{
    Ostrite& facade = engine();
    // Tier 3 differs from the tier-1 cache a host request falls back to, so a match below shows
    // that the named cache was honoured.
    auto host = FacadeHostRequest::create(facade.tier3Cache(), true);
    fnd::Ref<DGImage> image = facade.imageForRequest(host);
    ASSERT_TRUE(image && host->made);
    // The bare pointer in made is valid here because image still holds the provider.
    EXPECT_EQ(image->provider().get(), host->made);
    EXPECT_EQ(host->providerCache, facade.tier3Cache().get());
    EXPECT_EQ(host->made->retainCount(), 1); // the image's: the facade kept none
}

TEST(OstriteRequestRoad, MasterImagesAreTiledOverTheMasterCache)
{
    Ostrite& facade = engine();
    // Tiling is refused on purpose: the provider still comes out tiled, so the master road does
    // not follow the flag.
    auto request = facadeRoadRequest(200, 100, false);
    const FacadeRoadChoice choice = facadeRoadChoiceOf(facade.masterForRequest(request));
    EXPECT_EQ(choice.cache, facade.masterCache().get());
    EXPECT_TRUE(choice.tiled);
}

TEST(OstriteRequestRoad, RenderingWholeImagesNeedsARenderRequest)
{
    Ostrite& facade = engine();
    // The key is as good as the one below; it is the class of the request that gets it turned
    // away.
    EXPECT_FALSE(facade.renderEntireImageForRequest(facadeRoadRequest(100, 100, false)));
    auto render = DGImageRenderRequest::createWithKey(facadeRoadKey(100, 100));
    render->setIsSynchronous(true); // no async render: the handle comes back as it is
    const FacadeRoadChoice choice = facadeRoadChoiceOf(facade.renderEntireImageForRequest(render));
    EXPECT_EQ(choice.cache, facade.renderCache().get());
    EXPECT_TRUE(choice.wholeImage);
}

// Tier-1 pages of sizes 150, 101 (turned by 90) and 120 for a 100-pixel
// request of rotation 0: the 101 page is nearest but of another rotation.
TEST(OstriteRequestRoad, SimilarImageIsTheNearestPageOfTheSameRotation)
{
    // Runs apart because it adds a page factory to the shared tier-1 cache and counts its fills.
    // Three pages make three fills, and the count must still be three after the similar image has
    // been read, which shows that its pixels came from a cached page and not from a new render. A
    // request turned by 90 then finds the 101 page passed over before, and one turned by 180 finds
    // nothing, since no cached page has that rotation.
    FACADE_RUN_ISOLATED({
        Ostrite& facade = engine();
        auto pages = facadetest::FacadePatternFactory::create([](DGImageRequest&) { return true; });
        facade.tier1Cache()->insertCacheFactory(pages);
        struct Cached {
            uint64_t side;
            // Part of the key, so pages of the same size but different rotation are distinct to
            // the search.
            int64_t rotation;
        };
        for (Cached cached : { Cached { 150, 0 }, Cached { 101, 90 }, Cached { 120, 0 } }) {
            auto request = facadeRoadRequest(cached.side, cached.side, false, cached.rotation);
            // The page has to be filled by the time the call returns, because the readiness check
            // follows at once without waiting.
            request->setIsSynchronous(true);
            // This reference is dropped at the end of each turn, so the later search relies on the
            // cache to keep the page.
            fnd::Ref<XTCachePageRef> ref = facade.tier1Cache()->newObjectForRequest(request.get());
            ASSERT_TRUE(ref && ref->isReady());
        }
        ASSERT_EQ(pages->fills.load(), 3);

        auto wanted = facadeRoadRequest(100, 100, false, 0);
        fnd::Ref<DGImage> similar = facade.similarImageForRequest(wanted);
        ASSERT_TRUE(similar);
        const FacadeRoadChoice choice = facadeRoadChoiceOf(similar);
        EXPECT_EQ(choice.cache, facade.tier1Cache().get());
        EXPECT_TRUE(choice.wholeImage);
        auto* provider = dynamic_cast<DGCachedImageProvider*>(similar->provider().get());
        ASSERT_TRUE(provider);
        EXPECT_NE(provider->request(), wanted); // a copy, keyed to the page
        EXPECT_EQ(provider->request()->size(), DGMakeSize(120, 120));
        EXPECT_EQ(wanted->size(), DGMakeSize(100, 100));
        // The copy finds the cached page: its pixels are the 120 page's.
        ASSERT_TRUE(similar->isReady());
        std::vector<uint8_t> pixel(4);
        const DGRect_st one = DGMakeRect(7, 3, 1, 1);
        ASSERT_TRUE(similar->provideImageData(pixel.data(), 4, &one));
        for (uint64_t b = 0; b < 4; ++b)
            EXPECT_EQ(pixel[b], facadetest::patternByte(7, 3, b, 120));
        EXPECT_EQ(pages->fills.load(), 3);

        auto turned = facadeRoadRequest(100, 100, false, 90);
        fnd::Ref<DGImage> turnedImage = facade.similarImageForRequest(turned);
        ASSERT_TRUE(turnedImage);
        auto* turnedProvider = dynamic_cast<DGCachedImageProvider*>(turnedImage->provider().get());
        ASSERT_TRUE(turnedProvider);
        EXPECT_EQ(turnedProvider->request()->size(), DGMakeSize(101, 101));
        EXPECT_EQ(turnedProvider->request()->rotation(), 90);
        EXPECT_FALSE(facade.similarImageForRequest(facadeRoadRequest(100, 100, false, 180)));
    });
}
