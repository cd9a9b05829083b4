#pragma once
// DGTier2Cache: the protocol of the host's tier-2 caches, persistent caches
// of finished images that serve the engine's tier-1 misses. A tier-2 cache is
// an XTCache of the host that also adopts this protocol; the facade enters a
// named one in its cache table (so it is purged with the engine's caches),
// keeps every one in its tier-2 list and asks them, in registration order,
// which serves a request.
// Ownership: raw request pointers are borrowed for the call. Methods named
// new... hand a reference to the caller.
// Threads: any thread may call; adopters guard their own state.

#include "fnd/Ref.hpp"

#include <cstdint>

class DGImageKey;
class DGImageRequest;
class XTCacheRequest;

class DGTier2Cache {
public:
    /// YES when the cache holds (or can make) the image the request asks for.
    virtual bool canHandleRequest(DGImageRequest* request) = 0;
    /// The longest edge, in pixels, of the image the cache could give for the
    /// request (0: none).
    virtual uint64_t longestEdgeForRequest(DGImageRequest* request) = 0;
    /// The cache's own request for the engine's request; null when none.
    virtual fnd::Ref<XTCacheRequest> newTier2Request(DGImageRequest* request) = 0;
    /// A request for the embedded JPEG preview of the request's image; null when none.
    virtual fnd::Ref<XTCacheRequest> newEmbeddedJPEGRequest(DGImageRequest* request) = 0;
    /// Tells the cache that its image was turned in place and is now held
    /// under `key` (the turned page's key), so that it serves that key.
    virtual void rotatedImageForKey(DGImageKey* key) = 0;

protected:
    ~DGTier2Cache() = default;
};
