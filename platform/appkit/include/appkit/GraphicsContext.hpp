#pragma once
// GraphicsContext (NSGraphicsContext): the kit's drawing destination over a
// cg bitmap context (its graphics port), with the flipped flag of the view
// drawing into it, the backing scale (device pixels per point, for shadow
// offsets) and the state the kit keeps beside the port (compositing
// operation, antialiasing, image interpolation) and the fill pattern that a
// pattern colour sets (saved and restored with the graphics state; any other
// fill colour set through Color clears it). Each thread has its own current
// context and its own stack of saved ones.
// Ownership: a context retains its port (and the bitmap rep it draws into).
// Threads: a context is confined to the thread drawing with it; current and
// the stack are per thread.

#include "cg/Context.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <vector>

namespace appkit {

class BitmapImageRep;

enum ImageInterpolation : int {
    NSImageInterpolationDefault = 0,
    NSImageInterpolationNone = 1,
    NSImageInterpolationLow = 2,
    NSImageInterpolationHigh = 3
};

/// What the kit's fills paint instead of the fill colour: `tile` (of `size`
/// points) repeated from the device origin, at opacity `alpha`.
struct FillPattern {
    fnd::Ref<cg::Image> tile;
    fnd::Size size {};
    double alpha = 1;
};

class GraphicsContext final : public fnd::Object {
    FND_CLASS(GraphicsContext, fnd::Object)
    /// A context over `port`; null for a null port.
    static fnd::Ref<GraphicsContext> graphicsContextWithGraphicsPort(fnd::Ref<cg::Context> port, bool flipped);
    /// A context drawing into the rep's pixels (y up, unflipped); null when
    /// the rep's layout cannot be drawn into.
    static fnd::Ref<GraphicsContext> graphicsContextWithBitmapImageRep(BitmapImageRep& rep);

    /// The calling thread's current context; null when none.
    static GraphicsContext* currentContext();
    static void setCurrentContext(GraphicsContext* context);
    /// Pushes the current context (saving its port's state); restore pops it
    /// back (restoring that state). Restore without a save does nothing.
    static void saveGraphicsState();
    static void restoreGraphicsState();

    /// The port's state and the fill pattern.
    void saveGraphicsStateOfPort();
    void restoreGraphicsStateOfPort();

    /// The pattern NSRectFill and the other fills paint; null tile: the port's fill colour.
    const FillPattern& fillPattern() const noexcept { return pattern_; }
    void setFillPattern(FillPattern pattern) { pattern_ = std::move(pattern); }

    cg::Context& graphicsPort() const noexcept { return *port_; }
    const fnd::Ref<cg::Context>& port() const noexcept { return port_; }
    bool isFlipped() const noexcept { return flipped_; }
    /// Set by views as they draw (the kit's own use).
    void setFlipped(bool flipped) noexcept { flipped_ = flipped; }
    double backingScale() const noexcept { return scale_; }
    void setBackingScale(double scale) noexcept { scale_ = scale > 0 ? scale : 1; }

    void setCompositingOperation(int operation) { port_->setCompositeOperation(operation); }
    int compositingOperation() const { return port_->compositeOperation(); }
    /// Stored: coverage is always antialiased.
    void setShouldAntialias(bool antialias) noexcept { antialias_ = antialias; }
    bool shouldAntialias() const noexcept { return antialias_; }
    void setImageInterpolation(ImageInterpolation interpolation);
    ImageInterpolation imageInterpolation() const noexcept { return interpolation_; }
    /// Drawing is immediate: nothing to flush.
    void flushGraphics() noexcept { }

private:
    GraphicsContext() = default;
    fnd::Ref<cg::Context> port_;
    fnd::Ref<fnd::Object> keep_; // the bitmap rep drawn into, when there is one
    bool flipped_ = false;
    double scale_ = 1;
    bool antialias_ = true;
    ImageInterpolation interpolation_ = NSImageInterpolationDefault;
    FillPattern pattern_;
    std::vector<FillPattern> savedPatterns_;
};

namespace detail {

/// Makes `context` current for its lifetime (saving the port's state), then
/// restores the previous current context.
class FocusScope {
public:
    explicit FocusScope(GraphicsContext* context);
    ~FocusScope();
    FocusScope(const FocusScope&) = delete;
    FocusScope& operator=(const FocusScope&) = delete;

private:
    fnd::Ref<GraphicsContext> previous_;
    fnd::Ref<GraphicsContext> context_;
};

} // namespace detail

} // namespace appkit
