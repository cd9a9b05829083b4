/*
 * Routes messages between threads and answers requests meant for the hub itself. handleMessage is
 * the fork: categories 2, 3 and 5 go to XTThread, for the handlers that addSubscriptionsForThread
 * registers, while other codes go to hubDistributor_, whose entries come from the add and remove
 * subscription handlers. The service starters and the loader factory are process-wide atomics, so
 * they can be installed before or after the hub exists. loader() turns the factory into one cached
 * object, which the plug-in handlers reach through pluginLoader().
 */
#include "corwick/threads/XTMessageHub.hpp"

#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <array>
#include <atomic>
#include <mutex>

FND_DEFINE_CLASS(XTMessageHub)

namespace {

std::atomic<XTMessageHub*> sHub { nullptr };
std::atomic<XTMessageHub::LoaderFactory> sLoaderFactory { nullptr };
// The slot is the task minus 4, so cron, task 5, uses slot 1. A null slot means that no service is
// installed.
std::array<std::atomic<XTMessageHub::ServiceStarter>, 3> sStarters {}; // tasks 4, 5, 6

// Allocated once and never destroyed, so hub() still finds a usable mutex during static
// destruction.
std::mutex& hubLock()
{
    static std::mutex* const sLock = new std::mutex();
    return *sLock;
}

/// "Error, Plugins, Not Exist": no plug-in loader is installed.
constexpr uint32_t kXTErrorNoLoader = 0x30030005u;

fnd::Value payloadValue(const XTMessage& message, std::string_view key)
{
    return message.payload()->objectForKey(key);
}

} // namespace

XTMessageHub::XTMessageHub()
    : XTThread(nullptr, nullptr, kXTThreadTypePlain, false)
    , services_(XTMutableIntDictionary::createWithCapacity(10))
    , hubDistributor_(XTDistributor::create())
{
    setPriority(3);
    setName("MessageHub");
}

// The acquire load pairs with the release store below, so a caller that sees the pointer also sees
// the set-up done before it, without locking. The second load catches a hub made while this caller
// waited for the lock.
XTMessageHub* XTMessageHub::hub()
{
    if (XTMessageHub* existing = sHub.load(std::memory_order_acquire))
        return existing;
    std::lock_guard guard(hubLock());
    if (XTMessageHub* existing = sHub.load(std::memory_order_acquire))
        return existing;
    // Made once and never released.
    auto* made = new XTMessageHub();
    // Its own hub before it starts: starting already sends notices through it.
    made->setMessageHub(made);
    made->setDelegate(made);
    made->start();
    // Published before initComplete, which can run the loader factory while hubLock() is still
    // held. A factory that calls hub() returns at the first load; otherwise it would lock the same
    // mutex twice on one thread.
    sHub.store(made, std::memory_order_release);
    made->initComplete();
    return made;
}

bool XTMessageHub::hubExists() { return sHub.load(std::memory_order_acquire) != nullptr; }

void XTMessageHub::setServiceStarter(uint32_t task, ServiceStarter starter)
{
    if (task >= kXTMHTaskCreateJobController && task <= kXTMHTaskCreateFileManager)
        sStarters[task - kXTMHTaskCreateJobController].store(starter);
}

void XTMessageHub::setLoaderFactory(LoaderFactory factory)
{
    // Stored first so that the loader() call below finds it. A hub that already has a loader keeps
    // that one.
    sLoaderFactory.store(factory);
    if (XTMessageHub* existing = sHub.load(std::memory_order_acquire))
        existing->loader();
}

uint32_t XTMessageHub::initComplete()
{
    loader();
    return 0;
}

// Caches the first loader made; a missing factory or a null result leaves loader_ empty, so a
// later call tries again. The factory runs with loaderLock_ held and must not call loader()
// itself. makeSubscriptions runs after the unlock, and only in the call that made the loader.
fnd::Ref<fnd::Object> XTMessageHub::loader()
{
    fnd::Ref<fnd::Object> made;
    {
        std::lock_guard guard(loaderLock_);
        if (loader_)
            return loader_;
        auto factory = sLoaderFactory.load();
        if (!factory)
            return nullptr;
        made = loader_ = factory(*this);
    }
    // A new loader makes its own subscriptions.
    if (auto* plugins = dynamic_cast<XTHubPluginLoader*>(made.get()))
        plugins->makeSubscriptions();
    return made;
}

XTHubPluginLoader* XTMessageHub::pluginLoader() { return dynamic_cast<XTHubPluginLoader*>(loader().get()); }

void XTMessageHub::setHubDistributor(const fnd::Ref<XTDistributor>& distributor)
{
    if (distributor)
        hubDistributor_ = distributor;
}

// Handling

uint32_t XTMessageHub::handleMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return 0;
    switch (message->category()) {
    case kXTCategoryMessageHub:
    case kXTCategoryThreadControl:
    case kXTCategoryPluginControl:
        return XTThread::handleMessage(message);
    default:
        break;
    }
    // Dropped before the counters, so a cancelled message counts as neither received nor sent. A
    // routed one adds one to both, however many threads get it.
    if (message->isCancelled())
        return 0;
    hubDistributor_->distributeMessage(message);
    addReceived();
    addSent();
    return 0;
}

void XTMessageHub::addSubscriptionsForThread(fnd::Object* object)
{
    auto* thread = dynamic_cast<XTThread*>(object);
    if (!thread)
        return;
    auto self = fnd::Ref<fnd::Object>::retain(this);
    struct Entry {
        uint32_t category, task;
        const char* selector;
        void (XTMessageHub::*handler)(const fnd::Ref<XTMessage>&);
        bool localOnly;
    };
    // The last field is false just for the three service tasks, which are also routed through the
    // hub.
    static constexpr Entry kHandlers[] = {
        { 2, kXTMHTaskAddSubscription, "addSubscriptionHandler:", &XTMessageHub::addSubscriptionHandler, true },
        { 2, kXTMHTaskRemoveSubscription, "removeSubscriptionHandler:", &XTMessageHub::removeSubscriptionHandler,
            true },
        { 2, kXTMHTaskCreateJobController, "createJobController:", &XTMessageHub::createJobController, false },
        { 2, kXTMHTaskCreateCron, "createCron:", &XTMessageHub::createCron, false },
        { 2, kXTMHTaskCreateFileManager, "createFileManager:", &XTMessageHub::createFileManager, false },
        { 2, kXTMHTaskAllReceiverStop, "allReceiverStopHandler:", &XTMessageHub::allReceiverStopHandler, true },
        { 2, kXTMHTaskAllReceiverStart, "allReceiverStartHandler:", &XTMessageHub::allReceiverStartHandler, true },
        { 3, kXTThreadControlListThreads, "listThreadsHandler:", &XTMessageHub::listThreadsHandler, true },
        { 3, kXTThreadControlStatusThreads, "statusThreadsHandler:", &XTMessageHub::statusThreadsHandler, true },
        { 5, kXTPluginControlLoad, "loadPluginsHandler:", &XTMessageHub::loadPluginsHandler, true },
        { 5, kXTPluginControlList, "listPluginsHandler:", &XTMessageHub::listPluginsHandler, true },
        { 5, kXTPluginControlStart, "startPluginsHandler:", &XTMessageHub::startPluginsHandler, true },
    };
    for (const Entry& entry : kHandlers) {
        thread->addSubscriber(self, fnd::Selector(entry.selector), XTHandlerFor(entry.handler), entry.category,
            entry.task, entry.localOnly);
    }
}

void XTMessageHub::addSubscriptionHandler(const fnd::Ref<XTMessage>& message)
{
    if (auto subscription = payloadValue(*message, kXTAddSubscriptionKey).as<XTSubscription>())
        hubDistributor_->subscribe(subscription);
}

void XTMessageHub::removeSubscriptionHandler(const fnd::Ref<XTMessage>& message)
{
    // Matches by target, category, task and delivery mode, so the notice need not carry the very
    // object that was subscribed.
    auto withdraw = [this](const fnd::Ref<XTSubscription>& subscription) {
        if (subscription)
            hubDistributor_->unsubscribe(subscription->target(), subscription->category(), subscription->task(),
                subscription->isSynchronousDelivery());
    };
    // A single removal ends the handler; arrays in the same message are then not read.
    if (auto single = payloadValue(*message, kXTRemoveSubscriptionKey).as<XTSubscription>()) {
        withdraw(single);
        return;
    }
    // Removals run before additions, so a subscription listed in both arrays ends up subscribed.
    // Entries of another type are skipped.
    if (auto removals = payloadValue(*message, kXTRemoveSubscriptionArrayKey).asArray()) {
        for (size_t i = 0; i < removals->count(); ++i)
            withdraw(removals->objectAtIndex(i).as<XTSubscription>());
    }
    if (auto additions = payloadValue(*message, kXTAddSubscriptionArrayKey).asArray()) {
        for (size_t i = 0; i < additions->count(); ++i) {
            if (auto subscription = additions->objectAtIndex(i).as<XTSubscription>())
                hubDistributor_->subscribe(subscription);
        }
    }
}

void XTMessageHub::allReceiverStartHandler(const fnd::Ref<XTMessage>& message)
{
    if (auto thread = payloadValue(*message, kXTMH_AllRecieverThreadKey).object())
        hubDistributor_->setAllReceiverThread(thread);
}

void XTMessageHub::allReceiverStopHandler(const fnd::Ref<XTMessage>&) { hubDistributor_->disableAllReceiver(); }

// The task must be 4 to 6, since the index is not checked here. For cron without a starter the
// logged code is (2 << 12) | 5 = 0x2005.
void XTMessageHub::runService(uint32_t task)
{
    if (auto starter = sStarters[task - kXTMHTaskCreateJobController].load())
        starter();
    else
        fnd::log("XTMessageHub: no service is installed for %@", describeMsgCode((kXTCategoryMessageHub << 12) | task));
}

void XTMessageHub::createJobController(const fnd::Ref<XTMessage>&) { runService(kXTMHTaskCreateJobController); }
void XTMessageHub::createCron(const fnd::Ref<XTMessage>&) { runService(kXTMHTaskCreateCron); }
void XTMessageHub::createFileManager(const fnd::Ref<XTMessage>&) { runService(kXTMHTaskCreateFileManager); }

void XTMessageHub::listThreadsHandler(const fnd::Ref<XTMessage>& message)
{
    if (auto reply = message->newReply()) {
        reply->payload()->setObject(threadList(), kXTThreadListKey);
        reply->sendReply();
    }
}

void XTMessageHub::statusThreadsHandler(const fnd::Ref<XTMessage>& message)
{
    if (auto reply = message->newReply()) {
        reply->payload()->setObject(threadStatus(), kXTThreadListKey);
        reply->sendReply();
    }
}

void XTMessageHub::listPluginsHandler(const fnd::Ref<XTMessage>& message)
{
    if (auto reply = message->newReply()) {
        auto* plugins = pluginLoader();
        // Without a loader, or when it returns null, the reply carries an empty array instead of
        // an error.
        auto list = plugins ? plugins->plugins() : nullptr;
        reply->payload()->setObject(list ? fnd::Value(list) : fnd::Value(fnd::Array::create()), kXTPL_ListKey);
        reply->sendReply();
    }
}

void XTMessageHub::loadPluginsHandler(const fnd::Ref<XTMessage>& message)
{
    // This call may itself make the loader, so the error reply is left for when no factory is
    // installed, or when it yields nothing that is an XTHubPluginLoader.
    auto* plugins = pluginLoader();
    if (!plugins) {
        message->replyWithError(XTError::errorWithErrorCode(kXTErrorNoLoader));
        return;
    }
    const XTMessage& m = *message;
    message->replyWithError(plugins->load(payloadValue(m, kXTPL_TypeKey), payloadValue(m, kXTPL_ProvidesKey),
        payloadValue(m, kXTPL_NameKey), payloadValue(m, kXTPL_PathKey), payloadValue(m, kXTPL_ProtocolKey)));
}

// Starts plug-ins by the first key present, in the order provides, name, list: a message with both
// a name and a list starts by name and ignores the list. The instance key is read only along with
// provides. With none of the three, no loader is looked up and the no-error object is the reply.
void XTMessageHub::startPluginsHandler(const fnd::Ref<XTMessage>& message)
{
    fnd::Ref<XTError> result = fnd::Ref<XTError>::retain(XTError::noErrorObj());
    const auto provides = payloadValue(*message, kXTPL_ProvidesKey);
    const auto name = payloadValue(*message, kXTPL_NameKey);
    const auto list = payloadValue(*message, kXTPL_ListKey);
    if (provides.hasValue() || name.hasValue() || list.hasValue()) {
        auto* plugins = pluginLoader();
        if (!plugins)
            result = XTError::errorWithErrorCode(kXTErrorNoLoader);
        else if (provides.hasValue())
            result = plugins->startPluginByProvides(provides, payloadValue(*message, kXTPL_InstanceKey));
        else if (name.hasValue())
            result = plugins->startPluginByName(name);
        else
            result = plugins->startPlugins(list);
    }
    message->replyWithError(result);
}

fnd::String XTMessageHub::description() const
{
    return fnd::String::format("XTMessageHub: %@", XTThread::description());
}

size_t XTMessageHub::sizeOf() const
{
    size_t total = XTThread::sizeOf() + services_->sizeOf() + hubDistributor_->sizeOf();
    // The mutex is not mutable, hence the cast in a const method. The loader's sizeOf runs under
    // this lock, so it must not call loader().
    std::lock_guard guard(const_cast<std::mutex&>(loaderLock_));
    if (loader_)
        total += loader_->sizeOf();
    return total;
}
