#pragma once
// DGContextImpl: the shared half of a drawing context. It owns a Core Image
// context, the pixel format of the buffers it renders into and its own
// copies of the working and output colour spaces, and records when it last
// drew or rendered. Handles (DGContext) pin it while they use it; the
// context manager (DGContextMgr) keeps idle implementations for reuse and
// drops those unused for 60 seconds. The implementation classes
// (DGQuartzContext, the OpenGL one) provide rendering and drawing; the base
// renders and draws nothing. An implementation never exists without a Core
// Image context.
// Rendering into a buffer follows one algorithm for every implementation
// (renderImageSteps): the image's Core Image form is cropped to the source
// rectangle (edge pixels repeated where the source reaches beyond the image),
// scaled to the destination's size with Lanczos resampling, run through the
// handle's custom filters and rendered into the destination rectangle of the
// buffer, top row first. Rectangles are Core Image coordinates of the image
// (origin bottom left) for the source and buffer pixels (origin top left,
// rows downward) for the destination.
// Ownership: the implementation owns its Core Image context and colour-space
// copies. Handles passed to the operations are borrowed for the call.
// Threads: one thread at a time renders or draws through an implementation
// (the manager keys its caches by thread); the pin count and the last-access
// time are atomic, so the manager's cleanup may read them from its own thread.

#include "cg/Geometry.hpp"
#include "ci/Context.hpp"
#include "corwick/base/XTObject.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

class DGContext;
class DGImage;

class DGContextImpl : public XTObject {
    FND_CLASS(DGContextImpl, XTObject)
public:
    /// initWithCIContext:format:workingColorSpace:outputColorSpace: keeps the
    /// Core Image context and copies the colour spaces (either may be null);
    /// null without a Core Image context.
    static fnd::Ref<DGContextImpl> createWithCIContext(fnd::Ref<ci::Context> context, int format,
        const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace);

    /// A new handle over the implementation (it pins the implementation).
    fnd::Ref<DGContext> newContext();

    /// Renders `fromRect` of `image` into `inRect` of `buffer` (rows
    /// `bytesPerRow` apart) with `handle`'s custom filters; the base renders
    /// nothing and answers false.
    [[nodiscard]] virtual bool renderImage(DGImage& image, void* buffer, size_t bytesPerRow,
        const DGRect_st& fromRect, const DGRect_st& inRect, DGContext* handle);
    /// Draws `fromRect` of `image` into `inRect` of the surface, limited to
    /// `dirtyRect` where the implementation clips; the base draws nothing.
    virtual void drawImage(DGImage& image, const cg::Rect& fromRect, const cg::Rect& inRect,
        const DGRect_st& dirtyRect, DGContext* handle);

    /// Stores the current time of the context manager's clock.
    void updateLastAccess();
    /// Seconds since the reference date of the last draw or render (the
    /// creation time before the first).
    double lastAccess() const noexcept { return lastAccess_.load(std::memory_order_acquire); }
    /// Empties the Core Image context's caches.
    void clearCaches();

    ci::Context* context() const noexcept { return context_.get(); }
    int format() const noexcept { return format_; }
    DGColorSpace* workingColorSpace() const noexcept { return workingColorSpace_.get(); }
    DGColorSpace* outputColorSpace() const noexcept { return outputColorSpace_.get(); }
    /// Bytes per pixel of the format (bits per component x components / 8); 0 for no format.
    size_t bytesPerPixel() const noexcept;

protected:
    DGContextImpl() = default;
    ~DGContextImpl() override;
    /// The designated initialiser: false (nothing kept) without a Core Image context.
    bool initWithCIContext(fnd::Ref<ci::Context> context, int format,
        const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace);
    /// Whether a draw into `inRect` clips to `dirtyRect`: not when the
    /// integral destination (negative sides as 0, origin cut to whole
    /// numbers) equals it, nor when both are empty.
    static bool clipsToDirtyRect(const cg::Rect& inRect, const DGRect_st& dirtyRect);
    /// The shared render algorithm. With `refuseDuringShutdown` the render
    /// is refused (false, buffer untouched) once the engine is shutting down.
    bool renderImageSteps(DGImage& image, void* buffer, size_t bytesPerRow,
        const DGRect_st& fromRect, const DGRect_st& inRect, DGContext* handle,
        bool refuseDuringShutdown);

private:
    std::atomic<double> lastAccess_ { 0 };
    fnd::Ref<ci::Context> context_;
    int format_ = 0;
    fnd::Ref<DGColorSpace> outputColorSpace_;
    fnd::Ref<DGColorSpace> workingColorSpace_;
};
