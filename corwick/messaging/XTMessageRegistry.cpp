// The message-code registry, the text forms of codes, the stack tracer and the
// class-level send helpers of XTMessage.

#include "corwick/base/XTIntDictionary.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/messaging/XTMessageCodeRegistration.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

// Two indexes over the same category records, by name and by number, plus the stack tracer, all
// guarded by the one mutex. A category must be added to both indexes and removed from both, or
// lookups by name and by number would disagree.
struct Registry {
    std::mutex mutex;
    std::unordered_map<fnd::String, fnd::Ref<XTMessageCodeCategoryRegistration>> byName;
    fnd::Ref<XTMutableIntDictionary> byNumber = XTMutableIntDictionary::createWithCapacity(100);
    fnd::Ref<fnd::Object> stackTracer;
};

Registry& registry()
{
    // Made once under the static-initialisation guard and never freed.
    static Registry* const sRegistry = new Registry();
    // As the object is never destroyed, code that runs during static destruction at exit can still
    // lock the mutex and look up names.
    return *sRegistry;
}

// Call with the registry's mutex held.
XTMessageCodeCategoryRegistration* categoryByNumber(Registry& r, uint32_t category)
{
    // The dictionary holds plain objects, so the cast relies on only category registrations being
    // stored in it. The raw pointer is for use under the mutex; once that is released, another
    // thread may unregister the category.
    return static_cast<XTMessageCodeCategoryRegistration*>(
        r.byNumber->objectForUnsignedKey(category).get());
}

XTMessageCodeCategoryRegistration* categoryByName(Registry& r, const fnd::String& name)
{
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second.get();
}

void removeCategory(Registry& r, XTMessageCodeCategoryRegistration* category)
{
    // The extra reference keeps the record alive while both indexes let go of it. Its number and
    // name are still read during the removal, and the name passed to erase lives inside the record
    // itself.
    fnd::Ref<XTMessageCodeCategoryRegistration> keep
        = fnd::Ref<XTMessageCodeCategoryRegistration>::retain(category);
    r.byNumber->removeObjectForUnsignedKey(category->category());
    r.byName.erase(category->categoryName());
}

// Indexed directly by category number, so the order is part of the meaning: 0 gives "Invalid
// Category", 5 "PluginControl" and 12 "Cache".
constexpr const char* kInternalCategoryNames[] = {
    "Invalid Category",
    "MainThread",
    "MessageHub",
    "ThreadControl",
    "ThreadNotification",
    "PluginControl",
    "PluginNotification",
    "Task",
    "Cron",
    "JobControl",
    "FileManager",
    "TaskView",
    "Cache",
};

// Indexed by the distance from kXTCategoryDebug, so kXTCategoryDebug + 2 gives "Histogram".
constexpr const char* kDebugCategoryNames[]
    = { "Debug", "Sandbox", "Histogram", "CPUMonitor", "Performance" };

std::atomic<XTMessage::GeneralThreadAccessor> sGeneralThread { nullptr };

} // namespace

// Registry

uint32_t XTMessage::registerMessageCategoryForName(const fnd::String& name)
{
    Registry& r = registry();
    // Lookup and creation share one lock, so two threads that register the same name at once get
    // the same number. A name that is unregistered and registered again draws a new number, since
    // the counter does not go back.
    std::lock_guard lock(r.mutex);
    if (auto* existing = categoryByName(r, name))
        return existing->category();
    auto category = XTMessageCodeCategoryRegistration::create(name);
    if (!category) {
        fnd::log("XTMessage: no category number left for \"%@\"", name);
        return 0;
    }
    r.byName[name] = category;
    r.byNumber->setObjectForUnsignedKey(category, category->category());
    return category->category();
}

uint32_t XTMessage::registerMessageTaskForName(const fnd::String& name, uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The category must be registered at this moment; an unknown number gives 0 and creates
    // nothing.
    auto* registration = categoryByNumber(r, category);
    if (!registration)
        return 0;
    auto task = registration->createTaskForName(name);
    if (!task) {
        fnd::log("XTMessage: no task number left in category 0x%X for \"%@\"", category, name);
        return 0;
    }
    return task->task();
}

uint32_t XTMessage::messageCategoryForName(const fnd::String& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto* registration = categoryByName(r, name);
    return registration ? registration->category() : 0;
}

uint32_t XTMessage::messageTaskForName(const fnd::String& name, uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto* registration = categoryByNumber(r, category);
    if (!registration)
        return 0;
    // Unlike registerMessageTaskForName, this leaves an unknown name unregistered and answers 0.
    auto task = registration->taskForName(name);
    return task ? task->task() : 0;
}

std::optional<fnd::String> XTMessage::messageCategoryNameForID(uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto* registration = categoryByNumber(r, category);
    if (!registration)
        return std::nullopt;
    // The result is copied before the lock is released, so it stays valid if the category is
    // unregistered right after.
    return registration->categoryName();
}

std::optional<fnd::String> XTMessage::messageTaskNameForID(uint32_t task, uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto* registration = categoryByNumber(r, category);
    if (!registration)
        return std::nullopt;
    return registration->taskNameForID(task);
}

void XTMessage::unregisterMessageCategoryForName(const fnd::String& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto* registration = categoryByName(r, name))
        removeCategory(r, registration);
}

void XTMessage::unregisterMessageCategory(uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The category's tasks go with its record, so their names stop resolving too. An unknown
    // number is ignored.
    if (auto* registration = categoryByNumber(r, category))
        removeCategory(r, registration);
}

void XTMessage::unregisterMessageTaskForName(const fnd::String& name, uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto* registration = categoryByNumber(r, category))
        registration->removeTaskForName(name);
}

void XTMessage::unregisterMessageTask(uint32_t task, uint32_t category)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto* registration = categoryByNumber(r, category))
        registration->removeTask(task);
}

fnd::String XTMessage::getInternalCategoryName(uint32_t category)
{
    if (category < std::size(kInternalCategoryNames))
        return fnd::String(kInternalCategoryNames[category]);
    return fnd::String("Unknown internal category");
}

fnd::String XTMessage::getDebugCategoryName(uint32_t category)
{
    // The lower bound is tested before the subtraction below, which would wrap round for a smaller
    // unsigned number.
    if (category >= kXTCategoryDebug
        && category < kXTCategoryDebug + std::size(kDebugCategoryNames))
        return fnd::String(kDebugCategoryNames[category - kXTCategoryDebug]);
    return fnd::String("Unknown debug category");
}

fnd::String describeMsgCode(uint32_t code)
{
    // The task sits in bits 0 to 11, the category in bits 12 to 23 and the priority in bits 24 to
    // 26. With no names registered, 0x3A007FF splits into priority 3, category 0xA00 and task
    // 0x7FF, and prints as "S:0, R:0, P:3, C:2560, T:2047".
    uint32_t category = (code >> 12) & 0xFFFu;
    uint32_t task = code & 0xFFFu;
    // Each of the two lookups locks the registry's mutex for itself. This function must therefore
    // not be called with that mutex held, and a category unregistered between the calls can show
    // its name beside a bare task number.
    auto categoryName = XTMessage::messageCategoryNameForID(category);
    auto taskName = XTMessage::messageTaskNameForID(task, category);
    fnd::String categoryText = categoryName ? *categoryName : fnd::format("%d", category);
    fnd::String taskText = taskName ? *taskName : fnd::format("%d", task);
    return fnd::format("S:%d, R:%d, P:%d, C:%@, T:%@", (code & kXTSynchronousFlag) ? 1 : 0,
        (code & kXTReplyFlag) ? 1 : 0, (code >> 24) & 0x7u, categoryText, taskText);
}

// Stack tracer

void XTMessage::registerStackTracer(const fnd::Ref<fnd::Object>& tracer)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.stackTracer = tracer;
}

fnd::Ref<fnd::Object> XTGetStackTracer()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The caller gets its own reference, so the tracer stays alive for it even if another one is
    // registered meanwhile.
    return r.stackTracer;
}

// Sending

void XTMessage::sendMessageWithCategory(uint32_t category, uint32_t task,
    const fnd::Ref<fnd::Dictionary>& payload, const fnd::Ref<fnd::Object>& thread,
    const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector,
    const fnd::Ref<fnd::Object>& tbr)
{
    // The cast gives null both for a missing thread and for an object that does not adopt
    // XTThreadProtocol. Either way the message is logged and dropped, and the caller gets no
    // error.
    auto* sender = dynamic_cast<XTThreadProtocol*>(thread.get());
    if (!sender) {
        fnd::log(
            "XTMessage: no thread to send %@ through", describeMsgCode((category << 12) | task));
        return;
    }
    auto message = createWithCategory(category, task);
    if (payload)
        message->setPayload(payload);
    message->setToBeReturned(tbr);
    sender->sendMessage(message, replyTarget, replySelector);
}

void XTMessage::sendMessageWithCategory(
    uint32_t category, uint32_t task, const fnd::Ref<fnd::Dictionary>& payload)
{
    // The acquire load pairs with the exchange in setGeneralThreadAccessor, so whatever the
    // installing thread wrote beforehand is visible here. Having no accessor and having one that
    // answers null are treated alike.
    auto accessor = sGeneralThread.load(std::memory_order_acquire);
    XTThreadProtocol* general = accessor ? accessor() : nullptr;
    if (!general) {
        fnd::log("XTMessage: the general thread is not running; %@ not sent",
            describeMsgCode((category << 12) | task));
        return;
    }
    auto message = createWithCategory(category, task);
    if (payload)
        message->setPayload(payload);
    // This form names no reply target or selector, so it suits messages whose sender expects no
    // answer.
    general->sendMessage(message, nullptr, fnd::Selector());
}

XTMessage::GeneralThreadAccessor XTMessage::setGeneralThreadAccessor(GeneralThreadAccessor accessor)
{
    // The former accessor is returned so that a caller can put it back later; null uninstalls the
    // current one.
    return sGeneralThread.exchange(accessor, std::memory_order_acq_rel);
}
