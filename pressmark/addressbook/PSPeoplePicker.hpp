#pragma once
// The people picker, headless: the list of the user's contacts that the
// picker shows, the user's selection in it and the action a double-click on
// a name runs. The real view (and the window that holds it) come with the
// toolkit; a host or test drives this model as the user would.
// Ownership: the records are PSContactPerson Refs; the double action is a
// copied callback that does not own its target.
// Threads: confined to the main thread.

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"

#include <functional>
#include <vector>

class PSPeoplePicker final : public fnd::Object {
    FND_CLASS(PSPeoplePicker, fnd::Object)
    static fnd::Ref<PSPeoplePicker> create();

    /// Shows the people of the shared contact source (the selection clears).
    void reloadRecords();
    /// The people shown, in order.
    const fnd::Ref<fnd::Array>& records() const noexcept { return records_; }

    /// The user selects the shown people at `indexes` (indexes past the end
    /// are ignored; the order of the list is kept).
    void selectRecordsAtIndexes(const std::vector<size_t>& indexes);
    /// selectedRecords: the selected people in the list's order.
    fnd::Ref<fnd::Array> selectedRecords() const;

    using Action = std::function<void(PSPeoplePicker& sender)>;
    /// setNameDoubleAction: (with the target captured by the action).
    void setNameDoubleAction(Action action) { doubleAction_ = std::move(action); }
    /// The user double-clicks a name: runs the double action when one is set.
    void doubleClickName();

private:
    PSPeoplePicker();
    fnd::Ref<fnd::Array> records_;
    std::vector<bool> selected_;
    Action doubleAction_;
};
