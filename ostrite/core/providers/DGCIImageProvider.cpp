/*
 * Holds a Core Image image and leaves the drawing of its pixels to function hooks shared by the
 * whole process. The hooks sit behind one mutex; reads copy them out and then call them with the
 * lock released. Creation stores its arguments without refusing any, so a null image is caught
 * later by the methods that need one. Reading pixels converts the requested rectangle from
 * top-down rows to Core Image's bottom-up ones before calling the hook.
 */
#include "ostrite/core/providers/DGCIImageProvider.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include <mutex>

FND_DEFINE_CLASS(DGCIImageProvider)

namespace {

std::mutex gCIProviderRenderingLock;
DGCIImageProviderRendering gCIProviderRendering;

} // namespace

void DGCIImageProvider::setRendering(const DGCIImageProviderRendering& rendering)
{
    std::lock_guard guard(gCIProviderRenderingLock);
    gCIProviderRendering = rendering;
}

DGCIImageProviderRendering DGCIImageProvider::rendering()
{
    // Returns a copy, so a hook that itself calls rendering() does not deadlock on this
    // non-recursive mutex.
    std::lock_guard guard(gCIProviderRenderingLock);
    return gCIProviderRendering;
}

fnd::Ref<DGCIImageProvider> DGCIImageProvider::createWithCIImage(fnd::Ref<ci::Image> image,
    int format, const DGColorSpace* colorSpace, bool isGpuOnly, DGRect_st extent, int64_t rotation)
{
    auto provider = fnd::Ref<DGCIImageProvider>::adopt(new DGCIImageProvider());
    return provider->initWithCIImage(
               std::move(image), format, colorSpace, isGpuOnly, extent, rotation)
        ? provider
        : nullptr;
}

fnd::Ref<DGCIImageProvider> DGCIImageProvider::createWithCIImage(fnd::Ref<ci::Image> image,
    int format, const DGColorSpace* colorSpace, bool isGpuOnly, int64_t rotation)
{
    // Must be computed before the next statement, which moves the image away.
    const DGRect_st extent = image ? dgprovider::integralRect(image->extent()) : DGZeroRect;
    return createWithCIImage(std::move(image), format, colorSpace, isGpuOnly, extent, rotation);
}

bool DGCIImageProvider::initWithCIImage(fnd::Ref<ci::Image> image, int format,
    const DGColorSpace* colorSpace, bool isGpuOnly, DGRect_st extent, int64_t rotation)
{
    image_ = std::move(image);
    colorSpace_ = colorSpace ? fnd::dynamicRefCast<DGColorSpace>(colorSpace->copy()) : nullptr;
    format_ = format;
    isGpuOnly_ = isGpuOnly;
    extent_ = extent;
    rotation_ = rotation;
    return true;
}

bool DGCIImageProvider::isReadyForRect(DGRect_st rect)
{
    return image_ && DGContainsRect(rect, extent_);
}

fnd::Ref<cg::Image> DGCIImageProvider::retainedCGImage()
{
    // One copy serves both the null test and the call, so a concurrent setRendering cannot change
    // the pointer between them.
    const auto hooks = rendering();
    if (!image_ || !hooks.createCGImage)
        return nullptr;
    return hooks.createCGImage(image_, colorSpace_.get(), image_->extent());
}

bool DGCIImageProvider::provideImageData(
    void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    const auto hooks = rendering();
    const DGRect_st wanted = rect ? *rect : DGZeroRect;
    if (!image_ || !hooks.renderImage || !destination || DGRectIsEmpty(wanted))
        return false;
    // What the pipeline draws: a provider over the image's integral extent, not GPU-only.
    auto wrapped = DGCIImageProvider::createWithCIImage(image_, format_, colorSpace_.get(), false, rotation_);
    if (!wrapped)
        return false;
    // The request counts rows downward from the top of the extent; the render
    // pipeline's source rectangles are Core Image ones, counted upward.
    const int64_t top = DGRectMaxY(extent_);
    // Gives the bottom edge of the request, counted upward. For a 400 x 300 extent at (0, 0), a
    // 100 x 50 request at (10, 20) gives 300 - 20 - 50 = 230. The request is not clipped to the
    // extent, so the hook receives its full size.
    const int64_t upward
        = top - (wanted.origin.y - extent_.origin.y) - static_cast<int64_t>(wanted.size.height);
    const DGRect_st from
        = DGMakeRect(wanted.origin.x, upward, wanted.size.width, wanted.size.height);
    return hooks.renderImage(*wrapped, format_, colorSpace_.get(), destination, bytesPerRow, from,
        DGMakeRect(0, 0, wanted.size.width, wanted.size.height));
}

fnd::String DGCIImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return describeWithClassName(prefix);
}
