// The restyled navigation lists and their delegates.

#include "ProInterface/navigation/NavLists.hpp"

#include "ProInterface/navigation/NavCells.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Menu.hpp"
#include "appkit/NavView.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Drawing.hpp"
#include "bantek/Theme.hpp"

#include <cmath>

namespace {
// Restyles the navigation panel's lists: their colours, cell frames, columns and row highlights,
// and the route a click takes. A click enters at the matrix, which finds the cell under it and
// hands double clicks and menu requests to the browser. The browser asks its delegate about label
// colours and disabled rows, using flags that setDelegate must have filled first. For the outline,
// the delegate rebuilds the columns from the displayed properties, while the view supplies colours
// and geometry and draws triangles and highlights. This function publishes the browser's row
// questions as selector methods, so they can also be sent by name.
void setUpNavBrowser(fnd::ClassBuilder<tenebrel::NSProNavBrowser>& c)
{
    // A missing argument reads as −1, which is no valid index: a call with row 3 alone gives (3,
    // −1).
    auto rowAndColumn = [](std::span<const fnd::Value> args) {
        return std::pair<long, long>(args.size() > 0 ? long(args[0].integerValue()) : -1, args.size() > 1 ? long(args[1].integerValue()) : -1);
    };
    c.method("isEnabledRow:column:", [rowAndColumn](tenebrel::NSProNavBrowser& browser, std::span<const fnd::Value> args) {
        const auto [row, column] = rowAndColumn(args);
        return fnd::Value(browser.isEnabledRow(row, column));
    });
    c.method("didClickOnDisabledRow:column:", [rowAndColumn](tenebrel::NSProNavBrowser& browser, std::span<const fnd::Value> args) {
        const auto [row, column] = rowAndColumn(args);
        browser.didClickOnDisabledRow(row, column);
        return fnd::Value();
    });
    c.method("labelColorForRow:column:", [rowAndColumn](tenebrel::NSProNavBrowser& browser, std::span<const fnd::Value> args) {
        const auto [row, column] = rowAndColumn(args);
        return fnd::Value(browser.labelColorForRow(row, column));
    });
}
} // namespace

APPKIT_DEFINE_CLASS(tenebrel::NSProNavMatrix, "_NSProNavMatrix", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavBrowser, "NSProNavBrowser", setUpNavBrowser)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavBrowserDelegate, "NSProNavBrowserDelegate", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavOutlineDelegate, "NSProNavOutlineDelegate", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavOutlineView, "NSProNavOutlineView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavIconView, "NSProNavIconView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavIconViewDelegate, "NSProNavIconViewDelegate", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavSidebarView, "NSProNavSidebarView", nullptr)

namespace tenebrel {
namespace {
fnd::Ref<appkit::Color> listColour(std::string_view name) { return bantek::NSProColor::colorNamed(name); }
} // namespace

// Matrix.

void NSProNavMatrix::commonInitNavMatrix()
{
    // The inherited setup comes first, so that the kit's background colour is the one that stays.
    NavMatrix::commonInitNavMatrix();
    setBackgroundColor(bantek::NSProColor::controlBackgroundColor());
}

appkit::Cell* NSProNavMatrix::cellUnder(appkit::Event& event) const
{
    long row = -1, column = -1;
    // The event carries window coordinates, and a null view means converting from the window. A
    // point that hits no cell gives null, so callers must accept a null cell.
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    return getRowColumnForPoint(at, &row, &column) ? cellAtRow(row, column) : nullptr;
}

void NSProNavMatrix::mouseDown(appkit::Event& event)
{
    // A double click may lead host code to tear down the browser, and the inherited tracking below
    // still needs this matrix.
    fnd::Ref<NSProNavMatrix> keep = fnd::Ref<NSProNavMatrix>::retain(this);
    // Exactly 2, so the third click of a triple click does not send a second double click. The
    // inherited handling still runs afterwards for each click.
    if (event.clickCount() == 2)
        doubleClicked(event, cellUnder(event));
    NavMatrix::mouseDown(event);
}

void NSProNavMatrix::doubleClicked(appkit::Event& event, appkit::Cell* cell)
{
    // A matrix that belongs to another kind of browser drops the double click here.
    if (auto* browser = dynamic_cast<NSProNavBrowser*>(appkit::browserOfMatrix(*this)))
        browser->doubleClicked(event, cell);
}

fnd::Ref<appkit::Menu> NSProNavMatrix::menuForEvent(appkit::Event& event, appkit::Cell* cell)
{
    auto* browser = dynamic_cast<NSProNavBrowser*>(appkit::browserOfMatrix(*this));
    return browser ? browser->menuForEvent(event, cell) : nullptr;
}

// The form with the event alone finds the cell itself and then takes the same path as the form
// with a cell.
fnd::Ref<appkit::Menu> NSProNavMatrix::menuForEvent(appkit::Event& event) { return menuForEvent(event, cellUnder(event)); }

// Browser.

fnd::Object* NSProNavBrowser::delegateObject() const { return dynamic_cast<fnd::Object*>(delegate()); }

// Asks the new delegate once which optional methods it has, and the row methods below rely on the
// answers. A delegate that is no fnd::Object leaves all three flags false. Methods a delegate
// gains later go unnoticed until it is set again.
void NSProNavBrowser::setDelegate(appkit::BrowserDelegate* delegate)
{
    NSProBrowser::setDelegate(delegate);
    fnd::Object* object = delegateObject();
    delegateLabelColorForRow_ = object && object->respondsToSelector(fnd::Selector(kLabelColorForRowSelector));
    delegateIsEnabledRow_ = object && object->respondsToSelector(fnd::Selector(kIsEnabledRowSelector));
    delegateDidClickDisabledRow_ = object && object->respondsToSelector(fnd::Selector(kDidClickOnDisabledRowSelector));
}

// Null means that the row has no label colour. That is the answer without a delegate, without the
// method, and when the delegate returns something that is not a colour.
fnd::Ref<appkit::Color> NSProNavBrowser::labelColorForRow(long row, long column)
{
    fnd::Object* object = delegateObject();
    if (!delegateLabelColorForRow_ || !object)
        return nullptr;
    const fnd::Value args[] = { fnd::Value::retain(this), fnd::Value(int64_t(row)), fnd::Value(int64_t(column)) };
    return fnd::dynamicRefCast<appkit::Color>(object->perform(fnd::Selector(kLabelColorForRowSelector), args).object());
}

bool NSProNavBrowser::isEnabledRow(long row, long column)
{
    fnd::Object* object = delegateObject();
    // Rows count as enabled unless the delegate says otherwise, so a delegate without the method
    // never disables one.
    if (!delegateIsEnabledRow_ || !object)
        return true;
    const fnd::Value args[] = { fnd::Value::retain(this), fnd::Value(int64_t(row)), fnd::Value(int64_t(column)) };
    return object->perform(fnd::Selector(kIsEnabledRowSelector), args).boolValue();
}

void NSProNavBrowser::didClickOnDisabledRow(long row, long column)
{
    fnd::Object* object = delegateObject();
    if (!delegateDidClickDisabledRow_ || !object)
        return;
    const fnd::Value args[] = { fnd::Value::retain(this), fnd::Value(int64_t(row)), fnd::Value(int64_t(column)) };
    object->perform(fnd::Selector(kDidClickOnDisabledRowSelector), args);
}

// Does nothing by default. The matrix calls it for double clicks, and a subclass that wants them
// overrides it, as the browser-kit browser does.
void NSProNavBrowser::doubleClicked(appkit::Event&, appkit::Cell*) { }

fnd::Ref<appkit::Menu> NSProNavBrowser::menuForEvent(appkit::Event&, appkit::Cell*) { return nullptr; }

// Browser delegate.

void NSProNavBrowserDelegate::setBrowser(appkit::Browser* browser)
{
    NavBrowserDelegate::setBrowser(browser);
    if (!browser)
        return;
    // Set after the inherited call, so that these two classes are the ones that stay.
    browser->setCellClass(NSProNavBrowserCell::staticClass());
    browser->setMatrixClass(NSProNavMatrix::staticClass());
    appkit::NavView* view = dataSource() ? dataSource()->navView() : nullptr;
    // A missing data source or view counts as small metrics. Both scroller settings below follow
    // this one choice, so they must change together.
    const bool large = view && view->usesLargeMetrics();
    browser->setHorizontalScrollerControlSize(large ? appkit::NSRegularControlSize : appkit::NSSmallControlSize);
    browser->setScrollerSize(large ? 0 : 1);
}

// Outline delegate.

double NSProNavOutlineDelegate::heightOfRowByItem(const fnd::Value&) const { return kRowHeight; }

// Reaches the platform's own column setup, which the override below replaces without calling it.
void NSProNavOutlineDelegate::superConfigureForDisplayedFileProperties(const std::vector<fnd::String>& properties)
{
    NavOutlineDelegate::configureForDisplayedFileProperties(properties);
}

void NSProNavOutlineDelegate::configureForDisplayedFileProperties(const std::vector<fnd::String>& properties)
{
    appkit::NavOutlineView* view = outline();
    if (!view)
        return;
    // Every column but the outline column goes; one column per property comes.
    fnd::Ref<appkit::TableColumn> oldOutlineColumn = fnd::Ref<appkit::TableColumn>::retain(outlineTableColumn());
    // Loops over a copy, because removing a column changes the view's own list.
    for (const auto& column : std::vector<fnd::Ref<appkit::TableColumn>>(view->tableColumns()))
        if (column != oldOutlineColumn)
            view->removeTableColumn(*column);
    // The old outline column stays in use when no display name is among the properties. With old
    // column N and the properties Size and Name, the list goes from N to N, Size, Name; then N is
    // removed, and the reordering below ends with Name, Size.
    fnd::Ref<appkit::TableColumn> newOutlineColumn = oldOutlineColumn;
    for (const fnd::String& property : properties) {
        // A property whose column cannot be made is left out, and the others still get theirs.
        fnd::Ref<appkit::TableColumn> column = newTableColumnForPropertyNamed(property);
        if (!column)
            continue;
        view->addTableColumn(column);
        if (property == appkit::kNavDisplayNameProperty)
            newOutlineColumn = column;
    }
    // Also resets the width of an outline column that was kept.
    for (const auto& column : view->tableColumns())
        column->setWidth(initialWidthForColumn(*column));
    if (newOutlineColumn != oldOutlineColumn) {
        // The replacement takes over the minimum width of the old column, so this has to come
        // before the old one is dropped.
        if (oldOutlineColumn && newOutlineColumn && newOutlineColumn->minWidth() != oldOutlineColumn->minWidth())
            newOutlineColumn->setMinWidth(oldOutlineColumn->minWidth());
        if (oldOutlineColumn)
            view->removeTableColumn(*oldOutlineColumn);
    }
    // The outline column (names and disclosure triangles) is drawn first.
    if (newOutlineColumn && !view->tableColumns().empty() && view->tableColumns().front() != newOutlineColumn) {
        // Reorders by removing and adding only. From Size, Name, Kind it takes out Name, notes
        // Size and Kind, empties the view, and then adds Name, Size, Kind, so the others keep
        // their relative order.
        view->removeTableColumn(*newOutlineColumn);
        std::vector<fnd::Ref<appkit::TableColumn>> rest(view->tableColumns());
        for (const auto& column : rest)
            view->removeTableColumn(*column);
        view->addTableColumn(newOutlineColumn);
        for (const auto& column : rest)
            view->addTableColumn(column);
    }
    // Recorded last, when the column is in its final place.
    setOutlineTableColumn(newOutlineColumn);
    view->setRowHeight(kRowHeight);
}

fnd::Ref<appkit::TableColumn> NSProNavOutlineDelegate::newTableColumnForPropertyNamed(const fnd::String& property)
{
    // Null when the allocated object is no table column; configureForDisplayedFileProperties then
    // skips the property.
    auto column = fnd::dynamicRefCast<appkit::TableColumn>(appkit::ClassPosing::allocate(bantek::NSProTableColumn::staticClass()));
    if (!column)
        return nullptr;
    column->setIdentifier(property);
    column->setEditable(false);
    column->setTitle(columnTitleForPropertyNamed(property));
    const std::string_view name = property.utf8();
    if (name == appkit::kNavDisplayNameProperty) {
        // One cell serves the name columns of every outline, so a setting changed on it shows in
        // all of them.
        column->setDataCell(fnd::Ref<appkit::Cell>::retain(&NSProNavOutlineCell::sharedNameCell()));
    } else if (name == appkit::kNavModificationDateProperty || name == appkit::kNavCreationDateProperty) {
        NSProNavOutlineDateCell& dates = NSProNavOutlineDateCell::sharedDateCell();
        column->setDataCell(fnd::Ref<appkit::Cell>::retain(&dates));
        // Keeps the column from being narrowed below what the shared date cell asks for.
        column->setMinWidth(dates.minimumWidth());
    } else {
        auto cell = fnd::dynamicRefCast<appkit::Cell>(appkit::ClassPosing::allocate(bantek::NSProTextFieldCell::staticClass()));
        // If the cell cannot be made, the column keeps the data cell it was created with.
        if (cell && cell->initTextCell(fnd::String())) {
            if (auto* text = dynamic_cast<appkit::TextFieldCell*>(cell.get())) {
                text->setBezeled(false); // a list's text, over the row's label colour
                text->setDrawsBackground(false);
            }
            cell->setWraps(false);
            cell->setLineBreakMode(appkit::NSLineBreakByTruncatingMiddle);
            column->setDataCell(cell);
        }
    }
    // Runs for the shared cells too. Their alignment does not flip between columns, because
    // columnAlignmentForPropertyNamed answers natural for names and dates alike.
    if (appkit::Cell* cell = column->dataCell())
        cell->setAlignment(columnAlignmentForPropertyNamed(property));
    return column;
}

double NSProNavOutlineDelegate::initialWidthForColumn(const appkit::TableColumn& column) const
{
    return column.identifier() == appkit::kNavDisplayNameProperty ? kNameColumnWidth : kOtherColumnWidth;
}

appkit::TextAlignment NSProNavOutlineDelegate::columnAlignmentForPropertyNamed(const fnd::String& property) const
{
    return property == appkit::kNavPhysicalSizeProperty ? appkit::NSRightTextAlignment : appkit::NSNaturalTextAlignment;
}

fnd::String NSProNavOutlineDelegate::columnTitleForPropertyNamed(const fnd::String& property) const
{
    const std::string_view name = property.utf8();
    if (name == appkit::kNavDisplayNameProperty)
        return fnd::String("Name");
    if (name == appkit::kNavPhysicalSizeProperty)
        return fnd::String("Size");
    if (name == appkit::kNavModificationDateProperty)
        return fnd::String("Date Modified");
    if (name == appkit::kNavCreationDateProperty)
        return fnd::String("Date Created");
    if (name == appkit::kNavKindProperty)
        return fnd::String("Kind");
    // A property without a title of its own shows its raw name, so the header is not left blank.
    return property;
}

const fnd::Ref<fnd::Dictionary>& NSProNavOutlineDelegate::columnAttributesForPropertyNamed(const fnd::String& property) const
{
    // Builds one attribute dictionary with middle truncation, right-aligned on request. It is
    // allocated and never freed, so the references returned below stay valid for the life of the
    // process.
    auto make = [](bool right) {
        auto style = appkit::MutableParagraphStyle::create();
        style->setLineBreakMode(appkit::NSLineBreakByTruncatingMiddle);
        if (right)
            style->setAlignment(appkit::NSRightTextAlignment);
        auto attributes = fnd::Dictionary::createMutable();
        attributes->setObject(fnd::Value(fnd::Ref<appkit::ParagraphStyle>(style)), fnd::Value(appkit::NSParagraphStyleAttributeName));
        return new fnd::Ref<fnd::Dictionary>(attributes); // kept for the process
    };
    static const fnd::Ref<fnd::Dictionary>* plain = make(false);
    static const fnd::Ref<fnd::Dictionary>* size = make(true);
    // Callers share these two dictionaries and must not change them. The right-aligned one goes
    // with the size column, matching columnAlignmentForPropertyNamed.
    return property == appkit::kNavPhysicalSizeProperty ? *size : *plain;
}

// Outline view.

fnd::Ref<appkit::Color> NSProNavOutlineView::backgroundColor() const
{
    if (!isSourceList())
        return bantek::NSProColor::controlBackgroundColor();
    // Only a source list follows the key state of its window. A view that is in no window counts
    // as inactive.
    const bool key = window() && window()->isKeyWindow();
    return listColour(key ? "navPanelSidebarActiveBackgroundColor" : "navPanelSidebarInactiveBackgroundColor");
}

void NSProNavOutlineView::setHighlightStyle(appkit::TableViewHighlightStyle style)
{
    NavOutlineView::setHighlightStyle(style);
    // Set after the inherited call, so 18 holds whatever height that call chose for the style.
    setRowHeight(18);
}

fnd::Ref<appkit::Color> NSProNavOutlineView::highlightColorForCell(const appkit::Cell*) const
{
    // Null stands for no highlight, and highlightRow tests for it. The cell argument is not used,
    // which is why highlightRow can pass null.
    if (isSourceList() && selectedRow() < 0)
        return nullptr;
    return listColour("controlHighlightColor");
}

void NSProNavOutlineView::sourceListColors(int kind, fnd::Ref<appkit::Color>* start, fnd::Ref<appkit::Color>* end,
    fnd::Ref<appkit::Color>* bottom) const
{
    // Builds the colour names from the kind: 1 gives
    // navPanelSidebarHighlightColorInactiveKeyStart, and the same with End and Backing. Any kind
    // other than 0 and 1 takes the NonKey set. Each result pointer may be null when the caller
    // does not need that colour.
    const char* which = kind == 0 ? "ActiveKey" : kind == 1 ? "InactiveKey" : "NonKey";
    const std::string base = std::string("navPanelSidebarHighlightColor") + which;
    if (start)
        *start = listColour(base + "Start");
    if (end)
        *end = listColour(base + "End");
    if (bottom)
        *bottom = listColour(base + "Backing");
}

fnd::Ref<appkit::Color> NSProNavOutlineView::sourceListGroupTitleTextColor() const
{
    return listColour("navPanelSidebarGroupTitleTextColor");
}

fnd::Ref<appkit::Color> NSProNavOutlineView::sourceListInactiveGroupTitleTextColor() const
{
    return listColour("navPanelSidebarInactiveGroupTitleTextColor");
}

fnd::Ref<fnd::Dictionary> NSProNavOutlineView::groupRowTitleAttributes(bool highlighted) const
{
    fnd::Ref<fnd::Dictionary> inherited = NavOutlineView::groupRowTitleAttributes(highlighted);
    // A title that is not highlighted keeps the platform's attributes unchanged.
    if (!highlighted)
        return inherited;
    static const fnd::Ref<appkit::Shadow>* shadow = [] {
        auto made = appkit::Shadow::create();
        made->setShadowOffset({ 1, -1 });
        return new fnd::Ref<appkit::Shadow>(made); // kept for the process
    }();
    // Works on a fresh dictionary, so the inherited one, which others may hold, is not altered.
    auto attributes = fnd::Dictionary::createMutable();
    if (inherited)
        attributes->addEntriesFromDictionary(*inherited);
    // Added after the inherited entries, so the shadow and the colour replace any that were there.
    // If the named colour is missing, the inherited text colour stays.
    attributes->setObject(fnd::Value(*shadow), fnd::Value(appkit::NSShadowAttributeName));
    if (fnd::Ref<appkit::Color> colour = listColour("navPanelSidebarGroupTitleHighlightedTextColor"))
        attributes->setObject(fnd::Value(colour), fnd::Value(appkit::NSForegroundColorAttributeName));
    return attributes;
}

fnd::Rect NSProNavOutlineView::labelRectOfRow(long row) const
{
    fnd::Rect rect = rectOfRow(row);
    if (isRowSelected(row)) {
        rect.origin.x += 2;
    } else {
        // Moves the left edge in by 4 and keeps the right edge in place: a row at 0 with width 200
        // becomes 4 with width 196.
        rect.origin.x += 4;
        rect.size.width -= 4;
    }
    return rect;
}

fnd::Rect NSProNavOutlineView::adjustedCellFrame(const fnd::Rect& frame)
{
    if (bantek::NSProCurrentLookSupportsLarge())
        return frame;
    // Shifts the cell left by 6 and widens it by 2: x 20 and width 100 become 14 and 102, so the
    // right edge moves from 120 to 116.
    return fnd::makeRect(frame.origin.x - 6, frame.origin.y, frame.size.width + 2, frame.size.height);
}

fnd::Rect NSProNavOutlineView::frameOfCellAtColumn(long column, long row) const
{
    fnd::Rect frame = NavOutlineView::frameOfCellAtColumn(column, row);
    // An empty frame means there is no cell to place. Adjusting it would widen 0 to 2 and make it
    // look like a real one.
    if (frame.size.width <= 0)
        return frame;
    frame = adjustedCellFrame(frame);
    // One point further left in both looks: x 20 becomes 13 in the small look and 19 in the large
    // one.
    frame.origin.x -= 1;
    return frame;
}

fnd::Rect NSProNavOutlineView::frameOfOutlineCellAtRow(long row) const
{
    const fnd::Rect frame = NavOutlineView::frameOfOutlineCellAtRow(row);
    // Keeps empty frames empty, as frameOfCellAtColumn does, but without the additional point to
    // the left.
    return frame.size.width > 0 ? adjustedCellFrame(frame) : frame;
}

namespace {

// The rendition of a disclosure triangle: open or closed.
class DisclosureKey final : public bantek::RenditionKeySource {
public:
    explicit DisclosureKey(bool open) : open_(open) { }
    // Passes the open or closed state to the theme as a direction, 1 for open and 0 for closed,
    // and never asks for a focus ring.
    void updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const override
    {
        key.themeDirection = open_ ? 1 : 0;
        if (getFocus)
            *getFocus = false;
    }

private:
    bool open_;
};

constexpr int kDisclosureElement = 6, kSelectedSourceListDisclosurePart = 124, kDisclosurePart = 65;

} // namespace

void NSProNavOutlineView::drawOutlineCellAtRow(long row, const fnd::Rect& frame, bool expanded)
{
    const bool selected = isRowSelected(row);
    // The part depends on the selection and the list kind together: only a selected row of a
    // source list takes the special one. A selected row in a plain list keeps the ordinary part
    // and differs by its state, 1 instead of 0.
    const fnd::Ref<bantek::NSProThemeFacet> facet = bantek::NSProSystemTheme::facetWithElement(kDisclosureElement,
        selected && isSourceList() ? kSelectedSourceListDisclosurePart : kDisclosurePart, selected ? 1 : 0, 0, nullptr);
    // Without artwork in the theme the platform draws its own triangle, so rows can still be
    // opened and closed.
    if (!facet) {
        NavOutlineView::drawOutlineCellAtRow(row, frame, expanded);
        return;
    }
    const fnd::Size size = facet->naturalSize();
    // Centres the triangle at its natural size and rounds down to whole points, so its edges stay
    // sharp. In a frame at x 10 with width 16, a triangle 9 wide would start at 13.5 and is drawn
    // at 13.
    const fnd::Rect at = fnd::makeRect(std::floor(frame.origin.x + (frame.size.width - size.width) / 2),
        std::floor(frame.origin.y + (frame.size.height - size.height) / 2), size.width, size.height);
    const DisclosureKey key(expanded);
    facet->drawInFrame(at, &key, nullptr);
}

void NSProNavOutlineView::highlightRow(long row, const fnd::Rect& clip)
{
    if (tableColumns().empty())
        return;
    fnd::Rect rect = rectOfRow(row);
    // Leaves a one-point gap below the highlight when the row rectangle includes spacing: with a
    // row height of 18, a rectangle of 19 shrinks to 18, while one of 18 stays as it is.
    if (rect.size.height >= rowHeight() + 1)
        rect.size.height -= 1;
    if (isSourceList()) {
        // Takes the whole row, not just the part inside the clip, and ends here, so
        // highlightColorForCell is not asked for source lists.
        drawSourceListHighlightInRect(rect, false);
        return;
    }
    // A plain fill can be limited to the area being redrawn.
    rect = appkit::NSIntersectionRect(rect, clip);
    if (fnd::Ref<appkit::Color> colour = highlightColorForCell(nullptr)) {
        colour->setFill();
        appkit::NSRectFillUsingOperation(rect, 2);
    }
}

// Icon view.

fnd::Size NSProNavIconView::intercellSpacing() const
{
    const fnd::Size inherited = NavIconView::intercellSpacing();
    // Corrects the stored spacing when it differs, so that it agrees with the answer given here.
    // The comparison stops later calls from setting it again. Because of this write, the getter
    // can change the view although it is const.
    if (inherited.width != kIntercellSpacing.width || inherited.height != kIntercellSpacing.height)
        const_cast<NSProNavIconView*>(this)->setIntercellSpacing(kIntercellSpacing);
    return kIntercellSpacing;
}

void NSProNavIconView::setDefaultPrototypeCell()
{
    auto cell = fnd::dynamicRefCast<appkit::Cell>(appkit::ClassPosing::allocate(NSProNavIconViewCell::staticClass()));
    // The text initialiser runs before the cell is handed over, so the view does not receive a
    // prototype that is not set up.
    if (cell)
        cell->initTextCell(fnd::String());
    setPrototypeCell(cell);
}

} // namespace tenebrel
