#pragma once
// DGContext: the handle through which callers turn an engine image into
// pixels, in a memory buffer (renderImage) or on the implementation's surface
// (drawImage). It pins its implementation (DGContextImpl) for its whole life
// and adds a set of custom Core Image filters, by name, applied to everything
// it renders or draws. Handles come from DGContextMgr (or an implementation's
// newContext).
// Rendering refuses, with the buffer untouched: a missing image, buffer or
// rectangle, zero row bytes, a rectangle of width or height 0, a destination
// with a negative origin, row bytes below the destination width times the
// format's bytes per pixel, and any render while the engine shuts down.
// Rectangles: the source is in the image's Core Image coordinates, the
// destination in buffer pixels (origin top left, rows downward); the buffer
// must hold the destination's far corner.
// Ownership: the handle owns its implementation reference (and pin) and its
// filters; images and buffers are borrowed for the call.
// Threads: confined: a handle is used by one thread at a time.

#include "cg/Geometry.hpp"
#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class DGContextImpl;
class DGImage;

class DGContext final : public fnd::Object {
    FND_CLASS(DGContext, fnd::Object)
public:
    /// initWithContextImpl: keeps and pins `impl`, no custom filters; null without one.
    static fnd::Ref<DGContext> createWithContextImpl(fnd::Ref<DGContextImpl> impl);

    DGContextImpl* impl() const noexcept { return impl_.get(); }
    /// The implementation's Core Image context.
    ci::Context* context() const noexcept;
    DGColorSpace* workingColorSpace() const noexcept;
    DGColorSpace* outputColorSpace() const noexcept;
    void updateLastAccess();
    /// Empties the Core Image context's caches.
    void clearCaches();

    /// renderImage:toBuffer:bpr:fromRect:inRect: renders `fromRect` of
    /// `image` into `inRect` of `buffer`; whether pixels were written.
    [[nodiscard]] bool renderImage(DGImage* image, void* buffer, size_t bytesPerRow, const DGRect_st* fromRect,
        const DGRect_st* inRect);
    /// renderImage:toBuffer:bpr:fromRect: into (0, 0, fromRect's size).
    [[nodiscard]] bool renderImage(DGImage* image, void* buffer, size_t bytesPerRow, DGRect_st fromRect);
    /// renderImage:toBuffer:bpr: the image's whole extent, the buffer
    /// addressed in the image's own coordinates.
    [[nodiscard]] bool renderImage(DGImage* image, void* buffer, size_t bytesPerRow);

    /// drawImage:fromRect:inRect:dirtyRect: draws into the implementation's surface.
    void drawImage(
        DGImage* image, const cg::Rect& fromRect, const cg::Rect& inRect, DGRect_st dirtyRect);
    /// drawImage:fromRect:inRect: with the destination as dirty rectangle.
    void drawImage(DGImage* image, DGRect_st fromRect, DGRect_st inRect);
    /// drawImage:inRect: the whole extent into `inRect`, also the dirty rectangle.
    void drawImage(DGImage* image, DGRect_st inRect);

    /// addCustomFilter:inputs: the stored filter of that name, or a new one
    /// made by name (an unknown name changes nothing); then every input whose
    /// value differs is set.
    void addCustomFilter(std::string_view name, const fnd::Dictionary* inputs);
    void removeCustomFilter(std::string_view name);
    /// Runs `image` through every stored filter in turn.
    fnd::Ref<ci::Image> applyCustomFilters(fnd::Ref<ci::Image> image);
    size_t customFilterCount() const noexcept { return customFilters_.size(); }

    ~DGContext() override;

private:
    DGContext() = default;
    fnd::Ref<DGContextImpl> impl_;
    std::map<std::string, fnd::Ref<ci::Filter>, std::less<>> customFilters_;
};
