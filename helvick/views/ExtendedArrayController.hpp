#pragma once
// ExtendedArrayController: an array controller that serves one table view
// (its outlet `tableView`): rows reordered by dragging within the table,
// copied by dragging between tables, deleted with the delete keys, inserted
// or duplicated and then edited at once, and empty texts refused when asked.
// The controller is the table's data source and delegate: rows show the
// arranged objects' values for the column identifiers, edits write them
// back, and the table's selection and the controller's follow each other.
// Pasteboard types: "MOVED_ROWS_TYPE" holds the dragged row indexes (see
// appkit/DropData.hpp), "COPIED_ROWS_TYPE" the dragged objects as a property list.
// Ownership: the table view is not retained (an outlet); it must not outlive
// the controller's service, which ends with setTableView(nullptr).
// Threads: the main thread.

#include "helvick/views/PFXTableView.hpp"

#include "appkit/ArrayController.hpp"
#include "appkit/Control.hpp"
#include "appkit/Nib.hpp"
#include "appkit/TableView.hpp"

#include "fnd/KeyValueObserving.hpp"

namespace helvick {

inline constexpr std::string_view MovedRowsType = "MOVED_ROWS_TYPE";
inline constexpr std::string_view CopiedRowsType = "COPIED_ROWS_TYPE";

class ExtendedArrayController : public appkit::ArrayController,
                                public appkit::TableViewDataSource,
                                public appkit::TableViewDelegate,
                                public appkit::ControlDelegate,
                                public PFXTableViewDelegate,
                                public appkit::NibAwaking,
                                private fnd::Observer {
    APPKIT_CLASS(ExtendedArrayController, appkit::ArrayController)
    static fnd::Ref<ExtendedArrayController> create(fnd::Ref<fnd::Array> content = nullptr);

    appkit::TableView* tableView() const noexcept { return tableView_; }
    /// Serves `table` (as its data source and delegate); null ends the service.
    void setTableView(appkit::TableView* table);
    /// Registers the table for both row types; the superclass's is not called.
    void awakeFromNib() override;

    bool localDragOnly() const noexcept { return localDragOnly_; }
    void setLocalDragOnly(bool only) noexcept { localDragOnly_ = only; }
    bool rejectsEmptyValues() const noexcept { return _rejectsEmptyValues; }
    void setRejectsEmptyValues(bool rejects) noexcept { _rejectsEmptyValues = rejects; }
    /// The format for a duplicate's "name" (one %@ for the original name); empty for none.
    void setFormatStringForDuplicateName(const fnd::String& format) { duplicateNameFormat_ = format; }
    const fnd::String& duplicateNameFormat() const noexcept { return duplicateNameFormat_; }

    /// The index of the table's first editable column; fnd::kNotFound when none.
    size_t _indexOfFirstEditableColumn() const;
    /// How many indexes of the set lie below the row.
    static size_t rowsAboveRow(size_t row, const fnd::IndexSet& indexes);
    /// Moves the objects at `indexes` to one block at `destination` (less the
    /// moved indexes below it), in their order.
    void moveObjectsInArrangedObjectsFromIndexes(const fnd::IndexSet& indexes, size_t destination);

    void insertAfterAndEdit(fnd::Object* sender = nullptr);
    void duplicateAndEdit(fnd::Object* sender = nullptr);

    // ControlDelegate
    bool controlTextShouldEndEditing(appkit::Control& control, appkit::TextView& fieldEditor) override;
    // PFXTableViewDelegate
    void tableViewRemoveSelectedRows(PFXTableView& tableView) override;
    // TableViewDataSource
    long numberOfRowsInTableView(appkit::TableView&) override;
    fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn* column, long row) override;
    void setObjectValue(appkit::TableView&, const fnd::Value& value, appkit::TableColumn* column, long row) override;
    bool writeRowsWithIndexes(appkit::TableView&, const fnd::IndexSet& rows, appkit::Pasteboard& pasteboard) override;
    uint32_t validateDrop(appkit::TableView& table, appkit::DraggingInfo& info, long row,
        appkit::TableViewDropOperation operation) override;
    bool acceptDrop(appkit::TableView& table, appkit::DraggingInfo& info, long row,
        appkit::TableViewDropOperation operation) override;
    // TableViewDelegate
    void selectionDidChange(appkit::TableView& table) override;

    ExtendedArrayController();
    ~ExtendedArrayController() override;

private:
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;
    void showSelectionInTable();
    void editFirstEditableColumn(size_t row);
    fnd::Value copyOf(const fnd::Value& source) const;

    appkit::TableView* tableView_ = nullptr;
    fnd::String duplicateNameFormat_;
    bool localDragOnly_ = false;
    bool _rejectsEmptyValues = false;
    bool syncing_ = false; // a selection being passed between table and controller
};

} // namespace helvick
