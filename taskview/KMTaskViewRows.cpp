// The outline over the row tree, the selection and its buttons, the pause,
// resume and cancel actions, and the zoomed frame.
#include "taskview/KMTaskViewController.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"

#include "appkit/Window.hpp"
#include "fnd/Array.hpp"

#include <algorithm>

namespace {

// The states in which pauseResumeTask() sends a pause. The set shares no state with isResumable(),
// so an order is offered at most one of the two actions; a state in neither set is left alone.
bool isPausable(int32_t s)
{
    return s == XTWOStateBeginning || s == XTWOStateRunning || s == XTWOStateCompleting || s == XTWOStateResuming;
}

// Queued counts as resumable, so a queued order can be started by hand with the same button.
bool isResumable(int32_t s) { return s == XTWOStatePausing || s == XTWOStatePaused || s == XTWOStateQueued; }

} // namespace

KMTaskViewEntry* KMTaskViewController::entryOf(const fnd::Value& item)
{
    return dynamic_cast<KMTaskViewEntry*>(item.objectPointer());
}

// A nil item stands for the invisible root, and an item that is not a row falls back to it as
// well. The result is still null while there is no root, so callers check it.
KMTaskViewEntry* KMTaskViewController::itemOrRoot(const fnd::Value& item) const
{
    auto* entry = entryOf(item);
    return entry ? entry : root_.get();
}

// Counting also stores which positions are shown, and childOfItem() reads them back, so the count
// has to be asked first. With A, B (queued) and C while queued work is hidden, the stored
// positions are {0, 2} and the answer is 2.
long KMTaskViewController::numberOfChildrenOfItem(appkit::OutlineView&, const fnd::Value& item)
{
    auto* entry = itemOrRoot(item);
    if (!entry)
        return 0;
    fnd::IndexSet shown;
    const auto children = entry->childEntries();
    for (size_t i = 0; i < children.size(); ++i)
        if (!(hideQueued_ && children[i]->state() == XTWOStateQueued))
            shown.addIndex(i);
    entry->setRunning(shown);
    return long(shown.count());
}

fnd::Value KMTaskViewController::childOfItem(appkit::OutlineView&, long index, const fnd::Value& item)
{
    auto* entry = itemOrRoot(item);
    if (!entry || index < 0)
        return fnd::Value();
    // The index counts shown children and is mapped to a position among all children: with {0, 2},
    // index 1 gives the child at 2. The second bound covers a child list that has shrunk since the
    // count.
    const auto positions = entry->running().indexes();
    const auto children = entry->childEntries();
    if (size_t(index) >= positions.size() || positions[size_t(index)] >= children.size())
        return fnd::Value();
    return fnd::Value::retain(children[positions[size_t(index)]]);
}

bool KMTaskViewController::isItemExpandable(appkit::OutlineView&, const fnd::Value& item)
{
    auto* entry = itemOrRoot(item);
    // Hidden children count here too, so a group whose work is all queued keeps its triangle.
    return entry && entry->hasChildren();
}

fnd::Value KMTaskViewController::objectValueForTableColumn(appkit::OutlineView&, appkit::TableColumn* column, const fnd::Value& item)
{
    auto* entry = itemOrRoot(item);
    if (!entry || !column)
        return fnd::Value();
    const fnd::String& identifier = column->identifier();
    if (identifier == fnd::String("Task"))
        return fnd::Value(entry->name());
    if (identifier == fnd::String("Description"))
        return fnd::Value(entry->workDescription());
    if (identifier == fnd::String("Progress")) {
        // A running row shows its progress text or nothing, while the other states but two show a
        // state text.
        switch (entry->state()) {
        case XTWOStateRunning:
            return entry->progressString() ? fnd::Value(*entry->progressString()) : fnd::Value();
        case XTWOStateUnused:
        case XTWOStateCanceledWhileQueued:
            return fnd::Value();
        default:
            return fnd::Value(entry->status());
        }
    }
    return fnd::Value();
}

std::vector<KMTaskViewEntry*> KMTaskViewController::selectedObjects() const
{
    std::vector<KMTaskViewEntry*> items;
    if (!view_)
        return items;
    view_->selectedRowIndexes().forEach([&](size_t row) {
        if (auto* entry = entryOf(view_->itemAtRow(long(row))))
            items.push_back(entry);
        return true;
    });
    return items;
}

void KMTaskViewController::reloadKeepingSelection()
{
    if (!view_)
        return;
    // Held by reference while the outline reloads, so the rows stay valid.
    std::vector<fnd::Value> kept;
    for (auto* entry : selectedObjects())
        kept.push_back(fnd::Value::retain(entry));
    view_->reloadData();
    fnd::IndexSet rows;
    // Rows are looked up again by item because their numbers may have shifted; a negative answer
    // means the row is gone and it drops out of the selection.
    for (const auto& item : kept)
        if (const long row = view_->rowForItem(item); row >= 0)
            rows.addIndex(size_t(row));
    if (!rows.isEmpty())
        view_->selectRowIndexes(rows, false);
}

void KMTaskViewController::setHideQueued(bool hide)
{
    hideQueued_ = hide;
    if (view_)
        view_->reloadData();
}

// A group stands for its direct children, including queued ones the view hides; their own children
// are not added.
std::vector<KMTaskViewEntry*> KMTaskViewController::selectedWorkOrders() const
{
    std::vector<KMTaskViewEntry*> orders;
    for (auto* entry : selectedObjects()) {
        if (entry->isGroup()) {
            for (auto* child : entry->childEntries())
                orders.push_back(child);
        } else
            orders.push_back(entry);
    }
    return orders;
}

// Both buttons start disabled and are enabled from what the selected orders, with groups opened
// up, allow.
void KMTaskViewController::updateButtons()
{
    if (pauseResumeButton_) {
        pauseResumeButton_->setEnabled(false);
        pauseResumeButton_->setTitle(localized("pauseButtonTitle"));
    }
    if (cancelButton_)
        cancelButton_->setEnabled(false);
    const auto selected = selectedObjects();
    if (selected.empty())
        return;
    bool canPause = false, canCancel = false, pausable = false, resumable = false;
    for (auto* entry : selected) {
        std::vector<KMTaskViewEntry*> looked;
        if (entry->isGroup())
            looked = entry->childEntries();
        else
            looked.push_back(entry);
        for (auto* order : looked) {
            canPause = canPause || order->canPause();
            canCancel = canCancel || order->canCancel();
            pausable = pausable || isPausable(order->state());
            resumable = resumable || isResumable(order->state());
        }
        if (pausable && resumable)
            break;
    }
    if (canPause && pauseResumeButton_) {
        pauseResumeButton_->setEnabled(pausable || resumable);
        // A mixed selection reads as Pause; Resume appears when something is resumable and nothing
        // is pausable.
        pauseResumeButton_->setTitle(localized(resumable && !pausable ? "resumeButtonTitle" : "pauseButtonTitle"));
    }
    if (canCancel && cancelButton_)
        cancelButton_->setEnabled(true);
}

void KMTaskViewController::pauseResumeTask(fnd::Object* sender)
{
    auto* button = dynamic_cast<appkit::Button*>(sender);
    // The direction comes from the title updateButtons() set, so both must use the same localized
    // text.
    const bool pausing = button && button->title() == localized("pauseButtonTitle");
    for (auto* order : selectedWorkOrders()) {
        if (!order->proxy())
            continue;
        if (pausing && isPausable(order->state()))
            order->proxy()->pause();
        else if (!pausing && isResumable(order->state()))
            order->proxy()->resume();
    }
}

void KMTaskViewController::cancelTask(fnd::Object*)
{
    for (auto* order : selectedWorkOrders())
        if (order->proxy())
            order->proxy()->cancel();
}

fnd::Rect KMTaskViewController::windowWillUseStandardFrame(appkit::Window& window, const fnd::Rect& defaultFrame)
{
    (void)defaultFrame;
    const fnd::Rect current = window.frame();
    const double rows = view_ ? double(view_->numberOfRows()) : 0;
    const double perRow = view_ ? view_->rowHeight() + view_->intercellSpacing().height : 0;
    const double content = rows * perRow + 7 + 37;
    const double height = std::max(content, window.minSize().height + 100);
    // The width stays as it is unless it is below 300.
    const double width = std::max(300.0, current.size.width);
    // The origin is the bottom edge, so it moves to keep the top in place: y 400 with height 200
    // has its top at 600, and a new height of 300 gives y 300.
    return fnd::Rect { { current.origin.x, current.origin.y + current.size.height - height }, { width, height } };
}
