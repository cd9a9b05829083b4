#pragma once
// Helpers shared by the cached providers and the tiled streamer: pixel
// sizes, the flag guards that switch a request's flags for one cache call
// and put them back on every path, and the wait for a page that another
// request is filling.
// Threads: the guards belong to the caller's scope; the request flags they
// touch are atomic.

#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

namespace dgcached {

/// Bytes of one pixel of `format` (0 for a format without pixels).
inline uint64_t pixelBytes(int format) { return dgprovider::bitsPerPixel(format) / 8; }

/// The image page behind a reference, or null.
inline DGImageCachePage* imagePage(const XTCachePageRef* ref)
{
    return ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
}

/// Makes a request synchronous for a scope and restores its flag after.
class SynchronousScope {
public:
    explicit SynchronousScope(XTCacheRequest& request)
        : request_(request)
        , was_(request.isSynchronous())
    {
        if (!was_)
            request_.setIsSynchronous(true);
    }
    ~SynchronousScope()
    {
        if (!was_)
            request_.setIsSynchronous(false);
    }
    SynchronousScope(const SynchronousScope&) = delete;
    SynchronousScope& operator=(const SynchronousScope&) = delete;

private:
    XTCacheRequest& request_;
    bool was_;
};

/// The synchronous switch of requests that several threads may read through
/// one provider at once (the Core Image evaluator asks for several tiles of
/// a provider at the same time): the first user of a request makes it
/// synchronous and the last one gives it its old flag back, so that no
/// reader turns a request asynchronous under another. Thread-safe (a mutex
/// held only while the counts change).
class SynchronousUses {
public:
    void enter(XTCacheRequest& request);
    void leave(XTCacheRequest& request);

private:
    struct Use {
        XTCacheRequest* request; // borrowed: the user holds a reference
        uint32_t count;
        bool wasSynchronous;
    };
    std::mutex lock_;
    std::vector<Use> uses_;
};

/// One use of SynchronousUses for a scope.
class SynchronousUse {
public:
    SynchronousUse(SynchronousUses& uses, XTCacheRequest& request)
        : uses_(uses)
        , request_(request)
    {
        uses_.enter(request_);
    }
    ~SynchronousUse() { uses_.leave(request_); }
    SynchronousUse(const SynchronousUse&) = delete;
    SynchronousUse& operator=(const SynchronousUse&) = delete;

private:
    SynchronousUses& uses_;
    XTCacheRequest& request_;
};

/// The background and user-interaction flags of a request, kept to be given
/// back to it (or to another request) later.
struct TaskFlags {
    bool background = false;
    bool userInteraction = false;
    static TaskFlags of(const XTCacheRequest& request)
    {
        return { request.isBackgroundTask(), request.isUserInteractionTask() };
    }
    void applyTo(XTCacheRequest& request) const
    {
        request.setIsBackgroundTask(background);
        request.setIsUserInteractionTask(userInteraction);
    }
};

/// Polls every 10 ms while the referenced page is being filled by another
/// request: stops when `request` is aborted, the page is no longer
/// requested, the page was removed, or the fill is queued for this very
/// thread (which would never run it while it waits).
void waitWhileFilledElsewhere(const XTCachePageRef& ref, const XTCacheRequest& request);

} // namespace dgcached
