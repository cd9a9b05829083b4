// Proxies with geometry: the master's Core Image image sized and worked by
// the description's geometry, rendered in software into the proxy page with
// the top row first; a render that fails leaves the page not ready.

#include "ostrite/core/engine/DGLockRanks.hpp"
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
#include "ostrite/core/factories/DGProxyRequest.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"

#include "fixtures/OperationTestKinds.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// 64 x 48 opaque ARGB8 in sRGB: the top half red, the bottom half blue,
// except the right half of each, which is green.
fnd::Ref<DGImage> proxyGeometryMaster(DGColorSpace* space)
{
    std::vector<uint8_t> bytes(64 * 48 * 4);
    for (size_t y = 0; y < 48; ++y)
        for (size_t x = 0; x < 64; ++x) {
            uint8_t* p = bytes.data() + (y * 64 + x) * 4;
            const bool green = x >= 32;
            p[0] = 255;
            p[1] = !green && y < 24 ? 255 : 0;
            p[2] = green ? 255 : 0;
            p[3] = !green && y >= 24 ? 255 : 0;
        }
    return DGImage::imageWithBitmap(fnd::Data::create(std::move(bytes)), 64 * 4, DGMakeSize(64, 48), kDGFormatARGB8, space);
}

// What the proxy cache made of one proxy request.
struct ProxyGeometryPage {
    bool ready = false;
    uint32_t memoryLength = 0;
    uint32_t bpr = 0;
    std::vector<uint8_t> rows; // the page's bytes when ready
    const uint8_t* at(uint32_t x, uint32_t y) const { return rows.data() + y * bpr + x * 4; }
};

// A proxy of the master keyed to `description` in `format`, asked of a new proxy cache.
ProxyGeometryPage proxyGeometryRender(const DGKeyDescription& description, DGSize_st proxySize, int format)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto masterKey = DGImageKey::createWithExtent(DGMakeRect(0, 0, 64, 48), 0, kDGFormatARGB8, space.get());
    auto key = DGProxyKey::createWithMasterKey(masterKey.get(), proxySize, &description, format);
    auto request = DGProxyRequest::createWithKey(key, proxyGeometryMaster(space.get()));
    EXPECT_TRUE(request && request->includesGeometry());
    auto cache = XTCache::createWithName(fnd::String("Proxy Geometry Test"));
    cache->setLockRanks(kDGProxyCacheLockRanks);
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Proxy Geometry Test"));
    warehouse->setCapacityInBytes(1u << 24);
    cache->addCacheWarehouse(warehouse);
    cache->addCacheFactory(DGProxyFactory::create());
    ProxyGeometryPage out;
    if (fnd::Ref<XTCachePageRef> ref = request ? cache->newCachePageRefForUpdate(request.get()) : nullptr) {
        auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
        fnd::Ref<XTCacheMemory> memory = page ? page->backing() : nullptr;
        if (memory) {
            {
                XTCachePageGuard held(*page);
                DGProxyFactory::create()->renderProxy(request.get(), ref.get());
            }
            out.ready = page->isReady();
            memory->lockFocus();
            out.memoryLength = memory->memoryLength();
            out.bpr = page->bpr();
            if (out.ready)
                out.rows.assign(memory->bytes(), memory->bytes() + out.memoryLength);
            memory->unlockFocusForPage(page);
        }
    }
    cache->purgeAllStores();
    cache->shutdown();
    warehouse->shutdown();
    return out;
}

TEST(ProxyWithGeometry, RendersTheWorkedMasterIntoThePageTopRowFirst)
{
    auto description = DGDescription::create();
    const ProxyGeometryPage page = proxyGeometryRender(*description, DGMakeSize(32, 24), kDGFormatARGB8);
    ASSERT_TRUE(page.ready);
    EXPECT_EQ(page.memoryLength, page.bpr * 24);
    struct Probe {
        uint32_t x, y;
        uint8_t r, g, b;
    };
    for (const Probe& p : { Probe { 0, 0, 255, 0, 0 }, Probe { 14, 10, 255, 0, 0 }, Probe { 5, 14, 0, 0, 255 },
             Probe { 14, 23, 0, 0, 255 }, Probe { 20, 3, 0, 255, 0 }, Probe { 31, 23, 0, 255, 0 } }) {
        const uint8_t* px = page.at(p.x, p.y);
        EXPECT_EQ(px[0], 255) << p.x << ", " << p.y;
        EXPECT_NEAR(px[1], p.r, 2) << p.x << ", " << p.y;
        EXPECT_NEAR(px[2], p.g, 2) << p.x << ", " << p.y;
        EXPECT_NEAR(px[3], p.b, 2) << p.x << ", " << p.y;
    }
}

TEST(ProxyWithGeometry, ACropKeepsOnlyItsPartOfTheMaster)
{
    opstest::registerTestKinds();
    auto crop = opstest::makeGeometry(kDGGeometryOperationCrop);
    crop->crop = DGMakeRect(0, 0, 32, 48); // the left half, whole height
    auto description = DGMutableDescription::create();
    description->addOperation(crop);
    const ProxyGeometryPage page = proxyGeometryRender(*description, DGMakeSize(16, 24), kDGFormatARGB8);
    ASSERT_TRUE(page.ready);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x : { 0u, 8u, 15u })
            EXPECT_LT(page.at(x, y)[2], 8) << "no green of the right half at " << x << ", " << y;
    EXPECT_GT(page.at(8, 2)[1], 247); // red at the top
    EXPECT_GT(page.at(8, 21)[3], 247); // blue at the bottom
}

TEST(ProxyWithGeometry, AFailedRenderLeavesThePageNotReady)
{
    // No software context renders RGB8 pages.
    auto description = DGDescription::create();
    const ProxyGeometryPage page = proxyGeometryRender(*description, DGMakeSize(32, 24), kDGFormatRGB8);
    EXPECT_FALSE(page.ready);
    EXPECT_EQ(page.memoryLength, 0u);
}

} // namespace
