/*
 * Hands out context handles, reusing idle implementations from three tables: bitmap, Quartz and
 * OpenGL. A request builds a text key from thread, acceleration, target or format and colour
 * spaces; contextObtain then pins an unpinned implementation under that key or makes a new one.
 * The public calls that reach the tables go through contextMgr, whose first run also sets up a
 * repeating cleanup job. That job's message arrives on the general thread and drops
 * implementations that are unpinned and idle. The software renderer switch and the clock are
 * atomics outside the locks.
 */
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Date.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/contexts/DGContextImpl.hpp"
#include "ostrite/pipeline/contexts/DGOpenGLContext.hpp"
#include "ostrite/pipeline/contexts/DGQuartzContext.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

// Together with the cleanup interval this bounds how long an idle implementation stays: one last
// used at second 1 survives a cleanup at 60, whose cutoff is 0, and goes at 120, whose cutoff is
// 60.
constexpr double kContextIdleSeconds = 60.0;
constexpr double kContextCleanupInterval = 60.0;
// Only the room reserved up front, not a limit; a table grows beyond 20 keys when needed.
constexpr size_t kContextCacheRoom = 20;
constexpr const char* kContextCleanupJobName = "Ostrite Cleanup Contexts";
constexpr const char* kContextCleanupJobDescription
    = "Releases shared DGContexts that haven't been used lately";

using ContextSet = std::vector<fnd::Ref<DGContextImpl>>;
using ContextTable = std::unordered_map<std::string, ContextSet>;

// A key maps to a set because a pinned implementation cannot serve a second handle, so one key may
// need several. With separate locks, creating a drawing context does not hold up bitmap requests.
// The code here holds one lock at a time, which rules out a deadlock between the two.
struct ContextMgrState {
    std::mutex bitmapLock; // the bitmap cache
    std::mutex drawingLock; // both drawing caches
    ContextTable bitmapCache;
    ContextTable quartzCache;
    ContextTable openGLCache;
    fnd::Ref<XTObject> subscriber; // receives the cleanup task on the general thread
    // Stays null when there was no general thread at set-up.
    fnd::Ref<XTCronJob> cleanupJob;
};

// Read anew for each request and reflected in the key, so accelerated and software implementations
// do not get mixed up.
std::atomic<bool> gContextSoftwareRenderer { false };
std::atomic<DGContextMgr::Clock> gContextMgrClock { nullptr };

ContextMgrState& contextMgrState()
{
    // The pointer is never deleted, so no static destructor takes the locks and tables away from a
    // thread still running at exit.
    static ContextMgrState* state = new ContextMgrState(); // lives for the process
    return *state;
}

void contextMgrRegisterCronJob(const fnd::Ref<XTCronJob>& job, const fnd::Ref<XTThread>& general)
{
    // currentThread gives null on a thread the core services do not know; such a caller cannot
    // register the job directly.
    if (XTThread::currentThread()) {
        job->registerCronJob();
        return;
    }
    // Outside the core services' threads the job is handed to the cron through the general thread.
    auto message = XTMessage::createWithCategory(kXTCategoryCron, kXTCronTaskRegister);
    message->payload()->setObject(fnd::Value(job), fnd::Value(kXTCron_JobKey));
    general->sendMessage(message);
}

// The way in to the shared state, with the set-up done once. Concurrent first callers wait in
// call_once until it is complete. Code inside the lambda must use the captured state and not call
// this function again, since call_once would then wait for itself.
ContextMgrState& contextMgr()
{
    static std::once_flag once;
    ContextMgrState& state = contextMgrState();
    std::call_once(once, [&state] {
        for (ContextTable* table : { &state.bitmapCache, &state.quartzCache, &state.openGLCache })
            table->reserve(kContextCacheRoom);
        DGInitializeMessages(); // the engine's task numbers (registered once)
        fnd::Ref<XTThread> general = XTThread::generalThread();
        // Without a general thread the caches still work, but no periodic cleanup is set up.
        if (!general)
            return;
        state.subscriber = XTObject::create();
        // Subscribed before the job is registered, so that the first cleanup message already finds
        // its receiver.
        general->addSubscriber(
            state.subscriber, fnd::Selector("cleanupContextHandler:"),
            [](fnd::Object&, const fnd::Ref<XTMessage>& message) {
                DGContextMgr::cleanupContextHandler(message);
            },
            kDGCategory, kDG_CleanupContexts, true);
        auto action = XTMessage::createWithCategory(kDGCategory, kDG_CleanupContexts);
        auto job = XTCronJob::createWithFireInterval(
            kContextCleanupInterval, true, kContextCleanupJobName, action);
        job->setJobDescription(kContextCleanupJobDescription);
        job->setIsLocalOnly(true);
        // Has to be the thread the subscription above was made on, or the cleanup message would
        // not reach the handler.
        job->setDestinationThread(general);
        state.cleanupJob = job;
        contextMgrRegisterCronJob(job, general);
    });
    return state;
}

// The name and not the address goes into the key: several callers make a fresh colour space for
// each request, and a key by address would then miss the cached implementation.
std::string contextSpaceName(const DGColorSpace* space)
{
    if (!space)
        return "nil";
    return std::string(space->name().utf8());
}

char contextAccelerationLetter(bool accelerated) { return accelerated ? 'G' : 'C'; }

// The thread comes first, so each thread gets implementations of its own and no two render through
// one at the same time. On thread 771, accelerated and without colour spaces, a key looks like
// 771-G-0x1f00-nil-nil.
std::string contextDrawingKey(
    bool accelerated, const void* target, const DGColorSpace* working, const DGColorSpace* output)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", target);
    return std::to_string(XTThread::currentMachThread()) + '-'
        + contextAccelerationLetter(accelerated) + '-' + address + '-' + contextSpaceName(working)
        + '-' + contextSpaceName(output);
}

// The lookup and creation of every cache, under its lock for the whole step.
template <class Make>
fnd::Ref<DGContext> contextObtain(
    std::mutex& lock, ContextTable& table, bool cached, const std::string& key, const Make& make)
{
    // The test for a pin and the pin taken by newContext must be one step; otherwise two requests
    // could pick the same implementation, or the cleanup could drop it in between. Since make also
    // runs under this lock, which is not recursive, it must not ask the manager for a context from
    // the same cache.
    std::lock_guard guard(lock);
    ContextSet* set = nullptr;
    if (cached) {
        // Inserts an empty set for a new key; it is taken out again below if nothing could be
        // made.
        set = &table[key];
        for (const auto& impl : *set) {
            // A live handle still uses this one. A thread that asks twice for the same key while
            // holding the first handle therefore gets a second implementation.
            if (impl->isPinned())
                continue;
            if (auto handle = impl->newContext())
                return handle;
            break;
        }
    }
    // Reached when nothing was free or caching is off. Without caching, the returned handle holds
    // the only reference kept here, and the implementation goes with it.
    fnd::Ref<DGContextImpl> impl = make();
    fnd::Ref<DGContext> handle = impl ? impl->newContext() : nullptr;
    if (set) {
        // Stored only once a handle exists. After a failure, a set that already has pinned
        // implementations stays, and only one left empty is removed.
        if (handle)
            set->push_back(impl);
        else if (set->empty())
            table.erase(key);
    }
    return handle;
}

// Moves the unpinned implementations last used before `cutoff` into
// `dropped` and removes the keys left without implementations.
void contextCleanTable(ContextTable& table, double cutoff, ContextSet& dropped)
{
    // Both loops go on from the iterator that erase returns, because the erased one is no longer
    // valid.
    for (auto entry = table.begin(); entry != table.end();) {
        ContextSet& set = entry->second;
        for (auto it = set.begin(); it != set.end();) {
            // The pin is tested as well as the time, since a handle may be held for long without
            // rendering. The comparison is strict: with a cutoff of 940, a last use at 939 goes
            // and one at 940 stays.
            if (!(*it)->isPinned() && (*it)->lastAccess() < cutoff) {
                dropped.push_back(std::move(*it));
                it = set.erase(it);
            } else {
                ++it;
            }
        }
        entry = set.empty() ? table.erase(entry) : std::next(entry);
    }
}

} // namespace

// ---- Drawing contexts ----------------------------------------------------------------

fnd::Ref<DGContext> DGContextMgr::newDrawingContextForCGLContext(gl::Context* cglContext,
    gl::PixelFormat* pixelFormat, bool cached, int format, DGColorSpace* workingColorSpace,
    DGColorSpace* outputColorSpace)
{
    // Called before the null check, so even a refused request sets up the manager.
    ContextMgrState& state = contextMgr();
    if (!cglContext)
        return nullptr;
    // Read once and used for both the key and the creation, so the two agree even if the switch is
    // changed meanwhile. This call has no acceleration argument; the switch alone decides.
    const bool useCard = !useSoftwareCIRenderer();
    const std::string key = cached
        ? contextDrawingKey(useCard, cglContext, workingColorSpace, outputColorSpace)
        : std::string();
    return contextObtain(
        state.drawingLock, state.openGLCache, cached, key, [&]() -> fnd::Ref<DGContextImpl> {
            return DGOpenGLContext::createWithCGLContext(fnd::Ref<gl::Context>::retain(cglContext),
                fnd::Ref<gl::PixelFormat>::retain(pixelFormat), format, useCard, workingColorSpace,
                outputColorSpace);
        });
}

fnd::Ref<DGContext> DGContextMgr::newDrawingContextForDGContext(DGContext* context, bool cached,
    int format, DGColorSpace* workingColorSpace, DGColorSpace* outputColorSpace, bool)
{
    // Works only for a handle over an OpenGL implementation, whose context and pixel format the
    // new handle then uses. A null handle, or one of another kind, gives null. The unnamed last
    // argument has no effect.
    auto* impl = context ? dynamic_cast<DGOpenGLContext*>(context->impl()) : nullptr;
    if (!impl) {
        contextMgr();
        return nullptr;
    }
    return newDrawingContextForCGLContext(impl->CGLContextObj(), impl->CGLPixelFormatObj(), cached,
        format, workingColorSpace, outputColorSpace);
}

fnd::Ref<DGContext> DGContextMgr::newDrawingContextForCGContext(cg::Context* cgContext, bool cached,
    DGColorSpace* workingColorSpace, DGColorSpace* outputColorSpace, bool accelerated)
{
    ContextMgrState& state = contextMgr();
    if (!cgContext)
        return nullptr;
    // Acceleration needs both the caller's wish and the switch being off.
    const bool useCard = accelerated && !useSoftwareCIRenderer();
    const std::string key = cached
        ? contextDrawingKey(useCard, cgContext, workingColorSpace, outputColorSpace)
        : std::string();
    // The lambda captures by reference, which holds because contextObtain calls it before
    // returning and does not keep it.
    return contextObtain(
        state.drawingLock, state.quartzCache, cached, key, [&]() -> fnd::Ref<DGContextImpl> {
            return DGQuartzContext::createWithCGContext(fnd::Ref<cg::Context>::retain(cgContext),
                kDGFormatARGB8, useCard, workingColorSpace, outputColorSpace);
        });
}

fnd::Ref<DGContext> DGContextMgr::newDrawingContextForCGContext(
    cg::Context* cgContext, bool accelerated)
{
    // Cached and without colour spaces, so these requests share the key ending in nil-nil.
    return newDrawingContextForCGContext(cgContext, true, nullptr, nullptr, accelerated);
}

fnd::Ref<DGContext> DGContextMgr::newDrawingContextCached(bool, DGColorSpace*, DGColorSpace*, bool)
{
    // The result is not needed; the call makes sure the set-up has run.
    contextMgr();
    return nullptr; // the platform has no current graphics context here
}

fnd::Ref<DGContext> DGContextMgr::newDrawingContextCached(bool cached, bool accelerated)
{
    return newDrawingContextCached(cached, nullptr, nullptr, accelerated);
}

fnd::Ref<DGContext> DGContextMgr::newDrawingContextWithAcceleration(bool accelerated)
{
    return newDrawingContextCached(true, accelerated);
}

// ---- Bitmap contexts -----------------------------------------------------------------

std::string DGContextMgr::bitmapCacheKey(int format, const DGColorSpace* workingColorSpace,
    const DGColorSpace* outputColorSpace, bool accelerated)
{
    // A format without a name is written as nil. The acceleration passed in must be the effective
    // one, after the software switch, or the key will not match the one used for storing.
    const char* formatName = DGFormatName(format);
    return std::to_string(XTThread::currentMachThread()) + '-'
        + contextAccelerationLetter(accelerated) + '-' + (formatName ? formatName : "nil") + '-'
        + contextSpaceName(workingColorSpace) + '-' + contextSpaceName(outputColorSpace);
}

fnd::Ref<DGContext> DGContextMgr::newBitmapContextCached(bool cached, int format,
    DGColorSpace* workingColorSpace, DGColorSpace* outputColorSpace, bool accelerated)
{
    ContextMgrState& state = contextMgr();
    // Refused before a key is built, so an unsupported format leaves no trace in the cache.
    if (!DGFormatIsSupportedByCoreImage(format))
        return nullptr;
    const bool useCard = accelerated && !useSoftwareCIRenderer();
    const std::string key = cached
        ? bitmapCacheKey(format, workingColorSpace, outputColorSpace, useCard)
        : std::string();
    return contextObtain(
        state.bitmapLock, state.bitmapCache, cached, key, [&]() -> fnd::Ref<DGContextImpl> {
            return DGQuartzContext::createWithFormat(
                format, useCard, workingColorSpace, outputColorSpace);
        });
}

fnd::Ref<DGContext> DGContextMgr::newBitmapContextCached(bool cached, int format, bool accelerated)
{
    // Both locals own their spaces until the call below has returned; only raw pointers are passed
    // on.
    auto working = DGColorSpace::newWorkingColorSpace();
    auto output = DGColorSpace::newAdobeRGB1998ColorSpace();
    return newBitmapContextCached(cached, format, working.get(), output.get(), accelerated);
}

fnd::Ref<DGContext> DGContextMgr::newBitmapContextCached(bool cached, bool accelerated)
{
    return newBitmapContextCached(cached, kDGFormatARGB8, accelerated);
}

fnd::Ref<DGContext> DGContextMgr::newBitmapContextWithAcceleration(bool accelerated)
{
    return newBitmapContextCached(true, accelerated);
}

fnd::Ref<DGContext> DGContextMgr::newBitmapContextWithFormat(
    int format, DGColorSpace* outputColorSpace, bool accelerated)
{
    // A new working space for each call still finds the cached implementation, because the key
    // holds its name.
    auto working = DGColorSpace::newWorkingColorSpace();
    return newBitmapContextCached(true, format, working.get(), outputColorSpace, accelerated);
}

fnd::Ref<DGContext> DGContextMgr::newBitmapContextWithOutputColorSpace(
    DGColorSpace* outputColorSpace, bool accelerated)
{
    return newBitmapContextWithFormat(kDGFormatARGB8, outputColorSpace, accelerated);
}

// ---- Switch, clock, cleanup ----------------------------------------------------------

bool DGContextMgr::useSoftwareCIRenderer()
{
    return gContextSoftwareRenderer.load(std::memory_order_acquire);
}

// Affects later requests only. Implementations already cached keep their mode under their own key
// until the cleanup finds them idle.
void DGContextMgr::setUseSoftwareCIRenderer(bool on)
{
    gContextSoftwareRenderer.store(on, std::memory_order_release);
}

// Passing null goes back to the system time. The clock feeds both the access stamps and the
// cleanup cutoff, so changing it while contexts are cached shifts their apparent age.
void DGContextMgr::setClockForTesting(Clock clock)
{
    gContextMgrClock.store(clock, std::memory_order_release);
}

double DGContextMgr::currentTime()
{
    // Loaded once, so the pointer tested is the one called even if another thread replaces it.
    if (Clock clock = gContextMgrClock.load(std::memory_order_acquire))
        return clock();
    return fnd::Date::now().timeIntervalSinceReferenceDate();
}

void DGContextMgr::cleanupContextHandler(const fnd::Ref<XTMessage>&)
{
    ContextMgrState& state = contextMgr();
    // Declared before the guards, so the implementations are destroyed at the end of the function,
    // when both locks are free and requests need not wait for the teardown.
    ContextSet dropped; // released after the locks
    {
        std::lock_guard guard(state.bitmapLock);
        contextCleanTable(state.bitmapCache, currentTime() - kContextIdleSeconds, dropped);
    }
    {
        std::lock_guard guard(state.drawingLock);
        // One cutoff serves both drawing tables, since they are cleaned under the same lock.
        const double cutoff = currentTime() - kContextIdleSeconds;
        contextCleanTable(state.openGLCache, cutoff, dropped);
        contextCleanTable(state.quartzCache, cutoff, dropped);
    }
}

fnd::Ref<XTCronJob> DGContextMgr::cleanupCronJob() { return contextMgr().cleanupJob; }

std::vector<std::string> DGContextMgr::cacheKeys(Cache cache)
{
    ContextMgrState& state = contextMgr();
    // The Quartz and OpenGL tables share the drawing lock. The keys are copied under it, so the
    // returned list is a snapshot, in no particular order.
    std::lock_guard guard(cache == Cache::Bitmap ? state.bitmapLock : state.drawingLock);
    const ContextTable& table = cache == Cache::Bitmap ? state.bitmapCache
        : cache == Cache::Quartz                       ? state.quartzCache
                                                       : state.openGLCache;
    std::vector<std::string> keys;
    keys.reserve(table.size());
    for (const auto& [key, set] : table)
        keys.push_back(key);
    return keys;
}

size_t DGContextMgr::cachedImplementationCount(Cache cache, std::string_view key)
{
    ContextMgrState& state = contextMgr();
    std::lock_guard guard(cache == Cache::Bitmap ? state.bitmapLock : state.drawingLock);
    const ContextTable& table = cache == Cache::Bitmap ? state.bitmapCache
        : cache == Cache::Quartz                       ? state.quartzCache
                                                       : state.openGLCache;
    // Uses find because operator[] would add an empty set for an unknown key. The count includes
    // pinned implementations.
    auto found = table.find(std::string(key));
    return found == table.end() ? 0 : found->second.size();
}
