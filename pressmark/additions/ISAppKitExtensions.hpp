#pragma once
// The print-ordering framework's additions to the kit's views, pop-up
// buttons, buttons and events: views added and removed only when the tree
// allows, frame changes that mark the old and new areas for redrawing,
// pop-up items that keep their unlocalised title as their represented
// object, a size-to-fit that makes up for the platform's two missing points,
// and the mouse-button event test.
// Threads: the main thread, like the views.

#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Event.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/View.hpp"

#include "fnd/String.hpp"

#include <vector>

/// The points the platform's size-to-fit leaves a button short by.
inline constexpr double ISNumberOfPixelsSizeToFitIsOffBy = 2;

namespace ISNSViewExtensions {

/// A new view of the class V with the frame (through its initWithFrame);
/// null when that fails.
template<class V = appkit::View>
fnd::Ref<V> viewWithFrame(const fnd::Rect& frame)
{
    auto view = appkit::ClassPosing::allocate<V>();
    return view && view->initWithFrame(frame) ? view : nullptr;
}

/// Removes the view from its superview only when it lies inside `ancestor`.
void removeFromSuperviewIfIsDescendantOf(appkit::View& view, const appkit::View& ancestor);
/// Adds `subview` only when it is not already inside `view`.
void testAndAddSubview(appkit::View& view, const fnd::Ref<appkit::View>& subview);
/// The superview's old area is marked for redrawing, the frame (origin, size)
/// changes, and the view is marked.
void ourSetFrame(appkit::View& view, const fnd::Rect& frame);
void ourSetFrameOrigin(appkit::View& view, fnd::Point origin);
void ourSetFrameSize(appkit::View& view, fnd::Size size);

} // namespace ISNSViewExtensions

namespace ISNSPopUpButtonExtensions {

/// One item a title, in order, the title its text and its represented object.
void localizedAddItemsWithTitles(appkit::PopUpButton& button, const std::vector<fnd::String>& titles);
void localizedAddItemWithTitle(appkit::PopUpButton& button, const fnd::String& title);
/// The item whose text is the title; null when none.
appkit::MenuItem* itemWithUnlocalizedTitle(const appkit::PopUpButton& button, const fnd::String& title);
/// The selected item's represented object as text, or its title when it has
/// none; empty without a selection.
fnd::String unlocalizedTitleOfSelectedItem(const appkit::PopUpButton& button);

} // namespace ISNSPopUpButtonExtensions

namespace ISNSButtonExtensions {

/// sizeToFit, then two points wider through ourSetFrame.
void ourSizeToFit(appkit::Button& button);

} // namespace ISNSButtonExtensions

namespace ISNSEventExtensions {

/// Left and right mouse-button downs, ups and drags; not moves or anything else.
bool isMouseEvent(const appkit::Event& event);

} // namespace ISNSEventExtensions
