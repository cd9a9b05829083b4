// The facade's start-up, class initialisation, bundle, tuning defaults,
// readiness and background work. The caches are in OstriteCaches.cpp, the
// request road in OstriteRequests.cpp.

#include "ostrite/core/facade/Ostrite.hpp"

#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/facade/detail/OstriteCachesRecord.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/io/DGImageIOHooks.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"

#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/UserDefaults.hpp"

#include <dlfcn.h>

#include <limits>

namespace {

// Brings up the single engine object and runs its start-up work through messages on the general
// thread. OstriteInit does the one-time registrations, builds and subscribes the instance,
// publishes it through an atomic pointer, and then installs the hooks that other engine parts
// call. Those hooks read the same pointer and have fallbacks for the time before it is set. A
// load-complete message later sets the ready flag that host threads wait on, while background
// calls travel as invocations inside messages.
const fnd::Selector kOstriteBackgroundReplySelector("backgroundInitializeReplyHandler:");
const fnd::Selector kOstriteBackgroundSelector("backgroundInitializeHandler:");
const fnd::Selector kOstriteLoadedSelector("operationsLoaded:");
const fnd::Selector kOstritePurgeSelector("purgeAllCachesHandler:");
const fnd::Selector kOstriteAsyncRenderSelector("asyncRenderHandler:");

constexpr const char* kOstriteBundleName = "Ostrite.bundle";

void setUpOstriteClass(fnd::ClassBuilder<Ostrite>& builder)
{
    // These strings must match the selectors above, because the handlers are found by name.
    builder.method("backgroundInitializeReplyHandler:", &Ostrite::backgroundInitializeReplyHandler)
        .method("backgroundInitializeHandler:", &Ostrite::backgroundInitializeHandler)
        .method("operationsLoaded:", &Ostrite::operationsLoaded)
        .method("purgeAllCachesHandler:", &Ostrite::purgeAllCachesHandler)
        .method("asyncRenderHandler:", &Ostrite::asyncRenderHandler)
        .method("renderImageReplyHandler:", &Ostrite::renderImageReplyHandler);
}

// Stored with release order only after init succeeded, so an acquire load that sees the pointer
// also sees a fully set-up object.
std::atomic<Ostrite*> sOstriteShared { nullptr };

bool ostriteIsShuttingDownTest()
{
    Ostrite* shared = sOstriteShared.load(std::memory_order_acquire);
    return shared && shared->isShuttingDown();
}

uint64_t ostriteCITileSizeSource()
{
    Ostrite* shared = sOstriteShared.load(std::memory_order_acquire);
    // Before the instance exists the answer is 256, the same as the default in OstriteTuning.
    if (!shared)
        return 256;
    return shared->ciTileSize() > 0 ? static_cast<uint64_t>(shared->ciTileSize()) : 0;
}

fnd::String ostriteLocalizedStringHook(const fnd::String& key, const fnd::String& missingValue)
{
    return Ostrite::localizedStringForKey(key, missingValue);
}

// The call a background-initialisation message carries: a registered method
// of the target, called by name.
class OstriteInvocation final : public fnd::Object {
public:
    // Holding a reference keeps the target alive until the queued message has been handled.
    OstriteInvocation(fnd::Ref<fnd::Object> target, fnd::Selector selector)
        : target_(std::move(target))
        , selector_(selector)
    {
    }
    void invoke() const
    {
        if (target_ && selector_)
            target_->perform(selector_);
    }

private:
    fnd::Ref<fnd::Object> target_;
    fnd::Selector selector_;
};

} // namespace

FND_DEFINE_CLASS(Ostrite, setUpOstriteClass)

fnd::RankedLock<std::mutex>& dgfacade::startupLock()
{
    static auto* const sLock = new fnd::RankedLock<std::mutex>(kDGStartupLockRank); // never freed
    return *sLock;
}

extern "C" void OstriteInit()
{
    if (sOstriteShared.load(std::memory_order_acquire))
        return;
    fnd::AutoreleasePool pool;
    // Declared after the pool, so the lock is released before the pool drains and releases its
    // objects.
    std::lock_guard guard(dgfacade::startupLock());
    // Another thread may have finished the start-up while this one waited for the lock.
    if (sOstriteShared.load(std::memory_order_acquire))
        return;
    // Must precede init, which subscribes with the category and task numbers registered here.
    Ostrite::initialize();
    Ostrite::bundle();
    auto shared = fnd::Ref<Ostrite>::adopt(new Ostrite());
    // On failure the reference frees the instance and the shared pointer stays null, so a later
    // call tries again.
    if (!shared->init()) {
        fnd::log("Ostrite: the engine could not be started");
        return;
    }
    Ostrite* engine = shared.leak();
    // Published before the hooks go in, since they look the instance up through this pointer.
    sOstriteShared.store(engine, std::memory_order_release);
    DGInstallEngineServices(engine);
    DGSetShuttingDownTest(&ostriteIsShuttingDownTest);
    DGSetCITileSizeSource(&ostriteCITileSizeSource);
    DGImageIOSetLocalizedStringFunction(&ostriteLocalizedStringHook);
}

void Ostrite::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // kDG_VMPageAlignment is read from the system when the library loads.
        DGInitializeErrors();
        DGInitializeMessages();
        DGInitializeFormats();
        DGInitializeMeasurements();
        DGInitializeKeyLogging();
        dgfacade::runSessionMessagesInitializer();
    });
}

Ostrite* Ostrite::sharedInstance() { return sOstriteShared.load(std::memory_order_acquire); }

fnd::Ref<fnd::Bundle> Ostrite::bundle()
{
    static std::once_flag once;
    static fnd::Ref<fnd::Bundle>* sBundle = nullptr;
    std::call_once(once, [] {
        // Set before the early return below, so the dereference at the end is valid even when the
        // lookup fails. That null result is then final, as the block does not run again.
        sBundle = new fnd::Ref<fnd::Bundle>(); // never freed
        Dl_info info {};
        // Finds the module that contains OstriteInit, which need not be the main program.
        if (dladdr(reinterpret_cast<void*>(&OstriteInit), &info) == 0 || !info.dli_fname)
            return;
        // Links are resolved first so the bundle is sought beside the real file: a link /a/lib to
        // /b/lib gives /b/Ostrite.bundle.
        fnd::String folder = fnd::path::deletingLastPathComponent(fnd::path::resolvingSymlinks(info.dli_fname));
        *sBundle = fnd::Bundle::bundleWithPath(fnd::path::appendingPathComponent(folder, kOstriteBundleName));
    });
    return *sBundle;
}

fnd::String Ostrite::localizedStringForKey(const fnd::String& key) { return localizedStringForKey(key, fnd::String()); }

fnd::String Ostrite::localizedStringForKey(const fnd::String& key, const fnd::String& missingValue)
{
    if (fnd::Ref<fnd::Bundle> engineBundle = bundle())
        return engineBundle->localizedStringForKey(key, missingValue, fnd::String());
    // Without a bundle, the caller's missing value wins, and an empty one gives the key itself.
    return missingValue.isEmpty() ? key : missingValue;
}

OstriteTuning Ostrite::readTuningDefaults(const fnd::UserDefaults& defaults)
{
    OstriteTuning tuning;
    // Counts that are 0, negative or too large for their field keep the default.
    const int64_t tileSize = defaults.integerForKey("__tileSize");
    // The upper bound keeps the cast from wrapping: 4294967297 would otherwise become 1 page.
    if (tileSize > 0 && tileSize <= std::numeric_limits<uint32_t>::max())
        tuning.tileSizeInPages = static_cast<uint32_t>(tileSize);
    const int64_t ciTileSize = defaults.integerForKey("__ciTileSize");
    if (ciTileSize > 0)
        tuning.ciTileSize = ciTileSize;
    if (fnd::Value value = defaults.objectForKey("__useOpenCL"))
        tuning.useOpenCL = value.boolValue();
    if (fnd::Value value = defaults.objectForKey("__useFullFloat"))
        tuning.useFullFloat = value.boolValue();
    // Read as an object so that an absent key leaves 22.0 in place.
    if (fnd::Value value = defaults.objectForKey("__tileLimit"))
        tuning.tileLimit = value.floatValue();
    return tuning;
}

Ostrite::Ostrite()
    : cacheTable_(fnd::Dictionary::createMutable())
{
}

Ostrite::~Ostrite()
{
    // Null when the caches were never built. Otherwise the maintenance thread is stopped before
    // the record it belongs to is deleted.
    Caches* built = caches_.exchange(nullptr);
    if (built && built->maintenanceThread)
        built->maintenanceThread->stop();
    delete built;
}

bool Ostrite::init()
{
    // The core services make their cron service on this message.
    XTThread::generalThread()->sendMessage(XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateCron));
    tuning_ = readTuningDefaults(fnd::UserDefaults::standard());
    // Copied to an atomic because setTileSizeInPages can change it later, while tuning_ keeps the
    // value read at start-up.
    tileSizeInPages_.store(tuning_.tileSizeInPages);
    generalThread_ = XTThread::generalThread();
    if (!generalThread_)
        return false;
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    // Subscribes for messages targeted at this object, which is how backgroundInitializeTarget
    // addresses them; the two below match by category and task instead.
    generalThread_->addObjectSubscriber(
        self, kOstriteBackgroundSelector, XTHandlerFor(&Ostrite::backgroundInitializeHandler), kDG_BackgroundInitialization);
    generalThread_->addSubscriber(self, kOstriteLoadedSelector, XTHandlerFor(&Ostrite::operationsLoaded), kDGCategory,
        kDG_OperationLoadCompleteNotification);
    generalThread_->addSubscriber(
        self, kOstritePurgeSelector, XTHandlerFor(&Ostrite::purgeAllCachesHandler), kDGCategory, kDG_PurgeAllCaches);
    return true;
}

void Ostrite::shutdownImminent() { shuttingDown_.store(true); }

bool Ostrite::isShuttingDown() const noexcept { return shuttingDown_.load(); }

void Ostrite::updateTileSizes()
{
    // Takes no lock itself: setTileSizeInPages calls it with the start-up lock held, and that
    // mutex is not recursive. If kDG_VMPageAlignment is 4095, the page size passed is 4096, and
    // 2048 pages make a tile of 8388608 bytes.
    if (!DGBuildTileTables(kDG_VMPageAlignment + 1, tileSizeInPages_.load()))
        fnd::log("Ostrite: a tile of %u pages does not fit 32 bits; tile tables unchanged", tileSizeInPages_.load());
}

void Ostrite::setTileSizeInPages(uint32_t pages)
{
    // Covers the comparison, the store and the rebuild, so two callers cannot leave the tables
    // built for one size and the other size stored.
    std::lock_guard guard(dgfacade::startupLock());
    if (pages == tileSizeInPages_.load())
        return;
    tileSizeInPages_.store(pages);
    updateTileSizes();
}

uint32_t Ostrite::tileSizeInPages() const { return tileSizeInPages_.load(); }

void Ostrite::waitTillReady()
{
    std::unique_lock guard(readyLock_);
    // Returns at once if loading has already completed, and the test also absorbs spurious
    // wake-ups. Do not call this on the general thread: operationsLoaded runs there and could
    // never set the flag.
    readyCondition_.wait(guard, [this] { return ready_; });
}

bool Ostrite::waitTillReadyFor(std::chrono::milliseconds limit)
{
    std::unique_lock guard(readyLock_);
    // Answers the flag's value at the end of the wait, so a zero limit works as a poll.
    return readyCondition_.wait_for(guard, limit, [this] { return ready_; });
}

void Ostrite::operationsLoaded(const fnd::Ref<XTMessage>&)
{
    // Whatever the load's result: a failed load must not leave the host waiting.
    {
        // Setting the flag under the lock keeps a waiter from testing it, missing the notification
        // and then sleeping on.
        std::lock_guard guard(readyLock_);
        ready_ = true;
    }
    readyCondition_.notify_all();
}

void Ostrite::backgroundInitializeTarget(const fnd::Ref<fnd::Object>& target, fnd::Selector selector)
{
    if (!target || !selector || !generalThread_)
        return;
    // The message is targeted at the facade, to match its subscription; the real target travels in
    // the payload.
    auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), kDG_BackgroundInitialization);
    message->setValue(fnd::Value(fnd::Ref<fnd::Object>::adopt(new OstriteInvocation(target, selector))),
        kDG_InitInvocationKey);
    fnd::Ref<XTThread> sender = XTThread::currentThread();
    // A caller not running on an XTThread has no thread of its own to send from, so the general
    // thread stands in as sender.
    if (!sender)
        sender = generalThread_;
    sender->sendLocalMessage(message, generalThread_, fnd::Ref<fnd::Object>::retain(this), kOstriteBackgroundReplySelector);
}

void Ostrite::backgroundInitializeHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    if (message->hasPayload()) {
        auto invocation = message->payload()->objectForKey(fnd::String(kDG_InitInvocationKey)).as<OstriteInvocation>();
        if (invocation)
            invocation->invoke();
    }
    // Sent after the invocation has run, and also when the message carried none.
    message->reply();
}

// Nothing is left to do on the reply; the method exists because the send names a reply selector.
void Ostrite::backgroundInitializeReplyHandler(const fnd::Ref<XTMessage>&) { }

void Ostrite::setAsyncRenderThread(const fnd::Ref<XTThread>& thread)
{
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    // Held through the subscription changes, so concurrent calls cannot leave the handler
    // subscribed on a thread other than the stored one.
    std::lock_guard guard(asyncLock_);
    fnd::Ref<XTThread> old = asyncRenderThread_;
    // Setting the same thread again must not subscribe the handler twice.
    if (old == thread)
        return;
    asyncRenderThread_ = thread;
    if (old)
        old->removeSubscriber(self, kDGCategory, kDG_AsyncRenderImageTask);
    if (thread) {
        thread->addSubscriber(self, kOstriteAsyncRenderSelector, XTHandlerFor(&Ostrite::asyncRenderHandler), kDGCategory,
            kDG_AsyncRenderImageTask);
    }
}

fnd::Ref<XTThread> Ostrite::asyncRenderThread() const
{
    // The reference is copied under the lock because another thread may be replacing it.
    std::lock_guard guard(asyncLock_);
    return asyncRenderThread_;
}

// Needs no lock: the member is assigned in init, before the instance is published.
fnd::Ref<XTThread> Ostrite::generalThread() const { return generalThread_; }
