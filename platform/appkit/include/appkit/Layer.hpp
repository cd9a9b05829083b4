#pragma once
// Layer (CALayer), minimal: frame, bounds, sublayers and a needs-display
// mark. Ownership: a layer owns its sublayers; the superlayer is not
// retained. Threads: confined to one thread at a time (the thread drawing it).

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <vector>

namespace appkit {

class Layer : public fnd::Object {
    FND_CLASS(Layer, fnd::Object)
    static fnd::Ref<Layer> layer();

    fnd::Rect frame() const noexcept { return frame_; }
    /// Sets the frame and the bounds' size with it.
    virtual void setFrame(const fnd::Rect& frame);
    fnd::Rect bounds() const noexcept { return bounds_; }
    virtual void setBounds(const fnd::Rect& bounds);

    Layer* superlayer() const noexcept { return super_; }
    const std::vector<fnd::Ref<Layer>>& sublayers() const noexcept { return sublayers_; }
    void addSublayer(fnd::Ref<Layer> layer);
    void removeFromSuperlayer();

    bool needsDisplay() const noexcept { return needsDisplay_; }
    void setNeedsDisplay() noexcept { needsDisplay_ = true; }
    /// Draws now (the base class only clears the mark).
    virtual void display() { needsDisplay_ = false; }

    ~Layer() override;

protected:
    Layer() = default;
    void clearNeedsDisplay() noexcept { needsDisplay_ = false; }

private:
    fnd::Rect frame_ {}, bounds_ {};
    Layer* super_ = nullptr;
    std::vector<fnd::Ref<Layer>> sublayers_;
    bool needsDisplay_ = false;
};

} // namespace appkit
