/*
 * Keeps the state that drawing contexts share and carries out the common render into a buffer.
 * Creation takes the Core Image context, copies the colour spaces and stamps the first access
 * time; newContext then wraps the object in a handle that pins it. The base render and draw do
 * nothing, while renderImageSteps offers derived classes the whole chain from engine image to
 * buffer bytes. Each step of that chain can refuse, and the buffer is only touched by the final
 * Core Image call.
 */
#include "ostrite/pipeline/contexts/DGContextImpl.hpp"

#include "ci/Types.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS(DGContextImpl)

namespace {

cg::Rect contextImplCGRect(const DGRect_st& r)
{
    return fnd::makeRect(
        double(r.origin.x), double(r.origin.y), double(r.size.width), double(r.size.height));
}

// Guards the results of cropping and scaling: a crop that misses the image leaves an empty extent,
// and an image without bounds has an infinite one.
bool contextImplExtentUsable(const ci::Image* image)
{
    if (!image)
        return false;
    const cg::Rect e = image->extent();
    return !cg::rectIsEmpty(e) && !ci::rectIsInfinite(e);
}

// The copy is cast back to its class; a null space stays null and is later passed on as no colour
// space.
fnd::Ref<DGColorSpace> contextImplCopySpace(const DGColorSpace* space)
{
    return space ? fnd::dynamicRefCast<DGColorSpace>(space->copy()) : nullptr;
}

} // namespace

fnd::Ref<DGContextImpl> DGContextImpl::createWithCIContext(fnd::Ref<ci::Context> context,
    int format, const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace)
{
    auto impl = fnd::Ref<DGContextImpl>::adopt(new DGContextImpl());
    return impl->initWithCIContext(std::move(context), format, workingColorSpace, outputColorSpace)
        ? impl
        : nullptr;
}

bool DGContextImpl::initWithCIContext(fnd::Ref<ci::Context> context, int format,
    const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace)
{
    // An implementation that cannot render would report renders it never made.
    if (!context)
        return false;
    context_ = std::move(context);
    format_ = format;
    workingColorSpace_ = contextImplCopySpace(workingColorSpace);
    outputColorSpace_ = contextImplCopySpace(outputColorSpace);
    // The stored time starts at 0, which the manager's cleanup would take for long idle as soon as
    // the first handle lets go.
    updateLastAccess();
    return true;
}

DGContextImpl::~DGContextImpl() = default;

fnd::Ref<DGContext> DGContextImpl::newContext()
{
    return DGContext::createWithContextImpl(fnd::Ref<DGContextImpl>::retain(this));
}

bool DGContextImpl::renderImage(
    DGImage&, void*, size_t, const DGRect_st&, const DGRect_st&, DGContext*)
{
    return false;
}

void DGContextImpl::drawImage(
    DGImage&, const cg::Rect&, const cg::Rect&, const DGRect_st&, DGContext*)
{
}

void DGContextImpl::updateLastAccess()
{
    // Uses the manager's clock because its cleanup compares this value with a cutoff from the same
    // clock.
    lastAccess_.store(DGContextMgr::currentTime(), std::memory_order_release);
}

void DGContextImpl::clearCaches()
{
    if (context_)
        context_->clearCaches();
}

size_t DGContextImpl::bytesPerPixel() const noexcept
{
    // The range check protects the table lookups below. With 8 bits for each of 4 components the
    // result is 8 x 4 / 8 = 4.
    if (format_ < 0 || format_ >= kDGFormatCount)
        return 0;
    return size_t(DGBitsPerComponentsPtr[format_]) * DGComponentCountsPtr[format_] / 8;
}

bool DGContextImpl::clipsToDirtyRect(const cg::Rect& D, const DGRect_st& R)
{
    // Negative sides become 0 before the conversion to unsigned sizes, where a negative value
    // would be undefined.
    const cg::Rect integral = ci::rectIntegral(fnd::makeRect(
        D.origin.x, D.origin.y, std::max(D.size.width, 0.0), std::max(D.size.height, 0.0)));
    const DGRect_st whole { { int64_t(std::trunc(integral.origin.x)), int64_t(std::trunc(integral.origin.y)) },
        { uint64_t(std::max(integral.size.width, 0.0)), uint64_t(std::max(integral.size.height, 0.0)) } };
    const bool destinationHasArea = whole.size.width != 0 && whole.size.height != 0;
    // A destination (0, 0, 100, 50) with the same dirty rectangle needs no clip, while a dirty
    // rectangle (0, 0, 40, 50) does. If both are empty but at different origins, the second
    // condition still answers false.
    return !(whole == R) && (destinationHasArea || !DGRectIsEmpty(R));
}

bool DGContextImpl::renderImageSteps(DGImage& image, void* buffer, size_t bytesPerRow,
    const DGRect_st& S, const DGRect_st& D, DGContext* handle, bool refuseDuringShutdown)
{
    if (DGRectIsEmpty(S) || DGRectIsEmpty(D) || !buffer || !context_)
        return false;
    // A size of 0 also stands for a format outside the tables, so format_ is a valid index from
    // here on.
    const size_t bpp = bytesPerPixel();
    if (bpp == 0 || D.origin.x < 0 || D.origin.y < 0)
        return false;

    fnd::Ref<ci::Image> ciImage = image.CIImage();
    if (!ciImage)
        return false;
    {
        const cg::Rect e = ciImage->extent();
        if (cg::rectIsNull(e) || ci::rectIsInfinite(e))
            return false;
    }

    if (!(image.extent() == S)) {
        // For an extent (0, 0, 100, 100) and a source (-10, 0, 50, 50) the intersection is (0, 0,
        // 40, 50), which differs from the source, so the edges are repeated. Clamping makes the
        // image endless, so the crop has to follow it.
        const DGRect_st inside = DGIntersectionRect(S, image.extent());
        if (inside == S) {
            ciImage = ciImage->imageByCroppingToRect(contextImplCGRect(S));
        } else {
            // The source reaches beyond the image: repeat its edge pixels.
            auto clamped = ciImage->imageByClampingToExtent();
            ciImage = clamped ? clamped->imageByCroppingToRect(contextImplCGRect(S)) : nullptr;
        }
        if (!contextImplExtentUsable(ciImage.get()))
            return false;
    }

    // Only sizes are compared, since a different origin is dealt with by the byte offset and needs
    // no resampling.
    if (!(S.size == D.size)) {
        ciImage = DGImage::CIImageScaled(ciImage, D.size, true);
        if (!contextImplExtentUsable(ciImage.get()))
            return false;
    }

    // Filters run after scaling, so they see the image at destination size, and a filter's pixel
    // radius refers to output pixels.
    if (handle)
        ciImage = handle->applyCustomFilters(ciImage);
    if (!ciImage)
        return false;

    // The extent is read after the filters because they can move or grow it. Starting the bounds
    // at its corner puts an image cropped at (30, 40) on the destination's first pixel; the size
    // comes from the destination, so what a filter adds beyond it is cut off.
    const cg::Rect integral = ci::rectIntegral(ciImage->extent());
    if (cg::rectIsNull(integral))
        return false;
    const double originX = std::trunc(integral.origin.x);
    const double originY = std::trunc(integral.origin.y);

    if (refuseDuringShutdown && DGEngineIsShuttingDown())
        return false;

    // Byte offset of the destination's first pixel, in 64 bits with overflow checks.
    uint64_t rowOffset = 0;
    uint64_t columnOffset = 0;
    uint64_t offset = 0;
    // For a destination origin (2, 3), 400 bytes per row and 4 bytes per pixel this gives 3 x 400
    // + 2 x 4 = 1208.
    if (__builtin_mul_overflow(uint64_t(D.origin.y), uint64_t(bytesPerRow), &rowOffset)
        || __builtin_mul_overflow(uint64_t(D.origin.x), uint64_t(bpp), &columnOffset)
        || __builtin_add_overflow(rowOffset, columnOffset, &offset))
        return false;

    // A table entry of 0 or below marks a format that cannot be handed to Core Image here.
    const int ciFormat = DGFormatsPtr[format_];
    if (ciFormat <= 0)
        return false;
    DGColorSpace* output = outputColorSpace_.get();
    const cg::Rect bounds
        = fnd::makeRect(originX, originY, double(D.size.width), double(D.size.height));
    return context_->render(*ciImage, static_cast<unsigned char*>(buffer) + offset, bytesPerRow,
        bounds, ci::Format(ciFormat), output ? output->CGColorSpaceRef() : nullptr);
}
