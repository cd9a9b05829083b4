// The dark look's customisation sheet: palette, off-screen default set,
// layout and the default set's drag.

#include "ProInterface/configpanel/NSProToolbarConfigPanel.hpp"

#include "ProInterface/configpanel/ConfigPanelLayout.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"
#include "ProInterface/toolbar/ProToolbarView.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Posing.hpp"
#include "fnd/Format.hpp"

#include <cmath>

// Runs the toolbar customisation sheet in the dark look, posing as the system's panel class.
// loadData fills the palette of allowed items and has loadDefaultSetImageRep draw the default
// items in a window that is never shown; the resulting image goes to the strip with the
// identifiers it stands for. layoutForData then places strip and palette around the system's own
// layout, and resizeToolbarViewToFit moves a palette that is too tall into a scroll view. A mouse
// press on the strip writes those identifiers to the drag pasteboard and drags a half-transparent
// copy of the image.
APPKIT_DEFINE_CLASS(tenebrel::NSProDefaultToolbarRendering, "_NSProDefaultToolbarRendering", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarConfigPanel, "NSProToolbarConfigPanel", nullptr)

namespace tenebrel {
namespace {

constexpr int kSourceOver = 2;
constexpr double kStripInset = 23;
// The kit's toolbar view takes its height from its frame (it sizes itself
// horizontally only): the default set is drawn as high as a toolbar.
constexpr double kDefaultSetViewHeight = 44;

// The initialiser runs when the program's static objects are set up and only hands over the
// function pointer; no class is posed until install is called.
const bool kConfigPanelRegistered = [] {
    ProSystemPanels::registerPanelInstall(3, "NSProToolbarConfigPanel", &NSProToolbarConfigPanel::install);
    return true;
}();

} // namespace

fnd::Rect NSProDefaultToolbarRendering::imageRect() const
{
    if (!image())
        return {};
    const fnd::Size size = image()->size();
    // Centred, with the left edge rounded down to a whole point: a frame 500 wide and an image 301
    // wide give x 99. An image wider than the frame gets a negative x and is cut evenly on both
    // sides.
    return fnd::makeRect(std::floor((frame().size.width - size.width) / 2), 0, size.width, size.height);
}

void NSProDefaultToolbarRendering::drawRect(const fnd::Rect&)
{
    if (!image())
        return;
    const fnd::Rect at = imageRect();
    // The empty source rectangle stands for the whole image. The border follows, so the image
    // cannot cover it.
    image()->drawAtPoint(at.origin, fnd::Rect {}, kSourceOver, 1);
    bantek::NSProColor::toolbarConfigPanelDefaultBorderColor()->set();
    appkit::NSFrameRect(at);
}

fnd::Ref<appkit::Image> NSProDefaultToolbarRendering::computeDragImage() const
{
    if (!image())
        return nullptr;
    const fnd::Size size = image()->size();
    // Two passes, because the image has a clear background. It is first flattened onto the window
    // colour, then that opaque result is drawn at half strength, so background and items fade
    // alike.
    auto opaque = appkit::Image::initWithSize(size);
    opaque->lockFocus();
    bantek::NSProColor::windowBackgroundColor()->set();
    appkit::NSRectFill(fnd::makeRect(0, 0, size.width, size.height));
    image()->drawAtPoint({ 0, 0 }, fnd::Rect {}, kSourceOver, 1);
    opaque->unlockFocus();
    auto dissolved = appkit::Image::initWithSize(size);
    dissolved->lockFocus();
    opaque->drawAtPoint({ 0, 0 }, fnd::Rect {}, kSourceOver, 0.5);
    dissolved->unlockFocus();
    return dissolved;
}

void NSProDefaultToolbarRendering::mouseDown(appkit::Event& event)
{
    auto pasteboard = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    // The data must be on the pasteboard before the drag begins; if writing it fails there is no
    // drag.
    if (!pasteboard || !writeDefaultSetDrag(*pasteboard, itemIdentifiers()))
        return;
    fnd::Ref<appkit::Image> dragged = computeDragImage();
    // Starts at the x where drawRect shows the image, so the dragged copy lifts off from its place
    // in the strip.
    dragImage(dragged.get(), { imageRect().origin.x, 0 }, { 0, 0 }, &event, *pasteboard, this, true);
}

bool NSProToolbarConfigPanel::install()
{
    // The nib is redirected before the class is posed, so a panel made through the posing class
    // finds this bundle's nib. The result tells only whether the posing worked.
    ProSystemPanels::appKitJumperBundle()->jumpResource(fnd::String("NSToolbarConfigPanel"), fnd::String(kNibResourceType));
    return bantek::proPoseAsClass(staticClass(), appkit::ToolbarConfigPanel::staticClass());
}

const fnd::ClassInfo& NSProToolbarConfigPanel::frameViewClassForStyleMask(uint32_t) const
{
    return bantek::NSProWindowFrame::staticClass();
}

namespace {

// The small-icons check box becomes a kit check box (title, state, target
// and action kept), drawn in the kit's colours.
void takeKitCheckBoxCell(appkit::Button& checkBox)
{
    // The new cell is made completely before the old one is touched; on failure the check box
    // keeps the cell it had.
    auto cell = appkit::ClassPosing::allocate<bantek::NSProButtonCell>();
    if (!cell || !cell->initTextCell(checkBox.title()))
        return;
    cell->setProButtonType(bantek::kProCheckBoxButton);
    cell->setTitleColor(bantek::NSProColor::controlTextColor());
    // A button keeps state, target and action in its cell, so they are read before setCell and
    // written back after it. Otherwise the check box would lose its setting and do nothing when
    // clicked.
    const long state = checkBox.state();
    fnd::Object* target = checkBox.target();
    const fnd::Selector action = checkBox.action();
    checkBox.setCell(cell);
    checkBox.setState(state);
    checkBox.setTarget(target);
    checkBox.setAction(action);
}

} // namespace

bool NSProToolbarConfigPanel::initForToolbar(appkit::Toolbar& edited, double width)
{
    if (!ToolbarConfigPanel::initForToolbar(edited, width))
        return false;
    // _init: no background colour of its own (the kit's frame view draws the
    // window), the texts in the kit's control text colour.
    setBackgroundColor(nullptr);
    // The texts and the check box can be read only after the superclass's initialiser has
    // succeeded. Those that are absent are skipped.
    for (appkit::TextField* text : { defaultItemsText(), individualItemsText() })
        if (text)
            bantek::takeKitLabelCell(*text, bantek::NSProColor::controlTextColor());
    if (appkit::Button* small = useSmallIconsCheckBox())
        takeKitCheckBoxCell(*small);
    return true;
}

namespace {
constexpr long kSmallIconsSizeMode = 2;
} // namespace

void NSProToolbarConfigPanel::loadData()
{
    // The edited toolbar must be set before this is called, as it is used without a test.
    appkit::Toolbar& edited = *editedToolbar();
    // The palette is a toolbar of its own under its own identifier. It does not save its
    // configuration and sends its delegate no notifications, so showing all allowed items leaves
    // the edited toolbar's saved state and its owner alone. The delegate is set before the
    // identifiers are loaded because it supplies the items.
    auto palette = bantek::NSProToolbar::create(fnd::format("palette for %@", edited.identifier()));
    palette->setAutosavesConfiguration(false);
    palette->setDelegate(edited.delegate());
    palette->setSendsDelegateNotifications(false);
    palette->loadInitialItemIdentifiers(edited.allowedItemIdentifiers(), true);
    setIndividualItemsToolbar(palette);
    // Content of 600 x 400 puts the palette at {20, 299, 560, 60}. This is only a starting frame;
    // layoutForData sets the final x and width.
    const fnd::Rect contentFrame = contentView()->frame();
    auto view = appkit::ToolbarView::createForToolbar(*palette, fnd::makeRect(20, contentFrame.size.height - 101, contentFrame.size.width - 40, 60));
    if (view) {
        view->setActsAsPalette(true, &edited);
        contentView()->addSubview(view);
        setIndividualItemsToolbarView(view);
    }
    loadDefaultSetImageRep();
    // The keys hold the six characters of the ellipsis's escape as they stand.
    individualItemsText()->setStringValue(
        appkit::NXKitString(fnd::String("Toolbar"), fnd::String("Drag your favorite items into the toolbar\\U2026")));
    defaultItemsText()->setStringValue(
        appkit::NXKitString(fnd::String("Toolbar"), fnd::String("\\U2026 or drag the default set into the toolbar.")));
    // The display mode and, when the kit's toolbars allow small icons, the size.
    if (appkit::PopUpButton* modes = displayModePopUp())
        modes->selectItemWithTag(edited.displayMode());
    if (appkit::Button* small = useSmallIconsCheckBox(); small && palette->allowSmallIcons())
        small->setState(edited.sizeMode() == kSmallIconsSizeMode ? appkit::NSOnState : appkit::NSOffState);
}

void NSProToolbarConfigPanel::loadDefaultSetImageRep()
{
    appkit::Toolbar& edited = *editedToolbar();
    // 1-2: a borderless, buffered, fully transparent 1 x 1 window and a kit
    // toolbar of the edited toolbar's default items in the restyled view.
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 1, 1), 0, 2, false);
    // This and the later early returns leave the strip with whatever image it had; loadData goes
    // on with the texts either way.
    if (!window)
        return;
    appkit::NSSetWindowOpacity(*window, false);
    auto toolbar = bantek::NSProToolbar::create(fnd::format("%@ %@", fnd::String(objectClass().name()), edited.identifier()));
    // Set up like the palette, with validation off too, since this toolbar exists only to be drawn
    // once.
    toolbar->setAutovalidates(false);
    toolbar->setAutosavesConfiguration(false);
    toolbar->setDelegate(edited.delegate());
    toolbar->setSendsDelegateNotifications(false);
    const std::vector<fnd::String> defaults = edited.defaultItemIdentifiers();
    toolbar->loadInitialItemIdentifiers(defaults, true);
    auto view = fnd::dynamicRefCast<appkit::ToolbarView>(appkit::ClassPosing::allocate<NSProToolbarView>());
    if (!view || !view->initWithFrame(fnd::makeRect(0, 0, 1, kDefaultSetViewHeight)))
        return;
    view->setToolbar(toolbar.get());
    // 3: sized to fit horizontally, no baseline; the window as large as the view.
    view->sizeToFitHorizontally();
    view->setViewFlags(view->viewFlags() | appkit::ToolbarView::kNoBaselineFlag);
    // The view is measured first and the window sized to it, because a window left at 1 x 1 would
    // have a content view too small to draw the toolbar from.
    window->setContentSize(view->frame().size);
    window->contentView()->addSubview(view);
    view->setFrameOrigin({ 0, 0 });
    // 4: drawn on clear into an image of at most three quarters of the screen's width.
    const double width = std::min(view->frame().size.width, maxToolbarWidth());
    const fnd::Rect area = fnd::makeRect(0, 0, width, view->frame().size.height);
    appkit::View& content = *window->contentView();
    auto rep = content.bitmapImageRepForCachingDisplayInRect(area);
    if (!rep)
        return;
    // Draws the content view and its subviews straight into the bitmap, which is why the window
    // need not be on screen.
    content.cacheDisplayInRect(area, *rep);
    auto image = appkit::Image::initWithSize(area.size);
    image->addRepresentation(rep);
    // 5: the strip shows it for the default identifiers; the window, view and toolbar go.
    defaultToolbarImageRep()->setImageForItemIdentifiers(image, defaults);
    // Ends the window's hold on the view. The locals are then released in reverse order: the view
    // before the toolbar it was given as a plain pointer, and the window after both.
    view->removeFromSuperview(); // the window, never shown, goes with this scope
}

void NSProToolbarConfigPanel::layoutForData()
{
    appkit::ToolbarImageRepView* strip = defaultToolbarImageRep();
    appkit::TextField* individual = individualItemsText();
    // Read before the system's layout runs; the strip is sized from this value afterwards.
    const double sheetWidth = frame().size.width;
    // A desired width of -1 means none is set.
    if (desiredSheetWidth() != -1 && strip && individual) {
        strip->sizeWidthToFit();
        const double widest = std::max(individual->frame().size.width, strip->frame().size.width);
        // Estimates the text's width at the desired sheet width and drops that width if text or
        // strip would not fit. With a sheet of 600, a text of 560 and a desired 700 the text would
        // get 660, so a strip of 650 fits and one of 680 does not. A desired width below the
        // current one is dropped in any case, as the text would shrink below its present width.
        if (desiredSheetWidth() - sheetWidth + individual->frame().size.width < widest)
            setDesiredSheetWidth(-1);
    }
    ToolbarConfigPanel::layoutForData();
    // Follows the system's layout, which would otherwise overwrite it. A sheet 600 wide gives a
    // strip of 554 at x 23.
    if (strip)
        strip->setFrame(fnd::makeRect(kStripInset, strip->frame().origin.y, sheetWidth - 2 * kStripInset, strip->frame().size.height));
    appkit::ToolbarView* palette = individualItemsToolbarView();
    if (!palette || !contentView())
        return;
    // Also resizes a lone subview holding the viewers, so the palette's frame below has to use
    // this same width.
    const double N = proNecessaryWidthOfToolbarView(*palette);
    const double I = proInsetOfFirstColumnInToolbarView(*palette);
    const double x = paletteOriginX(contentView()->frame().size.width, N, I);
    // The flag marks the frame change as part of a layout already under way. The earlier value is
    // restored, not simply false, so that a layout that was running when this was called stays
    // marked.
    const bool wasInProgress = palette->layoutInProgress();
    palette->setLayoutInProgress(true);
    palette->setFrame(fnd::makeRect(x, palette->frame().origin.y, N, palette->frame().size.height));
    palette->setLayoutInProgress(wasInProgress);
}

double NSProToolbarConfigPanel::resizeToolbarViewToFit(appkit::ToolbarView& paletteView)
{
    // The viewers' frames are read below, so the items must be laid out first.
    paletteView.layoutItems();
    const double oldHeight = paletteView.frame().size.height;
    double newHeight = 0;
    for (const auto& viewer : paletteView.itemViewers())
        newHeight = std::max(newHeight, viewer->frame().origin.y + viewer->frame().size.height);
    // The palette only grows here: if its items need less than the present height, that height
    // stays.
    newHeight = std::max(newHeight, oldHeight);
    paletteView.setFrameSize({ paletteView.frame().size.width, newHeight });
    double scrollHeight = newHeight;
    if (newHeight > maxIndividualItemViewHeight()) {
        // The frame is 15 points wider than the palette, which leaves room for the vertical
        // scroller beside it.
        auto scroll = appkit::ScrollView::create(fnd::makeRect(paletteView.frame().origin.x, paletteView.frame().origin.y,
            paletteView.frame().size.width + 15, maxIndividualItemViewHeight()));
        scroll->setBorderType(0);
        scroll->setHasVerticalScroller(true);
        scroll->setHasHorizontalScroller(false);
        // The palette leaves its old parent before it becomes the document view, and the scroll
        // view takes its place in the content view. The retained Ref gives the scroll view its own
        // hold on a palette that arrived as a plain reference.
        paletteView.removeFromSuperview();
        scroll->setDocumentView(fnd::Ref<appkit::View>::retain(&paletteView));
        contentView()->addSubview(scroll);
        setIndividualItemsScrollView(scroll);
        scrollHeight = scroll->frame().size.height;
    }
    // newHeight is still the palette's full height; paletteGrowth compares it with the maximum and
    // counts the scroll view's height when it is larger.
    return paletteGrowth(oldHeight, newHeight, maxIndividualItemViewHeight(), scrollHeight);
}

double NSProToolbarConfigPanel::maxToolbarWidth() const
{
    // A panel that is not yet on a screen is measured against the main one.
    const appkit::Screen* shown = screen() ? screen() : appkit::Screen::mainScreen().get();
    // The qualification is needed because this method hides the free function of the same name,
    // and an unqualified call with an argument would not compile.
    return tenebrel::maxToolbarWidth(shown ? shown->visibleFrame().size.width : 0);
}

bool NSProToolbarConfigPanel::hasLargeMetricsMask() const
{
    return bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency;
}

} // namespace tenebrel
