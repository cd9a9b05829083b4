#pragma once
// Shadow (NSShadow): an offset (points, y up in the base space whatever the
// view's flipping), a blur radius and a colour (black at alpha 1/3 unless
// set), set into the current graphics context for what is drawn after.
// Threads: confined while being set up; immutable use from any thread after.

#include "appkit/Color.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

namespace appkit {

class Shadow final : public fnd::Object {
    FND_CLASS(Shadow, fnd::Object)
    static fnd::Ref<Shadow> create();

    fnd::Size shadowOffset() const noexcept { return offset_; }
    void setShadowOffset(fnd::Size offset) noexcept { offset_ = offset; }
    double shadowBlurRadius() const noexcept { return blur_; }
    /// Negative and non-finite radii are taken as 0.
    void setShadowBlurRadius(double radius) noexcept { blur_ = radius > 0 ? radius : 0; }
    const fnd::Ref<Color>& shadowColor() const noexcept { return colour_; }
    /// Null restores the default colour.
    void setShadowColor(fnd::Ref<Color> colour);
    /// Sets the shadow of the current graphics context (scaled to its pixels).
    void set() const;

    bool isEqual(const fnd::Object& other) const override;
    fnd::Ref<fnd::Object> copy() const override;

private:
    Shadow();
    fnd::Size offset_ {};
    double blur_ = 0;
    fnd::Ref<Color> colour_;
};

} // namespace appkit
