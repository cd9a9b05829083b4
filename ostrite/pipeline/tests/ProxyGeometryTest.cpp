// Proxies with geometry: the master's Core Image image sized and worked by
// the description's geometry, rendered in software into the proxy page with
// the top row first; a render that fails leaves the page not ready.

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "fnd/Data.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/DGProxyFactory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGProxyRequest.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// 64 x 48 opaque ARGB8 in sRGB: the top half red, the bottom half blue.
fnd::Ref<DGImage> proxyGeometryMaster(DGColorSpace* space)
{
    std::vector<uint8_t> bytes(64 * 48 * 4);
    for (size_t y = 0; y < 48; ++y)
        for (size_t x = 0; x < 64; ++x) {
            uint8_t* p = bytes.data() + (y * 64 + x) * 4;
            p[0] = 255;
            p[1] = y < 24 ? 255 : 0;
            p[2] = 0;
            p[3] = y < 24 ? 0 : 255;
        }
    return DGImage::imageWithBitmap(fnd::Data::create(std::move(bytes)), 64 * 4, DGMakeSize(64, 48), kDGFormatARGB8, space);
}

TEST(ProxyWithGeometry, RendersTheWorkedMasterIntoThePageTopRowFirst)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto master = proxyGeometryMaster(space.get());
    ASSERT_TRUE(master);
    auto masterKey = DGImageKey::createWithExtent(DGMakeRect(0, 0, 64, 48), 0, kDGFormatARGB8, space.get());
    auto description = DGDescription::create();
    auto key = DGProxyKey::createWithMasterKey(masterKey.get(), DGMakeSize(32, 24), description.get(), kDGFormatARGB8);
    auto request = DGProxyRequest::createWithKey(key, master);
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->includesGeometry());

    auto cache = XTCache::createWithName(fnd::String("Proxy Geometry Test"));
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Proxy Geometry Test"));
    warehouse->setCapacityInBytes(1u << 24);
    cache->addCacheWarehouse(warehouse);
    cache->addCacheFactory(DGProxyFactory::create());
    {
        fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
        ASSERT_TRUE(ref);
        ASSERT_TRUE(ref->isReady());
        auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
        ASSERT_TRUE(page);
        fnd::Ref<XTCacheMemory> memory = page->backing();
        memory->lockFocus();
        EXPECT_EQ(memory->memoryLength(), page->bpr() * 24);
        struct Probe {
            uint32_t x, y;
            uint8_t r, b;
        };
        for (const Probe& p : { Probe { 0, 0, 255, 0 }, Probe { 31, 10, 255, 0 }, Probe { 5, 14, 0, 255 },
                 Probe { 31, 23, 0, 255 } }) {
            const uint8_t* px = memory->bytes() + p.y * page->bpr() + p.x * 4;
            EXPECT_EQ(px[0], 255) << p.x << ", " << p.y;
            EXPECT_NEAR(px[1], p.r, 2) << p.x << ", " << p.y;
            EXPECT_NEAR(px[3], p.b, 2) << p.x << ", " << p.y;
        }
        memory->unlockFocusForPage(page);
    }
    // A page no software context renders (another size: the format is no
    // part of a proxy key): the failed render counts.
    auto rgbKey = DGProxyKey::createWithMasterKey(masterKey.get(), DGMakeSize(30, 20), description.get(), kDGFormatRGB8);
    auto rgbRequest = DGProxyRequest::createWithKey(rgbKey, master);
    ASSERT_TRUE(rgbRequest);
    {
        fnd::Ref<XTCachePageRef> ref = cache->newCachePageRefForUpdate(rgbRequest.get());
        ASSERT_TRUE(ref);
        XTCachePageGuard held(*ref->page());
        EXPECT_FALSE(DGProxyFactory::create()->renderProxy(rgbRequest.get(), ref.get()));
        EXPECT_FALSE(ref->page()->isReady());
        fnd::Ref<XTCacheMemory> memory = ref->page()->backing();
        EXPECT_TRUE(!memory || memory->memoryLength() == 0);
    }
    cache->purgeAllStores();
    cache->shutdown();
    warehouse->shutdown();
}

} // namespace
