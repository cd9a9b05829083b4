// Panels: floating, key only if needed, working when modal.

#include "appkit/Panel.hpp"

#include "fnd/ClassInfo.hpp"

// A window variant that hides when the application deactivates, can float above normal windows,
// and can refuse key status. Build panels with create, which returns null if allocation or
// initialisation fails.
APPKIT_DEFINE_CLASS(appkit::Panel, "NSPanel", nullptr)

namespace appkit {

fnd::Ref<Panel> Panel::create(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer, Screen* screen)
{
    auto panel = ClassPosing::allocate<Panel>();
    if (!panel)
        return nullptr;
    return panel->initWithContentRect(contentRect, styleMask, backing, defer, screen) ? panel : nullptr;
}

bool Panel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer, Screen* screen)
{
    if (!Window::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    setHidesOnDeactivate(true);
    return true;
}

void Panel::setFloatingPanel(bool floating)
{
    floating_ = floating;
    setLevel(floating ? NSFloatingWindowLevel : NSNormalWindowLevel);
}

bool Panel::canBecomeKeyWindow() const
{
    if (!keyOnlyIfNeeded_)
        return true;
    // In this mode the panel becomes key just when some responder other than the panel itself
    // holds the focus and accepts it, such as a text field.
    Responder* first = firstResponder();
    return first && first != this && first->acceptsFirstResponder();
}

} // namespace appkit
