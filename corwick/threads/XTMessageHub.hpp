#pragma once
// XTMessageHub: the one thread through which messages pass between threads
// ("MessageHub", priority 3). A thread that sends posts to the hub; the hub
// looks the message's code up in its routing table (a distributor whose
// subscriptions name threads) and posts the same message object to every
// thread that announced the code, a synchronous message to the first one
// only, an object message only to the thread whose subscription names the
// object. Messages of categories 2 (MessageHub), 3 (ThreadControl) and 5
// (PluginControl) are handled on the hub thread itself: subscription
// notices, the all-receiver tap, thread lists and status, plug-in loading,
// and the creation of the job controller, cron and file manager (2/4, 2/5,
// 2/6, which the hub also routes to itself).
// Services that live in other parts of the library install themselves:
// setServiceStarter for 2/4-2/6 and setLoaderFactory for the plug-in
// loader, which the hub makes on first need (requests without a loader are
// answered with "Error, Plugins, Not Exist").
// Ownership: made once by hub() and never freed; it retains its routing
// distributor and loader. Threads: hub() and postMessage from any thread;
// the routing table is read and changed only on the hub thread.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTIntDictionary.hpp"
#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadDelegate.hpp"
#include "fnd/Array.hpp"

#include <cstdint>
#include <mutex>
#include <string_view>

inline constexpr std::string_view kXTThreadListKey = "XTThreadListKey";
inline constexpr std::string_view kXTPL_ListKey = "XTPluginList";
inline constexpr std::string_view kXTPL_ProvidesKey = "XTProvides";
inline constexpr std::string_view kXTPL_NameKey = "XTName";
inline constexpr std::string_view kXTPL_InstanceKey = "XTPluginInstance";
inline constexpr std::string_view kXTPL_TypeKey = "XTType";
inline constexpr std::string_view kXTPL_PathKey = "XTPath";
inline constexpr std::string_view kXTPL_ProtocolKey = "XTProtocol";

/// MessageHub service tasks and PluginControl tasks.
enum : uint32_t {
    kXTMHTaskCreateJobController = 4,
    kXTMHTaskCreateCron = 5,
    kXTMHTaskCreateFileManager = 6,
    kXTPluginControlLoad = 1,
    kXTPluginControlList = 2,
    kXTPluginControlStart = 3,
};

/// What the hub asks of its plug-in loader (the loader adopts it).
class XTHubPluginLoader {
public:
    /// initComplete: the loader makes its own subscriptions.
    virtual void makeSubscriptions() = 0;
    virtual fnd::Ref<XTError> load(const fnd::Value& type, const fnd::Value& provides, const fnd::Value& name,
        const fnd::Value& folder, const fnd::Value& protocol)
        = 0;
    virtual fnd::Ref<fnd::Array> plugins() = 0;
    virtual fnd::Ref<XTError> startPluginByProvides(const fnd::Value& provides, const fnd::Value& instance) = 0;
    virtual fnd::Ref<XTError> startPluginByName(const fnd::Value& name) = 0;
    virtual fnd::Ref<XTError> startPlugins(const fnd::Value& list) = 0;

protected:
    ~XTHubPluginLoader() = default;
};

class XTMessageHub : public XTThread, public XTThreadDelegate {
    FND_CLASS(XTMessageHub, XTThread)
    /// The one hub; the first call makes and starts it (under a class lock).
    static XTMessageHub* hub();
    /// Whether the hub exists already.
    static bool hubExists();

    using ServiceStarter = void (*)();
    /// Installs what tasks 2/4 (job controller), 2/5 (cron) and 2/6 (file
    /// manager) start; other tasks are ignored.
    static void setServiceStarter(uint32_t task, ServiceStarter starter);
    /// Installs the maker of the plug-in loader (an object adopting
    /// XTHubPluginLoader); an existing hub makes its loader at once.
    using LoaderFactory = fnd::Ref<fnd::Object> (*)(XTMessageHub& hub);
    static void setLoaderFactory(LoaderFactory factory);

    /// Asks the loader to make its subscriptions; answers 0.
    uint32_t initComplete();
    /// Queues the message on the hub thread.
    void postMessage(const fnd::Ref<XTMessage>& message) override { XTThread::postMessage(message); }
    uint32_t handleMessage(const fnd::Ref<XTMessage>& message) override;
    /// Subscribes the hub's handlers on `thread` (the hub passes itself).
    void addSubscriptionsForThread(fnd::Object* thread) override;

    const fnd::Ref<XTDistributor>& hubDistributor() const noexcept { return hubDistributor_; }
    void setHubDistributor(const fnd::Ref<XTDistributor>& distributor);
    /// The loader; null until a loader factory is installed.
    fnd::Ref<fnd::Object> loader();

    void addSubscriptionHandler(const fnd::Ref<XTMessage>& message);
    void removeSubscriptionHandler(const fnd::Ref<XTMessage>& message);
    void allReceiverStartHandler(const fnd::Ref<XTMessage>& message);
    void allReceiverStopHandler(const fnd::Ref<XTMessage>& message);
    void createJobController(const fnd::Ref<XTMessage>& message);
    void createCron(const fnd::Ref<XTMessage>& message);
    void createFileManager(const fnd::Ref<XTMessage>& message);
    void listThreadsHandler(const fnd::Ref<XTMessage>& message);
    void statusThreadsHandler(const fnd::Ref<XTMessage>& message);
    void loadPluginsHandler(const fnd::Ref<XTMessage>& message);
    void listPluginsHandler(const fnd::Ref<XTMessage>& message);
    void startPluginsHandler(const fnd::Ref<XTMessage>& message);

    /// "XTMessageHub: ..." with the thread's description.
    fnd::String description() const override;
    size_t sizeOf() const override;

protected:
    XTMessageHub();
    ~XTMessageHub() override = default;

private:
    XTHubPluginLoader* pluginLoader();
    void runService(uint32_t task);

    fnd::Ref<XTMutableIntDictionary> services_;
    fnd::Ref<XTDistributor> hubDistributor_; // touched only on the hub thread once started
    std::mutex loaderLock_; // guards loader_
    fnd::Ref<fnd::Object> loader_;
};
