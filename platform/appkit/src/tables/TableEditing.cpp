// Table views: cell editing through the field editor, the movements that
// end it, and the data source's write-back.

#include "appkit/TableView.hpp"

#include "appkit/TextField.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "platform/appkit/src/nib/CodingKeys.hpp"

#include <cmath>

namespace appkit {

// Runs the editing of a single cell at a time. editColumn places a text editor over the cell and
// makes the table its delegate; finishEdit takes it away again and, if asked, sends the text
// through the cell's formatter to the data source. When typing ends, textDidEndEditing looks at
// the key that ended it and may start the next edit with editColumn. An edit is in progress
// exactly while editor_ is set, and editedRow_ and editedColumn_ belong to it.
TextView* TableView::editorForColumn(TableColumn& column)
{
    if (dynamic_cast<SecureTextFieldCell*>(column.dataCellForRow(editedRow_))) {
        if (!secureEditor_)
            secureEditor_ = makeSecureFieldEditor();
        return secureEditor_.get();
    }
    return window() ? window()->fieldEditor(true, this) : nullptr;
}

bool TableView::editColumn(long column, long row, Event*, bool select)
{
    if (column < 0 || column >= long(columns_.size()) || row < 0 || row >= rows_ || !window() || isGroupRow(row))
        return false;
    TableColumn& c = *columns_[size_t(column)];
    if (!c.isEditable() || (delegate_ && !delegate_->shouldEditTableColumn(*this, &c, row)))
        return false;
    // The previous edit is written back before the shared state is taken over. Selecting the row
    // also has to come before editor_ is set, because selectRowIndexes ends a running edit when
    // the selection changes.
    endEditing();
    if (!isRowSelected(row))
        selectRowIndexes(fnd::IndexSet(size_t(row)), false);
    scrollRowToVisible(row);
    // Set before the editor is fetched, as editorForColumn uses editedRow_ to find the cell that
    // decides between the secure editor and the window's.
    editedRow_ = row;
    editedColumn_ = column;
    TextView* editor = editorForColumn(c);
    if (!editor) {
        editedRow_ = editedColumn_ = -1;
        return false;
    }
    // The window's field editor is shared and may still sit in another view; moving the focus to
    // the window makes that view give it up.
    if (editor->superview() && editor->superview() != this)
        window()->makeFirstResponder(window());
    // With no delegate set, preparing the text reports nothing to this table or to an earlier user
    // of the editor.
    editor->setDelegate(nullptr);
    editor->setEditable(true);
    editor->setRichText(false);
    const fnd::Value value = dataSource_ ? dataSource_->objectValueForTableColumn(*this, &c, row) : fnd::Value();
    Cell* cell = c.dataCellForRow(row);
    // A formatter may show a different text for editing than for display, so the cell is asked for
    // its editing string. Otherwise the value's own text is used.
    if (cell && cell->formatter()) {
        cell->setObjectValue(value);
        editor->setString(cell->editingStringValue());
    } else {
        editor->setString(value.isString() ? value.asString() : value.stringValue());
    }
    editor->setFrame(frameOfCellAtColumn(column, row));
    editorKeep_ = fnd::Ref<View>::retain(editor);
    addSubview(editorKeep_);
    editor_ = editor;
    editor->setDelegate(this);
    window()->makeFirstResponder(editor);
    if (select)
        editor->selectAll();
    else
        editor->setSelectedRange({ editor->string().length(), 0 });
    setNeedsDisplay(true);
    return true;
}

// Ends the edit and puts the table back to rest before anything is written. The position and text
// are copied first, then editor_ is cleared, so a nested call caused by the focus change returns
// at the top here or at the editor check in textDidEndEditing.
void TableView::finishEdit(bool write)
{
    if (!editor_)
        return;
    TextView* editor = editor_;
    const long row = editedRow_, column = editedColumn_;
    const fnd::String text = editor->string();
    editor_ = nullptr;
    editedRow_ = editedColumn_ = -1;
    editor->setDelegate(nullptr);
    // Keeps the editor alive until the end of the method, past its removal from the view.
    fnd::Ref<View> keep = std::move(editorKeep_);
    if (window() && window()->firstResponder() == editor)
        window()->makeFirstResponder(this);
    editor->removeFromSuperview();
    setNeedsDisplay(true);
    // Rows or columns may have gone since the edit began; a text without a place is dropped.
    if (!write || !dataSource_ || row >= rows_ || column >= long(columns_.size()))
        return;
    fnd::Value value(text);
    if (!valueForEditedText(column, row, text, &value)) {
        // The text itself is not logged: the column may hold secrets.
        fnd::log("TableView: the formatter refuses the text edited in row %ld, column %ld; it is not written", row, column);
        return;
    }
    dataSource_->setObjectValue(*this, value, columns_[size_t(column)].get(), row);
}

// Also serves as a trial run: textDidEndEditing calls it just to learn whether the text is
// acceptable. Without a formatter any text is.
bool TableView::valueForEditedText(long column, long row, const fnd::String& text, fnd::Value* value) const
{
    Cell* cell = columns_[size_t(column)]->dataCellForRow(row);
    fnd::Formatter* formatter = cell ? cell->formatter() : nullptr;
    if (!formatter) {
        *value = fnd::Value(text);
        return true;
    }
    return formatter->getObjectValue(value, text, nullptr);
}

void TableView::endEditing() { finishEdit(true); }

void TableView::textDidEndEditing(TextView& editor, const fnd::Dictionary& userInfo)
{
    if (&editor != editor_)
        return;
    const int movement = int(userInfo.objectForKey(fnd::Value(NSTextMovementKey)).integerValue());
    fnd::Ref<TableView> keep = fnd::Ref<TableView>::retain(this);
    // finishEdit resets both to -1, so the place to move on from is saved first.
    const long row = editedRow_, column = editedColumn_;
    fnd::Value ignored;
    if (movement != NSCancelTextMovement && !valueForEditedText(column, row, editor.string(), &ignored))
        return; // the formatter refuses the text: the edit goes on
    // Cancelling is the one movement that discards the text, which is why it also skips the
    // formatter check above.
    finishEdit(movement != NSCancelTextMovement);
    // The next (or previous) editable column, going on to the next (previous) row.
    auto step = [&](long r, long c, int direction) {
        const long columns = long(columns_.size());
        // Tries cells until one accepts the edit. With 3 columns, Tab from row 4, column 2 tries
        // row 5, column 0 next. The bound, 8 tries here, ends the search when columns or the
        // delegate refuse, instead of walking a huge table.
        for (long n = 0; n < columns * 2 + 2; ++n) {
            c += direction;
            if (c >= columns)
                c = 0, ++r;
            else if (c < 0)
                c = columns - 1, --r;
            if (r < 0 || r >= rows_)
                return;
            if (editColumn(c, r, nullptr, true))
                return;
        }
    };
    if (movement == NSTabTextMovement)
        step(row, column, 1);
    else if (movement == NSBacktabTextMovement)
        step(row, column, -1);
    else if (movement == NSReturnTextMovement && row + 1 < rows_)
        editColumn(column, row + 1, nullptr, true);
}

bool TableView::initWithCoder(fnd::Coder& coder)
{
    if (!Control::initWithCoder(coder))
        return false;
    // Keys missing from the archive leave the present settings alone. Height and spacing go
    // through their setters, so values out of range are ignored.
    if (coder.containsValueForKey("rowHeight"))
        setRowHeight(coder.decodeDouble("rowHeight"));
    fnd::Size spacing;
    if (decodeSizeKey(coder, "intercellSpacing", spacing))
        setIntercellSpacing(spacing);
    if (coder.containsValueForKey("allowsMultipleSelection"))
        multiple_ = coder.decodeBool("allowsMultipleSelection");
    if (coder.containsValueForKey("allowsEmptySelection"))
        emptySelection_ = coder.decodeBool("allowsEmptySelection");
    if (coder.containsValueForKey("highlightStyle"))
        highlight_ = coder.decodeInt32("highlightStyle") == 1 ? NSTableViewSelectionHighlightStyleSourceList
                                                               : NSTableViewSelectionHighlightStyleRegular;
    if (coder.containsValueForKey("columns")) {
        auto columns = coder.decodeObjectOfClass("columns", fnd::Array::staticClass()).asArray();
        if (!columns)
            return false;
        for (size_t i = 0; i < columns->count(); ++i) {
            auto column = columns->objectAtIndex(i).as<TableColumn>();
            // A column that already has a table is refused, which also catches the same column
            // listed twice, since addTableColumn has set its table by then.
            if (!column || column->tableView())
                return false;
            addTableColumn(std::move(column));
        }
    }
    return coder.error() == nullptr;
}

} // namespace appkit
