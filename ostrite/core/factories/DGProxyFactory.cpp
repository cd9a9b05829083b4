// The proxy factory: the proxy size rule, proxies rendered from master
// images, and their ready message.

#include "ostrite/core/factories/DGProxyFactory.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/factories/DGProxyGeometry.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGKeyDescription.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/factories/DGProxyRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"

#include "ci/Image.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Value.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

// Renders proxies of master images into cache pages and applies the process-wide limit on proxy
// size. A fill is checked first, then renderProxy prepares the master request and takes one of two
// roads: the page's own scaled copy, or a Core Image render into a scratch buffer that is copied
// into the page. The ready message goes out only after a successful render. Two pieces of state
// are shared between threads, the packed maximum size and the geometry hooks; the hooks must be
// complete before a proxy with a geometry description can be rendered.
FND_DEFINE_CLASS(DGProxyFactory)

namespace {

// The maximum proxy size, width in the high half: read and written whole.
constexpr uint64_t packProxySize(uint64_t width, uint64_t height) { return (width << 32) | height; }
std::atomic<uint64_t> gMaxProxySize { packProxySize(2560, 1600) };

std::mutex gProxyGeometryLock;
DGProxyGeometryRendering gProxyGeometry; // guarded by gProxyGeometryLock

// The proxy request of a proxy request or of a tile of one.
DGProxyRequest* proxyRequestOf(XTCacheRequest* request)
{
    // A tile counts only through its parent: a tile of anything but a proxy yields null, as does a
    // null request, and callers take null as not handled.
    if (auto* tile = dynamic_cast<DGTileRequest*>(request))
        return dynamic_cast<DGProxyRequest*>(tile->parentRequest());
    return dynamic_cast<DGProxyRequest*>(request);
}

// The master is read at the proxy's urgency, synchronously, in this thread.
void proxyPrepareMasterRequest(DGProxyRequest& proxy)
{
    DGImageRequest* master = proxy.masterRequest();
    if (!master)
        return;
    // These settings live on the proxy's master request, so they must be in place before the first
    // read of the master's pixels; renderProxy calls this ahead of both roads.
    master->setIsBackgroundTask(proxy.isBackgroundTask());
    master->setIsPurgable(proxy.isPurgable());
    master->setIsUserInteractionTask(proxy.isUserInteractionTask());
    master->setIsSynchronous(true);
}

// The proxy as a Core Image image of the page's region (origin 0, 0):
// worked by the description's geometry, or the master scaled to the region.
// Null when the geometry cannot be worked in.
fnd::Ref<ci::Image> proxyCIImage(DGProxyRequest& proxy, DGImage& master, DGSize_st regionSize)
{
    const DGRect_st extent = master.extent();
    const cg::Rect target { { 0, 0 }, { double(regionSize.width), double(regionSize.height) } };
    fnd::Ref<ci::Image> image;
    if (const DGKeyDescription* description = proxy.geometryDescription()) {
        // The hooks are copied once, so one render works with one set throughout even if another
        // thread installs new ones meanwhile.
        const DGProxyGeometryRendering geometry = DGProxyGeometryRenderingHooks();
        if (!geometry.complete())
            return nullptr;
        // The answered proxy size is used twice, to size the master's image and to work the
        // geometry on it, and the two uses must agree.
        const DGSize_st viewSize = DGSizeRotate(regionSize, geometry.rotation(*description));
        const DGSize_st proxySize = geometry.proxySizeForViewSize(*description, viewSize, extent.size);
        fnd::Ref<ci::Image> sized = master.CIImageOfSize(proxySize);
        image = sized ? geometry.processImageWithGeometryWithoutRotation(*description, sized, extent.size, proxySize, 0)
                      : nullptr;
    } else {
        fnd::Ref<ci::Image> whole = master.CIImage();
        // A zero side would make the scale below a division by zero.
        if (!whole || extent.size.width == 0 || extent.size.height == 0)
            return nullptr;
        // Each axis has its own factor, so the image fills the region exactly: a 5120 × 3200
        // master in a 1280 × 800 region is scaled by 0.25 on both.
        image = whole->imageByApplyingTransform(fnd::affineMakeScale(double(regionSize.width) / double(extent.size.width),
            double(regionSize.height) / double(extent.size.height)));
    }
    return image ? image->imageByCroppingToRect(target) : nullptr;
}

// Renders the proxy's Core Image image in software into the page's memory,
// working and output space the master's; the render's result counts.
bool proxyRenderWithCoreImage(DGProxyRequest& proxy, DGImage& master, DGImageCachePage& page, XTCacheMemory& memory)
{
    const DGRect_st region = page.roi();
    const auto support = DGImageCachePage::imageSupport();
    fnd::Ref<ci::Image> image = support.renderImage ? proxyCIImage(proxy, master, region.size) : nullptr;
    if (!image)
        return false;
    const fnd::Ref<DGColorSpace> space = master.colorSpace();
    fnd::Ref<DGImage> drawn = DGImage::imageWithCIImage(
        image, page.format(), space.get(), false, DGMakeRect(0, 0, region.size.width, region.size.height), 0);
    if (!drawn)
        return false;
    // The product is taken in 64 bits so that an oversized page fails the test below instead of
    // wrapping to a small length. With 10240 bytes per row and 1600 rows it is 16,384,000.
    const uint64_t length = uint64_t(page.bpr()) * region.size.height;
    // Drawn aside, then copied in under the proxy's focus: drawing reads the
    // master, whose focus comes before the proxy's (the page copy road).
    std::vector<uint8_t> pixels;
    // The 32-bit bound is needed because the length is cast to uint32_t further down; an empty
    // region counts as failure.
    bool ok = length != 0 && length <= memory.capacity() && length <= std::numeric_limits<uint32_t>::max();
    if (ok) {
        // The scratch starts as zeros, so bytes the drawing leaves alone, such as row padding,
        // reach the page with a defined value.
        pixels.assign(length, 0);
        ok = support.renderImage(*drawn, page.format(), space.get(), space.get(), pixels.data(), page.bpr(),
            DGMakeRect(0, 0, region.size.width, region.size.height));
    }
    memory.lockFocusForUpdate();
    // Capacity is tested again because the focus was not held while drawing. The focus is taken
    // even after a failed drawing, since the reset below changes the same memory.
    ok = ok && memory.bytes() && length <= memory.capacity();
    if (ok) {
        memory.setMemoryLength(static_cast<uint32_t>(length));
        std::memcpy(memory.bytes(), pixels.data(), length);
        ok = memory.verifyMemoryLength(static_cast<uint32_t>(length));
    }
    if (!ok)
        memory.setMemoryLength(0);
    page.setIsReady(ok);
    page.setIsModified(true);
    memory.unlockFocusForPage(&page);
    return ok;
}

void postProxyReady(DGProxyRequest& proxy)
{
    DGInitializeMessages();
    // The message carries a retained reference to the request. Without a general thread no message
    // is sent, and the render still counts as successful.
    fnd::Ref<XTThread> general = XTThread::generalThread();
    if (!general)
        return;
    auto message = XTMessage::createWithCategory(kDGCategory, kDG_ProxyReadyNotification);
    message->setValue(fnd::Value(fnd::Ref<DGProxyRequest>::retain(&proxy)), kDG_ProxyReadyRequestKey);
    general->sendMessage(message);
}

} // namespace

void DGSetProxyGeometryRendering(const DGProxyGeometryRendering& rendering)
{
    std::lock_guard guard(gProxyGeometryLock);
    gProxyGeometry = rendering;
}

DGProxyGeometryRendering DGProxyGeometryRenderingHooks()
{
    std::lock_guard guard(gProxyGeometryLock);
    return gProxyGeometry;
}

fnd::Ref<DGProxyFactory> DGProxyFactory::create() { return fnd::Ref<DGProxyFactory>::adopt(new DGProxyFactory()); }

void DGProxyFactory::setMaxProxySize(DGSize_st size)
{
    // Without the clamp a height of 2^32 would spill into the width's lowest bit.
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    gMaxProxySize.store(packProxySize(std::min<uint64_t>(size.width, most), std::min<uint64_t>(size.height, most)));
}

DGSize_st DGProxyFactory::maxProxySize()
{
    const uint64_t packed = gMaxProxySize.load();
    return DGMakeSize(packed >> 32, packed & 0xFFFFFFFFu);
}

DGSize_st DGProxyFactory::proxySizeForMasterSize(DGSize_st masterSize)
{
    // The maximum is read once, so the comparison and the fit use the same pair even when another
    // thread changes it.
    const DGSize_st most = maxProxySize();
    DGSize_st size = masterSize;
    // With the default maximum, a 5120 × 3200 master comes down to 2560 × 1600. A square 2000 ×
    // 2000 one takes the else branch and exceeds the turned width of 1600, so it is fitted too.
    if (masterSize.height < masterSize.width) {
        if (masterSize.width > most.width || masterSize.height > most.height)
            size = DGSizeFitSizeInSize(masterSize, most);
    } else {
        const DGSize_st turned = DGMakeSize(most.height, most.width);
        if (masterSize.width > turned.width || masterSize.height > turned.height)
            size = DGSizeFitSizeInSize(masterSize, turned);
    }
    // The floor comes after the fit because shrinking can flatten a long, thin master: 10000 × 3
    // fitted to a width of 2560 would be less than one pixel high.
    size.width = std::max<decltype(size.width)>(size.width, 2);
    size.height = std::max<decltype(size.height)>(size.height, 2);
    return size;
}

bool DGProxyFactory::canHandleRequest(XTCacheRequest* request) { return proxyRequestOf(request) != nullptr; }

fnd::Ref<XTCachePage> DGProxyFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
    return imageRequest ? DGImageCachePage::createWithRequest(*imageRequest) : nullptr;
}

bool DGProxyFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    // Shutdown is tested on entry only; a render already under way runs to its end.
    if (DGEngineIsShuttingDown() || !canHandleRequest(request))
        return false;
    return renderProxy(request, intoPageRef);
}

bool DGProxyFactory::renderProxy(XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    DGProxyRequest* proxy = proxyRequestOf(request);
    auto* page = intoPageRef ? dynamic_cast<DGImageCachePage*>(intoPageRef->page()) : nullptr;
    fnd::Ref<XTCacheMemory> memory = page ? page->backing() : nullptr;
    DGImage* master = proxy ? proxy->masterImage() : nullptr;
    // Each lookup above yields null when the one before it did, so this test covers a foreign
    // request, an absent or different page and a page without backing, all before anything is
    // changed.
    if (!master || !memory)
        return false; // a copy of a request has no master to render from
    fnd::AutoreleasePool pool;
    proxyPrepareMasterRequest(*proxy);
    bool ok;
    // A proxy with geometry needs the Core Image road; when DGIsRunningOnLeopard answers true,
    // every proxy takes it.
    if (!proxy->includesGeometry() && !DGIsRunningOnLeopard()) {
        // The whole master drawn scaled over the whole proxy, clipped to this page.
        const DGSize_st size = proxy->size();
        // For a tile the rectangle is still the parent proxy's: with the page's own region
        // instead, each tile would show the whole master squeezed into it.
        ok = page->copyImage(*master, DGMakeRect(0, 0, size.width, size.height));
        if (!ok) {
            memory->setMemoryLength(0);
            page->setIsReady(false);
        }
    } else {
        ok = proxyRenderWithCoreImage(*proxy, *master, *page, *memory);
    }
    // The message follows each rendered page, so a proxy filled by tiles is announced once per
    // tile, each time with the parent proxy request.
    if (ok)
        postProxyReady(*proxy);
    return ok;
}
