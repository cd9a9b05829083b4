/*
 * Creates image pages from requests, answers their properties from the key, and hands out their
 * pixels as copied rectangles, processor passes, Core Image, Core Graphics or engine images.
 * Geometry, format and colour space are looked up in the current key on each call; only the row
 * bytes are stored, together with the key they belong to. Byte access runs between lockFocus and
 * unlockFocusForPage on the backing, except in imageData, which leaves that to its caller. Engine
 * images depend on a process-wide table of function pointers that must be installed first.
 */
#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/pages/detail/DGCachePageLayout.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageHost.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <cstring>
#include <limits>

FND_DEFINE_CLASS(DGImageCachePage)

namespace {

// Guards the table below, which all pages share.
std::mutex gPageImageSupportLock;
DGImageCachePageImageSupport gPageImageSupport;

} // namespace

void DGCachePageProviderReleaseCallback(void* info, const void*, size_t)
{
    // The reference made for the image: dropping it unpins the page.
    if (info)
        static_cast<XTCachePageRef*>(info)->release();
}

// ---- Creation -------------------------------------------------------------------

fnd::Ref<DGImageCachePage> DGImageCachePage::createWithRequest(DGImageRequest& request)
{
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    if (!dgpages::pageSizesForRequest(request, &rowBytes, &required))
        return nullptr;
    auto page = fnd::Ref<DGImageCachePage>::adopt(new DGImageCachePage());
    // The page is dropped here if it cannot be initialised, so callers see either a usable page or
    // null.
    return page->initWithImageKey(request.imageKey(), required, rowBytes) ? page : nullptr;
}

fnd::Ref<DGImageCachePage> DGImageCachePage::createWithImageProvider(DGImageDataProvider*) { return nullptr; }

bool DGImageCachePage::initWithImageKey(const fnd::Ref<DGImageKey>& key, uint32_t requiredSize, uint32_t bpr)
{
    if (!key || !initWithKey(key, requiredSize))
        return false;
    // Comes after initWithKey because setBpr records the page's current key. Set earlier, the
    // value would belong to no key, and the next bpr() would replace a row length prescribed by
    // the request with the default.
    setBpr(bpr);
    return true;
}

void DGImageCachePage::setImageSupport(const DGImageCachePageImageSupport& support)
{
    std::lock_guard guard(gPageImageSupportLock);
    gPageImageSupport = support;
}

DGImageCachePageImageSupport DGImageCachePage::imageSupport()
{
    // Hands back a copy, so callers invoke the function pointers without holding this lock.
    std::lock_guard guard(gPageImageSupportLock);
    return gPageImageSupport;
}

bool DGImageCachePage::updatePagePropertiesWithRequest(DGImageRequest& request)
{
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    auto key = request.imageKey();
    // Both checks come before the first setter, so a refused request leaves the page as it was.
    if (!key || !dgpages::pageSizesForRequest(request, &rowBytes, &required))
        return false;
    setBpr(rowBytes);
    setKey(key); // a new key re-derives the row bytes from it
    setIsModified(false);
    setRequiredBackingSize(required);
    return true;
}

// ---- Properties ----------------------------------------------------------------------

fnd::Ref<DGImageKey> DGImageCachePage::imageKey() const { return fnd::dynamicRefCast<DGImageKey>(key()); }

// A page whose key is not an image key reports a zero rectangle, and so a zero size, instead of
// failing.
DGRect_st DGImageCachePage::roi() const
{
    auto k = imageKey();
    return k ? k->extent() : DGZeroRect;
}

DGSize_st DGImageCachePage::size() const { return roi().size; }

int DGImageCachePage::format() const
{
    auto k = imageKey();
    return k ? k->format() : kDGFormatNil;
}

int64_t DGImageCachePage::rotation() const
{
    auto k = imageKey();
    return k ? k->rotation() : 0;
}

fnd::Ref<DGColorSpace> DGImageCachePage::colorSpace() const
{
    auto k = imageKey();
    return k ? fnd::Ref<DGColorSpace>::retain(k->colorSpace()) : nullptr;
}

uint32_t DGImageCachePage::pixelBytes() const { return DGFormatBytesPerPixel(format()); }

uint32_t DGImageCachePage::bpr() const
{
    // Read before bprLock_ is taken, so the key lookup never nests inside this lock.
    fnd::Ref<XTCacheKey> current = key();
    fnd::Ref<XTCacheKey> old; // released after the guard
    std::lock_guard guard(bprLock_);
    // Compares key objects, not their contents: an equal key in another object still causes a new
    // derivation.
    if (current.get() == bprKey_.get())
        return bpr_;
    // The key changed since the row bytes were set: they follow the new key.
    if (auto* k = dynamic_cast<DGImageKey*>(current.get())) {
        // With 4 bytes per pixel, a width of 100 needs 400 bytes, which rounds up to 448, the next
        // multiple of 64.
        const uint64_t rowBytes = bytesPerRowForRectAndFormat(k->extent(), k->format());
        // A row too long for 32 bits is stored as 0, not truncated; provideImageData then refuses
        // to copy any non-empty row, since its length exceeds 0.
        bpr_ = rowBytes > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(rowBytes);
    }
    // Remembers the key so later calls return at the check above. For a key that is not an image
    // key, bpr_ keeps its previous value.
    old = std::exchange(bprKey_, std::move(current));
    return bpr_;
}

void DGImageCachePage::setBpr(uint32_t bpr)
{
    // Pairs the value with the key held now. A later key change makes bpr() discard it, so set the
    // key first and the row bytes second.
    fnd::Ref<XTCacheKey> current = key();
    fnd::Ref<XTCacheKey> old;
    std::lock_guard guard(bprLock_);
    bpr_ = bpr;
    old = std::exchange(bprKey_, std::move(current));
}

int DGImageCachePage::imageStatus() const
{
    // The flags are tested from most to least advanced, so a page that is both ready and requested
    // reports 4. The value 1 is not returned.
    if (isReady())
        return 4;
    if (isInterpolated())
        return 3;
    if (isRequested())
        return 2;
    return 0;
}

// ---- XTCachePage -------------------------------------------------------------------

fnd::Ref<XTCachePageRef> DGImageCachePage::newCachePageRef()
{
    return XTCachePageRef::createWithPage(fnd::Ref<XTCachePage>::retain(this));
}

fnd::Ref<XTCachePage> DGImageCachePage::copyPage() const
{
    auto copy = fnd::Ref<DGImageCachePage>::adopt(new DGImageCachePage());
    if (!copy->initWithKey(key(), requiredSize()))
        return nullptr;
    // Reading bpr() here also settles a pending key change on the source, so the copy gets the
    // current value.
    copy->setBpr(bpr());
    return copy;
}

void DGImageCachePage::copyPageDataFromPage(XTCachePage& source)
{
    XTCachePage::copyPageDataFromPage(source);
    // A source of another page class has no row bytes to offer, and this page keeps its own.
    if (auto* other = dynamic_cast<DGImageCachePage*>(&source))
        setBpr(other->bpr());
}

void DGImageCachePage::setIsReady(bool ready) { XTCachePage::setIsReady(ready); }

void DGImageCachePage::setIsInterpolated(bool interpolated) { XTCachePage::setIsInterpolated(interpolated); }

fnd::String DGImageCachePage::descriptionWithPrefix(const fnd::String& prefix) const
{
    const char* name = DGFormatName(format());
    auto space = colorSpace();
    return fnd::format("%@<DGImageCachePage:%p ROI:%@ format:%s colorSpace:%@\n%@>", prefix,
        static_cast<const void*>(this), NSStringFromDGRect(roi()), name ? name : "(null)",
        space ? space->description() : fnd::String("(null)"),
        XTCachePage::descriptionWithPrefix(fnd::format("%@\t", prefix)));
}

fnd::String DGImageCachePage::description() const { return descriptionWithPrefix(fnd::String("")); }

// ---- Reading (writing: DGImageCachePageWriting.cpp; rotation: DGImageCachePageRotation.cpp) -------------------------------------------------------------------------

DGImageData DGImageCachePage::imageData() const
{
    DGImageData data;
    auto memory = backing();
    // Without backing the buffer is null but the geometry is still filled in, so test the buffer
    // before using the descriptor.
    data.buffer = memory ? memory->bytes() : nullptr;
    data.size = size();
    data.rowBytes = bpr();
    data.format = format();
    data.byteOrder = 1;
    data.decodeArray = nullptr;
    return data;
}

bool DGImageCachePage::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    // A null rectangle becomes the zero rectangle and is refused below; it does not mean the whole
    // page.
    const DGRect_st r = rect ? *rect : DGZeroRect;
    const DGSize_st region = size();
    const uint64_t p = pixelBytes();
    const uint64_t rowBytes = bpr();
    if (!destination || DGRectIsEmpty(r))
        return false;
    // Unsigned comparisons: a negative origin lies outside.
    const uint64_t x = uint64_t(r.origin.x);
    const uint64_t y = uint64_t(r.origin.y);
    uint64_t rowLength = 0;
    // Each copied row must fit both the caller's stride and the stored one. The checked
    // multiplication stops a huge width from wrapping round to a small length that would pass.
    if (__builtin_mul_overflow(p, r.size.width, &rowLength) || rowLength > bytesPerRow || rowLength > rowBytes)
        return false;
    // Subtracting from the region, rather than adding to the origin, cannot wrap because x and y
    // are already known to be inside. In a region 100 wide, x = 90 with width 20 fails, as 20
    // exceeds the 10 left.
    if (x >= region.width || y >= region.height || r.size.width > region.width - x || r.size.height > region.height - y)
        return false;
    auto memory = backing();
    if (!memory)
        return false;
    memory->lockFocus();
    const uint8_t* bytes = memory->bytes();
    const uint64_t first = p * x + rowBytes * y;
    // The last row counts only its copied bytes, not the full stride. With p = 4, 448 row bytes
    // and a 10 x 5 rectangle at (2, 3), first is 8 + 1344 = 1352 and end is 1352 + 1792 + 40 =
    // 3184.
    const uint64_t end = first + rowBytes * (r.size.height - 1) + rowLength;
    // The bounds are checked against the real allocation while the focus is held. The result is
    // kept in a flag so that success and failure both reach the unlock below.
    const bool inside = bytes && end <= memory->capacity();
    if (inside) {
        const uint8_t* from = bytes + first;
        auto* to = static_cast<uint8_t*>(destination);
        for (uint64_t row = 0; row < r.size.height; ++row, from += rowBytes, to += bytesPerRow)
            std::memcpy(to, from, rowLength);
    }
    memory->unlockFocusForPage(this);
    return inside;
}

void DGImageCachePage::provideImageData(
    void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    // This form returns nothing, so a refused rectangle is passed to DGFailTileRead instead of
    // being lost silently.
    const DGRect_st rect = DGMakeRect(int64_t(x), int64_t(y), w, h);
    if (!provideImageData(data, rowBytes, &rect))
        DGFailTileRead("DGImageCachePage", rect);
}

void DGImageCachePage::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    auto memory = backing();
    if (!memory || !processor)
        return;
    memory->lockFocus();
    DGRect_st part;
    uint64_t offset = 0;
    const uint32_t rowBytes = bpr();
    // The processor receives the clipped rectangle and the address of that part's first pixel, not
    // the start of the raster. If nothing can be processed it is not called, but the focus is
    // still released.
    if (memory->bytes() && dgpages::pageAreaInRaster(area, roi(), pixelBytes(), rowBytes, memory->capacity(), &part, &offset))
        processor->processConstArea(part, memory->bytes() + offset, rowBytes, format());
    memory->unlockFocusForPage(this);
}

fnd::Ref<ci::Image> DGImageCachePage::CIImage()
{
    const int f = format();
    // The range check keeps the table lookup in bounds. A 0, from the table or from a format out
    // of range, means there is no Core Image form.
    const int32_t ciFormat = (f > 0 && f < kDGFormatCount) ? DGFormatsPtr[f] : 0;
    const DGSize_st s = size();
    if (ciFormat == 0 || s.width == 0 || s.height == 0)
        return nullptr;
    auto space = colorSpace();
    // No pixels are copied here: the page itself is the provider, and Core Image asks for them
    // through provideImageData when it renders. The page's contents therefore matter at that later
    // time.
    return ci::Image::imageWithImageProvider(fnd::Ref<fnd::Object>::retain(this), s.width, s.height,
        static_cast<ci::Format>(ciFormat), space ? fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()) : nullptr,
        CIImageProviderOptions());
}

fnd::Ref<ci::Image> DGImageCachePage::CIImageOfSize(DGSize_st target)
{
    auto image = CIImage();
    if (!image)
        return nullptr;
    const cg::Rect e = image->extent();
    // Each axis scales on its own, so proportions may change: a 100 x 200 page with a 50 x 50
    // target gives 0.5 and 0.25.
    const float sx = static_cast<float>(target.width) / static_cast<float>(e.size.width);
    const float sy = static_cast<float>(target.height) / static_cast<float>(e.size.height);
    return image->imageByApplyingTransform(fnd::affineMakeScale(sx, sy));
}

fnd::Ref<cg::Image> DGImageCachePage::cgImageFromBytes()
{
    // The format indexes three tables below, so it is checked first.
    const int f = format();
    if (f <= 0 || f >= kDGFormatCount)
        return nullptr;
    const auto space = colorSpace();
    const DGSize_st s = size();
    const uint32_t bitsPerComponent = DGBitsPerComponentsPtr[f];
    const uint32_t components = DGComponentCountsPtr[f];
    const uint32_t bitmapInfo = DGFormatAlphaInfoPtr[f];
    auto memory = backing();
    if (!memory)
        return nullptr;
    memory->lockFocus();
    fnd::Ref<cg::Image> image;
    // Tested under the focus, so the state and the byte pointer belong together when the provider
    // is made.
    if (memory->memoryLength() != 0 && isReady() && memory->bytes()) {
        // The image's provider keeps a page reference; its release callback drops it.
        XTCachePageRef* ref = newCachePageRef().leak();
        // The leaked reference now belongs to the provider, whose release callback gives it back.
        // That keeps the memory valid for as long as an image uses it without a copy.
        auto provider = cg::DataProvider::createWithData(
            ref, memory->bytes(), memory->memoryLength(), DGCachePageProviderReleaseCallback);
        if (!provider) {
            // No provider exists to run the callback, so the reference is dropped by hand;
            // otherwise the page would stay pinned for good.
            ref->release();
        } else {
            // Bits per pixel are the component size times the count, such as 8 x 4 = 32. If
            // creation fails, letting go of the provider runs the callback and unpins the page.
            image = cg::Image::create(s.width, s.height, bitsPerComponent, bitsPerComponent * components, bpr(),
                space ? fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()) : nullptr, bitmapInfo, provider,
                nullptr, false, static_cast<cg::ColorRenderingIntent>(space ? space->intent() : 0));
        }
    }
    memory->unlockFocusForPage(this);
    return image;
}

fnd::Ref<fnd::Object> DGImageCachePage::image()
{
    const auto support = imageSupport();
    if (!support.imageWithPageRef)
        return nullptr;
    // The image is built over a page reference, which pins the page while the image lives.
    auto ref = newCachePageRef();
    return ref ? support.imageWithPageRef(ref) : nullptr;
}

fnd::Ref<fnd::Object> DGImageCachePage::imageOfSize(DGSize_st target)
{
    // At the page's own size no scaling is needed, so the image is made directly over the page.
    if (target == size())
        return image();
    const auto support = imageSupport();
    auto scaled = CIImageOfSize(target);
    if (!support.imageWithCIImage || !scaled)
        return nullptr;
    auto space = colorSpace();
    // The scaled Core Image image does not carry the page's format and rotation by itself, so they
    // are passed along with the colour space.
    return support.imageWithCIImage(scaled, format(), space.get(), rotation());
}

fnd::Ref<DGImageDataInputStreamer> DGImageCachePage::newImageDataInputStreamerForImageData(const DGImageData* data)
{
    return DGImageCachePageDataInputStreamer::createWithCachePage(this, data);
}
