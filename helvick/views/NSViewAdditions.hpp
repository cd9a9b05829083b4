#pragma once
// NSView(HUDAdditions) and NSView(RecursiveEnabling): offsets converted
// between views without the translation, the transform from one view's
// coordinates to another's, the resolution of the screen a view is on, a
// direct subview by tag, and enabling or disabling every control of a tree.
// Threads: the thread that owns the views (the main thread in a window).

#include "appkit/Screen.hpp"
#include "appkit/View.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/Geometry.hpp"

namespace NSViewAdditions {

/// The offset converted to `view` (null: the window's base) without the translation.
fnd::Point convertOffsetToView(const appkit::View& self, fnd::Point offset, const appkit::View* view);
fnd::Point convertOffsetFromView(const appkit::View& self, fnd::Point offset, const appkit::View* view);
/// The transform that takes the unit rectangle to its conversion into `view`.
fnd::Ref<fnd::AffineTransform> affineTransformToView(const appkit::View& self, const appkit::View* view);
fnd::AffineRecord cgAffineTransformToView(const appkit::View& self, const appkit::View* view);
/// The resolution of the screen of the view's window (else of the
/// application's main window); 72 when there is no such window or screen.
double screenResolution(const appkit::View& self);
/// The first direct subview whose tag is `tag`; deeper views are not searched.
appkit::View* subviewWithTag(const appkit::View& self, long tag);
size_t numberOfSubviews(const appkit::View& self);

/// The view itself when it is a control, then every view below it; views
/// that are not controls are left as they are, and their subviews reached.
void setSelfAndSubviewsEnabled(appkit::View& self, bool enabled);
void setSubviewsEnabled(appkit::View& self, bool enabled);

} // namespace NSViewAdditions

namespace NSScreenResolution {

/// Horizontal pixels per inch of the screen's display: its pixel width over
/// its physical width in inches; 72 when the display reports no physical width.
double resolution(const appkit::Screen& screen);

} // namespace NSScreenResolution
