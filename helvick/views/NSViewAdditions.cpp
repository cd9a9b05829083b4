// View conversions, screen resolution, tags and recursive enabling.

#include "helvick/views/NSViewAdditions.hpp"

#include "helvick/geometry/RectFunctions.hpp"

#include "appkit/Application.hpp"
#include "appkit/Control.hpp"
#include "appkit/Screen.hpp"
#include "appkit/Window.hpp"

namespace NSViewAdditions {

namespace {

constexpr fnd::Rect kUnitRect = fnd::makeRect(0, 0, 1, 1);

// Component by component, a - b: (16, 28) minus (10, 20) gives (6, 8).
fnd::Point minus(fnd::Point a, fnd::Point b) { return { a.x - b.x, a.y - b.y }; }

void enableIfControl(appkit::View& view, bool enabled)
{
    // A view that is not a control yields null and is skipped. The setter runs only on a real
    // change, so repeating a pass over the tree does nothing to controls already in the wanted
    // state.
    auto* control = dynamic_cast<appkit::Control*>(&view);
    if (control && control->isEnabled() != enabled)
        control->setEnabled(enabled);
}

} // namespace

fnd::Point convertOffsetToView(const appkit::View& self, fnd::Point offset, const appkit::View* view)
{
    // Converting the zero point yields the bare translation, and subtracting it leaves scale and
    // direction. With a conversion that doubles and shifts by (10, 20), offset (3, 4) gives (16,
    // 28) - (10, 20) = (6, 8).
    return minus(self.convertPointToView(offset, view), self.convertPointToView({}, view));
}

fnd::Point convertOffsetFromView(const appkit::View& self, fnd::Point offset, const appkit::View* view)
{
    return minus(self.convertPointFromView(offset, view), self.convertPointFromView({}, view));
}

fnd::Ref<fnd::AffineTransform> affineTransformToView(const appkit::View& self, const appkit::View* view)
{
    // From the unit rectangle the converted origin is itself the translation and the converted
    // size the scale: (10, 20, 2, 2) means scale 2, shift (10, 20).
    return NSRectGetNSAffineTransform(kUnitRect, self.convertRectToView(kUnitRect, view));
}

fnd::AffineRecord cgAffineTransformToView(const appkit::View& self, const appkit::View* view)
{
    return NSRectGetTransform(kUnitRect, self.convertRectToView(kUnitRect, view));
}

double screenResolution(const appkit::View& self)
{
    appkit::Window* window = self.window();
    if (!window)
        window = appkit::Application::sharedApplication().mainWindow();
    // The main window stands in only for a missing window; a view whose own window has no screen
    // gets 72.
    if (!window || !window->screen())
        return 72.0;
    return NSScreenResolution::resolution(*window->screen());
}

appkit::View* subviewWithTag(const appkit::View& self, long tag)
{
    for (const fnd::Ref<appkit::View>& subview : self.subviews())
        if (subview->tag() == tag)
            return subview.get();
    // The view's own tag is not compared.
    return nullptr;
}

size_t numberOfSubviews(const appkit::View& self)
{
    return self.subviews().size();
}

void setSelfAndSubviewsEnabled(appkit::View& self, bool enabled)
{
    enableIfControl(self, enabled);
    setSubviewsEnabled(self, enabled);
}

void setSubviewsEnabled(appkit::View& self, bool enabled)
{
    // A copy: enabling may change a control's subviews (a field editor leaving).
    const std::vector<fnd::Ref<appkit::View>> subviews = self.subviews();
    for (const fnd::Ref<appkit::View>& subview : subviews) {
        // The parent goes first: the recursive call copies its subviews only after the change, so
        // it walks the tree as that change left it.
        enableIfControl(*subview, enabled);
        setSubviewsEnabled(*subview, enabled);
    }
}

} // namespace NSViewAdditions

namespace NSScreenResolution {

double resolution(const appkit::Screen& screen)
{
    const double millimetres = screen.physicalSizeMillimetres().width;
    // A display that reports no physical size would divide by zero: it gets the platform's nominal 72.
    if (!(millimetres > 0))
        return 72.0;
    // 0.03937 is inches per millimetre: 1920 pixels over 508 mm, about 20 inches, give about 96.
    return screen.pixelBounds().size.width / (millimetres * 0.03937);
}

} // namespace NSScreenResolution
