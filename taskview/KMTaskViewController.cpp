// The controller's life, its subscriptions and the messages it receives and
// sends: adding, updating and removing rows, and the broadcasts to the host.
#include "taskview/KMTaskViewController.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"

#include "appkit/Application.hpp"
#include "appkit/Panel.hpp"
#include "fnd/Array.hpp"
#include "fnd/Number.hpp"

namespace {

constexpr uint32_t kSuccess = 0x10010000u;
constexpr uint32_t kJobControl = kXTCategoryJobControl;
/// The object tasks of the two forwarded messages.
constexpr uint32_t kForwardedProgress = 1;
constexpr uint32_t kForwardedRemoval = 2;
/// One above the default priority, so forwarded work overtakes pending additions.
constexpr uint32_t kForwardPriority = 4;
/// The host's notices: show, hide, closed, asked for visibility.
constexpr uint32_t kShowTaskView = 4062, kHideTaskView = 4063, kTaskViewClosed = 4064, kIsTaskViewVisible = 4065;

// Process-wide, so controllers share it. It follows the show and hide messages and the window's
// closing, not the window's own state: start loads the window and leaves the flag as it was.
std::atomic<bool> gTaskViewShown { false };

// Narrows the payload's number to 32 bits, the key type of tasks_. The message must carry a
// payload.
uint32_t idOf(const fnd::Ref<XTMessage>& message)
{
    return uint32_t(message->payload()->objectForKey(fnd::Value(kXTJC_WorkOrderIdKey)).unsignedIntegerValue());
}

fnd::Value payloadValue(const fnd::Ref<XTMessage>& message, std::string_view key)
{
    return message->payload()->objectForKey(fnd::Value(key));
}

} // namespace

const KMTaskViewBroadcasts& KMTaskViewController::broadcasts()
{
    // Looked up once, when the class is first used; the host registers the
    // category and its tasks before that. Unregistered names give 0.
    static const KMTaskViewBroadcasts looked = [] {
        KMTaskViewBroadcasts b;
        b.category = XTMessage::messageCategoryForName(fnd::String("KMTaskViewCategory"));
        // Tasks are looked up inside their category, so b.category has to be filled in before the
        // first call of this lambda.
        auto task = [&](const char* name) { return XTMessage::messageTaskForName(fnd::String(name), b.category); };
        b.activeTasks = task("ActiveTasks");
        b.noTasks = task("NoTasks");
        b.taskAdded = task("TaskAdded");
        b.taskRemoved = task("TaskRemoved");
        b.taskUpdated = task("TaskUpdated");
        b.taskViewIsShown = task("TaskViewIsShown");
        return b;
    }();
    return looked;
}

bool KMTaskViewController::isTaskViewShown() { return gTaskViewShown.load(); }

fnd::Ref<KMTaskViewController> KMTaskViewController::create(const appkit::ResourceBundle* resources)
{
    // adopt takes over the reference that new created; retaining here instead would leave one
    // reference too many.
    auto controller = fnd::Ref<KMTaskViewController>::adopt(new KMTaskViewController());
    if (resources)
        controller->resources_ = fnd::Ref<appkit::ResourceBundle>::retain(const_cast<appkit::ResourceBundle*>(resources));
    return controller;
}

KMTaskViewController::KMTaskViewController() { (void)broadcasts(); }

// Undoes what start and windowDidLoad attached. The notification closures and the view's and
// window's delegate links refer to this object by bare pointer, so they must be gone before its
// memory is.
KMTaskViewController::~KMTaskViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (view_) {
        view_->setOutlineDataSource(nullptr);
        view_->setOutlineDelegate(nullptr);
    }
    // isWindowLoaded comes first because window() would otherwise load the nib during destruction.
    if (isWindowLoaded() && window())
        window()->setDelegate(nullptr);
    // The table is shared by the rows of the whole process. Once it is empty, a row that outlives
    // the controller has no state text except a string of its own.
    KMTaskViewEntry::setStateStringTable({});
}

// Sets up in a fixed order: resources and nib name, then subscriptions, then the window. The
// window comes after the subscriptions because windowDidLoad asks for the list of work orders, and
// changes made after that request must already find their handlers.
uint32_t KMTaskViewController::start()
{
    if (!resources_)
        resources_ = appkit::bundleForClass(&staticClass());
    // The base class's name is asked for explicitly, since the static windowNibName of this class
    // hides it. A name that is already set is kept, so the nib is not initialised a second time.
    if (WindowController::windowNibName().isEmpty())
        initWithWindowNibName(windowNibName(), nullptr, resources_.get());

    auto self = fnd::Ref<fnd::Object>::retain(this);
    auto main = XTThread::mainThread(), general = XTThread::generalThread();
    using Self = KMTaskViewController;
    auto on = [&](const fnd::Ref<XTThread>& thread, const char* selector, void (Self::*method)(const fnd::Ref<XTMessage>&),
                  uint32_t task) {
        thread->addSubscriber(self, fnd::Selector(selector), XTHandlerFor(method), kJobControl, task);
    };
    // Handlers that touch rows directly are subscribed on the main thread. Removal and progress
    // are taken on the general thread instead, which forwards them at a higher priority.
    on(main, "addTask:", &Self::addTask, kXTJCTaskWorkOrderAdded);
    on(main, "updateTaskStatus:", &Self::updateTaskStatus, kXTJCTaskStateChanged);
    on(general, "removeTask:", &Self::removeTask, kXTJCTaskWorkOrderRemoved);
    on(general, "updateTaskProgress:", &Self::updateTaskProgress, kXTJCTaskProgress);
    // These two subscriptions match messages addressed to this object by their task number, not by
    // a category. forwardToMainThread sends them, so its task values and the ones given here must
    // stay paired.
    main->addObjectSubscriber(self, fnd::Selector("highPriorityUpdateTaskProgrress:"),
        XTHandlerFor(&Self::highPriorityUpdateTaskProgrress), kForwardedProgress);
    main->addObjectSubscriber(self, fnd::Selector("highPriorityRemoveTask:"), XTHandlerFor(&Self::highPriorityRemoveTask),
        kForwardedRemoval);
    on(main, "updateTaskDescription:", &Self::updateTaskDescription, kXTJCTaskDescriptionChanged);
    on(main, "showTaskView:", &Self::showTaskView, kShowTaskView);
    on(main, "hideTaskView:", &Self::hideTaskView, kHideTaskView);
    on(main, "isTaskViewVisible:", &Self::isTaskViewVisible, kIsTaskViewVisible);

    // Asking for the window loads the nib (windowDidLoad runs here).
    appkit::Window* taskWindow = window();
    if (taskWindow) {
        // Reports a close however it came about, by the user or through hideTaskView, and clears
        // the flag so that isTaskViewVisible answers correctly afterwards.
        windowClosed_ = fnd::NotificationCenter::defaultCenter().addObserver(this,
            fnd::String(appkit::NSWindowWillCloseNotification), taskWindow, [this](const fnd::Notification& note) {
                if (note.object() != window())
                    return;
                XTThread::generalThread()->sendMessage(XTMessage::createWithCategory(kJobControl, kTaskViewClosed));
                gTaskViewShown = false;
            });
    }
    return kSuccess;
}

// Ends message delivery on both threads but leaves the window, the rows and the notification
// observers in place; the destructor removes the observers.
uint32_t KMTaskViewController::stop()
{
    auto self = fnd::Ref<fnd::Object>::retain(this);
    XTThread::mainThread()->removeSubscriber(self);
    XTThread::generalThread()->removeSubscriber(self);
    return kSuccess;
}

// Without a resource bundle the key itself is returned, so callers get a usable string in either
// case.
fnd::String KMTaskViewController::localized(const char* key) const
{
    const fnd::String k(key);
    return resources_ ? resources_->localizedStringForKey(k, fnd::String(), fnd::String("Main")) : k;
}

void KMTaskViewController::windowDidLoad()
{
    WindowController::windowDidLoad();
    setWindowFrameAutosaveName(fnd::String(kTaskViewIdentifier));
    // A panel can be told to float, and the activation handlers switch that later. Any other
    // window gets the floating level once and keeps it.
    if (auto* panel = dynamic_cast<appkit::Panel*>(window()))
        panel->setFloatingPanel(true);
    else if (window())
        window()->setLevel(appkit::NSFloatingWindowLevel);
    if (window()) {
        window()->setHidesOnDeactivate(false);
        window()->setDelegate(this);
    }
    // The model is made new before the outline gets its data source, so the view never asks for
    // children of a missing root. Both maps are emptied with it, because their rows would belong
    // to the former root.
    root_ = KMTaskViewEntry::create();
    tasks_.clear();
    groups_.clear();
    if (view_) {
        view_->setOutlineDelegate(this);
        view_->setOutlineDataSource(this);
    }
    updateButtons();

    // The position is the state number that KMTaskViewEntry::status looks up, so the order must
    // not change: state 2 gives "runningStateString". States 5 and 6 share the paused text, and 11
    // and 12 the queued one.
    static constexpr const char* kStateKeys[13] = { "invalidStateString", "beginningStateString", "runningStateString",
        "completingStateString", "pausingStateString", "pausedStateString", "pausedStateString", "resumingStateString",
        "cancelingStateString", "canceledStateString", "pendingCancelStateString", "queuedStateString",
        "queuedStateString" };
    std::vector<fnd::String> states;
    for (const char* key : kStateKeys)
        states.push_back(localized(key));
    KMTaskViewEntry::setStateStringTable(std::move(states));
    // Used by position in highPriorityUpdateTaskProgrress: 0 for a count out of a total, 1 for
    // what remains.
    progressFormats_ = { localized("oneOfPrgressFormat"), localized("remainingProgressFormat") };

    decimalNumberFormatter_ = fnd::NumberFormatter::create();
    decimalNumberFormatter_->setNumberStyle(fnd::NumberFormatterStyle::Decimal);
    percentageNumberFormatter_ = fnd::NumberFormatter::create();
    percentageNumberFormatter_->setNumberStyle(fnd::NumberFormatterStyle::Percent);
    // The percent style multiplies by 100 by default, which would show 45 as 4,500%; with a
    // multiplier of 1 it shows 45%.
    percentageNumberFormatter_->setMultiplier(1); // the value is already a percentage

    auto& center = fnd::NotificationCenter::defaultCenter();
    auto* application = &appkit::Application::sharedApplication();
    activated_ = center.addObserver(this, fnd::String(appkit::NSApplicationWillBecomeActiveNotification), application,
        [this](const fnd::Notification&) { applicationWillActivate(); });
    deactivated_ = center.addObserver(this, fnd::String(appkit::NSApplicationWillResignActiveNotification), application,
        [this](const fnd::Notification&) { applicationWillDeactivate(); });

    // Sent last, since addTask ignores work orders while root_ is missing. The answer comes back
    // through the "addTasks:" selector of the class record.
    XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(kJobControl, kXTJCTaskListWorkOrders),
        fnd::Ref<fnd::Object>::retain(this), fnd::Selector("addTasks:"));
}

void KMTaskViewController::applicationWillActivate()
{
    if (auto* panel = dynamic_cast<appkit::Panel*>(window()))
        panel->setFloatingPanel(true);
}

// The window does not hide when the application loses focus, so the panel stops floating instead
// of staying above other applications' windows.
void KMTaskViewController::applicationWillDeactivate()
{
    if (auto* panel = dynamic_cast<appkit::Panel*>(window()))
        panel->setFloatingPanel(false);
}

// Copies the payload's entries one by one into a new message of the host's category. A null
// payload sends the bare task, as for activeTasks and noTasks.
void KMTaskViewController::broadcast(uint32_t task, const fnd::Ref<fnd::Dictionary>& payload) const
{
    const auto& b = broadcasts();
    auto message = XTMessage::createWithCategory(b.category, task);
    if (payload)
        payload->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            message->setValue(value, key.stringValue().utf8());
            return true;
        });
    XTThread::generalThread()->sendMessage(message);
}

// The pointer is borrowed from tasks_; keep a reference of your own if the row must survive its
// removal from the map.
KMTaskViewEntry* KMTaskViewController::taskWithId(uint32_t id) const
{
    auto found = tasks_.find(id);
    return found == tasks_.end() ? nullptr : found->second.get();
}

KMTaskViewEntry* KMTaskViewController::groupNamed(const fnd::String& name) const
{
    auto found = groups_.find(name);
    return found == groups_.end() ? nullptr : found->second.get();
}

// Finds the group or makes it. The description counts only when the group is made; a later work
// order with the same group name but another description changes nothing. The returned pointer
// stays valid because groups_ holds a reference.
KMTaskViewEntry* KMTaskViewController::taskInfoWithGroupName(const fnd::String& name, const fnd::String& description)
{
    if (auto* group = groupNamed(name))
        return group;
    auto group = KMTaskViewEntry::create();
    group->setName(name);
    group->setWorkDescription(description);
    group->setState(XTWOStateRunning);
    group->setProgressString(fnd::String());
    groups_.emplace(name, group);
    root_->addChild(group);
    group->setIsGroup(true);
    return group.get();
}

void KMTaskViewController::addTask(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = payloadValue(message, kXTJC_WorkOrderKey).as<XTWorkOrderBasic>();
    if (!workOrder || !root_)
        return;
    // Decides whether the host is told of this addition: a work order without a short title gets
    // its row but no taskAdded broadcast.
    const fnd::Value title = workOrder->valueForKey("KMTaskViewShortTitleKey");
    std::optional<fnd::String> shortTitle;
    if (title.hasValue())
        shortTitle = title.stringValue();
    const uint32_t id = workOrder->id();

    // Old removals go first, so that an expired one cannot swallow this addition. With the default
    // age of 600 seconds, a removal remembered 601 seconds ago is forgotten here and the row is
    // added. A younger one drops the addition and is used up by it.
    forgetOldRemovals();
    if (removedTasks_ && removedTasks_->erase(id) > 0)
        return; // its removal came first

    if (workOrder->visible()) {
        auto entry = KMTaskViewEntry::createWithWorkOrder(*workOrder);
        KMTaskViewEntry* group = nullptr;
        // A parent without a row, because it is hidden or has not arrived yet, counts as no
        // parent; the entry then goes under its group, or under the root if it names none.
        KMTaskViewEntry* parentRow = entry->parent() ? taskWithId(entry->parent()->id()) : nullptr;
        if (parentRow)
            parentRow->addChild(entry);
        else if (!entry->groupDisplayName().isEmpty()) {
            group = taskInfoWithGroupName(entry->groupDisplayName(), entry->groupDisplayDescription());
            group->addChild(entry);
            group->setProgressString(fnd::String::format("%d", int(group->childEntries().size())));
        } else
            root_->addChild(entry);
        // Tested before the insertion below, so activeTasks goes out only when the first row
        // appears and not for the rows after it.
        if (tasks_.empty())
            broadcast(broadcasts().activeTasks);
        tasks_.emplace(id, entry);
        reloadKeepingSelection();
        // Expanding follows the reload, because the outline must know a newly made group before it
        // can open it.
        if (group && view_)
            view_->expandItem(fnd::Value::retain(group));
        if (entry->canPause() && pauseResumeButton_)
            pauseResumeButton_->setEnabled(true);
        if (entry->canCancel() && cancelButton_)
            cancelButton_->setEnabled(true);
        if (shortTitle)
            entry->setShortTaskTitle(shortTitle);
    }
    // Outside the visibility test: a hidden work order with a short title is announced too,
    // although it has no row.
    if (shortTitle)
        broadcast(broadcasts().taskAdded,
            fnd::Dictionary::create({ { fnd::Value("KMTaskName"), fnd::Value(*shortTitle) },
                { fnd::Value("KMTaskId"), fnd::Value(workOrder->idNumber()) },
                { fnd::Value("KMTaskState"), fnd::Value(fnd::Number::numberWithInt(workOrder->state())) } }));
}

// Runs when an addition or an unmatched removal arrives; there is no timer. An id exactly as old
// as the limit is kept, since only a greater age is erased.
void KMTaskViewController::forgetOldRemovals()
{
    if (!removedTasks_)
        return;
    const fnd::Date now = fnd::Date::now();
    std::erase_if(*removedTasks_, [&](const auto& entry) { return now.timeIntervalSinceDate(entry.second) > removedTaskMaxAge_; });
}

void KMTaskViewController::addTasks(const fnd::Ref<XTMessage>& reply)
{
    auto list = payloadValue(reply, xtjc::kTasksKey).as<fnd::Array>();
    if (!list)
        return; // an answer without a list settles nothing
    // Each listed work order is wrapped as an addition and takes the path of addTask. A removal
    // that came while the list was on its way therefore still drops its work order.
    for (size_t i = 0; i < list->count(); ++i) {
        auto one = XTMessage::createWithCategory(kJobControl, kXTJCTaskWorkOrderAdded);
        one->setValue(list->objectAtIndex(i), kXTJC_WorkOrderKey);
        addTask(one);
    }
    // The list is the job controller's present state: what was remembered before it is settled.
    if (removedTasks_)
        removedTasks_->clear();
}

void KMTaskViewController::updateTaskStatus(const fnd::Ref<XTMessage>& message)
{
    auto* row = taskWithId(idOf(message));
    if (!row)
        return;
    const fnd::Value state = payloadValue(message, kXTJCWO_StateKey);
    row->setState(state.intValue());
    if (view_) {
        // The buttons depend on the selection, so they are refreshed only when the changed row is
        // the selected one. A negative index means that nothing is selected.
        const long selected = view_->selectedRow();
        if (selected >= 0 && entryOf(view_->itemAtRow(selected)) == row)
            updateButtons();
        view_->reloadItem(fnd::Value::retain(row));
    }
    auto payload = fnd::Dictionary::createMutable();
    if (row->shortTaskTitle())
        payload->setObject(fnd::Value(*row->shortTaskTitle()), fnd::Value("KMTaskName"));
    payload->setObject(fnd::Value(row->idNumber()), fnd::Value("KMTaskId"));
    payload->setObject(state, fnd::Value("KMTaskState"));
    broadcast(broadcasts().taskUpdated, payload);
}

void KMTaskViewController::updateTaskDescription(const fnd::Ref<XTMessage>& message)
{
    auto* row = taskWithId(idOf(message));
    if (!row)
        return;
    row->setWorkDescription(payloadValue(message, kXTJCWO_DescriptionKey).stringValue());
    if (view_)
        view_->reloadItem(fnd::Value::retain(row));
}

void KMTaskViewController::forwardToMainThread(const fnd::Ref<XTMessage>& message, uint32_t task)
{
    // Runs on the general thread: touches nothing of the controller but its identity.
    auto forward = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), task, kForwardPriority);
    // The main thread's handler gets a dictionary of its own, apart from the message the general
    // thread is still handling.
    forward->setPayload(fnd::dynamicRefCast<fnd::Dictionary>(message->payload()->mutableCopy()));
    XTThread::generalThread()->sendLocalMessage(forward, XTThread::mainThread());
}

void KMTaskViewController::updateTaskProgress(const fnd::Ref<XTMessage>& message)
{
    forwardToMainThread(message, kForwardedProgress);
}

void KMTaskViewController::removeTask(const fnd::Ref<XTMessage>& message)
{
    forwardToMainThread(message, kForwardedRemoval);
}

void KMTaskViewController::highPriorityUpdateTaskProgrress(const fnd::Ref<XTMessage>& message)
{
    // Progress can overtake the addition it belongs to. Without a row it is dropped, and unlike a
    // removal it is not remembered.
    auto* row = taskWithId(idOf(message));
    if (!row)
        return;
    auto decimal = [&](std::string_view key) {
        auto text = decimalNumberFormatter_ ? decimalNumberFormatter_->stringFromNumber(payloadValue(message, key))
                                            : std::nullopt;
        return text.value_or(fnd::String());
    };
    std::optional<fnd::String> progress;
    switch (payloadValue(message, kXTJC_ProgressFormatKey).unsignedIntegerValue()) {
    // Both numbers are formatted as text first and put in as progress, then total: 3 of 12 passes
    // "3" and "12". The localized format has to take them as strings.
    case XTProgressFormatCountOfTotal:
        progress = fnd::String::format(progressFormats_.at(0).utf8(), decimal(xtjc::kProgressKey), decimal(xtjc::kTotalJobsKey));
        break;
    case XTProgressFormatCount:
        progress = decimal(xtjc::kProgressKey);
        break;
    case XTProgressFormatPercent:
        if (percentageNumberFormatter_)
            progress = percentageNumberFormatter_->stringFromNumber(payloadValue(message, xtjc::kProgressKey)).value_or(fnd::String());
        break;
    case XTProgressFormatRemaining:
        progress = fnd::String::format(progressFormats_.at(1).utf8(), decimal(xtjc::kProgressKey));
        break;
    default:
        break; // no progress text
    }
    // Also called with no text, so a message in a format not listed above does not leave the
    // earlier progress standing.
    row->setProgressString(progress);
    if (view_)
        view_->reloadItem(fnd::Value::retain(row));
}

// Takes the row out of its parent, group or the root, then out of tasks_, and tells the host. A
// hidden work order has no row, so for it only the taskRemoved broadcast at the end applies.
void KMTaskViewController::highPriorityRemoveTask(const fnd::Ref<XTMessage>& message)
{
    const fnd::Value idValue = payloadValue(message, kXTJC_WorkOrderIdKey);
    const uint32_t id = uint32_t(idValue.unsignedIntegerValue());
    const fnd::Value visibleValue = payloadValue(message, kXTJCWO_IsVisibleKey);
    // A message that does not say whether the work order is visible is treated as being about a
    // visible one.
    const bool visible = visibleValue.isNil() || visibleValue.boolValue();
    if (visible) {
        auto found = tasks_.find(id);
        if (found == tasks_.end()) {
            forgetOldRemovals();
            if (!removedTasks_)
                removedTasks_.emplace();
            // A repeated early removal renews the time. Returning here skips the taskRemoved
            // broadcast, and addTask later drops the addition before taskAdded, so the host hears
            // of neither.
            removedTasks_->insert_or_assign(id, fnd::Date::now());
            return;
        }
        // Holds the row while its parent and tasks_ give up their references.
        fnd::Ref<KMTaskViewEntry> row = found->second;
        KMTaskViewEntry* parentRow = row->parent() ? taskWithId(row->parent()->id()) : nullptr;
        if (parentRow)
            parentRow->removeChild(row.get());
        else {
            // Each child row goes later, through the same forwarding, as its own removal.
            for (auto* child : row->childEntries()) {
                auto childRemoval = XTMessage::createWithCategory(kJobControl, kXTJCTaskWorkOrderRemoved);
                childRemoval->setValue(fnd::Value(child->idNumber()), kXTJC_WorkOrderIdKey);
                childRemoval->setValue(fnd::Value(fnd::Number::numberWithBool(child->visible())), kXTJCWO_IsVisibleKey);
                // Only posts a message, so the children are not changed inside this loop. When a
                // child's removal is handled, this row's id has already left tasks_.
                removeTask(childRemoval);
            }
            KMTaskViewEntry* group = row->groupDisplayName().isEmpty() ? nullptr : groupNamed(row->groupDisplayName());
            if (group) {
                group->removeChild(row.get());
                // Counted after the removal: a group of three now shows "2". A group left with
                // none is taken away, so that no empty group row remains.
                const size_t left = group->childEntries().size();
                group->setProgressString(fnd::String::format("%d", int(left)));
                if (left == 0) {
                    // The root and groups_ each drop a reference below; this one keeps the group,
                    // and the name used as the key, alive until the erase is done.
                    const auto keep = fnd::Ref<KMTaskViewEntry>::retain(group);
                    root_->removeChild(group);
                    groups_.erase(group->name());
                }
            } else
                root_->removeChild(row.get());
        }
        tasks_.erase(id);
        // The counterpart of activeTasks in addTask. Group rows live in groups_ and do not count
        // here.
        if (tasks_.empty())
            broadcast(broadcasts().noTasks);
        if (view_)
            view_->reloadData();
        updateButtons();
    }
    // Unlike taskAdded this needs no short title, so the host can receive a removal for an id it
    // was never told about.
    broadcast(broadcasts().taskRemoved, fnd::Dictionary::create({ { fnd::Value("KMTaskId"), idValue } }));
}

void KMTaskViewController::showTaskView(const fnd::Ref<XTMessage>&)
{
    showWindow(this);
    gTaskViewShown = true;
}

void KMTaskViewController::hideTaskView(const fnd::Ref<XTMessage>&)
{
    // If the window closes, the observer made in start sends the kTaskViewClosed notice. The flag
    // is cleared below as well, so it is also false when there is no window.
    if (auto* w = window())
        w->performClose(this);
    gTaskViewShown = false;
}

void KMTaskViewController::isTaskViewVisible(const fnd::Ref<XTMessage>& message)
{
    auto reply = message->newReply();
    if (!reply)
        return; // nobody asked for the answer
    reply->setValue(fnd::Value(fnd::Number::numberWithBool(gTaskViewShown.load())), "TaskViewIsVisible");
    reply->sendReply();
}
