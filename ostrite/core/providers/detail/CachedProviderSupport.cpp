// The wait for pages that another request is filling.

#include "ostrite/core/providers/detail/CachedProviderSupport.hpp"

#include "corwick/cache/XTCacheFactory.hpp"

#include <chrono>
#include <thread>

namespace dgcached {

// Keeps one counted entry per request under a mutex: the first enter switches the request to
// synchronous, the last leave gives the old flag back, so each enter needs its matching leave. The
// wait below polls a page's status bits instead and takes no lock.
void SynchronousUses::enter(XTCacheRequest& request)
{
    std::lock_guard held(lock_);
    for (Use& use : uses_) {
        if (use.request == &request) {
            ++use.count;
            return;
        }
    }
    // Read before the switch, as a later user would find the flag already true.
    const bool was = request.isSynchronous();
    if (!was)
        request.setIsSynchronous(true);
    uses_.push_back({ &request, 1, was });
}

void SynchronousUses::leave(XTCacheRequest& request)
{
    std::lock_guard held(lock_);
    for (auto it = uses_.begin(); it != uses_.end(); ++it) {
        if (it->request != &request)
            continue;
        if (--it->count == 0) {
            if (!it->wasSynchronous)
                request.setIsSynchronous(false);
            uses_.erase(it);
        }
        return;
    }
}

void waitWhileFilledElsewhere(const XTCachePageRef& ref, const XTCacheRequest& request)
{
    // The status bits are atomic; nothing signals their change, so the wait
    // looks again every 10 ms.
    constexpr auto kPollInterval = std::chrono::milliseconds(10);
    const XTCachePage* page = ref.page();
    if (!page)
        return;
    // Returning does not prove the page filled: an abort or a removal ends the loop too.
    while (!request.isAborted() && page->isRequested() && !page->isRemoved()
        && !XTCacheFactory::isFillQueuedForCurrentThread(*page))
        std::this_thread::sleep_for(kPollInterval);
}

} // namespace dgcached
