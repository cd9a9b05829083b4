#pragma once
// am::GetItemsAction (AMGetItemsAction): the generic action that starts a
// workflow with items the user picks in a panel or drags in. It keeps the
// item list (records, one dictionary per item), runs the subclass's panel,
// takes drops of the subclass's pasteboard types, and hands its items on as
// its output. Subclasses answer the hooks: the panel's nib and controller
// class, the pasteboard types, and records from the panel or a pasteboard.
// Threads: the main thread.

#include "automator/Action.hpp"

#include "appkit/Pasteboard.hpp"
#include "appkit/WindowController.hpp"
#include "fnd/Array.hpp"

#include <vector>

namespace am {

class GetItemsAction : public BundleAction {
    FND_CLASS(GetItemsAction, BundleAction)
public:
    // Hooks.
    virtual fnd::String itemsPanelNibName() const { return fnd::String(); }
    /// The class the panel's nib is owned by (made through the class record).
    virtual const fnd::ClassInfo* itemsPanelControllerClass() const { return nullptr; }
    virtual std::vector<fnd::String> itemsPasteboardTypes() const { return {}; }
    /// Records for what the panel's controller has selected; null when none.
    virtual fnd::Ref<fnd::Array> itemsFromPanelController(fnd::Object* controller) { (void)controller; return nullptr; }
    /// Records from a drag; null when the pasteboard holds none of ours.
    virtual fnd::Ref<fnd::Array> itemsFromPasteboard(appkit::Pasteboard& pasteboard, const std::vector<fnd::String>& types)
    {
        (void)pasteboard, (void)types;
        return nullptr;
    }
    virtual void addSelectedItems(fnd::Object* sender) { (void)sender; }

    /// The item records (a mutable array, never null).
    const fnd::Ref<fnd::Array>& items() const noexcept { return items_; }
    /// A null list is ignored.
    void setItems(const fnd::Ref<fnd::Array>& items);

    /// Loads the panel's nib from the action's bundle, owned by a new
    /// controller of itemsPanelControllerClass, and runs it: as a sheet on
    /// `parent` (answering at once; panelEnded follows when the sheet ends),
    /// else as an application-modal window (panelEnded before it answers).
    /// The controller; null with the reason logged when the panel cannot load.
    fnd::Ref<appkit::WindowController> runPanel(appkit::Window* parent = nullptr);
    /// After the panel ended: with code 1 (add) the controller's records are appended; 0 adds nothing.
    void panelEnded(fnd::Object* controller, long returnCode);
    /// Appends the records of a drop; false when the pasteboard held nothing for us.
    bool takeDrop(appkit::Pasteboard& pasteboard);

    /// The items (the input is not used: this action starts the workflow).
    fnd::Value run(const fnd::Value& input, fnd::Ref<fnd::Error>& error) override;

protected:
    GetItemsAction();

private:
    fnd::Ref<fnd::Array> items_;
};

} // namespace am

using AMGetItemsAction = am::GetItemsAction;
