#pragma once
// DGEngineServices: what the parts below the facade (factories, pages) need
// from the running engine: whether it is shutting down, the tier-3 cache that
// decoded pages go to, the cache serving a tier-1 miss, and the image of a
// request (the master lookup of a render, a JPEG page's decoded image). The
// facade implements it and installs itself when it starts; factories are
// handed it by their maker (DGEngineRegistrations.hpp), pages read the
// installed one. Below the facade nothing names the facade itself.
// Ownership: the installed services are borrowed; the facade is never freed.
// Threads: any thread may call; install and read are atomic, and the
// facade's answers are thread-safe.

#include "fnd/Ref.hpp"

class DGImage;
class DGImageRequest;
class XTCache;

class DGEngineServices {
public:
    /// YES once the engine has started shutting down.
    virtual bool isShuttingDown() const noexcept = 0;
    /// The tier-3 cache; null before the caches are built.
    virtual fnd::Ref<XTCache> tier3Cache() const = 0;
    /// The cache serving a tier-1 miss of the request (a tier-2 cache, which
    /// may re-key the request, or the tier-3 cache); null when none.
    virtual fnd::Ref<XTCache> tier2CacheForRequest(DGImageRequest* request) = 0;
    /// The image of the request over the cache chosen for its kind; null for
    /// a null request or caches not built yet.
    virtual fnd::Ref<DGImage> imageForRequest(const fnd::Ref<DGImageRequest>& request) = 0;

protected:
    ~DGEngineServices() = default;
};

/// Installs the engine's services (null clears them).
void DGInstallEngineServices(DGEngineServices* services) noexcept;
/// The installed services; null before the facade has started.
DGEngineServices* DGInstalledEngineServices() noexcept;
