#pragma once
// DGRenderFactory: fills the pages of the render cache. On a miss of a
// render request (or of one of its tiles) it reads the master through the
// engine's facade, runs the description's pipeline on it at the size the
// request needs, renders the result into the page through a cached bitmap
// drawing context, converts colour where the page's format or the
// description asks for it, and marks the page ready.
// It owns two threads: "Render Factory" (background) and "Render High
// Priority" (priority 4, what the user waits for). A miss on another
// core-services thread is sent to one of them as a synchronous local
// "DGBackgroundRender" message (priority 4 for user interaction, 2 for
// background requests), the page unlocked while the sender waits; a miss on
// a render thread or a thread outside the core services renders at once.
// Precedence: a render outside the background thread holds back background
// renders that have not started; one whose key is similar to the running
// background render waits for it instead of rendering it twice; background
// renders also wait, before they draw, while the interactive session
// renders. Every wait releases the page lock first and takes it again after;
// the wait for the session gives up the backing's focus before the page lock
// and takes it again after it.
// A page is marked ready only when the render succeeded: a failed context
// render, a missing input or pipeline result leave it not ready, and a
// forwarded render answers what the render thread achieved.
// The master's image and the shutting-down state come from the engine's
// services, handed over when the render slot's maker runs (the installed
// services until then).
// Ownership: the shared factory lives for the process (the render cache
// keeps it); it retains its threads and the key of the background render.
// Threads: the hooks run on any thread with the page locked; the key is
// guarded by a mutex, the waits by condition locks.

#include "corwick/cache/XTCacheFactory.hpp"
#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class DGContext;
class DGEngineServices;
class DGImageCachePage;
class DGImageRenderRequest;
class XTCacheKey;
class XTCacheMemory;
class XTCachePage;
class XTMessage;

/// Steps of a render, reported to an observer (diagnostics and tests).
enum class DGRenderEvent {
    Handles, ///< a render thread takes a forwarded render (with the message priority)
    Begins, ///< the render itself starts (after the precedence waits)
    Ends, ///< the render has finished
    WaitsForBackgroundRender, ///< a user render waits for the background render of a similar key
    WaitsForSession, ///< a background render waits, its page unlocked and its focus free, while the interactive session renders
};

/// What the render factory asks of the interactive session: whether it
/// renders, and a wait until it has finished (its render condition). The
/// session installs it when it exists.
struct DGRenderSessionGate {
    std::function<bool()> isRendering;
    std::function<void()> waitUntilNotRendering;
};

class DGRenderFactory : public XTCacheFactory {
    FND_CLASS(DGRenderFactory, XTCacheFactory)
    /// The one factory of the process, made on first use with its threads.
    static fnd::Ref<DGRenderFactory> sharedInstance();

    /// Both fulfilment threads to none (their loops are stopped).
    void shutdown() override;
    void shutdown(XTCache* cache) override;
    /// The co-ordination's key lock takes the cache's factory rank.
    void setCacheLockRanks(const XTCacheLockRanks& ranks) override;

    // Hooks.
    /// A render request, or a tile request whose parent is one.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A pixel page for any image request; none otherwise.
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// The fulfilment entry, the page locked: forwards to a render thread or
    /// renders in place; whether the page was rendered.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;
    void onFulfillmentThreadChanged(
        const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread) override;
    void onUserInteractionFulfillmentThreadChanged(
        const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread) override;

    // Renders.
    /// The render message's handler: renders when the page is not ready, then replies.
    void renderHandler(const fnd::Ref<XTMessage>& message);
    /// The rebuild message's handler: nothing to rebuild.
    void renderThreadRebuildContext(const fnd::Ref<XTMessage>& message);
    /// Posts the rebuild message to the background thread.
    void rebuildContexts();
    /// The render with the thread co-ordination; the page locked by the caller.
    bool renderRequest(XTCacheRequest* request, XTCachePageRef* intoPageRef);
    /// The parent of a tile request, else the request itself (borrowed; may be null).
    static DGImageRenderRequest* imageRenderRequest(XTCacheRequest* request);
    /// A cached bitmap context for the page: its format (CMYK and grey pages
    /// through ARGB8 or RGBA16), the working space for a RAW master, the
    /// plain working space as output when colour is converted afterwards.
    static fnd::Ref<DGContext> newContextForPage(
        DGImageCachePage& page, DGImageRenderRequest& request, bool isRAW);

    /// The engine services renders use (borrowed; they outlive the factory).
    void setEngineServices(DGEngineServices* services) noexcept;

    /// Installs the interactive session's gate (none: never waits).
    void setSessionGate(DGRenderSessionGate gate);
    /// Called on the rendering thread at each step (none: nothing) with the
    /// request and its page; the priority is the forwarded message's, 0 for
    /// the other events.
    using RenderObserver
        = std::function<void(DGRenderEvent event, XTCacheRequest* request, XTCachePage* page, uint32_t priority)>;
    void setRenderObserver(RenderObserver observer);

protected:
    DGRenderFactory();
    ~DGRenderFactory() override;

private:
    bool isRenderThread() const;
    DGEngineServices* engineServices() const noexcept;
    void notify(DGRenderEvent event, XTCacheRequest* request, XTCachePage* page, uint32_t priority = 0);
    void subscribe(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread);
    /// The render itself (plan, pipeline image, draw, convert, reverse; the
    /// steps in detail/DGRenderSteps.hpp): true when the page was filled.
    bool renderIntoPage(DGImageRenderRequest& render, XTCacheRequest* request, DGImageCachePage& page,
        bool onBackground);
    /// On the background thread, holding the page lock but not yet its
    /// backing's focus: while the session renders, waits with the page lock
    /// given up and takes it again. True when it waited.
    bool waitForSession(XTCachePage& page, XTCacheRequest* request);

    std::atomic<DGEngineServices*> services_ { nullptr };
    dgfactories::FactoryCoordination coordination_;
    fnd::RankedLock<std::mutex> hooksLock_ { kDGFactoryHooksLockRank }; // observer_ and gate_
    RenderObserver observer_;
    DGRenderSessionGate gate_;
};
