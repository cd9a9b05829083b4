// Colour wells: activation, the shared panel's colour, drawing.

#include "appkit/ColorWell.hpp"

#include "appkit/ColorPanel.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"

#include <algorithm>

// Keeps a colour, draws it as a swatch, and ties it to the one shared colour panel while the well
// is active. A click activates the well alone, which puts it on a list of raw pointers and hands
// its colour to the panel. A colour coming back through takeColorFromPanel is stored and then
// reported by the action, while setColor stores and redraws without an action. The list and
// active_ must change together, and the destructor takes the well off the list.
APPKIT_DEFINE_CLASS(appkit::ColorWell, "NSColorWell", nullptr)

namespace appkit {
namespace {
// The active wells; main thread only, as wells are.
std::vector<ColorWell*>& activeList()
{
    static auto* wells = new std::vector<ColorWell*>();
    return *wells;
}
} // namespace

fnd::Ref<ColorWell> ColorWell::create(const fnd::Rect& frame)
{
    auto well = ClassPosing::allocate<ColorWell>();
    if (!well || !well->initWithFrame(frame))
        return nullptr;
    return well;
}

bool ColorWell::initWithFrame(const fnd::Rect& frame)
{
    if (!Control::initWithFrame(frame))
        return false;
    color_ = Color::whiteColor();
    return true;
}

ColorWell::~ColorWell() { std::erase(activeList(), this); }

void ColorWell::setColor(fnd::Ref<Color> color)
{
    if (!color)
        return;
    color_ = std::move(color);
    setNeedsDisplay(true);
}

void ColorWell::takeColorFromPanel(fnd::Ref<Color> color)
{
    setColor(std::move(color));
    if (action())
        sendAction(action(), target());
}

void ColorWell::activate(bool exclusive)
{
    // activeWells returns a copy, which this loop needs because deactivate erases from the live
    // list.
    if (exclusive)
        for (ColorWell* other : activeWells())
            if (other != this)
                other->deactivate();
    if (!active_) {
        active_ = true;
        activeList().push_back(this);
    }
    ColorPanel& panel = ColorPanel::sharedColorPanel();
    panel.setColor(color_);
    panel.orderFront(nullptr);
    setNeedsDisplay(true);
}

void ColorWell::deactivate()
{
    if (!active_)
        return;
    active_ = false;
    std::erase(activeList(), this);
    setNeedsDisplay(true);
}

std::vector<ColorWell*> ColorWell::activeWells() { return activeList(); }

void ColorWell::drawBorderInRect(const fnd::Rect& rect)
{
    Color::colorWithCalibratedWhite(active_ ? 0.35 : 0.6, 1)->set();
    NSFrameRect(rect);
}

void ColorWell::drawWellInside(const fnd::Rect& rect) { NXDrawSwatchAt(*color_, rect); }

void ColorWell::drawRect(const fnd::Rect&)
{
    // Each side gives up the inset, so a bordered 30 by 22 well shows a 22 by 14 swatch.
    const double inset = bordered_ ? 4 : 2;
    if (bordered_)
        drawBorderInRect(bounds());
    drawWellInside(NSInsetRect(bounds(), inset, inset));
}

void ColorWell::mouseDown(Event&)
{
    if (isEnabled())
        activate(true);
}

} // namespace appkit
