#pragma once
// DGHostImageRequest: what a host's own request class may answer to steer
// the facade's request road. A host request is a DGImageRequest that also
// adopts this interface; the facade asks it for the cache that serves it
// (after the engine's own request kinds: file reads, proxies, renders and
// tier-3 requests keep their caches) and lets it make the provider of its
// image over the chosen cache.
// A null answer means "no preference": the facade then picks the tier-1
// cache, and the cached provider its own rules give (tiled for requests that
// can tile, whole-image otherwise).
// Ownership: answers are new references, the caller's. The cache passed to
// createProviderForCache is borrowed for the call.
// Threads: called on the thread that asked the facade for the image; adopters
// guard their own state.

#include "fnd/Ref.hpp"

class DGImageProvider;
class XTCache;

class DGHostImageRequest {
public:
    /// The cache that serves the request; null: no preference.
    virtual fnd::Ref<XTCache> cache() = 0;
    /// The provider of the request's image over `cache`; null: the facade's
    /// own choice.
    virtual fnd::Ref<DGImageProvider> createProviderForCache(XTCache* cache) = 0;

protected:
    ~DGHostImageRequest() = default;
};
