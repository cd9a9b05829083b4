#pragma once
// DGTier2Factory: the tier-1 cache's factory. A tier-1 miss is served from
// the host's persisted images: the facade chooses the cache for the request
// (a host tier-2 cache adopting DGTier2Cache, which may re-key the request
// to the size it can give, or the engine's tier-3 cache), the factory asks
// that cache for the image, turns the image there when its rotation differs
// from the one asked for (once: the tier-2 cache is told and keeps the
// turned image), and copies it into the tier-1 page (drawn when size or
// format differ). Pages whose longer side exceeds 4096 pixels keep their
// image JPEG-compressed.
// A tier-1 page is marked ready only when pixels were copied into it: a
// cache without the image (no page, or a page not ready), a failed rotation
// or a failed copy aborts the request and leaves the page not ready.
// It owns one thread, "Persisted Image Thread" (priority 4). A miss on
// another core-services thread is sent to it as a synchronous local
// "DGTier2CacheFulfillment" message (priority 4 for user interaction, 2 for
// background requests), the tier-1 page unlocked while the sender waits.
// The cache for a request comes from the engine's services the factory is
// made with (the facade's, handed over at registration).
// Ownership: the factory retains its thread through the base class; tier-2
// requests and pages are held only for one read. Pointer parameters are
// borrowed for the call.
// Threads: the hooks run on any thread, the fulfilment hook with the tier-1
// page locked. A rotation holds the tier-2 page's lock (and, for a JPEG
// page, its rotate lock first), so two readers never turn one page at once.

#include "corwick/cache/XTCacheFactory.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/engine/DGEngineServices.hpp"

class DGImageRequest;
class XTCachePageRef;
class XTCacheRequest;
class XTMessage;
class XTThread;

/// The longest side, in pixels, up to which a tier-1 page holds raw pixels.
inline constexpr uint64_t kDGTier2LargestRawPageSide = 4096;

class DGTier2Factory final : public XTCacheFactory {
    FND_CLASS(DGTier2Factory, XTCacheFactory)
public:
    /// init: "Persisted Image Thread" made with priority 4, started and
    /// installed as the fulfilment thread; the services (borrowed, outliving
    /// the factory) choose the cache of each read, none reads nothing.
    static fnd::Ref<DGTier2Factory> create(DGEngineServices* services = DGInstalledEngineServices());

    /// The fulfilment thread to none; the factory's thread is stopped.
    void shutdown() override;
    /// The cache is shutting down: as shutdown().
    void shutdown(XTCache* cache) override;

    // Hooks.
    /// YES for every image request.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A pixel page when the request's longer side is at most 4096 pixels,
    /// else a JPEG page; none for a request that is no image request.
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// The fulfilment entry, the page locked: forwards to the factory's
    /// thread or reads in place; YES when the page is filled.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;
    /// Moves the read subscription from the old thread to the new one.
    void onFulfillmentThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread) override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

    // Reads.
    /// The read message's handler (on the factory's thread): reads into the
    /// page when it is neither ready nor given up, marks it ready by the
    /// result, then replies.
    void readHandler(const fnd::Ref<XTMessage>& message);
    /// Fetches the image from the chosen cache, turns it there when needed
    /// and copies it into the referenced page (locked by the caller).
    bool readRequest(DGImageRequest* request, XTCachePageRef* intoPageRef);

private:
    explicit DGTier2Factory(DGEngineServices* services) : services_(services) { }
    ~DGTier2Factory() override = default;

    DGEngineServices* const services_;
};
