// Image cache pages: writing pixels, drawing images and copying pages.

#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "ostrite/core/color/DGColourWorld.hpp"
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

#include <algorithm>
#include <cstring>

namespace {

// The drawing space of an image drawn into a page: the image's own space
// when it is an RGB space, else the page's; without either, the generic
// space of the page format's colour model.
fnd::Ref<DGColorSpace> drawingSpaceFor(const fnd::Ref<DGColorSpace>& imageSpace, const fnd::Ref<DGColorSpace>& pageSpace, int format)
{
    // An image space that is grey or CMYK is passed over here, so such an image is drawn in the
    // page's space when there is one.
    if (imageSpace && imageSpace->model() == cg::kCGColorSpaceModelRGB)
        return imageSpace;
    if (pageSpace)
        return pageSpace;
    // The range test guards the table lookup; a format outside the table gets model -1 and so ends
    // at the generic RGB space.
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
    // The image must not be null, since the body reads it at once. An image without a colour space
    // leaves space_ null, which makes drawingSpaceFor fall back to the page's space.
    DGPageCGImageSource(fnd::Ref<cg::Image> image, int64_t rotation) : image_(std::move(image)), rotation_(rotation)
    {
        if (image_->colorSpace())
            space_ = DGColorSpace::newColorSpaceWithColorSpaceRef(image_->colorSpace());
    }
    DGRect_st extent() const override { return DGMakeRect(0, 0, image_->width(), image_->height()); }
    int format() const override { return DGFormatFromCGImage(image_.get()); }
    int64_t rotation() const override { return rotation_; }
    fnd::Ref<DGColorSpace> colorSpace() const override { return space_; }
    // Hands out another reference to the held image. This is how drawImageLocked reaches the
    // pixels; the direct pixel calls below answer that they have none.
    fnd::Ref<cg::Image> newStreamingCGImage() override { return image_; }
    bool provideImageData(void*, size_t, const DGRect_st*) override { return false; }
    void processConstPixelsInArea(DGRect_st, DGConstImageProcessor*) override { }
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData*) override { return nullptr; }

private:
    fnd::Ref<cg::Image> image_;
    int64_t rotation_;
    fnd::Ref<DGColorSpace> space_;
};

} // namespace

// ---- Writing -------------------------------------------------------------------------

bool DGImageCachePage::setBytesFromCGImage(const cg::Image* image)
{
    if (!image)
        return false;
    const DGSize_st s = size();
    const uint64_t imageRowBytes = image->bytesPerRow();
    const uint64_t height = image->height();
    const uint64_t rowBytes = bpr();
    // Raw rows can be copied only when format, width and height all agree. Otherwise the image is
    // drawn, which converts it and scales its whole extent to the page's roi.
    if (DGFormatFromCGImage(image) != format() || image->width() != s.width || height != s.height) {
        DGPageCGImageSource source(fnd::Ref<cg::Image>::retain(const_cast<cg::Image*>(image)), rotation());
        return copyImage(source, roi());
    }
    auto memory = backing();
    uint64_t n = 0;
    // The size is checked before the narrowing casts below, so a product that overflows or exceeds
    // what a backing can hold is refused, not truncated.
    if (!memory || __builtin_mul_overflow(rowBytes, height, &n) || !DGPageBytesFitBacking(n))
        return false;
    if (n > requiredSize()) {
        setIsModified(false);
        setRequiredBackingSize(static_cast<uint32_t>(n));
    }
    // Fetched again because growing the page may have given it another backing.
    memory = backing();
    if (!memory)
        return false;
    memory->lockFocusForUpdate();
    bool ok = memory->bytes() && memory->capacity() >= n;
    if (ok) {
        // The length is set ahead of the copy and put back to 0 if any row fails, so a half-filled
        // raster does not count as page data.
        memory->setMemoryLength(static_cast<uint32_t>(n));
        auto session = cg::AccessSession::create(image->dataProvider());
        ok = static_cast<bool>(session);
        uint8_t* to = memory->bytes();
        // Fills `length` bytes; a call that delivers nothing ends the copy.
        auto fill = [&](uint8_t* dst, uint64_t length) {
            // The session may deliver fewer bytes than asked for, so the loop continues from where
            // the last call stopped.
            while (length > 0) {
                const size_t got = session->getBytes(dst, length);
                if (got == 0)
                    return false;
                dst += got;
                length -= got;
            }
            return true;
        };
        // With equal strides the whole raster, row padding included, is one run of n bytes.
        if (ok && imageRowBytes == rowBytes) {
            ok = fill(to, n);
        } else if (ok) {
            // Only the bytes both strides have are copied. With 400 in the image and 384 in the
            // page, each row copies 384 and skips 16 to bring the session to the next row; with
            // the sizes swapped, nothing is skipped and the last 16 bytes of each page row are not
            // written.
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
    // The source rectangle is the image's full extent, so a target of another size scales the
    // image.
    return copyImage(image, image.extent(), to, false);
}

bool DGImageCachePage::copyImage(DGImageDataProvider& image, DGRect_st from, DGRect_st to, bool)
{
    auto memory = backing();
    if (!memory)
        return false;
    // The page's own focus comes first, then the source's image (a page
    // source takes its own focus for it, a tiled one its tiles' as it is
    // drawn): the focus of the page being filled before its sources'.
    memory->lockFocusForUpdate();
    // The image is made only for page formats Core Graphics can draw into; for others
    // drawImageLocked gets null and takes the Core Image branch.
    fnd::Ref<cg::Image> streaming = DGFormatIsSupportedByCoreGraphics(format()) ? image.newStreamingCGImage() : nullptr;
    const bool ok = drawImageLocked(*memory, image, streaming.get(), from, to);
    memory->unlockFocusForPage(this);
    return ok;
}

// Expects the caller to hold the backing's update focus, and leaves releasing it to the caller.
// The pixels go straight into the backing's bytes; on failure the memory length is 0, so the page
// then holds nothing.
bool DGImageCachePage::drawImageLocked(
    XTCacheMemory& memory, DGImageDataProvider& image, const cg::Image* streaming, DGRect_st from, DGRect_st to)
{
    const int f = format();
    const DGRect_st region = roi();
    const uint64_t w = region.size.width;
    const uint64_t h = region.size.height;
    const uint32_t rowBytes = bpr();
    uint64_t total = 0;
    // The format test comes first because f indexes the format tables below. The rest makes sure
    // that h rows fit the capacity and that a row holds w pixels, since the drawing code is given
    // the raw pointer and stride.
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
            // The image is shifted so that the first pixel of `from` lands at 0: with an extent at
            // (0, 0) and `from` at (10, 20), the rectangle starts at (-10, -20).
            const cg::Rect drawRect { { double(imageExtent.origin.x - from.origin.x), double(imageExtent.origin.y - from.origin.y) },
                { double(imageExtent.size.width), double(imageExtent.size.height) } };
            const float tx = static_cast<float>(to.origin.x - region.origin.x);
            const float ty = static_cast<float>(to.origin.y - region.origin.y);
            // The clip is set before the transforms, so it is measured in the page's own pixels.
            // It keeps the parts of the image outside `from` from spilling around a target that
            // does not fill the region.
            if (to.size != region.size)
                context->clipToRect(cg::Rect { { tx, ty }, { float(to.size.width), float(to.size.height) } });
            if (tx != 0 || ty != 0)
                context->translateCTM(tx, ty);
            // Scaling after the translation means points are scaled first and then moved. With
            // `from` 100 wide and `to` 50 wide at tx 8, image column 100 of `from` lands at 100 *
            // 0.5 + 8 = 58. An empty `from` would divide by zero, so it is not scaled.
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
        // The drawing may have used the image's RGB space while the page promises its own, so the
        // finished raster is converted in place, with the same record as source and destination.
        if (ok && pageSpace && !pageSpace->isEqualToColorSpace(drawSpace.get())) {
            const DGImageData data = imageData();
            DGConvertColorSpaceImageData(&data, &data, drawSpace.get(), pageSpace.get());
        }
    } else if (DGFormatIsSupportedByCoreImage(f)) {
        const auto support = imageSupport();
        // The render function is optional; without one, ok stays false and the page is emptied
        // below. The rectangle passed starts at (0, 0), not at roi's origin, because it describes
        // the buffer.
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

// Takes the source's whole roi. copyPage still decides the route, so pages with matching layouts
// are copied as bytes without any drawing.
bool DGImageCachePage::copyPageUsingCG(DGImageCachePage& source, DGRect_st to) { return copyPage(source, source.roi(), to); }

bool DGImageCachePage::copyPage(DGImageCachePage& source, DGRect_st from, DGRect_st to)
{
    // A page cannot be its own source, because the copy takes the focus of both pages, and a page
    // that is not ready has no pixels to give.
    if (&source == this || !source.isReady())
        return false;
    DGImageCachePage* readFrom = &source;
    fnd::Ref<XTCachePageRef> decoded; // keeps a decoded page pinned for the copy
    // Compressed bytes cannot be drawn or copied into a plain raster, so the decoded page stands
    // in as the source. That page is tested again because it can be absent, not ready, or this
    // very page.
    if (source.isCompressedPage() && !isCompressedPage()) {
        decoded = source.decodedData();
        readFrom = decoded ? dynamic_cast<DGImageCachePage*>(decoded->page()) : nullptr;
        if (!readFrom || readFrom == this || !readFrom->isReady())
            return false;
    }
    // Two empty rectangles count as equal even when their origins differ. A byte copy also needs
    // the same format and row bytes; a difference in either sends the copy through drawing.
    const bool sameRects = from == to || (DGRectIsEmpty(from) && DGRectIsEmpty(to));
    if (sameRects && readFrom->format() == format() && readFrom->bpr() == bpr())
        return copyPageBytes(*readFrom);
    return copyImage(*readFrom, from, to, false);
}

bool DGImageCachePage::copyPageBytes(DGImageCachePage& source)
{
    // Holds the source page until the function returns, so its backing stays in place during the
    // copy.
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
        // Capacity is read again after the change and only the real growth is reported to the
        // store: from 4096 to 12288 adds 8192 to both counters, and a change that fails adds
        // nothing.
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
    // An empty source counts as a failure, so this page is then marked not ready.
    if (own->bytes() && theirs->bytes() && n != 0 && n <= own->capacity()) {
        own->setMemoryLength(n);
        std::memcpy(own->bytes(), theirs->bytes(), n);
        ok = true;
    }
    setIsModified(true);
    setIsReady(ok);
    // The focuses are released in the reverse of the order in which they were taken.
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
    // The outcome becomes the ready flag, so a stream that breaks off leaves the page not ready,
    // though still marked modified.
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
    // pageAreaInRaster turns the area into the part that lies in the raster and that part's byte
    // offset. The processor runs only when this succeeds, and it sees `part`, not the area the
    // caller asked for.
    if (processor && memory->bytes()
        && dgpages::pageAreaInRaster(area, roi(), pixelBytes(), rowBytes, memory->capacity(), &part, &offset)) {
        processor->processArea(part, memory->bytes() + offset, rowBytes, format());
        if (memory->memoryLength() == 0)
            memory->setMemoryLength(static_cast<uint32_t>(uint64_t(rowBytes) * part.size.height));
    }
    // Set whether or not the processor ran, once the page has a backing.
    setIsModified(true);
    memory->unlockFocusForPage(this);
}
