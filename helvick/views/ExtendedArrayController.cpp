// The array controller's drags, drops, deletions, insertions and duplicates.

#include "helvick/views/ExtendedArrayController.hpp"

#include "helvick/collections/NSArrayAdditions.hpp"
#include "helvick/collections/NSDictionaryAdditions.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Dragging.hpp"
#include "appkit/DropData.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/TextView.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

// Keeps one table view in step with the arranged objects. The controller observes its own
// arrangedObjects and selectionIndexes, so a change there reloads the table or reselects its rows,
// while the table's selection comes back through selectionDidChange, with syncing_ stopping the
// echo. A drag writes both row indexes and objects to the pasteboard; acceptDrop reads the indexes
// when the drag began in the own table and the objects otherwise. Insertion and duplication finish
// by selecting the new row and opening its first editable column. Row numbers are positions in
// arrangedObjects and go stale once rows are inserted or removed.
APPKIT_DEFINE_CLASS(helvick::ExtendedArrayController, "ExtendedArrayController", nullptr)

namespace helvick {

namespace {

constexpr std::string_view kArrangedObjects = "arrangedObjects";
constexpr std::string_view kSelectionIndexes = "selectionIndexes";
// The most rows a drop from another source may bring.
constexpr size_t kMaximumCopiedRows = 1u << 16;

// The duplicate name: the format with its first %@ replaced by the name, and
// %% as one %. Nothing else of the format is interpreted.
fnd::String fillNameFormat(const fnd::String& format, const fnd::String& name)
{
    const std::string_view text = format.utf8();
    std::string out;
    bool filled = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone % at the very end fails the length test and is copied as it is, as is a % before
        // some other character.
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            // With "%@ copy" and the name "Rock" the result is "Rock copy". A second %@ stays as
            // text, and a % inside the name is kept, because the name goes straight to the output
            // and is not scanned.
            if (text[i + 1] == '@' && !filled) {
                out += name.utf8();
                filled = true;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return fnd::String(out);
}

} // namespace

fnd::Ref<ExtendedArrayController> ExtendedArrayController::create(fnd::Ref<fnd::Array> content)
{
    auto controller = appkit::ClassPosing::allocate<ExtendedArrayController>();
    if (controller)
        controller->setContent(std::move(content));
    return controller;
}

ExtendedArrayController::ExtendedArrayController()
{
    addObserver(*this, kArrangedObjects, fnd::ObservingOptions::None);
    addObserver(*this, kSelectionIndexes, fnd::ObservingOptions::None);
}

ExtendedArrayController::~ExtendedArrayController()
{
    // Detaches the table first, so that it no longer holds this object as data source or delegate
    // once the object is gone.
    setTableView(nullptr);
    removeObserver(*this, kArrangedObjects);
    removeObserver(*this, kSelectionIndexes);
}

void ExtendedArrayController::setTableView(appkit::TableView* table)
{
    if (tableView_ == table)
        return;
    if (tableView_) {
        // The roles are given up only where this controller still holds them; a data source or
        // delegate that someone else installed since stays in place.
        if (tableView_->dataSource() == this)
            tableView_->setDataSource(nullptr);
        if (tableView_->tableDelegate() == this)
            tableView_->setTableDelegate(nullptr);
    }
    // Stored before the table gets its new delegate, because selectionDidChange and
    // showSelectionInTable both go by tableView_.
    tableView_ = table;
    if (!table)
        return;
    table->setDataSource(this);
    table->setTableDelegate(this);
    table->reloadData();
    showSelectionInTable();
}

void ExtendedArrayController::awakeFromNib()
{
    // Registration happens here and not in setTableView, so the outlet has to be connected by the
    // time this runs.
    if (tableView_)
        tableView_->registerForDraggedTypes({ fnd::String(CopiedRowsType), fnd::String(MovedRowsType) });
}

void ExtendedArrayController::observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change*, void*)
{
    if (!tableView_)
        return;
    // The reload comes before the selection, so that the selected indexes meet the new rows and
    // not the old ones. A change of the selection alone skips the reload.
    if (keyPath == kArrangedObjects)
        tableView_->reloadData();
    showSelectionInTable();
}

void ExtendedArrayController::showSelectionInTable()
{
    // Equal selections end the exchange here. The syncing_ test covers the other direction: while
    // selectionDidChange is handing over the table's selection, the observer call it triggers must
    // not write back to the table.
    if (!tableView_ || syncing_ || tableView_->selectedRowIndexes() == selectionIndexes())
        return;
    syncing_ = true;
    tableView_->selectRowIndexes(selectionIndexes(), false);
    syncing_ = false;
}

void ExtendedArrayController::selectionDidChange(appkit::TableView& table)
{
    if (&table != tableView_ || syncing_)
        return;
    // setSelectionIndexes changes a key this object observes, so the flag has to be up before the
    // call.
    syncing_ = true;
    setSelectionIndexes(table.selectedRowIndexes());
    syncing_ = false;
}

long ExtendedArrayController::numberOfRowsInTableView(appkit::TableView&)
{
    return long(arrangedObjects()->count());
}

fnd::Value ExtendedArrayController::objectValueForTableColumn(appkit::TableView&, appkit::TableColumn* column, long row)
{
    fnd::Ref<fnd::Array> objects = arrangedObjects();
    // A row past the end gives an empty value instead of an out-of-range access, for instance when
    // the table asks before it has been reloaded.
    if (!column || row < 0 || size_t(row) >= objects->count())
        return {};
    const fnd::Value& object = objects->objectAtIndex(size_t(row));
    fnd::Object* target = object.objectPointer();
    // Without an object to query, or without a column identifier, the cell shows the row's value
    // itself.
    if (!target || column->identifier().isEmpty())
        return object;
    try {
        return target->valueForKey(column->identifier().utf8());
    } catch (const fnd::Exception&) {
        return {}; // an object without the column's key shows nothing
    }
}

void ExtendedArrayController::setObjectValue(
    appkit::TableView&, const fnd::Value& value, appkit::TableColumn* column, long row)
{
    fnd::Ref<fnd::Array> objects = arrangedObjects();
    // Unlike reading, writing needs an identifier: there is no key to store under without one, and
    // the edit is dropped.
    if (!column || row < 0 || size_t(row) >= objects->count() || column->identifier().isEmpty())
        return;
    fnd::Object* target = objects->objectAtIndex(size_t(row)).objectPointer();
    if (!target)
        return;
    try {
        target->setValue(value, column->identifier().utf8());
    } catch (const fnd::Exception& error) {
        fnd::log("ExtendedArrayController: row %ld does not take the key \"%s\": %s", row,
            column->identifier().c_str(), error.what());
    }
}

bool ExtendedArrayController::controlTextShouldEndEditing(appkit::Control&, appkit::TextView& fieldEditor)
{
    // Refuses to end editing in just one case: the option is on and the field editor is empty.
    // Text made of spaces counts as text.
    return !_rejectsEmptyValues || !fieldEditor.string().isEmpty();
}

void ExtendedArrayController::tableViewRemoveSelectedRows(PFXTableView& table)
{
    // canRemove is asked first, so the delete key does nothing while the controller does not
    // permit removal.
    if (canRemove())
        remove(&table);
}

size_t ExtendedArrayController::_indexOfFirstEditableColumn() const
{
    if (!tableView_)
        return fnd::kNotFound;
    const auto& columns = tableView_->tableColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->isEditable())
            return i;
    return fnd::kNotFound;
}

size_t ExtendedArrayController::rowsAboveRow(size_t row, const fnd::IndexSet& indexes)
{
    // The range stops short of the row itself: for the indexes {1, 4}, row 4 gives 1 and row 5
    // gives 2.
    return indexes.countOfIndexesInRange(fnd::Range { 0, row });
}

void ExtendedArrayController::moveObjectsInArrangedObjectsFromIndexes(const fnd::IndexSet& indexes, size_t destination)
{
    size_t d = destination;
    size_t k = 0; // indexes at or above the destination already moved
    // Works from the highest index down, so that lower indexes still name their original rows, and
    // each object goes in front of the one moved before it, which keeps their order. With A B C D
    // E, indexes {1, 4} and destination 3, E goes to 3 (A B C E D), then B is taken from 1 and put
    // at 2, giving A C B E D.
    indexes.forEachReverse([&](size_t i) {
        fnd::Ref<fnd::Array> objects = arrangedObjects();
        size_t at;
        // Taking out a row below the destination shifts the destination, and the block already
        // built there, down by one.
        if (i < d) {
            --d;
            at = i;
        } else {
            // Each object already moved down from above now sits below this one and has pushed it
            // up by one. For {3, 4} to destination 1, index 4 moves first, and the object once at
            // 3 is then found at 4.
            at = i + k;
            ++k;
        }
        if (at >= objects->count())
            return false; // an index beyond the rows: nothing more to move
        // Taken out before the removal, since the position holds another row afterwards.
        const fnd::Value object = objects->objectAtIndex(at);
        removeObjectAtArrangedObjectIndex(at);
        insertObject(object, std::min(d, arrangedObjects()->count()));
        return true;
    });
}

bool ExtendedArrayController::writeRowsWithIndexes(
    appkit::TableView&, const fnd::IndexSet& rows, appkit::Pasteboard& pasteboard)
{
    // Declaring the types starts new pasteboard contents, so it has to come before both writes.
    pasteboard.declareTypes({ fnd::String(MovedRowsType), fnd::String(CopiedRowsType) }, this);
    appkit::writeRowIndexes(pasteboard, fnd::String(MovedRowsType), rows);
    fnd::Ref<fnd::Array> objects = arrangedObjects();
    fnd::IndexSet present = rows;
    // Drops the indexes from count upwards, because objectsAtIndexes needs indexes inside the
    // array. The length is kNotFound less count, so the range ends at kNotFound and does not
    // overflow.
    present.removeIndexesInRange(fnd::Range { objects->count(), fnd::kNotFound - objects->count() });
    // Objects that are not property-list objects cannot go on the board; the
    // kit logs it, and the write still answers YES.
    pasteboard.setPropertyList(fnd::Value(objects->objectsAtIndexes(present)), fnd::String(CopiedRowsType));
    return true;
}

uint32_t ExtendedArrayController::validateDrop(
    appkit::TableView& table, appkit::DraggingInfo& info, long row, appkit::TableViewDropOperation)
{
    uint32_t operation;
    // A drag from another application has no local source, so a null source would equal a null
    // table; the extra tableView_ test keeps that from passing as a move.
    if (info.draggingSource() == dynamic_cast<fnd::Object*>(tableView_) && tableView_)
        operation = appkit::NSDragOperationMove;
    else
        operation = localDragOnly_ ? appkit::NSDragOperationNone : appkit::NSDragOperationCopy;
    // Turns a drop onto a row into one in the gap above it, matching acceptDrop, which treats the
    // row as an insertion point.
    table.setDropRow(row, appkit::NSTableViewDropAbove);
    return operation;
}

bool ExtendedArrayController::acceptDrop(
    appkit::TableView&, appkit::DraggingInfo& info, long row, appkit::TableViewDropOperation)
{
    // A negative row becomes 0, since the conversion to size_t would otherwise turn it into a huge
    // index.
    const size_t r = row < 0 ? 0 : size_t(row);
    appkit::Pasteboard& board = info.draggingPasteboard();
    const bool fromOwnTable = tableView_ && info.draggingSource() == dynamic_cast<fnd::Object*>(tableView_);
    if (!fromOwnTable) {
        if (localDragOnly_)
            return false;
        // At most kMaximumCopiedRows, 65536, is passed as the limit for the array read from the
        // board.
        fnd::Ref<fnd::Array> objects = appkit::readPropertyListArray(board, fnd::String(CopiedRowsType), kMaximumCopiedRows);
        if (!objects)
            return false;
        // Clamped to the row count, so a drop past the end appends. Three objects dropped at row 2
        // take, and afterwards select, rows 2 to 4.
        const size_t at = std::min(r, arrangedObjects()->count());
        const fnd::IndexSet rows(fnd::Range { at, objects->count() });
        if (!insertObjects(*objects, rows))
            return false;
        setSelectionIndexes(rows);
        return true;
    }
    std::optional<fnd::IndexSet> moved = appkit::readRowIndexes(board, fnd::String(MovedRowsType), arrangedObjects()->count());
    if (!moved || moved->isEmpty())
        return false; // the kit logs an unreadable archive
    const size_t destination = std::min(r, arrangedObjects()->count());
    moveObjectsInArrangedObjectsFromIndexes(*moved, destination);
    // The block starts lower than the destination by the moved rows that lay below it. For {1, 4}
    // dropped at 3 this is 3 − 1 = 2, and rows 2 and 3 are selected.
    const size_t first = destination - rowsAboveRow(destination, *moved);
    setSelectionIndexes(fnd::IndexSet(fnd::Range { first, moved->count() }));
    return true;
}

void ExtendedArrayController::editFirstEditableColumn(size_t row)
{
    const size_t column = _indexOfFirstEditableColumn();
    if (column != fnd::kNotFound && tableView_)
        tableView_->editColumn(long(column), long(row), nullptr, true);
}

void ExtendedArrayController::insertAfterAndEdit(fnd::Object*)
{
    const size_t selection = selectionIndex();
    const fnd::Value object = newObject();
    const size_t n = arrangedObjects()->count();
    size_t row;
    // With nothing selected the index is kNotFound, which is not below n, so the object is
    // appended. With three rows, selection 1 gives row 2 and no selection gives row 3.
    if (selection < n) {
        row = selection + 1;
        insertObject(object, row);
    } else {
        addObject(object);
        row = n;
    }
    // The selection comes before the edit, because the table edits a cell in a selected row.
    setSelectionIndexes(fnd::IndexSet(row));
    editFirstEditableColumn(row);
}

fnd::Value ExtendedArrayController::copyOf(const fnd::Value& source) const
{
    // Containers are copied deeply, so that editing the duplicate leaves the original's nested
    // values alone. Other objects are asked for a mutable copy, then for a plain one; an exception
    // from either just moves on, and an empty value means that no copy could be made.
    if (auto dictionary = source.asDictionary())
        return fnd::Value(NSDictionaryHelvickAdditions::deepPropertyListMutableCopy(*dictionary));
    if (auto array = source.asArray())
        return fnd::Value(NSArrayAdditions::deepPropertyListMutableCopy(*array));
    fnd::Ref<fnd::Object> object = source.object();
    if (!object)
        return {};
    try {
        return fnd::Value(object->mutableCopy());
    } catch (const fnd::Exception&) {
    }
    try {
        return fnd::Value(object->copy());
    } catch (const fnd::Exception&) {
    }
    return {};
}

void ExtendedArrayController::duplicateAndEdit(fnd::Object*)
{
    const size_t selection = selectionIndex();
    if (selection == fnd::kNotFound) {
        insertAfterAndEdit(this);
        return;
    }
    fnd::Ref<fnd::Array> objects = arrangedObjects();
    if (selection >= objects->count())
        return;
    const fnd::Value copy = copyOf(objects->objectAtIndex(selection));
    if (!copy)
        return;
    // The name is set before the copy is inserted, so the row appears with it. A copy that raises
    // for "name" is logged and still inserted.
    if (!duplicateNameFormat_.isEmpty())
        if (fnd::Object* target = copy.objectPointer()) {
            try {
                const fnd::String name = target->valueForKey("name").stringValue();
                target->setValue(fnd::Value(fillNameFormat(duplicateNameFormat_, name)), "name");
            } catch (const fnd::Exception& error) {
                fnd::log("ExtendedArrayController: the duplicate takes no \"name\": %s", error.what());
            }
        }
    const size_t n = objects->count();
    size_t row;
    if (selection < n) {
        row = selection + 1;
        insertObject(copy, row);
    } else {
        addObject(copy);
        row = n;
    }
    setSelectionIndexes(fnd::IndexSet(row));
    editFirstEditableColumn(row);
}

} // namespace helvick
