// The colour pickers' installs and restyled views.

#include "ProInterface/colorpickers/NSProColorPickers.hpp"

#include "ProInterface/colorpanel/ColorPanelParts.hpp"
#include "ProInterface/colorpanel/NSProColorPanel.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Drawing.hpp"
#include "bantek/Fonts.hpp"
#include "bantek/Theme.hpp"

#include <cmath>

// Points the system's colour pickers at this bundle's nibs and images and draws the views those
// nibs name in the dark look. installColorPickers goes through the pickers one by one, then swaps
// in two methods of the name list picker that tie its add/remove control to the picker's state.
// The name list takes most of the code: adjustScrollView sets the row metrics and frame by paging,
// drawRect draws from them, and the scroll view paints its own page scroller once the list is
// paged. A process-wide flag keeps adjustScrollView from running inside itself, so all of this
// belongs on the main thread.
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPickerCrayonView, "NSProColorPickerCrayonView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPickerPageableNameListView, "NSProColorPickerPageableNameListView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPickerPageableNameListScrollView, "NSProColorPickerPageableNameListScrollView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPickerColorSpacePopUp, "NSProColorPickerColorSpacePopUp", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPickerUserViewBorder, "_NSProColorPickerUserViewBorder", nullptr)

namespace tenebrel {
namespace {

constexpr std::string_view kNib = "nib";
/// The scroller facet (element 39, part 0): slice 1 the first arrow, slice 3 the second.
constexpr int kScrollerElement = 39;
/// The selection a restarted rename edit asks for (clamped to the name).
constexpr size_t kRenameSelectionLength = 32000;

fnd::Ref<appkit::Color> kitColour(std::string_view name) { return bantek::NSProColor::colorNamed(name); }

// Jumps resources of one picker's bundle; false when the picker is missing.
template<class F>
bool withPickerJumper(std::string_view picker, F&& jumps)
{
    // A picker without a jumper bundle gives false and the jumps never run. True means only that
    // the bundle was found, since the results of the single jumps are not looked at.
    fnd::Ref<NSProJumperBundle> jumper = NSProColorPanel::jumperBundleForAppKitPickerNamed(fnd::String(picker));
    if (!jumper)
        return false;
    jumps(*jumper);
    return true;
}

// Returned by reference so that adjustScrollView can test and set it in place. One flag serves all
// list views, so while one view adjusts, a call on another returns at once as well.
bool& adjustingScrollView()
{
    static bool flag = false; // process-wide re-entrancy flag, main thread only
    return flag;
}

} // namespace

void installColorPickers()
{
    // The results are dropped on purpose of order alone: a picker that is missing does not keep
    // the later ones from being installed, nor the two method replacements at the end.
    NSProColorPickerCrayon::install();
    NSProColorPickerSliders::install();
    NSProColorPickerUser::install();
    installListPicker();
    installWheelPicker();
    appkit::ColorPickerPageableNameList::addRemoveColorActionCategory().replace(&addRemoveColorAction);
    appkit::ColorPickerPageableNameList::didChangeValueForKeyCategory().replace(&didChangeValueForKey);
}

bool NSProColorPickerCrayon::install()
{
    return withPickerJumper("NSColorPickerCrayon", [](NSProJumperBundle& j) {
        j.jumpResource(fnd::String("NSColorPickerCrayon"), fnd::String(kNib));
        j.jumpResource(fnd::String("NSCrayonPickerBackgroundImage"), fnd::String("tiff"));
    });
}

bool NSProColorPickerSliders::install()
{
    return withPickerJumper("NSColorPickerSliders", [](NSProJumperBundle& j) {
        j.jumpResource(fnd::String("NSColorPickerSliders"), fnd::String(kNib));
        j.jumpSystemImage(fnd::String("NSColorProfileButton"));
        j.jumpSystemImage(fnd::String("NSColorProfileButtonSelected"));
    });
}

bool NSProColorPickerUser::install()
{
    return withPickerJumper("NSColorPickerUser", [](NSProJumperBundle& j) {
        j.jumpResource(fnd::String("NSColorPickerUser"), fnd::String(kNib));
        j.jumpResource(fnd::String("NSColorUserRenameAlert"), fnd::String(kNib));
    });
}

bool installListPicker()
{
    return withPickerJumper("NSColorPickerPageableNameList", [](NSProJumperBundle& j) {
        // The scroll view is the one class jumped by name here; the other jumps of these installs
        // name nibs and images.
        j.jumpClassNamed(fnd::String("NSProColorPickerPageableNameListScrollView"));
        j.jumpResource(fnd::String("NSColorPickerPageableNameList"), fnd::String(kNib));
        j.jumpResource(fnd::String("NSColorPickerPageableNameListRenameSheet"), fnd::String(kNib));
    });
}

bool installWheelPicker()
{
    return withPickerJumper("NSColorPickerWheel",
        [](NSProJumperBundle& j) { j.jumpResource(fnd::String("NSColorPickerWheel"), fnd::String(kNib)); });
}

// Crayons.

bool NSProColorPickerCrayonView::initWithFrame(const fnd::Rect& frame)
{
    if (!ColorPickerCrayonView::initWithFrame(frame))
        return false;
    // Moving the bounds origin to {-2, -2} puts the point {0, 0} two points inside the view's
    // edges. That leaves the two-point border which drawRect paints around the box, and it is why
    // drawRect measures from bounds().origin and not from zero.
    setBoundsOrigin({ bounds().origin.x - 2, bounds().origin.y - 2 });
    return true;
}

void NSProColorPickerCrayonView::drawRect(const fnd::Rect&)
{
    const fnd::Rect b = bounds();
    const double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    // The order matters from here on, as each step paints over the one before: window background,
    // bezel, grey box, crayons, and last the border lines.
    bantek::NSProColor::windowBackgroundColor()->setFill();
    appkit::NSRectFill(b);
    DrawListBoxBezel(*this, fnd::makeRect(x, y + 1, w, h - 1));
    appkit::Color::colorWithDeviceRed(kCrayonBoxGrey, kCrayonBoxGrey, kCrayonBoxGrey, 1)->setFill();
    // The inset of 2 keeps the grey off the bezel's edge.
    appkit::NSRectFill(appkit::NSInsetRect(b, 2, 2));
    drawCrayons();
    // Drawn after the grey and the crayons so that neither covers them. For a view of 220 x 226
    // with its origin at {-2, -2} the three lines are {0, 0, 217, 1}, {216, 1, 1, 221} and {217,
    // -1, 1, 224}.
    const std::pair<std::string_view, fnd::Rect> lines[] = {
        { "listBorderBottomInnerColor", fnd::makeRect(x + 2, y + 2, w - 3, 1) },
        { "listBorderSideInnerColor", fnd::makeRect(x + w - 2, y + 3, 1, h - 5) },
        { "listBorderSideOuterColor", fnd::makeRect(x + w - 1, y + 1, 1, h - 2) },
    };
    for (const auto& [name, rect] : lines) {
        kitColour(name)->setFill();
        appkit::NSRectFill(rect);
    }
}

// Colour list by name.

appkit::SegmentedControl* NSProColorPickerPageableNameListView::addRemoveControl() const
{
    // Null until a picker is connected, so callers have to test the result.
    return picker ? picker->addRemoveControl() : nullptr;
}

fnd::Ref<appkit::Color> NSProColorPickerPageableNameListView::backgroundColor() const { return kitColour("controlBackgroundColor"); }
fnd::Ref<appkit::Color> NSProColorPickerPageableNameListView::alternateSelectedControlColor() const
{
    return kitColour("alternateSelectedControlColor");
}
fnd::Ref<appkit::Color> NSProColorPickerPageableNameListView::secondarySelectedControlColor() const
{
    return kitColour("secondarySelectedControlColor");
}
fnd::Ref<appkit::Color> NSProColorPickerPageableNameListView::alternateSelectedControlTextColor() const
{
    return kitColour("alternateSelectedControlTextColor");
}
fnd::Ref<appkit::Color> NSProColorPickerPageableNameListView::selectedControlTextColor() const { return kitColour("controlTextColor"); }
fnd::Ref<appkit::Color> NSProColorPickerPageableNameListView::colorBorderColor() const { return kitColour("colorPanelNameListBorderColor"); }
fnd::Ref<appkit::Font> NSProColorPickerPageableNameListView::font() const { return bantek::NSProFont::listFont(); }

void NSProColorPickerPageableNameListView::adjustScrollView()
{
    // A nested call, for instance one set off by the frame changes below, ends here. Any new early
    // return further down must clear the flag first, or later calls would all stop at this test.
    if (adjustingScrollView())
        return;
    adjustingScrollView() = true;
    // The list sits in a clip view, which sits in the scroll view. Either may be missing, and the
    // rest then works from the list's own frame.
    View* clip = superview();
    auto* scroll = clip ? dynamic_cast<appkit::ColorPickerPageableNameListScrollView*>(clip->superview()) : nullptr;
    const bool paged = isPaged();
    rowHeight = paged ? 25 : 17;
    swatchWidth = paged ? 50 : 25;
    fnd::Size size = frame().size;
    if (scroll) {
        scroll->verticalLineScroll = double(rowHeight);
        scroll->verticalPageScroll = 0;
        // A paged list has no scroller of the platform's; the scroll view's drawScroller paints
        // the page scroller in its place.
        scroll->setHasVerticalScroller(!paged);
    }
    if (paged && scroll && clip) {
        // Paged, the clip gives up 15 points on the right, which holds the 11-point scroller
        // column that begins 13 points from the scroll view's edge. The list then takes exactly
        // the clip's size, as pages replace scrolling.
        clip->setFrameSize({ scroll->frame().size.width - 15, clip->frame().size.height });
        size = clip->frame().size;
    } else {
        if (clip)
            size.width = clip->frame().size.width;
        const size_t count = filteredCount();
        // Ten colours without paging give 17 * 10 + 4 = 174. The not-found count has to be caught
        // first, since multiplying it would give a meaningless height.
        size.height = count == kNotFoundCount ? 0 : double(rowHeight) * double(count) + 4;
    }
    // The whole-number copies drop any fraction, while the frame set below keeps it.
    width = long(size.width);
    height = long(size.height);
    setFrameSize(size);
    setNeedsDisplay(true);
    adjustingScrollView() = false;
}

std::vector<fnd::Rect> NSProColorPickerPageableNameListView::dashedSelectionBar(const fnd::Rect& row)
{
    std::vector<fnd::Rect> bar;
    // A row 100 wide gives floor(1 + 16.67) = 17 dashes, each 3 wide with gaps of 3, starting at
    // 1.5, 7.5 and so on up to 97.5.
    const long dashes = long(std::floor(1 + row.size.width / 6));
    for (long j = 0; j < dashes; ++j)
        bar.push_back(fnd::makeRect(1.5 + 6 * double(j), row.origin.y, 3, row.size.height));
    return bar;
}

fnd::Point NSProColorPickerPageableNameListView::nameOrigin(const fnd::Rect& r) const
{
    // The name is placed by the row's middle and rounded to a whole point so the text stays sharp.
    // A row 17 high at y 34 gives 34 + 1 + 8.5 - 8.5 = 35; one 25 high at y 0 gives 5.
    return { textOffset() + r.origin.x, std::round(r.origin.y + 1 + r.size.height / 2 - 8.5) };
}

void NSProColorPickerPageableNameListView::drawRect(const fnd::Rect& dirty)
{
    backgroundColor()->setFill();
    appkit::NSRectFill(dirty);
    const size_t count = filteredCount();
    // Without a list or any matching colour only the background is drawn. The test for zero also
    // protects count - 1 below, which would wrap round to a huge unsigned value.
    if (colorList && count != kNotFoundCount && count > 0) {
        double quality = 0;
        const size_t selected = selectedIndexAndQuality(&quality);
        size_t first = 0, last = count - 1;
        if (isPaged()) {
            const PageInfo info = infoForPage(page());
            // A page narrows the range; both ends are inclusive. The loop still checks row <
            // count, so a page whose last row lies past the end of the list stops there.
            first = info.first;
            last = info.last;
        }
        const std::vector<fnd::String> keys = colorList->allKeys();
        // One dictionary serves all rows: the font is set once and the text colour is replaced for
        // each row drawn.
        auto attributes = fnd::Dictionary::createMutable();
        attributes->setObject(font(), fnd::String(appkit::NSFontAttributeName));
        for (size_t row = first; row <= last && row < count; ++row) {
            const fnd::Rect r = rectForIndex(row);
            // Rows outside the dirty area are skipped before any colour or name is looked up.
            if (appkit::NSIsEmptyRect(appkit::NSIntersectionRect(r, dirty)))
                continue;
            const bool isSelected = row == selected;
            // A quality of 2 or more counts as an exact match and gets a solid bar; anything lower
            // gets the dashed one.
            const bool exact = quality >= 2;
            if (isSelected) {
                (isFirstAndKey() ? alternateSelectedControlColor() : secondarySelectedControlColor())->setFill();
                if (exact)
                    appkit::NSRectFill(r);
                else
                    for (const fnd::Rect& dash : dashedSelectionBar(r))
                        appkit::NSRectFill(dash);
            }
            // The light-on-selection text colour needs the solid bar of a key view behind it. On a
            // dashed bar, or when the view is not first and key, the name keeps the normal text
            // colour.
            attributes->setObject(isSelected && exact && isFirstAndKey() ? alternateSelectedControlTextColor() : selectedControlTextColor(),
                fnd::String(appkit::NSForegroundColorAttributeName));
            // Rows count the filtered colours, while names and colours are stored by their place
            // in the whole list, so the row is translated before either is read. An index past the
            // names skips the row's text and swatch.
            const size_t index = colorIndexOfFilteredRow(row);
            if (index >= keys.size())
                continue;
            appkit::drawAtPointWithAttributes(keys[index], nameOrigin(r), attributes);
            // In a row 17 high at {0, 34} with swatchWidth 25 the swatch is {3, 35, 25, 15}, which
            // leaves a point of the bar visible above and below.
            const fnd::Rect swatch = fnd::makeRect(r.origin.x + 3, r.origin.y + 1, double(swatchWidth), r.size.height - 2);
            // When the list has no colour at this index the swatch stays unfilled, but its border
            // is still drawn.
            if (fnd::Ref<appkit::Color> colour = colorList->colorAtIndex(index)) {
                colour->setFill();
                appkit::NSRectFill(swatch);
            }
            colorBorderColor()->setFill();
            appkit::NSFrameRectWithWidth(swatch, 1);
        }
        // The frame around the name being edited comes after the rows so that no bar or swatch
        // covers it. It is a focus ring while this view is first responder, else a one-point black
        // line.
        if (editingCell) {
            if (window() && window()->firstResponder() == this) {
                bantek::NSProStartNormalFocusRing(0, 0);
                appkit::NSFrameRect(editingTextRect);
                bantek::NSProEndFocusRing(0);
            } else {
                appkit::Color::blackColor()->setFill();
                appkit::NSFrameRectWithWidth(editingTextRect, 1);
            }
        }
    }
    // Leaves black as the current colour, so later drawing in this context does not pick up the
    // last swatch or border colour.
    appkit::Color::blackColor()->set();
}

bool NSProColorPickerPageableNameListView::replaceEditingCellWithKitCell()
{
    // False means nothing was changed: there is no edit, the cell is already the kit's, or a new
    // cell could not be made. The new cell is stored only once it is complete, so a failure leaves
    // the old one in place.
    if (!editingCell || dynamic_cast<bantek::NSProTextFieldCell*>(editingCell.get()))
        return false;
    const fnd::String name = editingCell->stringValue();
    auto cell = appkit::ClassPosing::allocate<bantek::NSProTextFieldCell>();
    if (!cell || !cell->initTextCell(name))
        return false;
    cell->setDrawsBackground(true);
    cell->setEditable(true);
    cell->setFont(font());
    editingCell = cell;
    return true;
}

void NSProColorPickerPageableNameListView::mouseDown(appkit::Event& event)
{
    // The superclass decides whether the click starts a rename; only then is there an editingCell
    // to replace. A click during an edit that already uses the kit cell stops at the test below.
    ColorPickerPageableNameListView::mouseDown(event);
    if (!editingCell || dynamic_cast<bantek::NSProTextFieldCell*>(editingCell.get()))
        return;
    // The platform's edit is aborted; the kit cell's edit starts with all of the name selected.
    abortRenameEditing();
    // The swap works on the cell that is still set after the abort. If none is left, or there is
    // no window or field editor, no new edit is started.
    if (replaceEditingCellWithKitCell() && window())
        if (appkit::TextView* editor = window()->fieldEditor(true, this))
            editRenamingCell(*editor, fnd::makeRange(0, kRenameSelectionLength));
}

// The page scroller.

void NSProColorPickerPageableNameListScrollView::initScrollView()
{
    // The clip view shows the kit's control background where the list ends.
    if (appkit::ClipView* clip = contentView()) {
        clip->setBackgroundColor(bantek::NSProColor::controlBackgroundColor());
        clip->setDrawsBackground(true);
    }
    replaceScroller();
    setBorderType(2);
}

void NSProColorPickerPageableNameListScrollView::replaceScroller()
{
    // Remembers the state because the switch off and on would otherwise give a scroller to a view
    // that had none. With had false both calls leave it off and only the size is set.
    const bool had = hasVerticalScroller();
    setHasVerticalScroller(false);
    setHasVerticalScroller(had);
    setScrollerControlSize(1);
}

NSProColorPickerPageableNameListScrollView::ScrollerGeometry NSProColorPickerPageableNameListScrollView::scrollerGeometry(
    double W, double H) const
{
    // Example for W 200 and H 300: the column is {187, 2, 11, 296} and share, the height all page
    // stripes divide between them, is 273. With placement 2 both arrows sit together, at y 276 and
    // 287, and the stripes run from 5 to 278. Otherwise the arrows sit at the two ends, y 2 and
    // 287, and the stripes run from 13 to 286 between them.
    ScrollerGeometry g;
    g.column = fnd::makeRect(W - 13, 2, 11, H - 4);
    g.share = H - 27;
    if (arrowPlacement == 2) {
        g.stripesStart = 5;
        g.firstArrow = fnd::makeRect(W - 13, H - 24, 11, 11);
    } else {
        g.stripesStart = 13;
        g.firstArrow = fnd::makeRect(W - 13, 2, 11, 11);
    }
    g.secondArrow = fnd::makeRect(W - 13, H - 13, 11, 11);
    return g;
}

void NSProColorPickerPageableNameListScrollView::drawRect(const fnd::Rect& dirty)
{
    // Painted before the superclass draws, so that its border stays on top; the page scroller
    // follows last, over both.
    kitColour("controlBackgroundColor")->setFill();
    appkit::NSRectFill(dirty);
    ColorPickerPageableNameListScrollView::drawRect(dirty);
    auto* list = dynamic_cast<appkit::ColorPickerPageableNameListView*>(documentView());
    if (list && list->isPaged())
        drawScroller();
}

void NSProColorPickerPageableNameListScrollView::drawScroller()
{
    auto* list = dynamic_cast<appkit::ColorPickerPageableNameListView*>(documentView());
    if (!list)
        return;
    const double W = frame().size.width, H = frame().size.height;
    const ScrollerGeometry g = scrollerGeometry(W, H);
    kitColour("controlBackgroundColor")->setFill();
    appkit::NSRectFill(g.column);
    // Headless there is no event to hit-test: the tracked arrow is the pressed one.
    const int pressed = hitTracking == 0 || hitTracking == 1 ? hitTracking : -1;
    // At least one page, so that the division below cannot be by zero; an empty list then shows a
    // single stripe.
    const long pages = std::max(1L, list->pageCount());
    const double s = g.share / double(pages);
    for (long i = 0; i < pages; ++i) {
        const appkit::ColorPickerPageableNameListView::PageInfo info = list->infoForPage(i);
        // Each stripe shows the colour its page's info names. Without a list or a colour it falls
        // back to the background and so cannot be seen.
        fnd::Ref<appkit::Color> colour = list->colorList ? list->colorList->colorAtIndex(info.colorIndex) : nullptr;
        (colour ? colour : kitColour("controlBackgroundColor"))->setFill();
        // The extra point closes the gaps that fractional heights would leave, and the next stripe
        // paints over it. With a share of 273 and four pages s is 68.25, so stripes starting at 13
        // lie at 13, 81.25, 149.5 and 217.75.
        appkit::NSRectFill(fnd::makeRect(W - 13, g.stripesStart + double(i) * s, 11, s + 1));
    }
    // The arrows come after the stripes because the last stripe can reach into the first arrow
    // when both arrows sit together. Without the facet they are left out and the rest is still
    // drawn.
    if (auto facet = bantek::NSProSystemTheme::facetWithElement(kScrollerElement, 0, &bantek::NSProSystemTheme::systemTheme())) {
        bantek::RenditionKey key = facet->renditionKey();
        // The one key is reused, so the state is set anew before each slice; otherwise a pressed
        // first arrow would make the second look pressed too.
        key.themeState = pressed == 0 ? bantek::kProThemeStatePressed : bantek::kProThemeStateNormal;
        facet->drawSlice(1, g.firstArrow, key);
        key.themeState = pressed == 1 ? bantek::kProThemeStatePressed : bantek::kProThemeStateNormal;
        facet->drawSlice(3, g.secondArrow, key);
    }
    // The middle of the current page's stripe. Page 1 with s 68.25 and stripes from 13 gives 1.5 *
    // 68.25 + 13 = 115.375.
    const double c = (double(list->page()) + 0.5) * s + g.stripesStart;
    // A marker pointing right, its base on the column's left edge and its tip `tip` points further
    // in. The larger white one is drawn first and the smaller black one over it, which leaves a
    // white rim visible on a stripe of any colour.
    auto triangle = [&](double tip, double half, const fnd::Ref<appkit::Color>& colour) {
        auto path = appkit::BezierPath::bezierPath();
        path->moveToPoint({ W - 13 + tip, c });
        path->lineToPoint({ W - 13, c - half });
        path->lineToPoint({ W - 13, c + half });
        path->closePath();
        colour->setFill();
        path->fill();
    };
    triangle(7, 5, appkit::Color::whiteColor());
    triangle(5, 3, appkit::Color::blackColor());
    // The white marker reaches 5 points above c, and the column begins at y 2, so a c below 7
    // means it has painted over the border line, which is then drawn again. That takes stripes
    // starting at 5 and less than 4 points high, with page 0 current: s 3 gives c 6.5.
    if (c - 5 < 2) {
        // Looked up on first use and kept for the life of the process, so a later change of the
        // named colour is not picked up here.
        static fnd::Ref<appkit::Color>* patch = new fnd::Ref<appkit::Color>(kitColour("colorPanelNameListBorderPatchColor"));
        (*patch)->setFill();
        appkit::NSRectFill(fnd::makeRect(1, 1, bounds().size.width - 2, 1));
    }
}

// Colour-space pop-up and the image palette's bezel.

const fnd::ClassInfo* NSProColorPickerColorSpacePopUp::cellClass() const { return &bantek::NSProPopUpButtonCell::staticClass(); }

bool NSProColorPickerColorSpacePopUp::initWithFrame(const fnd::Rect& frame)
{
    if (!ColorPickerColorSpacePopUp::initWithFrame(frame))
        return false;
    // Done after the superclass's initialiser, as the cell has to exist before it can be sized.
    // Under any other look the cell keeps the size it was made with.
    if (bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency)
        if (appkit::PopUpButtonCell* cell = popUpCell())
            cell->setControlSize(appkit::NSSmallControlSize);
    return true;
}

void NSProColorPickerUserViewBorder::drawRect(const fnd::Rect&) { bantek::NSProDrawBezelRect(bounds(), 0, 0, 1); }

// The add/remove control.

void addRemoveColorAction(appkit::ColorPickerPageableNameList& picker, appkit::SegmentedControl& sender)
{
    // Any other value, such as -1 for no selected segment, does nothing.
    switch (sender.selectedSegment()) {
    case 0:
        picker.newColor(&sender);
        break;
    case 1:
        picker.removeColor(&sender);
        break;
    default:
        break;
    }
}

void didChangeValueForKey(appkit::ColorPickerPageableNameList& picker, std::string_view key)
{
    // Keys may change while there is no control or cell to update; the call then has no effect.
    appkit::SegmentedControl* control = picker.addRemoveControl();
    if (!control || !control->segmentedCell())
        return;
    // The new state is read back from the picker, not passed in, so the picker must have changed
    // it before this call. Segment 0 follows adding and segment 1 removing, the same numbers
    // addRemoveColorAction acts on; other keys are ignored.
    if (key == "addColorAllowed")
        control->segmentedCell()->setEnabled(picker.addColorAllowed(), 0);
    else if (key == "removeColorAllowed")
        control->segmentedCell()->setEnabled(picker.removeColorAllowed(), 1);
}

} // namespace tenebrel
