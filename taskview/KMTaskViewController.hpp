#pragma once
// KMTaskViewController: the task view plug-in's principal class and window
// controller. It lists the job controller's visible work orders in an
// outline (nested under their parent work order or under a group row), shows
// their progress, pauses, resumes and cancels the selected work through the
// work orders' proxies, and tells the host what it shows through broadcasts
// of the host-registered category "KMTaskViewCategory". It talks to the job
// controller only by JobControl messages and to the host only by messages.
// Threads: rows, tables, the window and broadcasts belong to the main
// thread. The two general-thread handlers only copy the payload into an
// object message of priority 4 and post it to the main thread, so removals
// and progress overtake pending messages of the default priority. A removal
// may therefore arrive before its addition: its id is remembered and the
// later addition dropped. Such ids are forgotten when the job controller's
// list arrives and after a set age, so ids whose addition never comes do not
// pile up.
// Ownership: the loader keeps the instance; the controller owns its rows.

#include "corwick/base/XTLoadable.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "taskview/KMTaskViewEntry.hpp"

#include "appkit/Button.hpp"
#include "appkit/OutlineView.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/WindowController.hpp"
#include "fnd/Date.hpp"
#include "fnd/NumberFormatter.hpp"

#include <map>
#include <optional>
#include <vector>

/// The broadcast tasks of "KMTaskViewCategory", looked up once.
struct KMTaskViewBroadcasts {
    uint32_t category = 0;
    uint32_t activeTasks = 0, noTasks = 0, taskAdded = 0, taskRemoved = 0, taskUpdated = 0, taskViewIsShown = 0;
};

class KMTaskViewController : public appkit::WindowController,
                             public XTLoadable,
                             public appkit::OutlineViewDataSource,
                             public appkit::OutlineViewDelegate,
                             public appkit::WindowDelegate {
    APPKIT_CLASS(KMTaskViewController, appkit::WindowController)
    /// alloc/init: the nib "KMTaskView" of the plug-in's resources (`resources`
    /// null: the bundle that loaded the class).
    static fnd::Ref<KMTaskViewController> create(const appkit::ResourceBundle* resources = nullptr);

    // The plug-in's life.
    uint32_t start() override;
    uint32_t stop() override;

    static fnd::String windowNibName() { return fnd::String("KMTaskView"); }
    /// The frame autosave name of the window.
    static constexpr std::string_view kTaskViewIdentifier = "org.lumetra.TaskView";
    /// The looked-up broadcast category and tasks (0 when the host registered none).
    static const KMTaskViewBroadcasts& broadcasts();
    /// The process-wide visibility flag.
    static bool isTaskViewShown();

    // Message handlers (the Part's selectors), public for the subscriptions.
    void addTask(const fnd::Ref<XTMessage>& message);
    void addTasks(const fnd::Ref<XTMessage>& reply);
    void updateTaskStatus(const fnd::Ref<XTMessage>& message);
    void updateTaskProgress(const fnd::Ref<XTMessage>& message);
    void updateTaskDescription(const fnd::Ref<XTMessage>& message);
    void removeTask(const fnd::Ref<XTMessage>& message);
    void highPriorityUpdateTaskProgrress(const fnd::Ref<XTMessage>& message);
    void highPriorityRemoveTask(const fnd::Ref<XTMessage>& message);
    void showTaskView(const fnd::Ref<XTMessage>& message);
    void hideTaskView(const fnd::Ref<XTMessage>& message);
    void isTaskViewVisible(const fnd::Ref<XTMessage>& message);

    // Actions.
    void pauseResumeTask(fnd::Object* sender);
    void cancelTask(fnd::Object* sender);

    /// The items of the selected rows, in row order.
    std::vector<KMTaskViewEntry*> selectedObjects() const;
    bool hideQueued() const noexcept { return hideQueued_; }
    void setHideQueued(bool hide);

    // The outline's data source and delegate.
    long numberOfChildrenOfItem(appkit::OutlineView&, const fnd::Value& item) override;
    fnd::Value childOfItem(appkit::OutlineView&, long index, const fnd::Value& item) override;
    bool isItemExpandable(appkit::OutlineView&, const fnd::Value& item) override;
    fnd::Value objectValueForTableColumn(appkit::OutlineView&, appkit::TableColumn*, const fnd::Value& item) override;
    void selectionDidChange(appkit::OutlineView&) override { updateButtons(); }
    /// outlineViewSelectionDidChange: with a nil notification.
    void updateButtons();

    /// The zoomed frame: all rows shown, the top edge kept.
    fnd::Rect windowWillUseStandardFrame(appkit::Window& window, const fnd::Rect& defaultFrame) override;
    void applicationWillActivate();
    void applicationWillDeactivate();

    // Read access for the window's owner and tests.
    appkit::OutlineView* outlineView() const noexcept { return view_.get(); }
    appkit::Button* pauseResumeButton() const noexcept { return pauseResumeButton_.get(); }
    appkit::Button* cancelButton() const noexcept { return cancelButton_.get(); }
    KMTaskViewEntry* root() const noexcept { return root_.get(); }
    /// The row of the work order with the id; null when none.
    KMTaskViewEntry* taskWithId(uint32_t id) const;
    /// The group row of the name; null when none.
    KMTaskViewEntry* groupNamed(const fnd::String& name) const;
    size_t taskCount() const noexcept { return tasks_.size(); }
    bool isRemembered(uint32_t id) const { return removedTasks_ && removedTasks_->count(id) > 0; }
    /// How long a removal that came before its addition is remembered (seconds, 600 by default).
    double removedTaskMaxAge() const noexcept { return removedTaskMaxAge_; }
    void setRemovedTaskMaxAge(double seconds) noexcept { removedTaskMaxAge_ = seconds; }

    void windowDidLoad() override;
    KMTaskViewController();
    ~KMTaskViewController() override;

private:
    friend struct KMTaskViewControllerOutlets;
    fnd::String localized(const char* key) const;
    KMTaskViewEntry* taskInfoWithGroupName(const fnd::String& name, const fnd::String& description);
    void broadcast(uint32_t task, const fnd::Ref<fnd::Dictionary>& payload = nullptr) const;
    void forwardToMainThread(const fnd::Ref<XTMessage>& message, uint32_t task);
    void reloadKeepingSelection();
    /// Forgets remembered removals older than the maximum age.
    void forgetOldRemovals();
    /// The work orders a selection stands for: a group row's children in its place.
    std::vector<KMTaskViewEntry*> selectedWorkOrders() const;
    static KMTaskViewEntry* entryOf(const fnd::Value& item);
    KMTaskViewEntry* itemOrRoot(const fnd::Value& item) const;

    fnd::Ref<appkit::OutlineView> view_;
    fnd::Ref<appkit::Button> pauseResumeButton_;
    fnd::Ref<appkit::Button> cancelButton_;
    std::map<uint32_t, fnd::Ref<KMTaskViewEntry>> tasks_;
    std::map<fnd::String, fnd::Ref<KMTaskViewEntry>> groups_;
    /// Ids whose removal came before their addition, with the time each came; made on first use.
    std::optional<std::map<uint32_t, fnd::Date>> removedTasks_;
    double removedTaskMaxAge_ = 600;
    fnd::Ref<KMTaskViewEntry> root_;
    fnd::Ref<fnd::NumberFormatter> decimalNumberFormatter_;
    fnd::Ref<fnd::NumberFormatter> percentageNumberFormatter_;
    bool hideQueued_ = false;
    fnd::Ref<appkit::ResourceBundle> resources_;
    std::vector<fnd::String> progressFormats_;
    fnd::ObserverToken windowClosed_, activated_, deactivated_;
};
