// The mask cache: entries in age order, a key map, and evictions of the
// oldest entries on the cache's own queue.

#include "ostrite/core/factories/DGMaskCache.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <utility>

// Keeps objects by string key within a count limit and a cost limit, dropping the least recently
// used first. The array owns the entries and runs from oldest to newest use, while the map points
// into it without owning; both change together under one lock, along with the count and cost
// totals. Adding appends an entry and may schedule an eviction pass on a private queue, so the
// adding thread does not do the evicting itself. A lookup moves its entry to the end and renews
// its time stamp, which keeps array order and stamp order in step.
FND_DEFINE_CLASS(DGMaskCacheItem)
FND_DEFINE_CLASS(DGMaskCache)

namespace {

// At most one eviction is scheduled per this many seconds.
constexpr double kMaskCacheCheckInterval = 0.1;

} // namespace

// ---- Entries ---------------------------------------------------------------

fnd::Ref<DGMaskCacheItem> DGMaskCacheItem::cacheItemWithItem(
    const fnd::Ref<fnd::Object>& item, const fnd::String& key, uint32_t cost)
{
    auto entry = fnd::Ref<DGMaskCacheItem>::adopt(new DGMaskCacheItem());
    entry->setItem(item);
    entry->cost_ = cost;
    entry->timeStamp_ = fnd::absoluteTimeNow();
    entry->key_ = key;
    return entry;
}

void DGMaskCacheItem::setItem(const fnd::Ref<fnd::Object>& item)
{
    item_ = item;
    // The cast is tested once per stored object, so eviction can pass over plain objects without
    // casting again. A null item gives false.
    conformsToProtocol_ = dynamic_cast<DGDiscardableContent*>(item.get()) != nullptr;
}

// ---- The cache -------------------------------------------------------------

fnd::Ref<DGMaskCache> DGMaskCache::create() { return fnd::Ref<DGMaskCache>::adopt(new DGMaskCache()); }

DGMaskCache::DGMaskCache()
    : lastCheckTime_(fnd::absoluteTimeNow())
    , queue_(fnd::OperationQueue::create())
{
    // One operation at a time, so two eviction passes of this cache do not overlap.
    queue_->setMaxConcurrentOperationCount(1);
    queue_->setName(fnd::String("DGMaskCache eviction"));
}

DGMaskCache::~DGMaskCache()
{
    // Evictions reach the cache by a plain pointer: none may run past here.
    queue_->cancelAllOperations();
    // Members are destroyed after this body, so waiting here keeps the lock and the entries alive
    // for a pass that is still running.
    queue_->waitUntilAllOperationsAreFinished();
    delegate_.store(nullptr);
}

void DGMaskCache::setObject(const fnd::Ref<fnd::Object>& object, const fnd::String& key, uint32_t cost)
{
    // A null object is ignored and does not remove an entry already stored under the key.
    if (!object)
        return;
    addItem(DGMaskCacheItem::cacheItemWithItem(object, key, cost), key);
}

void DGMaskCache::addItem(const fnd::Ref<DGMaskCacheItem>& item, const fnd::String& key)
{
    if (!item)
        return;
    std::vector<fnd::Ref<DGMaskCacheItem>> released; // let go after the lock
    {
        std::lock_guard held(accessLock_);
        // A key already present gives up its earlier entry first.
        if (auto found = items_.find(key); found != items_.end()) {
            const size_t index = indexOfItem(found->second);
            if (index != fnd::kNotFound)
                removeEntryAtIndex(index, released);
            else
                items_.erase(found);
        }
        // The map holds a plain pointer; the reference pushed into the array next is what keeps
        // the entry alive.
        items_[key] = item.get();
        itemsArray_.push_back(item);
        ++count_;
        totalCost_ += item->cost();
    }
    released.clear();
    checkLimitsAndEvictObjects();
}

fnd::Ref<fnd::Object> DGMaskCache::objectForKey(const fnd::String& key)
{
    std::lock_guard held(accessLock_);
    auto found = items_.find(key);
    if (found == items_.end())
        return nullptr;
    DGMaskCacheItem* item = found->second;
    // The position must be found before the stamp is renewed, because the search goes by the
    // entry's present stamp.
    const size_t index = indexOfItem(item);
    if (index != fnd::kNotFound) {
        fnd::Ref<DGMaskCacheItem> moved = std::move(itemsArray_[index]);
        itemsArray_.erase(itemsArray_.begin() + ptrdiff_t(index));
        itemsArray_.push_back(std::move(moved));
    }
    item->setTimeStamp(fnd::absoluteTimeNow());
    return item->item();
}

void DGMaskCache::removeObjectForKey(const fnd::String& key)
{
    std::vector<fnd::Ref<DGMaskCacheItem>> released;
    std::lock_guard held(accessLock_);
    auto found = items_.find(key);
    if (found == items_.end())
        return;
    const size_t index = indexOfItem(found->second);
    if (index != fnd::kNotFound)
        removeEntryAtIndex(index, released);
    else
        items_.erase(found);
    // `released` goes after the guard (declared before it).
}

void DGMaskCache::removeAllObjects()
{
    // Declared before the guard, so it is destroyed after it and the entries are let go once the
    // lock is released.
    std::vector<fnd::Ref<DGMaskCacheItem>> released;
    std::lock_guard held(accessLock_);
    count_ = 0;
    totalCost_ = 0;
    items_.clear();
    released.swap(itemsArray_);
}

uint32_t DGMaskCache::count() const
{
    std::lock_guard held(accessLock_);
    return count_;
}

uint64_t DGMaskCache::totalCost() const
{
    std::lock_guard held(accessLock_);
    return totalCost_;
}

fnd::String DGMaskCache::name() const
{
    std::lock_guard held(nameLock_);
    return name_;
}

void DGMaskCache::setName(const fnd::String& name)
{
    std::lock_guard held(nameLock_);
    name_ = name;
}

size_t DGMaskCache::indexOfItem(const DGMaskCacheItem* item) const
{
    auto stampOf = [](const fnd::Ref<DGMaskCacheItem>& entry) { return entry->timeStamp(); };
    // The stamp narrows the search, then pointer identity decides, since several entries can share
    // one stamp.
    size_t index = DGMaskCacheAdditions::indexOfObjectWithValue(itemsArray_, item->timeStamp(), stampOf);
    // Entries of one time stamp lie together: the one sought is among them.
    for (; index != fnd::kNotFound && index < itemsArray_.size() && itemsArray_[index]->timeStamp() == item->timeStamp();
         ++index) {
        if (itemsArray_[index].get() == item)
            return index;
    }
    // A clock set back leaves the order unsorted: look at every entry.
    for (size_t i = 0; i < itemsArray_.size(); ++i) {
        if (itemsArray_[i].get() == item)
            return i;
    }
    return fnd::kNotFound;
}

void DGMaskCache::removeEntryAtIndex(size_t index, std::vector<fnd::Ref<DGMaskCacheItem>>& released)
{
    fnd::Ref<DGMaskCacheItem> entry = std::move(itemsArray_[index]);
    itemsArray_.erase(itemsArray_.begin() + ptrdiff_t(index));
    // The mapping is erased only if it still points to this entry, so another entry under the same
    // key keeps its own.
    if (auto mapped = items_.find(entry->key()); mapped != items_.end() && mapped->second == entry.get())
        items_.erase(mapped);
    --count_;
    // The subtraction is capped at the total, as an unsigned value would otherwise wrap round to a
    // huge cost.
    totalCost_ -= std::min<uint64_t>(totalCost_, entry->cost());
    released.push_back(std::move(entry));
}

// ---- Eviction ----------------------------------------------------------------

bool DGMaskCache::isOverLimitsLocked() const
{
    const uint32_t countLimit = countLimit_.load();
    const uint32_t costLimit = totalCostLimit_.load();
    // A limit of 0 means no limit, and reaching a limit is still allowed: with a count limit of 3,
    // three entries pass and a fourth is over.
    return (countLimit != 0 && countLimit < count_) || (costLimit != 0 && costLimit < totalCost_);
}

void DGMaskCache::checkLimitsAndEvictObjects()
{
    const double now = fnd::absoluteTimeNow();
    {
        std::lock_guard held(accessLock_);
        // The check time moves only when a pass is scheduled, so adds within the limits do not
        // delay a later one. With the last check at 10.00, an add at 10.05 returns here even if
        // over the limits, and the excess stays until a later call.
        if (!(now - lastCheckTime_ > kMaskCacheCheckInterval && isOverLimitsLocked()))
            return;
        lastCheckTime_ = now;
    }
    queue_->cancelAllOperations();
    // The pass reads limits and totals when it runs, so one pass covers all adds made before it.
    queue_->addOperation([this] { checkLimits(); });
}

// Takes the entry out of the totals and the map but leaves it in the array, so the caller's
// indexes stay valid. False means discardable content that was not discarded: the entry stays and
// still counts.
bool DGMaskCache::shouldRemoveIndex(size_t index)
{
    DGMaskCacheItem* entry = itemsArray_[index].get();
    if (entry->conformsToProtocol()) {
        auto* content = dynamic_cast<DGDiscardableContent*>(entry->item().get());
        if (content) {
            content->discardContentIfPossible();
            if (!content->isContentDiscarded())
                return false;
        }
    }
    totalCost_ -= std::min<uint64_t>(totalCost_, entry->cost());
    --count_;
    if (auto mapped = items_.find(entry->key()); mapped != items_.end() && mapped->second == entry)
        items_.erase(mapped);
    return true;
}

template<class Over>
void DGMaskCache::evictWhile(Over over, std::vector<fnd::Ref<DGMaskCacheItem>>& released)
{
    const size_t atStart = itemsArray_.size();
    std::vector<bool> accepted(atStart, false);
    bool any = false;
    // Each accepted entry lowers the totals at once, so the condition is tested afresh. With costs
    // 60, 50, 40 and a limit of 100, dropping the 60 leaves 90 and stops; if the 60 refuses,
    // dropping the 50 leaves exactly 100 and also stops.
    for (size_t index = 0; index < atStart && over(); ++index) {
        if (shouldRemoveIndex(index))
            accepted[index] = any = true;
    }
    if (!any)
        return;
    // The accepted entries leave the array at once, the others keep their order.
    std::vector<fnd::Ref<DGMaskCacheItem>> kept;
    kept.reserve(itemsArray_.size());
    for (size_t index = 0; index < itemsArray_.size(); ++index)
        (index < atStart && accepted[index] ? released : kept).push_back(std::move(itemsArray_[index]));
    itemsArray_.swap(kept);
}

void DGMaskCache::checkLimits()
{
    std::vector<fnd::Ref<DGMaskCacheItem>> released;
    std::lock_guard held(accessLock_);
    const uint32_t costLimit = totalCostLimit_.load();
    if (costLimit != 0 && costLimit < totalCost_)
        evictWhile([&] { return totalCost_ > costLimit; }, released);
    // The count is tested after the cost pass, which may already have brought it within its limit.
    const uint32_t countLimit = countLimit_.load();
    if (countLimit != 0 && countLimit < count_)
        evictWhile([&] { return count_ > countLimit; }, released);
}
