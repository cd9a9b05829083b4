// The shared number objects.

#include "ostrite/core/facade/DGNumber.hpp"

#include "corwick/base/XTIntDictionary.hpp"

#include <mutex>

namespace {

// Hands out number objects from a process-wide table that fills on demand and never evicts. Lookup
// and insertion share one lock hold, so two threads asking for the same new integer cannot both
// insert it.
struct DGNumberCache {
    std::mutex lock; // a mutex: a miss allocates under it
    fnd::Ref<XTMutableIntDictionary> numbers = XTMutableIntDictionary::createWithCapacity(kDGNumberCacheCapacity);
};

DGNumberCache& dgNumberCache()
{
    static DGNumberCache* const sCache = new DGNumberCache(); // never freed
    return *sCache;
}

} // namespace

fnd::Ref<fnd::Number> DGNumber(int32_t value)
{
    DGNumberCache& cache = dgNumberCache();
    // The cast is one-to-one, so negatives get keys of their own: -1 becomes 4294967295.
    const auto key = static_cast<uint32_t>(value);
    std::lock_guard guard(cache.lock);
    if (fnd::Ref<fnd::Object> found = cache.numbers->objectForUnsignedKey(key))
        return fnd::dynamicRefCast<fnd::Number>(found);
    fnd::Ref<fnd::Number> number = fnd::Number::numberWithInt(value);
    // Once 1000 are kept, a new value is still returned, just not stored.
    if (cache.numbers->count() < kDGNumberCacheCapacity)
        cache.numbers->setObjectForUnsignedKey(number, key);
    return number;
}

uint32_t dgfacade::numberCacheCount()
{
    DGNumberCache& cache = dgNumberCache();
    std::lock_guard guard(cache.lock);
    return cache.numbers->count();
}
