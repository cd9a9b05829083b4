#pragma once
// ColorWell (NSColorWell): a control showing a colour. A click activates it
// (exclusively: other active wells deactivate) and shows the shared colour
// panel; while active, colours set on the panel reach the well, which sends
// its action. Drawing: the border (drawBorderInRect, a subclass hook), then
// the colour inset by 4 points (2 when borderless).
// Threads: the main thread.

#include "appkit/Color.hpp"
#include "appkit/Control.hpp"

namespace appkit {

class ColorWell : public Control {
    APPKIT_CLASS(ColorWell, Control)
    static fnd::Ref<ColorWell> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;

    const fnd::Ref<Color>& color() const noexcept { return color_; }
    virtual void setColor(fnd::Ref<Color> color);
    /// A colour from the panel: setColor, then the action to the target.
    void takeColorFromPanel(fnd::Ref<Color> color);
    bool isActive() const noexcept { return active_; }
    /// Activates the well (deactivating the others when exclusive) and gives
    /// the shared colour panel the well's colour.
    virtual void activate(bool exclusive);
    virtual void deactivate();
    bool isBordered() const noexcept { return bordered_; }
    void setBordered(bool bordered) noexcept { bordered_ = bordered; }

    /// _drawBorderInRect:: a grey rim.
    virtual void drawBorderInRect(const fnd::Rect& rect);
    /// drawWellInside:: the colour.
    virtual void drawWellInside(const fnd::Rect& rect);
    void drawRect(const fnd::Rect& dirtyRect) override;
    void mouseDown(Event& event) override;

    /// The active wells, in activation order.
    static std::vector<ColorWell*> activeWells();
    ~ColorWell() override;

protected:
    ColorWell() = default;

private:
    fnd::Ref<Color> color_;
    bool active_ = false;
    bool bordered_ = true;
};

} // namespace appkit
