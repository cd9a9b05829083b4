// The customisation sheet's skeleton: its views, model and plain layout.

#include "appkit/ToolbarConfigPanel.hpp"

#include "appkit/Hooks.hpp"
#include "appkit/Nib.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

// Builds the sheet for customising a toolbar and passes the user's choices on to it. Creation runs
// in a fixed order: the views are made and placed, then a second toolbar is filled with the
// allowed items and shown as a palette, and last the palette is laid out. The strip showing the
// default set comes from a nib if the kit's bundle has one, otherwise from the sheet's own class.
// The pop-up and the check box send their actions to the sheet, which changes the edited toolbar
// at once.
APPKIT_DEFINE_CLASS(appkit::ToolbarImageRepView, "_NSToolbarImageRepView", nullptr)
namespace {
void setUpToolbarConfigPanel(fnd::ClassBuilder<appkit::ToolbarConfigPanel>& c)
{
    c.method("changeDisplayMode:", [](appkit::ToolbarConfigPanel& sheet, std::span<const fnd::Value> args) {
        // A call without arguments passes a null sender, which is harmless because the handler
        // reads the control and not the sender.
        sheet.changeDisplayMode(args.empty() ? nullptr : args[0].objectPointer());
        return fnd::Value();
    });
    c.method("toggleUseSmallIcons:", [](appkit::ToolbarConfigPanel& sheet, std::span<const fnd::Value> args) {
        sheet.toggleUseSmallIcons(args.empty() ? nullptr : args[0].objectPointer());
        return fnd::Value();
    });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::ToolbarConfigPanel, "NSToolbarConfigPanel", setUpToolbarConfigPanel)

namespace appkit {

constexpr int kSourceOverOperation = 2;
constexpr double kSheetMargin = 20;
constexpr double kPaletteHeight = 60;
constexpr double kStripHeight = 44;
constexpr double kTextHeight = 17;
constexpr double kControlRowHeight = 28; // the display-mode pop-up and the small-icons check box
constexpr std::string_view kConfigPanelNibName = "NSToolbarConfigPanel";

void ToolbarImageRepView::setImageForItemIdentifiers(fnd::Ref<Image> image, std::vector<fnd::String> identifiers)
{
    image_ = std::move(image);
    identifiers_ = std::move(identifiers);
    setNeedsDisplay(true);
}

void ToolbarImageRepView::sizeWidthToFit()
{
    // Only the width follows the image. Without an image the frame stays as it is.
    if (image_)
        setFrameSize({ image_->size().width, frame().size.height });
}

void ToolbarImageRepView::drawRect(const fnd::Rect&)
{
    // The empty source rectangle asks for the whole image, by AppKit's convention.
    if (image_)
        image_->drawAtPoint({ 0, 0 }, fnd::Rect {}, kSourceOverOperation, 1);
}

fnd::Ref<ToolbarConfigPanel> ToolbarConfigPanel::create(Toolbar& edited, double width)
{
    auto sheet = fnd::dynamicRefCast<ToolbarConfigPanel>(ClassPosing::allocate(ToolbarConfigPanel::staticClass()));
    if (!sheet || !sheet->initForToolbar(edited, width))
        return nullptr;
    // loadData needs the content view and the edited toolbar that initForToolbar set, and
    // layoutForData needs the palette view that loadData makes, so these calls can't be swapped.
    sheet->loadData();
    sheet->layoutForData();
    return sheet;
}

bool ToolbarConfigPanel::initForToolbar(Toolbar& edited, double width)
{
    // Adds up to 230: margins 40, palette 60, two text rows 34, strip 44, gaps 24, controls 28.
    // Views are placed from both the top and the bottom, so a taller part needs this sum changed
    // too.
    const double height = 2 * kSheetMargin + kPaletteHeight + 2 * kTextHeight + kStripHeight + 24 + kControlRowHeight;
    if (!initWithContentRect(fnd::makeRect(0, 0, width, height), 0, 2, false, nullptr))
        return false;
    // The sheet is held by counted references, so closing it must not release it as well.
    setReleasedWhenClosed(false);
    // Keeps the edited toolbar alive as long as the sheet, whose actions change it.
    edited_ = fnd::Ref<Toolbar>::retain(&edited);
    auto content = fnd::dynamicRefCast<View>(ClassPosing::allocate(frameViewClassForStyleMask(styleMask())));
    if (!content || !content->initWithFrame(fnd::makeRect(0, 0, width, height)))
        return false;
    individualText_ = TextField::labelWithString(fnd::String(), fnd::makeRect(kSheetMargin, height - kSheetMargin - kTextHeight, width - 2 * kSheetMargin, kTextHeight));
    // Sits 6 above the strip: the strip runs from 48 to 92 and this label from 98 to 115, which
    // leaves the palette its place from 129 to 189.
    defaultText_ = TextField::labelWithString(fnd::String(), fnd::makeRect(kSheetMargin, kSheetMargin + kControlRowHeight + kStripHeight + 6, width - 2 * kSheetMargin, kTextHeight));
    const fnd::Rect stripFrame = fnd::makeRect(kSheetMargin, kSheetMargin + kControlRowHeight, width - 2 * kSheetMargin, kStripHeight);
    strip_ = stripFromNib();
    if (strip_) {
        // A strip from the nib brings its own frame, which is replaced so that both sources fit
        // the same layout.
        strip_->setFrame(stripFrame);
    } else {
        strip_ = fnd::dynamicRefCast<ToolbarImageRepView>(ClassPosing::allocate(defaultSetStripClass()));
        // The strip is required: if this one can't be made either, the whole sheet fails.
        if (!strip_ || !strip_->initWithFrame(stripFrame))
            return false;
    }
    displayModePopUp_ = PopUpButton::create(fnd::makeRect(kSheetMargin, kSheetMargin - 6, 140, 22), false);
    const fnd::String table("Toolbar");
    long mode = NSToolbarDisplayModeIconAndLabel;
    for (const char* title : { "Icon & Text", "Icon Only", "Text Only" }) {
        displayModePopUp_->addItemWithTitle(NXKitString(table, fnd::String(title)));
        // The tag is the display mode itself, counted up from the first constant. The titles must
        // therefore stay in the order of the mode constants, as changeDisplayMode passes the tag
        // straight on.
        displayModePopUp_->itemAtIndex(displayModePopUp_->numberOfItems() - 1)->setTag(mode++);
    }
    displayModePopUp_->setTarget(this);
    displayModePopUp_->setAction(fnd::Selector("changeDisplayMode:"));
    smallIconsCheckBox_ = Button::create(fnd::makeRect(kSheetMargin + 150, kSheetMargin - 4, 160, 18));
    smallIconsCheckBox_->setButtonType(NSSwitchButton);
    smallIconsCheckBox_->setTitle(NXKitString(table, fnd::String("Use Small Size")));
    smallIconsCheckBox_->setTarget(this);
    smallIconsCheckBox_->setAction(fnd::Selector("toggleUseSmallIcons:"));
    // The casts give the five different view types one common type, which the braced list needs.
    for (View* view : { static_cast<View*>(individualText_.get()), static_cast<View*>(defaultText_.get()), static_cast<View*>(strip_.get()),
             static_cast<View*>(displayModePopUp_.get()), static_cast<View*>(smallIconsCheckBox_.get()) })
        content->addSubview(fnd::Ref<View>::retain(view));
    setContentView(content);
    return true;
}

// The same plain view class for every style mask; initForToolbar takes its content view's class
// from here.
const fnd::ClassInfo& ToolbarConfigPanel::frameViewClassForStyleMask(uint32_t) const { return View::staticClass(); }

fnd::Ref<ToolbarImageRepView> ToolbarConfigPanel::stripFromNib()
{
    // The kit's own bundle has no such nib; a plug-in that takes its place may serve one.
    fnd::Ref<ResourceBundle> kit = kitBundle();
    // Leaves quietly when there is no nib, so the log message further down is kept for a nib that
    // exists but yields no strip.
    if (!kit || kit->pathForNibResource(fnd::String(kConfigPanelNibName)).isEmpty())
        return nullptr;
    fnd::Ref<fnd::Error> error;
    std::vector<fnd::Value> objects;
    auto nib = Nib::nibNamed(fnd::String(kConfigPanelNibName), kit.get(), &error);
    if (nib && nib->instantiateWithOwner(this, &objects, &error)) {
        // The first strip among the nib's top-level objects is taken, and the others are not
        // looked at.
        for (const fnd::Value& object : objects)
            if (auto strip = fnd::dynamicRefCast<ToolbarImageRepView>(object.object()))
                return strip;
    }
    // Reached when the nib doesn't load, can't be instantiated or holds no strip. In the last case
    // there may be no error to describe, hence the substitute text.
    fnd::log("NSToolbarConfigPanel: the nib %@ gives no default-set strip (%@); the sheet makes its own",
        fnd::String(kConfigPanelNibName), error ? error->localizedDescription() : fnd::String("none in it"));
    return nullptr;
}

void ToolbarConfigPanel::changeDisplayMode(fnd::Object*)
{
    // With nothing selected there is no tag to read, and the toolbar keeps its mode.
    if (edited_ && displayModePopUp_ && displayModePopUp_->selectedItem())
        edited_->setDisplayMode(displayModePopUp_->selectedItem()->tag());
}

void ToolbarConfigPanel::toggleUseSmallIcons(fnd::Object*)
{
    constexpr long kRegularSize = 1, kSmallSize = 2;
    // Any state other than on, a mixed one included, gives the regular size.
    if (edited_ && smallIconsCheckBox_)
        edited_->setSizeMode(smallIconsCheckBox_->state() == NSOnState ? kSmallSize : kRegularSize);
}

void ToolbarConfigPanel::loadData()
{
    palette_ = Toolbar::create(fnd::String("palette"));
    // The palette borrows the edited toolbar's delegate, so custom items can be made for it. This
    // must come before loading, since without a delegate only standard items appear.
    palette_->setDelegate(edited_->delegate());
    palette_->loadInitialItemIdentifiers(edited_->allowedItemIdentifiers(), true);
    const double width = contentView()->frame().size.width;
    // The palette hangs 4 below the upper label: at a height of 230, top is 189 and its frame
    // starts at 129.
    const double top = contentView()->frame().size.height - kSheetMargin - kTextHeight - 4;
    paletteView_ = ToolbarView::createForToolbar(*palette_, fnd::makeRect(kSheetMargin, top - kPaletteHeight, width - 2 * kSheetMargin, kPaletteHeight));
    // Without a palette view the sheet still opens; layoutForData makes the same test.
    if (paletteView_) {
        paletteView_->setActsAsPalette(true, edited_.get());
        contentView()->addSubview(paletteView_);
    }
}

void ToolbarConfigPanel::layoutForData()
{
    if (paletteView_)
        paletteView_->layoutItems();
}

// Lays the palette out and returns how much its height changed, positive when it grew: from 60 to
// 92 gives 32. The sheet itself isn't resized here.
double ToolbarConfigPanel::resizeToolbarViewToFit(ToolbarView& paletteView)
{
    const double before = paletteView.frame().size.height;
    paletteView.layoutItems();
    return paletteView.frame().size.height - before;
}

} // namespace appkit
