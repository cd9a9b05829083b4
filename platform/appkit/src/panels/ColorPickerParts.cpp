// The pickers' private views: the name list, its scroll view, the colour
// space pop-up and the image palette's border.

#include "appkit/ColorPickerParts.hpp"

#include "appkit/ColorPicker.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/Window.hpp"

#include <cmath>

// Shows a colour list as selectable rows with a text filter, optional paging and renaming in
// place. Row numbers count filtered rows, and they must be turned into list indexes before the
// colour list is asked for a key or colour. A click selects a row, passes its colour to the picker
// and, on a double click, borrows the window's field editor for a rename. The end of that edit
// comes back through the delegate call, which detaches the editor and then changes the list.
APPKIT_DEFINE_CLASS(appkit::ColorPickerPageableNameListView, "NSColorPickerPageableNameListView", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerPageableNameListScrollView, "NSColorPickerPageableNameListScrollView", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerColorSpacePopUp, "NSColorPickerColorSpacePopUp", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerUserViewBorder, "_NSColorPickerUserViewBorder", nullptr)

namespace appkit {

bool ColorPickerPageableNameListView::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    width = long(frame.size.width);
    height = long(frame.size.height);
    return true;
}

// Maps filtered rows to list indexes, matching substrings without regard to case. For keys Black,
// Green, Blue and the filter "BL" the result is {0, 2}, so row 1 means list index 2. It is worked
// out afresh on each call, so it follows changes to the list.
std::vector<size_t> ColorPickerPageableNameListView::rows() const
{
    std::vector<size_t> result;
    if (!colorList)
        return result;
    const std::string needle(filter_.lowercaseString().utf8());
    std::vector<fnd::String> keys = colorList->allKeys();
    for (size_t i = 0; i < keys.size(); ++i)
        if (needle.empty() || keys[i].lowercaseString().utf8().find(needle) != std::string::npos)
            result.push_back(i);
    return result;
}

void ColorPickerPageableNameListView::setFilter(const fnd::String& filter)
{
    filter_ = filter;
    // The old row number would point at a different colour under the new filter.
    selected_ = fnd::kNotFound;
    adjustScrollView();
}

// Tells an empty list, which gives 0, from a filter that matches nothing, which gives
// kNotFoundCount. Test for that value before using the result as a row limit.
size_t ColorPickerPageableNameListView::filteredCount() const
{
    const size_t n = rows().size();
    return n == 0 && !filter_.isEmpty() ? kNotFoundCount : n;
}

size_t ColorPickerPageableNameListView::colorIndexOfFilteredRow(size_t row) const
{
    std::vector<size_t> r = rows();
    return row < r.size() ? r[row] : fnd::kNotFound;
}

size_t ColorPickerPageableNameListView::selectedIndexAndQuality(double* quality) const
{
    if (quality)
        *quality = quality_;
    // selectRow() stores its row unchecked, so the range test is made here: a row left beyond the
    // end after the list shrinks reads as no selection.
    const size_t count = filteredCount();
    return count == kNotFoundCount || selected_ >= count ? fnd::kNotFound : selected_;
}

void ColorPickerPageableNameListView::selectRow(size_t row, double quality)
{
    selected_ = row;
    quality_ = quality;
    setNeedsDisplay(true);
}

// In paged mode rows restart at the top of each page: with 10 rows per page, row 23 sits in slot
// 3. The 4 taken from the height is the 2 unit margin above and below, and the minimum of 1
// prevents a division by zero in short views.
fnd::Rect ColorPickerPageableNameListView::rectForIndex(size_t row) const
{
    long r = long(row);
    if (paged_) {
        const long perPage = std::max(1L, long(bounds().size.height - 4) / rowHeight);
        r %= perPage;
    }
    return fnd::makeRect(0, 2 + double(r * rowHeight), bounds().size.width, double(rowHeight));
}

long ColorPickerPageableNameListView::pageCount() const
{
    const size_t count = filteredCount();
    if (count == kNotFoundCount || count == 0)
        return 1;
    const long perPage = std::max(1L, long(bounds().size.height - 4) / rowHeight);
    // Rounds up: 23 rows at 10 per page give 3 pages.
    return (long(count) + perPage - 1) / perPage;
}

// Pages count from zero and both row limits are inclusive: 23 rows at 10 per page give rows 20 to
// 22 for page 2. A negative page is treated as 0, and a page past the end collapses to the last
// row.
ColorPickerPageableNameListView::PageInfo ColorPickerPageableNameListView::infoForPage(long page) const
{
    const size_t count = filteredCount();
    if (count == kNotFoundCount || count == 0)
        return {};
    const long perPage = std::max(1L, long(bounds().size.height - 4) / rowHeight);
    const size_t first = std::min(count - 1, size_t(std::max(0L, page) * perPage));
    const size_t last = std::min(count - 1, first + size_t(perPage) - 1);
    return { first, last, colorIndexOfFilteredRow(first) };
}

// False while a name is being edited, since the field editor is then first responder; the selected
// row is drawn in the secondary colour meanwhile.
bool ColorPickerPageableNameListView::isFirstAndKey() const
{
    return window() && window()->isKeyWindow() && window()->firstResponder() == this;
}

fnd::Ref<Color> ColorPickerPageableNameListView::backgroundColor() const { return Color::controlBackgroundColor(); }
fnd::Ref<Color> ColorPickerPageableNameListView::alternateSelectedControlColor() const { return Color::selectedTextBackgroundColor(); }
fnd::Ref<Color> ColorPickerPageableNameListView::secondarySelectedControlColor() const { return Color::lightGrayColor(); }
fnd::Ref<Color> ColorPickerPageableNameListView::alternateSelectedControlTextColor() const { return Color::whiteColor(); }
fnd::Ref<Color> ColorPickerPageableNameListView::selectedControlTextColor() const { return Color::controlTextColor(); }
fnd::Ref<Color> ColorPickerPageableNameListView::colorBorderColor() const { return Color::grayColor(); }
fnd::Ref<Font> ColorPickerPageableNameListView::font() const { return Font::systemFontOfSize(12); }

// Call after the list or filter changes, so that the frame fits the rows. At a row height of 16,
// 11 rows need 180 units, including the two margins rectForIndex() allows for. A filter without
// matches gives height 0.
void ColorPickerPageableNameListView::adjustScrollView()
{
    const size_t count = filteredCount();
    const double h = count == kNotFoundCount ? 0 : double(rowHeight) * double(count) + 4;
    width = long(frame().size.width);
    height = long(h);
    setFrameSize({ frame().size.width, h });
    setNeedsDisplay(true);
}

void ColorPickerPageableNameListView::drawRect(const fnd::Rect& dirty)
{
    backgroundColor()->setFill();
    NSRectFill(dirty);
    const size_t count = filteredCount();
    if (!colorList || count == kNotFoundCount)
        return;
    double quality = 0;
    const size_t selected = selectedIndexAndQuality(&quality);
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(font(), fnd::String(NSFontAttributeName));
    for (size_t row = 0; row < count; ++row) {
        const fnd::Rect r = rectForIndex(row);
        // Skips hidden rows before the index lookup, which filters the whole list again.
        if (NSIsEmptyRect(NSIntersectionRect(r, dirty)))
            continue;
        const bool isSelected = row == selected;
        if (isSelected) {
            (isFirstAndKey() ? alternateSelectedControlColor() : secondarySelectedControlColor())->setFill();
            NSRectFill(r);
        }
        attributes->setObject(isSelected && isFirstAndKey() ? alternateSelectedControlTextColor() : selectedControlTextColor(),
            fnd::String(NSForegroundColorAttributeName));
        const size_t index = colorIndexOfFilteredRow(row);
        drawAtPointWithAttributes(colorList->allKeys()[index], { textOffset() + r.origin.x, r.origin.y + 1 }, attributes);
        const fnd::Rect swatch = fnd::makeRect(r.origin.x + 3, r.origin.y + 1, double(swatchWidth), r.size.height - 2);
        colorList->colorAtIndex(index)->setFill();
        NSRectFill(swatch);
        colorBorderColor()->set();
        NSFrameRect(swatch);
    }
}

void ColorPickerPageableNameListView::mouseDown(Event& event)
{
    const fnd::Point p = convertPointFromView(event.locationInWindow(), nullptr);
    const size_t count = filteredCount();
    if (count == kNotFoundCount)
        return;
    for (size_t row = 0; row < count; ++row) {
        if (!NSPointInRect(p, rectForIndex(row)))
            continue;
        // The selection is set first because beginRenaming() and the picker's removeColorAllowed()
        // both read it.
        selectRow(row, 2);
        if (picker) {
            picker->pickColor(colorList->colorAtIndex(colorIndexOfFilteredRow(row)));
            picker->didChangeValueForKey("removeColorAllowed");
        }
        if (event.clickCount() > 1)
            beginRenaming();
        return;
    }
}

void ColorPickerPageableNameListView::beginRenaming()
{
    double quality = 0;
    const size_t row = selectedIndexAndQuality(&quality);
    if (row == fnd::kNotFound || editingCell)
        return;
    auto cell = ClassPosing::allocate<TextFieldCell>();
    if (!cell)
        return;
    // The key is remembered rather than the row, so the rename still finds its colour if the
    // selection changes during the edit.
    renamedKey_ = colorList->allKeys()[colorIndexOfFilteredRow(row)];
    cell->initTextCell(renamedKey_);
    cell->setEditable(true);
    editingCell = cell;
    const fnd::Rect r = rectForIndex(row);
    editingTextRect = fnd::makeRect(textOffset() + r.origin.x, r.origin.y, r.size.width - textOffset(), r.size.height);
    if (window())
        if (TextView* editor = window()->fieldEditor(true, this))
            editRenamingCell(*editor, fnd::makeRange(0, renamedKey_.length()));
}

// The field editor can outlive this view, so its delegate pointer must not be left behind.
ColorPickerPageableNameListView::~ColorPickerPageableNameListView()
{
    if (editor_)
        editor_->setDelegate(nullptr);
}

bool ColorPickerPageableNameListView::editRenamingCell(TextView& editor, fnd::Range selection)
{
    if (!editingCell || !window())
        return false;
    if (editor.superview() && editor.superview() != this)
        window()->makeFirstResponder(window()); // an edit elsewhere ends first
    // With no delegate during the set-up, these changes are not reported to this view or to an
    // earlier delegate.
    editor.setDelegate(nullptr);
    editor.setEditable(true);
    editor.setSelectable(true);
    editor.setRichText(false);
    editor.setString(editingCell->stringValue());
    editor.setFrame(editingTextRect);
    if (editor.superview() != this)
        addSubview(fnd::Ref<View>::retain(&editor));
    // Must be set before the focus change, because abortRenameEditing() does nothing without it
    // and could not undo a refusal.
    editor_ = &editor;
    editor.setDelegate(this);
    if (!window()->makeFirstResponder(&editor)) {
        abortRenameEditing();
        return false;
    }
    editor.setSelectedRange(selection);
    setNeedsDisplay(true);
    return true;
}

// Detaches the editor after normal edits as well as failed ones. editor_ and the delegate are
// cleared first, so the end of editing caused by the focus change does not run textDidEndEditing()
// again. The extra reference keeps the editor alive while it leaves the view.
void ColorPickerPageableNameListView::abortRenameEditing()
{
    TextView* editor = editor_;
    if (!editor)
        return;
    editor_ = nullptr;
    editor->setDelegate(nullptr);
    fnd::Ref<View> keep = fnd::Ref<View>::retain(editor);
    if (window() && window()->firstResponder() == editor)
        window()->makeFirstResponder(this);
    editor->removeFromSuperview();
    setNeedsDisplay(true);
}

bool ColorPickerPageableNameListView::renameSelectedColor(const fnd::String& newName)
{
    if (!colorList || !colorList->isEditable() || renamedKey_.isEmpty() || newName.isEmpty() || newName == renamedKey_
        || newName.utf8().size() > kMaxColorKeyLength)
        return false;
    const size_t index = colorList->indexOfKey(renamedKey_);
    fnd::Ref<Color> colour = colorList->colorWithKey(renamedKey_);
    if (index == fnd::kNotFound || !colour || colorList->indexOfKey(newName) != fnd::kNotFound)
        return false;
    // Inserting before removing means a refused insert loses nothing. Renaming Brown to Umber in
    // Blue, Brown, Cyan gives Blue, Umber, Brown, Cyan for a moment, then Blue, Umber, Cyan, so
    // the colour keeps its place.
    if (!colorList->insertColor(colour, newName, index))
        return false;
    colorList->removeColorWithKey(renamedKey_);
    renamedKey_ = newName;
    return true;
}

void ColorPickerPageableNameListView::textDidEndEditing(TextView& editor, const fnd::Dictionary&)
{
    if (&editor != editor_)
        return;
    // Copy the text before the shared editor is released. renamedKey_ has to last until
    // renameSelectedColor() has used it; a refused name simply leaves the list as it was.
    const fnd::String newName = editor.string();
    abortRenameEditing();
    renameSelectedColor(newName);
    editingCell = nullptr;
    renamedKey_ = fnd::String();
    setNeedsDisplay(true);
}

bool ColorPickerPageableNameListScrollView::initWithFrame(const fnd::Rect& frame)
{
    if (!ScrollView::initWithFrame(frame))
        return false;
    setHasVerticalScroller(true);
    initScrollView();
    return true;
}

void ColorPickerUserViewBorder::drawRect(const fnd::Rect&)
{
    Color::grayColor()->set();
    NSFrameRect(bounds());
}

} // namespace appkit
