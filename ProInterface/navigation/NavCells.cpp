// The restyled navigation cells.

#include "ProInterface/navigation/NavCells.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextAttributes.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Browser.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Fonts.hpp"

#include <cmath>

// Draws the navigation sidebar, browser, outline, date, preview button and icon view cells with
// the kit's fonts, colours and theme. The browser and outline name cells share one routine,
// drawNormalInteriorOfCell, which puts temporary states on the cell, draws background, label
// colour, title and icon, and returns the rectangles it used. The text cells for rows get their
// font and truncation from recastCell once the inherited initialiser has succeeded. The outline
// name and date cells and the two preview buttons are shared for the process, so what a caller
// sets on them stays until it is next changed.
APPKIT_DEFINE_CLASS(tenebrel::NSProNavCell, "NSProNavCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavBrowserCell, "NSProNavBrowserCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavOutlineCell, "NSProNavOutlineCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavOutlineDateCell, "NSProNavOutlineDateCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavPreviewButtonCell, "NSProNavPreviewButtonCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavIconViewCell, "NSProNavIconViewCell", nullptr)

namespace tenebrel {
namespace {

// Fixed row height of the browser's ordinary cells and of the outline's name cells.
constexpr double kRowHeight = 20;
constexpr int kButtonElement = 43, kPreviewButtonPart = 81;
constexpr int kThemeSizeSmall = 2;
constexpr int kSourceOver = 2;

bool aquaCongruent(const fnd::Object* object)
{
    return bantek::Bantek::lookCongruencyForObject(object) == bantek::kAquaLookCongruency;
}

bool switchOn(std::string_view key)
{
    return bantek::Bantek::boolForDefaultsKey(fnd::String(key));
}

// Read at the first call and then kept, so changing the default later has no effect in a running
// process. frameImageSwitch works the same way.
bool frameInteriorSwitch()
{
    static const bool on = switchOn(kFrameInteriorKey);
    return on;
}

bool frameImageSwitch()
{
    static const bool on = switchOn(kFrameImageKey);
    return on;
}

fnd::Ref<appkit::Color> kitColour(std::string_view name) { return bantek::NSProColor::colorNamed(name); }

// The attributes of a text in a colour, with an optional shadow.
fnd::Ref<fnd::Dictionary> cellTextAttributes(const appkit::Cell& cell, fnd::Ref<appkit::Color> colour, fnd::Ref<appkit::Shadow> shadow)
{
    fnd::Ref<fnd::Dictionary> attributes = bantek::NSProBrowserCell::proTextAttributes(cell);
    // A null colour or shadow leaves the attribute as proTextAttributes supplied it.
    if (colour)
        attributes->setObject(fnd::Value(colour), fnd::Value(appkit::NSForegroundColorAttributeName));
    if (shadow)
        attributes->setObject(fnd::Value(shadow), fnd::Value(appkit::NSShadowAttributeName));
    return attributes;
}

// _NSNavDrawSingleLineLabelColor's two places (see the class drawing).
fnd::Rect labelColourRect(const fnd::Rect& title, bool selected)
{
    // For a title at x 10, y 40 and 100 wide, a selected row gets a 19 by 19 square at x 104, y
    // 41, over the title's right end. An unselected row gets a band at x 6, y 42, 104 wide and 17
    // high, behind the title.
    if (selected)
        return fnd::makeRect(appkit::NSMaxX(title) - 6, title.origin.y + 1, 19, 19);
    return fnd::makeRect(title.origin.x - 4, title.origin.y + 2, title.size.width + 4, 17);
}

} // namespace

// The order of the tests is the precedence: a disabled button shows as disabled even while
// pressed, and a pressed one shows as pressed even under the pointer.
int navCellThemeState(const appkit::NavButtonState& state)
{
    if (!state.enabled)
        return bantek::kProThemeStateDisabled;
    if (state.pressed)
        return bantek::kProThemeStatePressed;
    if (state.rollover)
        return bantek::kProThemeStateRollover;
    return bantek::kProThemeStateNormal;
}

// Sidebar cell.

bool NSProNavCell::initTextCell(const fnd::String& text)
{
    if (!NavCell::initTextCell(text))
        return false;
    // Done after the inherited initialiser, so that the list font and truncation are set last.
    NSProNavBrowserCell::recastCell(*this);
    return true;
}

int NSProNavCell::interiorBackgroundStyle() const
{
    // Raised is kept as it is; every other inherited style becomes light.
    return NavCell::interiorBackgroundStyle() == bantek::kProBackgroundRaised ? bantek::kProBackgroundRaised
                                                                              : bantek::kProBackgroundLight;
}

fnd::Ref<fnd::Dictionary> NSProNavCell::drawingAttributes() const
{
    if (!isHighlighted())
        return cellTextAttributes(*this, nullptr, nullptr);
    // Built at the first highlighted drawing and shared by all sidebar cells, so its colour is
    // looked up once and stays the same for the process.
    static const fnd::Ref<appkit::Shadow> shadow = [] {
        auto made = appkit::Shadow::create();
        made->setShadowOffset({ 0, -1 });
        made->setShadowBlurRadius(1);
        made->setShadowColor(kitColour("navPanelSidebarSelectedRowTextShadowColor"));
        return made;
    }();
    return cellTextAttributes(*this, kitColour("navPanelSidebarSelectedRowTextColor"), shadow);
}

void NSProNavCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View&)
{
    const fnd::Rect inner = drawingRectForBounds(frame);
    if (inner.size.width <= 0 || inner.size.height <= 0)
        return;
    const fnd::Ref<fnd::Dictionary> attributes = drawingAttributes();
    const fnd::String shown = stringValue();
    // Centres the text vertically by whole points: with 20 points of height and text 13 high, the
    // offset is floor(3.5) = 3. Text taller than the space is cut to it, which makes the offset 0.
    const double h = std::min(inner.size.height, appkit::sizeWithAttributes(shown, attributes).height);
    appkit::drawInRectWithAttributes(shown,
        fnd::makeRect(inner.origin.x, inner.origin.y + std::floor((inner.size.height - h) / 2), inner.size.width, h), attributes);
}

// Browser cell.

void NSProNavBrowserCell::recastCell(appkit::Cell& cell)
{
    cell.setFont(bantek::NSProFont::listFont());
    // Cutting in the middle keeps both the start of a name and its ending, such as a file
    // extension, in sight.
    cell.setLineBreakMode(appkit::NSLineBreakByTruncatingMiddle);
}

bool NSProNavBrowserCell::initTextCell(const fnd::String& text)
{
    if (!NavBrowserCell::initTextCell(text))
        return false;
    recastCell(*this);
    return true;
}

fnd::Ref<appkit::Color> NSProNavBrowserCell::highlightColorInView(appkit::View&) const
{
    return kitColour("controlHighlightColor");
}

fnd::Size NSProNavBrowserCell::cellSizeForBounds(const fnd::Rect& bounds) const
{
    fnd::Size size = NavBrowserCell::cellSizeForBounds(bounds);
    // Preview cells keep the inherited height, since their content is not a single row. The width
    // is the inherited one in both cases.
    if (!isPreviewCell())
        size.height = kRowHeight;
    return size;
}

void NSProNavBrowserCell::drawNormalInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    drawNormalInteriorOfCell(*this, frame, view, false);
}

void NSProNavBrowserCell::drawPreviewInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    // The background is filled first because the inherited drawing goes on top of it.
    bantek::NSProColor::controlBackgroundColor()->setFill();
    appkit::NSRectFill(frame);
    NavBrowserCell::drawPreviewInteriorWithFrame(frame, view);
}

void NSProNavBrowserCell::drawBrowserCellInterior(const fnd::Rect& frame, appkit::View& view)
{
    const bool inTable = dynamic_cast<appkit::TableView*>(&view) != nullptr;
    bantek::NSProBrowserCell::drawInteriorOfCell(*this, frame, view, { -1, inTable ? 1.0 : 2.0 }, false);
}

namespace {
fnd::Ref<appkit::Cell> sharedPreviewButton(fnd::Ref<appkit::Cell>& shared, const appkit::Cell& model)
{
    // Made on the first call through class posing. If the allocation gives no cell, the reference
    // stays empty, null is returned and the next call tries again.
    if (!shared) {
        shared = fnd::dynamicRefCast<appkit::Cell>(appkit::ClassPosing::allocate(NSProNavPreviewButtonCell::staticClass()));
        if (shared)
            shared->initTextCell(fnd::String());
    }
    if (shared) {
        // Copied at every call, because the one shared button serves each browser cell in turn and
        // must show the title and action of the current one.
        shared->setAction(model.action());
        shared->setTitle(model.title());
    }
    return shared;
}
} // namespace

fnd::Ref<appkit::Cell> NSProNavBrowserCell::getInfoButtonCell()
{
    // Separate from the shared cell of logonButtonCell, so the two buttons cannot overwrite each
    // other's title and action.
    static fnd::Ref<appkit::Cell>* shared = new fnd::Ref<appkit::Cell>(); // kept for the process
    fnd::Ref<appkit::Cell> inherited = NavBrowserCell::getInfoButtonCell();
    return inherited ? sharedPreviewButton(*shared, *inherited) : nullptr;
}

fnd::Ref<appkit::Cell> NSProNavBrowserCell::logonButtonCell()
{
    static fnd::Ref<appkit::Cell>* shared = new fnd::Ref<appkit::Cell>(); // kept for the process
    fnd::Ref<appkit::Cell> inherited = NavBrowserCell::logonButtonCell();
    return inherited ? sharedPreviewButton(*shared, *inherited) : nullptr;
}

// Static and given the cell, so that the outline name cell, which is not a NSProNavBrowserCell,
// can use it too. A cell without a node draws nothing and returns the untouched record.
NavRowDrawing NSProNavBrowserCell::drawNormalInteriorOfCell(appkit::NavBrowserCell& cell, const fnd::Rect& frame, appkit::View& view,
    bool forOutline)
{
    NavRowDrawing drawn;
    appkit::NavNode* node = cell.node();
    if (!node)
        return drawn;
    // Keeps the node alive to the end of the drawing, even if a call made on the way changes the
    // cell's node.
    fnd::Ref<appkit::NavNode> keep = fnd::Ref<appkit::NavNode>::retain(node);

    // 1. The effective states, set for the drawing and restored after it.
    const bool wasEnabled = cell.isEnabled(), wasHighlighted = cell.isHighlighted(), wasLeaf = cell.isLeaf();
    // A highlighted cell that is faux disabled is drawn as enabled but not highlighted, whatever
    // its real enabled state. A cell that is really disabled is not drawn highlighted either.
    const bool enabled = wasEnabled || (cell.isFauxDisabled() && wasHighlighted);
    const bool highlighted = wasHighlighted && wasEnabled && !cell.isFauxDisabled();
    // Set before any measuring or drawing, as the calls below work on the cell itself. There is no
    // return between here and the restoring lines at the end; one added there would leave the cell
    // in these temporary states.
    cell.setEnabled(enabled);
    cell.setHighlighted(highlighted);
    cell.setLeaf(!node->isDirectory());

    const fnd::Rect title = cell.titleRectForBounds(frame);
    const fnd::Size label = cell.labelSizeForBounds(title);
    // 2. The name highlight.
    if ((cell.nbcFlags() & appkit::kNavBrowserCellNameHighlight) && enabled) {
        const fnd::Rect highlight = fnd::makeRect(title.origin.x, title.origin.y, label.width, label.height);
        // A null colour means that no name highlight is drawn.
        if (fnd::Ref<appkit::Color> colour = cell.highlightColorWithFrame(highlight, view)) {
            colour->setFill();
            appkit::NSRectFill(highlight);
        }
    }
    // 3. The background.
    bantek::NSProBrowserCell::drawCellBackground(cell, frame, view);
    // 4. The label colour (the outline's name cell leaves it to its row).
    const bool selected = cell.state() == appkit::NSOnState || cell.isHighlighted();
    if (node->labelIndex() != 0 && !dynamic_cast<appkit::NavOutlineCell*>(&cell)) {
        drawn.labelRect = labelColourRect(title, selected);
        // Both selected and isEnabled() reflect the temporary states set above, so a faux disabled
        // row does not count as selected through its highlight.
        appkit::NSNavDrawSingleLineLabelColor(*node, selected, view.isFlipped(), cell.isEnabled(), drawn.labelRect);
    }
    // 5. The title.
    const double t = label.height - 2;
    // With a label 17 high, t is 15; in a title rectangle at y 0 and 20 high, the text starts at
    // floor(2.5) + 1 = 3 and ends at 18. The width is kept from going below zero for very narrow
    // columns.
    fnd::Rect text = fnd::makeRect(title.origin.x + 1, title.origin.y + std::floor((title.size.height - t) / 2) + 1,
        std::max(0.0, title.size.width - 1), t);
    if (forOutline) {
        // The outline's text grows upwards in a flipped view: the example above becomes y 1 and
        // height 17, with the lower edge still at 18.
        text.size.height += 2;
        text.origin.y -= 2;
    }
    drawn.titleRect = text;
    // Browser cells go through their own method, which picks an offset by the kind of view. Other
    // cells, such as the outline name cell, are drawn with no offset.
    if (auto* browserCell = dynamic_cast<NSProNavBrowserCell*>(&cell))
        browserCell->drawBrowserCellInterior(text, view);
    else
        bantek::NSProBrowserCell::drawInteriorOfCell(cell, text, view, { 0, 0 }, false);
    // 6. The icon, upright in a flipped system at the frame's top left.
    const fnd::Size iconSize = cell.iconSize();
    const double iconY = std::floor((frame.size.height - iconSize.height) / 2);
    // Given in the view's coordinates and filled in even when there is no icon and the placeholder
    // is drawn.
    drawn.iconRect = fnd::makeRect(frame.origin.x + cell.iconBorderInset(), frame.origin.y + iconY, iconSize.width, iconSize.height);
    if (fnd::Ref<appkit::Image> icon = node->copyIcon()) {
        appkit::GraphicsContext* context = appkit::GraphicsContext::currentContext();
        const bool flipSystem = context && view.isFlipped();
        // Confines the coordinate change and the fill colour below to the icon; without the
        // matching restore, later drawing would stay flipped.
        appkit::GraphicsContext::saveGraphicsState();
        fnd::Rect at = drawn.iconRect;
        if (flipSystem) {
            // Moves the origin to the frame's lower edge and turns the y axis, so the image is not
            // drawn upside down. For a frame at y 40, 20 high, and an icon 15 high, iconY is 2 and
            // the new y is 20 - 2 - 15 = 3; this covers 42 to 57 in the view, the same place as
            // iconRect.
            context->graphicsPort().translateCTM(frame.origin.x, frame.origin.y + frame.size.height);
            context->graphicsPort().scaleCTM(1, -1);
            at = fnd::makeRect(cell.iconBorderInset(), frame.size.height - iconY - iconSize.height, iconSize.width, iconSize.height);
        }
        // Half opacity follows the effective state, so a highlighted faux disabled cell keeps a
        // fully opaque icon.
        icon->drawInRect(at, fnd::Rect {}, kSourceOver, enabled ? 1.0 : 0.5);
        if (frameImageSwitch()) {
            appkit::Color::redColor()->setFill();
            appkit::NSFrameRect(at);
        }
        appkit::GraphicsContext::restoreGraphicsState();
        drawn.drewIcon = true;
    } else {
        // The placeholder spans the full row height and starts at the frame's edge, without the
        // icon inset, so it does not coincide with iconRect.
        fnd::Rect box = appkit::NSInsetRect(fnd::makeRect(frame.origin.x, frame.origin.y, iconSize.width, frame.size.height), 2, 2);
        box = appkit::NSIntegralRect(box);
        // Puts the edges on half points, where a thin line falls inside one row of pixels instead
        // of straddling two: x 12 becomes 12.5.
        box.origin.x = std::floor(box.origin.x + 0.5) + 0.5;
        box.origin.y = std::floor(box.origin.y + 0.5) + 0.5;
        auto path = appkit::BezierPath::bezierPathWithRect(box);
        path->setLineWidth(0);
        path->setLineDash({ 1, 1 }, 0.5);
        appkit::Color::grayColor()->setStroke();
        path->stroke();
        drawn.drewPlaceholder = true;
    }
    // 7. The debugging frame.
    if (frameInteriorSwitch()) {
        appkit::Color::yellowColor()->setFill();
        appkit::NSFrameRect(frame);
    }
    // Puts back the values saved at the start, not the effective ones, so that drawing leaves the
    // cell as it was.
    cell.setEnabled(wasEnabled);
    cell.setHighlighted(wasHighlighted);
    cell.setLeaf(wasLeaf);
    return drawn;
}

// Outline name and date cells.

NSProNavOutlineCell& NSProNavOutlineCell::sharedNameCell()
{
    // Allocated through class posing, so that a class posing for this one is used. The reference
    // itself is never deleted, which keeps the cell valid for code that runs during exit.
    static const auto* shared = [] {
        auto cell = fnd::dynamicRefCast<NSProNavOutlineCell>(appkit::ClassPosing::allocate(staticClass()));
        cell->initTextCell(fnd::String());
        return new fnd::Ref<NSProNavOutlineCell>(std::move(cell)); // kept for the process
    }();
    return **shared;
}

bool NSProNavOutlineCell::initTextCell(const fnd::String& text)
{
    if (!NavOutlineCell::initTextCell(text))
        return false;
    NSProNavBrowserCell::recastCell(*this);
    return true;
}

fnd::Ref<appkit::Color> NSProNavOutlineCell::highlightColorInView(appkit::View& view) const
{
    // An outline view chooses the colour for its own cells; the kit's colour serves in other
    // views.
    if (auto* outline = dynamic_cast<appkit::NavOutlineView*>(&view))
        return outline->highlightColorForCell(this);
    return kitColour("controlHighlightColor");
}

fnd::Size NSProNavOutlineCell::cellSizeForBounds(const fnd::Rect& bounds) const
{
    // The height is fixed for every cell here, with no exception for previews as in the browser
    // cell.
    return { NavOutlineCell::cellSizeForBounds(bounds).width, kRowHeight };
}

void NSProNavOutlineCell::drawNormalInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    // The last argument asks for the outline's taller text rectangle.
    NSProNavBrowserCell::drawNormalInteriorOfCell(*this, frame, view, true);
}

NSProNavOutlineDateCell& NSProNavOutlineDateCell::sharedDateCell()
{
    // Made and kept in the same way as the shared name cell.
    static const auto* shared = [] {
        auto cell = fnd::dynamicRefCast<NSProNavOutlineDateCell>(appkit::ClassPosing::allocate(staticClass()));
        cell->initTextCell(fnd::String());
        return new fnd::Ref<NSProNavOutlineDateCell>(std::move(cell)); // kept for the process
    }();
    return **shared;
}

bool NSProNavOutlineDateCell::initTextCell(const fnd::String& text)
{
    if (!NavOutlineDateCell::initTextCell(text))
        return false;
    NSProNavBrowserCell::recastCell(*this);
    return true;
}

fnd::Rect NSProNavOutlineDateCell::drawingRectForBounds(const fnd::Rect& bounds) const
{
    fnd::Rect rect = NavOutlineDateCell::drawingRectForBounds(bounds);
    // Either flag is enough. The text line is centred in the full bounds, not in the inherited
    // rectangle: with bounds 20 high and a line height of 13, it starts 3 points down and is 13
    // high. Without the flags the inherited rectangle stands.
    if (cFlags() & (appkit::kCellFlagCentredInBounds | appkit::kCellFlagCentredVertically)) {
        const double h = std::min(rect.size.height, (font() ? font() : bantek::NSProFont::listFont())->lineHeight());
        rect.origin.y = bounds.origin.y + std::floor((bounds.size.height - h) / 2);
        rect.size.height = h;
    }
    return rect;
}

void NSProNavOutlineDateCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    bantek::NSProBrowserCell::drawInteriorOfCell(*this, drawingRectForBounds(frame), view,
        { 0, 0 }, false);
}

// Preview button cell.

bool NSProNavPreviewButtonCell::initTextCell(const fnd::String& text)
{
    if (!NavPreviewButtonCell::initTextCell(text))
        return false;
    // The same font that drawWithFrame falls back on when the cell has none, so the two should
    // change together.
    setFont(bantek::NSProFont::labelFontOfSize(9));
    return true;
}

void NSProNavPreviewButtonCell::updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const
{
    // The small theme size is used under Aqua congruency and size 0 otherwise. The state comes
    // from the button's current state, and the focus answer is written only when the caller passes
    // a place for it.
    key.themeSize = aquaCongruent(this) ? kThemeSizeSmall : 0;
    key.themeState = navCellThemeState(currentButtonState());
    if (getFocus)
        *getFocus = false;
}

void NSProNavPreviewButtonCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    // The button face goes down first and the title is drawn over it.
    bantek::NSProSystemTheme::facetWithElement(kButtonElement, kPreviewButtonPart, nullptr)->drawInFrame(frame, this, nullptr);
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(font() ? font() : bantek::NSProFont::labelFontOfSize(9)), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(bantek::NSProColor::controlTextColor()), fnd::Value(appkit::NSForegroundColorAttributeName));
    const fnd::Size size = appkit::sizeWithAttributes(title(), attributes);
    // Centred by whole points and not truncated here: a title wider than the frame gets a negative
    // offset and starts left of it. A 51 point title in a 40 point frame starts at floor(-5.5) =
    // -6.
    appkit::drawAtPointWithAttributes(title(),
        { frame.origin.x + std::floor((frame.size.width - size.width) / 2), frame.origin.y + std::floor((frame.size.height - size.height) / 2) },
        attributes);
    (void)view;
}

// Icon view cell.

fnd::Ref<appkit::Font> NSProNavIconViewCell::displayFont() const
{
    return aquaCongruent(this) ? bantek::NSProFont::systemFontOfSize(12) : appkit::Font::systemFontOfSize(10);
}

fnd::Ref<appkit::Color> NSProNavIconViewCell::textColor() const { return bantek::NSProColor::controlTextColor(); }

fnd::Size NSProNavIconViewCell::generalSizeOfAChar() const
{
    // Measures one "X" in the display font, so the result follows the font when the congruency
    // changes.
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(displayFont()), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(displayFont()), fnd::Value("NSOriginalFont"));
    return appkit::sizeWithAttributes(fnd::String("X"), attributes);
}

fnd::Ref<appkit::Color> NSProNavIconViewCell::blueHighlightColor() const
{
    return kitColour(isEnabled() ? "controlHighlightColor" : "secondarySelectedControlColor");
}

fnd::Rect NSProNavIconViewCell::selectionRectAroundTextRect(const fnd::Rect& rect) const
{
    // One point lower (the icon view is flipped) and one taller.
    fnd::Rect at = fnd::makeRect(rect.origin.x, rect.origin.y + 1, rect.size.width, rect.size.height + 1);
    // A node with a label gets a smaller selection. Text at (10, 20), 50 by 14, first becomes (10,
    // 21), 50 by 15; the inset gives (12, 23), 46 by 11, and the shift leaves it at x 11.
    if (node() && node()->labelIndex() != 0) {
        at = appkit::NSInsetRect(at, 2, 2);
        at.origin.x -= 1;
    }
    return at;
}

// Fills the whole rectangle, so the text has to be drawn after it.
void NSProNavIconViewCell::drawSelectionAroundTextRect(const fnd::Rect& rect)
{
    blueHighlightColor()->setFill();
    appkit::NSRectFill(selectionRectAroundTextRect(rect));
}

} // namespace tenebrel
