// The writable whole-image cached provider.

#include "ostrite/core/providers/DGMutableCachedImageProvider.hpp"

#include "ostrite/core/pixels/DGBufferProcessors.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGMutableCachedImageProvider)

fnd::Ref<DGMutableCachedImageProvider> DGMutableCachedImageProvider::createWithImageProvider(
    const fnd::Ref<DGImageProvider>& source)
{
    auto provider = fnd::Ref<DGMutableCachedImageProvider>::adopt(new DGMutableCachedImageProvider());
    return provider->initWithImageProvider(source) ? provider : nullptr;
}

bool DGMutableCachedImageProvider::initWithImageProvider(const fnd::Ref<DGImageProvider>& source)
{
    // A null source fails the cast as well, so both cases end in a null provider from the factory.
    auto* cached = dynamic_cast<DGCachedImageProvider*>(source.get());
    if (!cached)
        return false;
    auto copy = fnd::dynamicRefCast<DGImageRequest>(cached->request()->copyRequest());
    return initWithRequest(copy, cached->cache());
}

void DGMutableCachedImageProvider::setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes)
{
    dgcached::setPixelsThroughProcessor(*this, extent(), area, source, sourceRowBytes);
}

void DGMutableCachedImageProvider::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    // Writes from setPixelsForArea arrive here too, since the helper below calls
    // processPixelsInArea on its target.
    processPageInArea(area, processor, false);
}

fnd::String DGMutableCachedImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGMutableCachedImageProvider:%p\n%@>", prefix, static_cast<const void*>(this),
        DGCachedImageProvider::descriptionWithPrefix(fnd::format("%@\t", prefix)));
}

namespace dgcached {

void setPixelsThroughProcessor(
    DGMutablePixelSource& target, DGRect_st roi, DGRect_st area, const void* source, size_t sourceRowBytes)
{
    const DGRect_st inside = DGIntersectionRect(area, roi);
    if (!source || DGRectIsEmpty(inside))
        return;
    // The processor gets the full area, not the clipped one, because `source` points at the pixel
    // of the area's origin. For an area starting at x = -10 and a roi starting at 0, the first
    // column written belongs to source column 10; pairing `source` with the clipped rectangle
    // would shift the picture by 10.
    auto processor = DGSetPixelsProcessor::initWithArea(area, source, static_cast<int64_t>(sourceRowBytes));
    // Without a processor nothing is written, and the caller is not told.
    if (processor)
        target.processPixelsInArea(inside, processor.get());
}

} // namespace dgcached
