// View, pop-up button, button and event additions.

#include "pressmark/additions/ISAppKitExtensions.hpp"

#include "appkit/Menu.hpp"

namespace ISNSViewExtensions {

// Small helpers over the kit's views, pop-up buttons, buttons and events, kept as free functions
// that hold no state of their own. The three frame setters share one template that does the redraw
// marking, and the button's size-to-fit goes through it as well. For pop-up buttons, one function
// stores the title on the item as its represented object, and another reads it back from the
// selection.
void removeFromSuperviewIfIsDescendantOf(appkit::View& view, const appkit::View& ancestor)
{
    if (view.isDescendantOf(ancestor))
        view.removeFromSuperview();
}

void testAndAddSubview(appkit::View& view, const fnd::Ref<appkit::View>& subview)
{
    // A null subview is ignored. One that sits deeper inside the view also stays where it is and
    // is not moved up.
    if (subview && !subview->isDescendantOf(view))
        view.addSubview(subview);
}

namespace {

// Takes the change as a callable so that the setters differ only in that one step. A view without
// a superview skips the first marking.
template<class Change>
void changeFrame(appkit::View& view, Change change)
{
    if (appkit::View* superview = view.superview())
        superview->setNeedsDisplayInRect(view.frame());
    change();
    view.setNeedsDisplay(true);
}

} // namespace

void ourSetFrame(appkit::View& view, const fnd::Rect& frame)
{
    changeFrame(view, [&] { view.setFrame(frame); });
}

void ourSetFrameOrigin(appkit::View& view, fnd::Point origin)
{
    changeFrame(view, [&] { view.setFrameOrigin(origin); });
}

void ourSetFrameSize(appkit::View& view, fnd::Size size)
{
    changeFrame(view, [&] { view.setFrameSize(size); });
}

} // namespace ISNSViewExtensions

namespace ISNSPopUpButtonExtensions {

void localizedAddItemsWithTitles(appkit::PopUpButton& button, const std::vector<fnd::String>& titles)
{
    for (const fnd::String& title : titles)
        localizedAddItemWithTitle(button, title);
}

void localizedAddItemWithTitle(appkit::PopUpButton& button, const fnd::String& title)
{
    button.addItemWithTitle(title);
    // The item is found again by its text, and the first match gets the object. No translation
    // happens here, so text and represented object start out equal.
    if (appkit::MenuItem* item = itemWithUnlocalizedTitle(button, title))
        item->setRepresentedObject(fnd::Value(title));
}

appkit::MenuItem* itemWithUnlocalizedTitle(const appkit::PopUpButton& button, const fnd::String& title)
{
    // Walks by index and passes over positions that give no item.
    for (long i = 0; i < button.numberOfItems(); ++i)
        if (appkit::MenuItem* item = button.itemAtIndex(i); item && item->title() == title)
            return item;
    return nullptr;
}

fnd::String unlocalizedTitleOfSelectedItem(const appkit::PopUpButton& button)
{
    appkit::MenuItem* item = button.selectedItem();
    if (!item)
        return {};
    // The represented object goes first, so the stored title is still returned if the item's text
    // has since been changed.
    const fnd::Value& represented = item->representedObject();
    if (represented.isNil())
        return item->title();
    return represented.isString() ? represented.asString() : represented.stringValue();
}

} // namespace ISNSPopUpButtonExtensions

namespace ISNSButtonExtensions {

void ourSizeToFit(appkit::Button& button)
{
    button.sizeToFit();
    fnd::Rect frame = button.frame();
    // A button fitted to a width of 80 ends up 82 wide; the height and origin stay as they were.
    frame.size.width += ISNumberOfPixelsSizeToFitIsOffBy;
    ISNSViewExtensions::ourSetFrame(button, frame);
}

} // namespace ISNSButtonExtensions

namespace ISNSEventExtensions {

bool isMouseEvent(const appkit::Event& event)
{
    switch (event.type()) {
    case appkit::NSLeftMouseDown:
    case appkit::NSLeftMouseUp:
    case appkit::NSRightMouseDown:
    case appkit::NSRightMouseUp:
    case appkit::NSLeftMouseDragged:
    case appkit::NSRightMouseDragged:
        return true;
    default:
        return false;
    }
}

} // namespace ISNSEventExtensions
