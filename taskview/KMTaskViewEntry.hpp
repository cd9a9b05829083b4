#pragma once
// KMTaskViewEntry: one row of the task view, a display copy of a work order
// (or a group row, or the invisible root) with the texts the view shows and
// the positions of the children it currently shows.
// Ownership: a row retains its children (through the work-order record).
// Threads: the main thread.

#include "corwick/jobs/XTWorkOrderBasic.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/String.hpp"

#include <optional>

class KMTaskViewEntry : public XTWorkOrderBasic {
    FND_CLASS(KMTaskViewEntry, XTWorkOrderBasic)
    /// new: a plain row with a fresh work-order id (roots and groups).
    static fnd::Ref<KMTaskViewEntry> create();
    /// initWithWorkOrder: a display copy of the work order (its parent a display copy too).
    static fnd::Ref<KMTaskViewEntry> createWithWorkOrder(const XTWorkOrderBasic& workOrder);

    /// Shown in the Progress column while the state is 2; nil when none.
    const std::optional<fnd::String>& progressString() const noexcept { return progressString_; }
    void setProgressString(std::optional<fnd::String> text) { progressString_ = std::move(text); }
    /// The work order's short title; nil when it has none.
    const std::optional<fnd::String>& shortTaskTitle() const noexcept { return shortTaskTitle_; }
    void setShortTaskTitle(std::optional<fnd::String> title) { shortTaskTitle_ = std::move(title); }
    bool isGroup() const noexcept { return isGroup_; }
    void setIsGroup(bool group) noexcept { isGroup_ = group; }
    /// Positions in children() of the children shown.
    const fnd::IndexSet& running() const noexcept { return running_; }
    void setRunning(fnd::IndexSet running) { running_ = std::move(running); }

    /// The children as rows, in order of addition.
    std::vector<KMTaskViewEntry*> childEntries() const;
    /// The work order's own state text, else the shared table's text at its state.
    fnd::String status() const;

    /// The shared state-string table (13 texts by state), empty until built.
    static const std::vector<fnd::String>& stateStringTable();
    static void setStateStringTable(std::vector<fnd::String> table);

protected:
    KMTaskViewEntry() = default;

private:
    std::optional<fnd::String> progressString_;
    std::optional<fnd::String> shortTaskTitle_;
    fnd::IndexSet running_;
    bool isGroup_ = false;
};
