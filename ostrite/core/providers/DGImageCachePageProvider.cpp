/*
 * Presents one cache page as an image and lets a mutable variant edit that page's memory directly.
 * Both classes are set up by initWithPageRef, and their factories drop a provider for which it
 * fails, so the remaining methods use the page untested. Reads are handed straight to the page.
 * Writes end in processPixelsInArea, which clips, takes the memory's focus, checks bounds and runs
 * the processor; setPixelsForArea gets there by wrapping the caller's pixels in a processor.
 */
#include "ostrite/core/providers/DGImageCachePageProvider.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGImageCachePageProvider)
FND_DEFINE_CLASS(DGMutableImageCachePageProvider)

namespace {

fnd::Ref<DGImageProvider> pageProviderMakeMutable(DGImageProvider& source)
{
    return DGMutableImageCachePageProvider::createWithImageProvider(source);
}

} // namespace

bool DGImageCachePageProvider::initWithPageRef(fnd::Ref<XTCachePageRef> pageRef)
{
    // The page is looked up before the reference is moved away. page_ is a plain pointer that
    // stays valid only while pageRef_ holds the page, so the two must be set together.
    auto* page = pageRef ? dynamic_cast<DGImageCachePage*>(pageRef->page()) : nullptr;
    if (!page)
        return false;
    pageRef_ = std::move(pageRef);
    page_ = page;
    return true;
}

fnd::Ref<DGImageCachePageProvider> DGImageCachePageProvider::createWithPageRef(fnd::Ref<XTCachePageRef> pageRef)
{
    auto provider = fnd::Ref<DGImageCachePageProvider>::adopt(new DGImageCachePageProvider());
    return provider->initWithPageRef(std::move(pageRef)) ? provider : nullptr;
}

bool DGImageCachePageProvider::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    return page_->provideImageData(destination, bytesPerRow, rect);
}

void DGImageCachePageProvider::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    page_->processConstPixelsInArea(area, processor);
}

fnd::Ref<DGImageDataInputStreamer> DGImageCachePageProvider::newImageDataInputStreamerForImageData(
    const DGImageData* imageData)
{
    return page_->newImageDataInputStreamerForImageData(imageData);
}

DGMutableProviderMaker DGImageCachePageProvider::mutableClass() const { return pageProviderMakeMutable; }

fnd::String DGImageCachePageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    // The base call is qualified because a virtual call would come straight back here without end.
    return fnd::format("%@<%s:%p\n%@\n%@>", prefix, std::string(className()).c_str(),
        static_cast<const void*>(this), page_->descriptionWithPrefix(fnd::format("%@\t", prefix)),
        DGImageProvider::descriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}

// ---- Mutable -----------------------------------------------------------------------------------

fnd::Ref<DGMutableImageCachePageProvider> DGMutableImageCachePageProvider::createWithImageProvider(
    DGImageProvider& source)
{
    auto* pageSource = dynamic_cast<DGImageCachePageProvider*>(&source);
    if (!pageSource)
        return nullptr;
    auto provider = fnd::Ref<DGMutableImageCachePageProvider>::adopt(new DGMutableImageCachePageProvider());
    return provider->initWithPageRef(pageSource->pageRef()) ? provider : nullptr;
}

void DGMutableImageCachePageProvider::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    DGImageCachePage& target = *page();
    const DGRect_st roi = target.roi();
    const DGRect_st part = dg::intersect(roi, area);
    auto memory = target.backing();
    if (!processor || part.size.width == 0 || !memory)
        return;
    memory->lockFocus();
    // Each way out after lockFocus runs this destructor, the bounds refusal below included. It
    // also runs after setIsModified, so the page is marked while the focus is still held.
    struct Unfocus {
        XTCacheMemory& memory;
        DGImageCachePage& page;
        ~Unfocus() { memory.unlockFocusForPage(&page); }
    } unfocus { *memory, target };
    const uint64_t pixelBytes = DGFormatBytesPerPixel(target.format());
    const uint64_t rowBytes = target.bpr();
    // Page memory begins at the region's origin, so image coordinates are made relative to it.
    // With the region at (100, 200), a 20 by 4 part at (110, 205), 4-byte pixels and 256-byte
    // rows, column is 10 and row is 5. Writing starts at byte 5 * 256 + 40 = 1320, and end is 8 *
    // 256 + 120 = 2168, which the capacity must reach. The last row counts only up to its last
    // pixel.
    const uint64_t column = static_cast<uint64_t>(part.origin.x - roi.origin.x);
    const uint64_t row = static_cast<uint64_t>(part.origin.y - roi.origin.y);
    // The part must lie inside the memory (a page's row bytes come from its key).
    const uint64_t end = (row + part.size.height - 1) * rowBytes + (column + part.size.width) * pixelBytes;
    if (!memory->bytes() || pixelBytes == 0 || (column + part.size.width) * pixelBytes > rowBytes
        || end > memory->capacity())
        return;
    processor->processArea(
        part, memory->bytes() + row * rowBytes + column * pixelBytes, static_cast<int64_t>(rowBytes), target.format());
    target.setIsModified(true);
}

void DGMutableImageCachePageProvider::setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes)
{
    const DGRect_st part = dg::intersect(page()->roi(), area);
    if (part.size.width == 0 || !source)
        return;
    // The processor gets the full area, not the clipped part, because source starts at the area's
    // origin. If the area begins 10 pixels left of the region, the first 10 source pixels of each
    // row have to be skipped, not written at the region's edge.
    auto processor = DGSetPixelsProcessor::initWithArea(area, source, static_cast<int64_t>(sourceRowBytes));
    if (processor)
        processPixelsInArea(part, processor.get());
}
