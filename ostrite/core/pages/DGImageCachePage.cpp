#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/pages/detail/DGRasterRotation.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageHost.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

FND_DEFINE_CLASS(DGImageCachePage)
FND_DEFINE_CLASS(DGEmptyImageCachePage)
FND_DEFINE_CLASS(DGImageBackedCachePage)

namespace {

std::mutex gPageImageSupportLock;
DGImageCachePageImageSupport gPageImageSupport;

// Row bytes and required size of a page for a request, in 64 bits. False
// when either does not fit the page's 32-bit fields.
bool pageSizesForRequest(DGImageRequest& request, uint32_t* rowBytes, uint32_t* requiredSize)
{
    const DGRect_st roi = request.roi();
    const uint64_t bpr = request.bpr() ? request.bpr() : bytesPerRowForRectAndFormat(roi, request.format());
    if (bpr > std::numeric_limits<uint32_t>::max())
        return false;
    const uint64_t required = request.suggestedCapacity() ? request.suggestedCapacity() : bytesForRectAndFormat(roi, request.format(), bpr);
    if (!DGPageBytesFitBacking(required))
        return false;
    *rowBytes = static_cast<uint32_t>(bpr);
    *requiredSize = static_cast<uint32_t>(required);
    return true;
}

// The drawing space of an image drawn into a page: the image's own space
// when it is an RGB space, else the page's; without either, the generic
// space of the page format's colour model.
fnd::Ref<DGColorSpace> drawingSpaceFor(const fnd::Ref<DGColorSpace>& imageSpace, const fnd::Ref<DGColorSpace>& pageSpace, int format)
{
    if (imageSpace && imageSpace->model() == cg::kCGColorSpaceModelRGB)
        return imageSpace;
    if (pageSpace)
        return pageSpace;
    const int model = (format > 0 && format < kDGFormatCount) ? DGFormatColorModelsPtr[format] : -1;
    if (model == 0)
        return DGColorSpace::newGenericGrayColorSpace();
    if (model == 2)
        return DGColorSpace::newCMYKColorSpace();
    return DGColorSpace::newGenericRGBColorSpace();
}

// A Core Graphics image seen as a source to draw (setBytesFromCGImage's fallback).
class DGPageCGImageSource final : public DGImageDataProvider {
public:
    DGPageCGImageSource(fnd::Ref<cg::Image> image, int64_t rotation) : image_(std::move(image)), rotation_(rotation)
    {
        if (image_->colorSpace())
            space_ = DGColorSpace::newColorSpaceWithColorSpaceRef(image_->colorSpace());
    }
    DGRect_st extent() const override { return DGMakeRect(0, 0, image_->width(), image_->height()); }
    int format() const override { return DGFormatFromCGImage(image_.get()); }
    int64_t rotation() const override { return rotation_; }
    fnd::Ref<DGColorSpace> colorSpace() const override { return space_; }
    fnd::Ref<cg::Image> newStreamingCGImage() override { return image_; }
    bool provideImageData(void*, size_t, const DGRect_st*) override { return false; }
    void processConstPixelsInArea(DGRect_st, DGConstImageProcessor*) override { }
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData*) override { return nullptr; }

private:
    fnd::Ref<cg::Image> image_;
    int64_t rotation_;
    fnd::Ref<DGColorSpace> space_;
};

// The part of `area` inside `roi` and the byte offset of its first pixel in a
// raster of `roi` with rows `bpr` apart; false when empty or when the part's
// rows do not lie inside `capacity` bytes.
bool pageAreaInRaster(DGRect_st area, DGRect_st roi, uint64_t pixelBytes, uint64_t bpr, uint64_t capacity,
    DGRect_st* part, uint64_t* offset)
{
    const DGRect_st inside = DGIntersectionRect(area, roi);
    if (DGRectIsEmpty(inside))
        return false;
    const uint64_t x = uint64_t(inside.origin.x - roi.origin.x);
    const uint64_t y = uint64_t(inside.origin.y - roi.origin.y);
    const uint64_t first = pixelBytes * x + bpr * y;
    const uint64_t end = first + bpr * (inside.size.height - 1) + pixelBytes * inside.size.width;
    if (pixelBytes * (x + inside.size.width) > bpr || end > capacity)
        return false;
    *part = inside;
    *offset = first;
    return true;
}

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
    if (!pageSizesForRequest(request, &rowBytes, &required))
        return nullptr;
    auto page = fnd::Ref<DGImageCachePage>::adopt(new DGImageCachePage());
    return page->initWithImageKey(request.imageKey(), required, rowBytes) ? page : nullptr;
}

fnd::Ref<DGImageCachePage> DGImageCachePage::createWithImageProvider(DGImageDataProvider*) { return nullptr; }

bool DGImageCachePage::initWithImageKey(const fnd::Ref<DGImageKey>& key, uint32_t requiredSize, uint32_t bpr)
{
    if (!key || !initWithKey(key, requiredSize))
        return false;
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
    std::lock_guard guard(gPageImageSupportLock);
    return gPageImageSupport;
}

bool DGImageCachePage::updatePagePropertiesWithRequest(DGImageRequest& request)
{
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    auto key = request.imageKey();
    if (!key || !pageSizesForRequest(request, &rowBytes, &required))
        return false;
    setBpr(rowBytes);
    setKey(key); // a new key re-derives the row bytes from it
    setIsModified(false);
    setRequiredBackingSize(required);
    return true;
}

// ---- Properties ----------------------------------------------------------------------

fnd::Ref<DGImageKey> DGImageCachePage::imageKey() const { return fnd::dynamicRefCast<DGImageKey>(key()); }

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
    fnd::Ref<XTCacheKey> current = key();
    fnd::Ref<XTCacheKey> old; // released after the guard
    std::lock_guard guard(bprLock_);
    if (current.get() == bprKey_.get())
        return bpr_;
    // The key changed since the row bytes were set: they follow the new key.
    if (auto* k = dynamic_cast<DGImageKey*>(current.get())) {
        const uint64_t rowBytes = bytesPerRowForRectAndFormat(k->extent(), k->format());
        bpr_ = rowBytes > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(rowBytes);
    }
    old = std::exchange(bprKey_, std::move(current));
    return bpr_;
}

void DGImageCachePage::setBpr(uint32_t bpr)
{
    fnd::Ref<XTCacheKey> current = key();
    fnd::Ref<XTCacheKey> old;
    std::lock_guard guard(bprLock_);
    bpr_ = bpr;
    old = std::exchange(bprKey_, std::move(current));
}

int DGImageCachePage::imageStatus() const
{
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
    copy->setBpr(bpr());
    return copy;
}

void DGImageCachePage::copyPageDataFromPage(XTCachePage& source)
{
    XTCachePage::copyPageDataFromPage(source);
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

// ---- Reading -------------------------------------------------------------------------

DGImageData DGImageCachePage::imageData() const
{
    DGImageData data;
    auto memory = backing();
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
    if (__builtin_mul_overflow(p, r.size.width, &rowLength) || rowLength > bytesPerRow || rowLength > rowBytes)
        return false;
    if (x >= region.width || y >= region.height || r.size.width > region.width - x || r.size.height > region.height - y)
        return false;
    auto memory = backing();
    if (!memory)
        return false;
    memory->lockFocus();
    const uint8_t* bytes = memory->bytes();
    const uint64_t first = p * x + rowBytes * y;
    const uint64_t end = first + rowBytes * (r.size.height - 1) + rowLength;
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
    const DGRect_st rect = DGMakeRect(int64_t(x), int64_t(y), w, h);
    provideImageData(data, rowBytes, &rect);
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
    if (memory->bytes() && pageAreaInRaster(area, roi(), pixelBytes(), rowBytes, memory->capacity(), &part, &offset))
        processor->processConstArea(part, memory->bytes() + offset, rowBytes, format());
    memory->unlockFocusForPage(this);
}

fnd::Ref<ci::Image> DGImageCachePage::CIImage()
{
    const int f = format();
    const int32_t ciFormat = (f > 0 && f < kDGFormatCount) ? DGFormatsPtr[f] : 0;
    const DGSize_st s = size();
    if (ciFormat == 0 || s.width == 0 || s.height == 0)
        return nullptr;
    auto space = colorSpace();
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
    const float sx = static_cast<float>(target.width) / static_cast<float>(e.size.width);
    const float sy = static_cast<float>(target.height) / static_cast<float>(e.size.height);
    return image->imageByApplyingTransform(fnd::affineMakeScale(sx, sy));
}

fnd::Ref<cg::Image> DGImageCachePage::cgImageFromBytes()
{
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
    if (memory->memoryLength() != 0 && isReady() && memory->bytes()) {
        // The image's provider keeps a page reference; its release callback drops it.
        XTCachePageRef* ref = newCachePageRef().leak();
        auto provider = cg::DataProvider::createWithData(
            ref, memory->bytes(), memory->memoryLength(), DGCachePageProviderReleaseCallback);
        if (!provider) {
            ref->release();
        } else {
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
    auto ref = newCachePageRef();
    return ref ? support.imageWithPageRef(ref) : nullptr;
}

fnd::Ref<fnd::Object> DGImageCachePage::imageOfSize(DGSize_st target)
{
    if (target == size())
        return image();
    const auto support = imageSupport();
    auto scaled = CIImageOfSize(target);
    if (!support.imageWithCIImage || !scaled)
        return nullptr;
    auto space = colorSpace();
    return support.imageWithCIImage(scaled, format(), space.get(), rotation());
}

fnd::Ref<DGImageDataInputStreamer> DGImageCachePage::newImageDataInputStreamerForImageData(const DGImageData* data)
{
    return DGImageCachePageDataInputStreamer::createWithCachePage(this, data);
}

// ---- Writing -------------------------------------------------------------------------

bool DGImageCachePage::setBytesFromCGImage(const cg::Image* image)
{
    if (!image)
        return false;
    const DGSize_st s = size();
    const uint64_t imageRowBytes = image->bytesPerRow();
    const uint64_t height = image->height();
    const uint64_t rowBytes = bpr();
    if (DGFormatFromCGImage(image) != format() || image->width() != s.width || height != s.height) {
        DGPageCGImageSource source(fnd::Ref<cg::Image>::retain(const_cast<cg::Image*>(image)), rotation());
        return copyImage(source, roi());
    }
    auto memory = backing();
    uint64_t n = 0;
    if (!memory || __builtin_mul_overflow(rowBytes, height, &n) || !DGPageBytesFitBacking(n))
        return false;
    if (n > requiredSize()) {
        setIsModified(false);
        setRequiredBackingSize(static_cast<uint32_t>(n));
    }
    memory = backing();
    if (!memory)
        return false;
    memory->lockFocusForUpdate();
    bool ok = memory->bytes() && memory->capacity() >= n;
    if (ok) {
        memory->setMemoryLength(static_cast<uint32_t>(n));
        auto session = cg::AccessSession::create(image->dataProvider());
        ok = static_cast<bool>(session);
        uint8_t* to = memory->bytes();
        // Fills `length` bytes; a call that delivers nothing ends the copy.
        auto fill = [&](uint8_t* dst, uint64_t length) {
            while (length > 0) {
                const size_t got = session->getBytes(dst, length);
                if (got == 0)
                    return false;
                dst += got;
                length -= got;
            }
            return true;
        };
        if (ok && imageRowBytes == rowBytes) {
            ok = fill(to, n);
        } else if (ok) {
            const uint64_t c = std::min(rowBytes, imageRowBytes);
            for (uint64_t row = 0; ok && row < height; ++row) {
                ok = fill(to, c);
                to += rowBytes;
                if (ok && imageRowBytes > c)
                    session->skipForward(imageRowBytes - c);
            }
        }
        if (!ok)
            memory->setMemoryLength(0);
    }
    memory->unlockFocusForPage(this);
    return ok;
}

bool DGImageCachePage::copyImage(DGImageDataProvider& image, DGRect_st to)
{
    return copyImage(image, image.extent(), to, false);
}

bool DGImageCachePage::copyImage(DGImageDataProvider& image, DGRect_st from, DGRect_st to, bool)
{
    auto memory = backing();
    if (!memory)
        return false;
    // The source's image comes first: a page source takes its own focus for
    // it, and a source's focus comes before the destination's.
    fnd::Ref<cg::Image> streaming = DGFormatIsSupportedByCoreGraphics(format()) ? image.newStreamingCGImage() : nullptr;
    memory->lockFocusForUpdate();
    const bool ok = drawImageLocked(*memory, image, streaming.get(), from, to);
    memory->unlockFocusForPage(this);
    return ok;
}

bool DGImageCachePage::drawImageLocked(
    XTCacheMemory& memory, DGImageDataProvider& image, const cg::Image* streaming, DGRect_st from, DGRect_st to)
{
    const int f = format();
    const DGRect_st region = roi();
    const uint64_t w = region.size.width;
    const uint64_t h = region.size.height;
    const uint32_t rowBytes = bpr();
    uint64_t total = 0;
    if (f <= 0 || f >= kDGFormatCount || __builtin_mul_overflow(uint64_t(rowBytes), h, &total) || total > memory.capacity()
        || !memory.bytes() || rowBytes < uint64_t(pixelBytes()) * w) {
        memory.setMemoryLength(0);
        return false;
    }
    memory.setMemoryLength(static_cast<uint32_t>(total));
    const auto pageSpace = colorSpace();
    bool ok = false;
    if (DGFormatIsSupportedByCoreGraphics(f)) {
        const auto drawSpace = drawingSpaceFor(image.colorSpace(), pageSpace, f);
        auto context = cg::Context::createBitmap(memory.bytes(), w, h, DGBitsPerComponentsPtr[f], rowBytes,
            fnd::Ref<cg::ColorSpace>::retain(drawSpace->CGColorSpaceRef()), DGFormatAlphaInfoPtr[f]);
        if (context && streaming) {
            // `from` is in the image's coordinates (its first pixel at its
            // extent's origin), `to` in the page key's (the region's first
            // pixel at roi's origin); with both origins at 0 this is the
            // plain (-from.x, -from.y) drawing rectangle.
            const DGRect_st imageExtent = image.extent();
            const cg::Rect drawRect { { double(imageExtent.origin.x - from.origin.x), double(imageExtent.origin.y - from.origin.y) },
                { double(imageExtent.size.width), double(imageExtent.size.height) } };
            const float tx = static_cast<float>(to.origin.x - region.origin.x);
            const float ty = static_cast<float>(to.origin.y - region.origin.y);
            if (to.size != region.size)
                context->clipToRect(cg::Rect { { tx, ty }, { float(to.size.width), float(to.size.height) } });
            if (tx != 0 || ty != 0)
                context->translateCTM(tx, ty);
            if (to.size != from.size && from.size.width != 0 && from.size.height != 0)
                context->scaleCTM(static_cast<float>(to.size.width) / static_cast<float>(from.size.width),
                    static_cast<float>(to.size.height) / static_cast<float>(from.size.height));
            context->setInterpolationQuality(cg::kCGInterpolationHigh);
            ok = context->drawImage(drawRect, *streaming);
            if (ok) {
                setIsModified(true);
                setIsReady(true);
            }
        }
        if (ok && pageSpace && !pageSpace->isEqualToColorSpace(drawSpace.get())) {
            const DGImageData data = imageData();
            DGConvertColorSpaceImageData(&data, &data, drawSpace.get(), pageSpace.get());
        }
    } else if (DGFormatIsSupportedByCoreImage(f)) {
        const auto support = imageSupport();
        if (support.renderImage) {
            auto working = DGColorSpace::newWorkingColorSpace();
            ok = support.renderImage(image, f, working.get(), pageSpace.get(), memory.bytes(), rowBytes,
                DGMakeRect(0, 0, w, h));
            if (ok) {
                setIsModified(true);
                setIsReady(true);
            }
        }
    }
    if (!ok)
        memory.setMemoryLength(0);
    return ok;
}

bool DGImageCachePage::copyPageUsingCG(DGImageCachePage& source, DGRect_st to) { return copyPage(source, source.roi(), to); }

bool DGImageCachePage::copyPage(DGImageCachePage& source, DGRect_st from, DGRect_st to)
{
    if (&source == this || !source.isReady())
        return false;
    DGImageCachePage* readFrom = &source;
    fnd::Ref<XTCachePageRef> decoded; // keeps a decoded page pinned for the copy
    if (source.isCompressedPage() && !isCompressedPage()) {
        decoded = source.decodedData();
        readFrom = decoded ? dynamic_cast<DGImageCachePage*>(decoded->page()) : nullptr;
        if (!readFrom || readFrom == this || !readFrom->isReady())
            return false;
    }
    const bool sameRects = from == to || (DGRectIsEmpty(from) && DGRectIsEmpty(to));
    if (sameRects && readFrom->format() == format() && readFrom->bpr() == bpr())
        return copyPageBytes(*readFrom);
    return copyImage(*readFrom, from, to, false);
}

bool DGImageCachePage::copyPageBytes(DGImageCachePage& source)
{
    XTCachePageGuard held(source);
    auto theirs = source.backing();
    auto own = backing();
    if (!theirs || !own)
        return false;
    // Own focus before the source's, as copyBackingDataFromPage takes them.
    own->lockFocusForUpdate();
    theirs->lockFocus();
    const uint32_t n = theirs->memoryLength();
    if (n > requiredSize()) {
        // Grown in place under the focus already held, without keeping data.
        const uint32_t rounded = XTCacheMemory::roundToPages(n);
        setRequiredSize(rounded);
        const uint32_t before = own->capacity();
        if (before < rounded) {
            own->changeCapacity(rounded, false);
            const uint32_t after = own->capacity();
            if (auto* host = storeHost(); host && after > before) {
                host->addBytesUsed(after - before);
                host->addWarehouseBytesUsed(after - before);
            }
        }
    }
    bool ok = false;
    if (own->bytes() && theirs->bytes() && n != 0 && n <= own->capacity()) {
        own->setMemoryLength(n);
        std::memcpy(own->bytes(), theirs->bytes(), n);
        ok = true;
    }
    setIsModified(true);
    setIsReady(ok);
    theirs->unlockFocusForPage(&source);
    own->unlockFocusForPage(this);
    return ok;
}

bool DGImageCachePage::copyFromStream(XTIStream& stream)
{
    auto memory = backing();
    if (!memory)
        return false;
    memory->lockFocusForUpdate();
    memory->rewindStream(); // the page's data starts at its first byte
    const bool ok = memory->writeStream(stream);
    setIsModified(true);
    setIsReady(ok);
    memory->unlockFocusForPage(this);
    return ok;
}

void DGImageCachePage::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    XTCachePageGuard held(*this);
    auto memory = backing();
    if (!memory)
        return;
    memory->lockFocus();
    DGRect_st part;
    uint64_t offset = 0;
    const uint32_t rowBytes = bpr();
    if (processor && memory->bytes()
        && pageAreaInRaster(area, roi(), pixelBytes(), rowBytes, memory->capacity(), &part, &offset)) {
        processor->processArea(part, memory->bytes() + offset, rowBytes, format());
        if (memory->memoryLength() == 0)
            memory->setMemoryLength(static_cast<uint32_t>(uint64_t(rowBytes) * part.size.height));
    }
    setIsModified(true);
    memory->unlockFocusForPage(this);
}

// ---- Rotation ------------------------------------------------------------------------

bool DGImageCachePage::rotateImage(int64_t newRotation) { return rotateImage(newRotation, -1); }

bool DGImageCachePage::rotateImage(int64_t newRotation, int64_t tileIndex)
{
    const auto oldKey = imageKey();
    if (!oldKey || !pages_detail::formatRotates(oldKey->format()))
        return false;
    const int f = oldKey->format();
    const int q = static_cast<int>(((oldKey->rotation() - newRotation) / 90) & 3);
    const DGRect_st extent = oldKey->extent();
    const DGSize_st newResolution = DGSizeRotate(oldKey->resolution(), q * 90);
    DGRect_st newExtent;
    if (tileIndex == -1) {
        newExtent = DGRect_st { extent.origin, DGSizeRotate(extent.size, q * 90) };
    } else {
        // The raster turns q quarters one way (vImage's sense, counter-clockwise
        // in row order), the rectangle function counts the other way: the tile's
        // place in the turned image is (4 - q) quarters of the rectangle turn.
        DGSize_st container = oldKey->resolution();
        newExtent = DGRectRotateByQuartersWithSize(extent, &container, (4 - q) & 3);
    }
    // The turned raster (4-byte pixels) and the page's stored form after the turn.
    uint64_t rasterBytes = 0;
    const uint64_t rasterRow = bytesPerRowForRectAndFormat(newExtent, kDGFormatARGB8);
    const uint64_t storedRow = bytesPerRowForRectAndFormat(newExtent, f);
    uint64_t storedBytes = 0;
    if (__builtin_mul_overflow(rasterRow, newExtent.size.height, &rasterBytes) || rasterBytes == 0
        || !DGPageBytesFitBacking(rasterBytes) || __builtin_mul_overflow(storedRow, newExtent.size.height, &storedBytes))
        return false;
    auto memory = backing();
    if (!memory)
        return false;

    pages_detail::RotatedRaster turned;
    memory->lockFocus();
    DGImageData source = imageData();
    const uint64_t sourceBytes = uint64_t(source.rowBytes) * source.size.height;
    bool ok = source.buffer && memory->memoryLength() != 0 && sourceBytes <= memory->capacity()
        && source.size == extent.size && pages_detail::rotateRasterByQuarters(source, q, &turned);
    memory->unlockFocusForPage(this);
    if (!ok || turned.width != newExtent.size.width || turned.height != newExtent.size.height)
        return false;

    // Make room before re-keying, so that a backing that cannot grow leaves
    // the page as it was.
    if (memory->capacity() < storedBytes) {
        const uint32_t oldRequired = requiredSize();
        setRequiredBackingSize(static_cast<uint32_t>(storedBytes));
        if (backing() != memory || memory->capacity() < storedBytes || !memory->bytes()) {
            setRequiredSize(oldRequired);
            return false;
        }
    }
    auto newKey = oldKey->newKeyWithRect(newExtent, newResolution, newRotation, f, tileIndex);
    if (!newKey)
        return false;
    setKey(newKey);
    if (key().get() != newKey.get() && !key()->isEqualToKey(*newKey))
        return false; // the store kept the old key: nothing changed
    setIsModified(false);
    setRequiredBackingSize(static_cast<uint32_t>(storedBytes));

    memory = backing();
    ok = false;
    if (memory) {
        memory->lockFocusForUpdate();
        const uint32_t rowBytes = bpr();
        const uint64_t length = uint64_t(rowBytes) * newExtent.size.height;
        if (memory->bytes() && rowBytes != 0 && length <= memory->capacity()
            && pages_detail::storeRotatedRaster(turned, f, memory->bytes(), rowBytes)) {
            memory->setMemoryLength(static_cast<uint32_t>(length));
            setIsModified(true);
            setIsReady(true);
            ok = true;
        }
        memory->unlockFocusForPage(this);
    }
    if (!ok) {
        // Not stored after all: back to the old key, and the page holds nothing.
        setKey(oldKey);
        if (memory) {
            memory->lockFocusForUpdate();
            memory->setMemoryLength(0);
            memory->unlockFocusForPage(this);
        }
        setIsReady(false);
    }
    return ok;
}

// ---- Empty and image-backed pages ------------------------------------------------------

fnd::Ref<DGEmptyImageCachePage> DGEmptyImageCachePage::createWithRequest(DGImageRequest& request)
{
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    if (!pageSizesForRequest(request, &rowBytes, &required))
        return nullptr;
    auto page = fnd::Ref<DGEmptyImageCachePage>::adopt(new DGEmptyImageCachePage());
    return page->initWithImageKey(request.imageKey(), required, rowBytes) ? page : nullptr;
}

fnd::Ref<XTCachePage> DGEmptyImageCachePage::copyPage() const
{
    auto copy = fnd::Ref<DGEmptyImageCachePage>::adopt(new DGEmptyImageCachePage());
    if (!copy->initWithKey(key(), requiredSize()))
        return nullptr;
    copy->setBpr(bpr());
    return copy;
}

fnd::Ref<DGImageBackedCachePage> DGImageBackedCachePage::createWithKey(const fnd::Ref<XTCacheKey>& key)
{
    auto page = fnd::Ref<DGImageBackedCachePage>::adopt(new DGImageBackedCachePage());
    return page->initWithKey(key, 4) ? page : nullptr;
}

fnd::Ref<fnd::Object> DGImageBackedCachePage::image() const
{
    std::lock_guard guard(imageLock_);
    return image_;
}

void DGImageBackedCachePage::setImage(const fnd::Ref<fnd::Object>& image)
{
    fnd::Ref<fnd::Object> old; // released after the guard
    std::lock_guard guard(imageLock_);
    old = std::exchange(image_, image);
}

fnd::Ref<XTCachePageRef> DGImageBackedCachePage::newCachePageRef()
{
    return XTCachePageRef::createWithPage(fnd::Ref<XTCachePage>::retain(this));
}

void DGImageBackedCachePage::copyPageDataFromPage(XTCachePage& source)
{
    XTCachePage::copyPageDataFromPage(source);
    if (auto* other = dynamic_cast<DGImageBackedCachePage*>(&source))
        setImage(other->image());
}

fnd::Ref<XTCachePage> DGImageBackedCachePage::copyPage() const
{
    auto copy = fnd::Ref<DGImageBackedCachePage>::adopt(new DGImageBackedCachePage());
    if (!copy->initWithKey(key(), requiredSize()))
        return nullptr;
    copy->setImage(image());
    return copy;
}
