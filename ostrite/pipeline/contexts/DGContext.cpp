/*
 * Guards and forwards a caller's render and draw requests to the pinned implementation, and keeps
 * the named filters that are run over the image on the way. A buffer render is checked here for
 * arguments and row size, then goes to the implementation, which receives this handle and may call
 * back into applyCustomFilters. The shorter overloads only fill in rectangles and end in the
 * fullest one, so the checks live in one place. Pinning at creation and unpinning at destruction
 * tell the context manager when the implementation is free for another handle.
 */
#include "ostrite/pipeline/contexts/DGContext.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/pipeline/contexts/DGContextImpl.hpp"

#include <cmath>

FND_DEFINE_CLASS(DGContext)

namespace {

// Only zero or non-finite sides are refused; a negative side passes, so a rectangle of width -10
// and height 5 counts as having area.
bool contextRectHasArea(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height) && r.size.width != 0 && r.size.height != 0;
}

cg::Rect contextHandleCGRect(const DGRect_st& r)
{
    return fnd::makeRect(
        double(r.origin.x), double(r.origin.y), double(r.size.width), double(r.size.height));
}

} // namespace

fnd::Ref<DGContext> DGContext::createWithContextImpl(fnd::Ref<DGContextImpl> impl)
{
    if (!impl)
        return nullptr;
    auto handle = fnd::Ref<DGContext>::adopt(new DGContext());
    // Pins before the move below, which leaves impl empty.
    impl->pin();
    handle->impl_ = std::move(impl);
    return handle;
}

DGContext::~DGContext()
{
    // The filters go before the unpin, because from then on the manager may give the
    // implementation to a new handle or drop it from its cache.
    customFilters_.clear();
    if (impl_)
        impl_->unpin();
}

ci::Context* DGContext::context() const noexcept { return impl_ ? impl_->context() : nullptr; }
DGColorSpace* DGContext::workingColorSpace() const noexcept
{
    return impl_ ? impl_->workingColorSpace() : nullptr;
}
DGColorSpace* DGContext::outputColorSpace() const noexcept
{
    return impl_ ? impl_->outputColorSpace() : nullptr;
}

void DGContext::updateLastAccess()
{
    if (impl_)
        impl_->updateLastAccess();
}

void DGContext::clearCaches()
{
    if (impl_)
        impl_->clearCaches();
}

bool DGContext::renderImage(DGImage* image, void* buffer, size_t bytesPerRow,
    const DGRect_st* fromRect, const DGRect_st* inRect)
{
    if (!impl_ || !image || !buffer || bytesPerRow == 0 || !fromRect || !inRect
        || DGRectIsEmpty(*fromRect) || DGRectIsEmpty(*inRect))
        return false;
    // A destination left of or above the buffer would write before its start.
    if (inRect->origin.x < 0 || inRect->origin.y < 0)
        return false;
    // Padding at the end of a row is allowed, overlap is not: 100 pixels at 4 bytes need 400, so
    // 399 is refused and 416 accepted. The product is checked for overflow because a wrapped value
    // would let a short row through.
    uint64_t rowNeed = 0;
    if (__builtin_mul_overflow(
            uint64_t(inRect->size.width), uint64_t(impl_->bytesPerPixel()), &rowNeed)
        || bytesPerRow < rowNeed)
        return false;
    // Stamped before the render, so a request refused because of the shutdown still counts as a
    // use.
    updateLastAccess();
    if (DGEngineIsShuttingDown())
        return false;
    return impl_->renderImage(*image, buffer, bytesPerRow, *fromRect, *inRect, this);
}

bool DGContext::renderImage(DGImage* image, void* buffer, size_t bytesPerRow, DGRect_st fromRect)
{
    const DGRect_st inRect { DGZeroPoint, fromRect.size };
    return renderImage(image, buffer, bytesPerRow, &fromRect, &inRect);
}

bool DGContext::renderImage(DGImage* image, void* buffer, size_t bytesPerRow)
{
    if (!image)
        return false;
    // Using the extent as destination too keeps its origin: an extent starting at (10, 20) is
    // written from column 10 of row 20, and one with a negative origin is refused.
    const DGRect_st extent = image->extent();
    return renderImage(image, buffer, bytesPerRow, &extent, &extent);
}

void DGContext::drawImage(
    DGImage* image, const cg::Rect& fromRect, const cg::Rect& inRect, DGRect_st dirtyRect)
{
    if (!impl_ || !image || !contextRectHasArea(fromRect) || !contextRectHasArea(inRect)
        || DGRectIsEmpty(dirtyRect))
        return;
    impl_->drawImage(*image, fromRect, inRect, dirtyRect, this);
    updateLastAccess();
}

void DGContext::drawImage(DGImage* image, DGRect_st fromRect, DGRect_st inRect)
{
    drawImage(image, contextHandleCGRect(fromRect), contextHandleCGRect(inRect), inRect);
}

void DGContext::drawImage(DGImage* image, DGRect_st inRect)
{
    // Tested here because the extent is read before the full overload makes its own null check.
    if (!image)
        return;
    drawImage(image, image->extent(), inRect);
}

void DGContext::addCustomFilter(std::string_view name, const fnd::Dictionary* inputs)
{
    auto found = customFilters_.find(name);
    fnd::Ref<ci::Filter> filter;
    if (found != customFilters_.end()) {
        filter = found->second;
    } else {
        filter = ci::filterWithName(name);
        if (!filter)
            return; // an unknown name changes nothing
        // The filter is stored before its inputs are set, so it stays in the set even when no
        // inputs are given or a key is refused.
        customFilters_.emplace(std::string(name), filter);
    }
    if (!inputs)
        return;
    inputs->forEach([&](const fnd::Value& key, const fnd::Value& value) {
        const fnd::String keyText = key.stringValue();
        const std::string keyName(keyText.utf8());
        try {
            if (!filter->valueForKey(keyName).isEqual(value))
                filter->setValue(value, keyName);
        } catch (const fnd::Exception&) {
            // A key the filter does not have: skipped, the others still set.
            fnd::log("DGContext: filter \"%@\" has no input \"%@\"", fnd::String(name), keyText);
        }
        return true;
    });
}

void DGContext::removeCustomFilter(std::string_view name)
{
    auto found = customFilters_.find(name);
    if (found != customFilters_.end())
        customFilters_.erase(found);
}

fnd::Ref<ci::Image> DGContext::applyCustomFilters(fnd::Ref<ci::Image> image)
{
    // The map is sorted by name, so filters run in that order and not in the order they were
    // added: "A" feeds "B" even if "B" came first. A filter without output is skipped and the
    // image passes on unchanged.
    for (auto& [name, filter] : customFilters_) {
        filter->setValue(fnd::Value(image), "inputImage");
        if (auto output = filter->outputImage())
            image = output;
        // Cleared only after the output was taken, so that a stored filter does not keep the last
        // image alive between renders.
        filter->setValue(fnd::Value(), "inputImage");
    }
    return image;
}
