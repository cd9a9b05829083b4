/*
 * Checks the edited cell's text with the cell's formatter after each change. Text that passes
 * becomes the fallback; other text is replaced in the editor by the formatter's correction or by
 * the last fallback.
 */
#include "publishing/gallery/settings/GroupManagerTableView.hpp"

#include "appkit/TextView.hpp"
#include "fnd/ClassInfo.hpp"

void GroupManagerTableView::textDidChange(appkit::TextView& editor)
{
    const long row = editedRow(), column = editedColumn();
    // reverting_ keeps the setString below from re-entering this check.
    if (reverting_ || row < 0 || column < 0 || size_t(column) >= tableColumns().size())
        return;
    appkit::TableColumn& tableColumn = *tableColumns()[size_t(column)];
    appkit::Cell* cell = tableColumn.dataCellForRow(row);
    fnd::Formatter* formatter = cell ? cell->formatter() : nullptr;
    if (!formatter)
        return;
    if (row != acceptedRow_ || column != acceptedColumn_) {
        // A new edit: what the cell held when it began is the text to fall back to.
        acceptedRow_ = row;
        acceptedColumn_ = column;
        const fnd::Value value = dataSource() ? dataSource()->objectValueForTableColumn(*this, &tableColumn, row) : fnd::Value();
        accepted_ = value.isString() ? value.stringValue() : fnd::String();
    }
    const fnd::String partial = editor.string();
    fnd::String proposed, error;
    if (formatter->isPartialStringValid(partial, &proposed, &error)) {
        accepted_ = partial;
        return;
    }
    // A correction becomes the new fallback: "Ab" turns into "ab". A refusal offers none, so "ab!"
    // goes back to "ab".
    if (!proposed.isEmpty())
        accepted_ = proposed;
    reverting_ = true;
    editor.setString(accepted_);
    reverting_ = false;
}

APPKIT_DEFINE_CLASS(GroupManagerTableView, "GroupManagerTableView", nullptr)
