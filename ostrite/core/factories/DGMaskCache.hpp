#pragma once
// DGMaskCache: a small in-memory object cache the engine offers the host
// (for brush masks and the like). Objects are kept under string keys with
// an optional cost. When the number of objects or their total cost passes
// its limit (0: no limit), the oldest objects are evicted on the cache's
// own queue, one eviction at a time and at most one scheduled per 0.1 s
// (an addition within 0.1 s of the last scheduled eviction schedules
// nothing). Reading an object makes it the newest. An object that adopts
// DGDiscardableContent is asked to discard its content and is evicted only
// when it did; the walk goes on to the next oldest.
// Adding under a key already present replaces the earlier entry (its count,
// cost and place in the age order go with it). Entries are found and
// removed by identity, so no key ever maps to an entry that has left.
// Times are the process clock's (fnd::Date, so a manual clock drives them).
// Ownership: the cache retains its entries, and each entry its object;
// objects leave the cache (and are released) outside its lock. The
// delegate is not retained; it is stored and read back, never sent
// anything. DGMaskCacheItem is the entry class.
// Threads: thread-safe. One lock guards the entries, the count, the total
// cost and the last check time; eviction runs on the cache's queue (one
// operation at a time; a newer eviction cancels one not yet started).
// Discardable objects are asked under the lock. The limits, the flag, the
// name and the delegate are read and written without the entries' lock.

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"
#include "fnd/OperationQueue.hpp"
#include "fnd/Range.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

/// The platform's discardable-content protocol, as the mask cache uses it.
class DGDiscardableContent {
public:
    virtual bool beginContentAccess() { return true; }
    virtual void endContentAccess() { }
    /// Drops the content when nobody is accessing it.
    virtual void discardContentIfPossible() = 0;
    virtual bool isContentDiscarded() const = 0;

protected:
    ~DGDiscardableContent() = default;
};

/// One entry of a mask cache: the object, its cost, the time of its last
/// use and its key. Threads: touched only under its cache's lock.
class DGMaskCacheItem final : public fnd::Object {
    FND_CLASS(DGMaskCacheItem, fnd::Object)
public:
    /// cacheItemWithItem:key:cost: the object retained, the key copied, now
    /// as time stamp, and whether the object adopts DGDiscardableContent.
    static fnd::Ref<DGMaskCacheItem> cacheItemWithItem(
        const fnd::Ref<fnd::Object>& item, const fnd::String& key, uint32_t cost);

    /// The time stamp as a date.
    fnd::Date date() const { return fnd::Date(timeStamp_); }
    const fnd::Ref<fnd::Object>& item() const { return item_; }
    void setItem(const fnd::Ref<fnd::Object>& item);
    const fnd::String& key() const { return key_; }
    void setKey(const fnd::String& key) { key_ = key; }
    uint32_t cost() const { return cost_; }
    void setCost(uint32_t cost) { cost_ = cost; }
    /// Seconds since the reference date of the last use.
    double timeStamp() const { return timeStamp_; }
    void setTimeStamp(double timeStamp) { timeStamp_ = timeStamp; }
    bool conformsToProtocol() const { return conformsToProtocol_; }
    void setConformsToProtocol(bool conforms) { conformsToProtocol_ = conforms; }

private:
    DGMaskCacheItem() = default;
    fnd::Ref<fnd::Object> item_;
    uint32_t cost_ = 0;
    double timeStamp_ = 0.0;
    fnd::String key_;
    bool conformsToProtocol_ = false;
};

/// What the mask cache adds to its age-ordered array.
namespace DGMaskCacheAdditions {
/// indexOfObjectWithValue:forKeyPath: in `array`, sorted ascending by
/// `valueOf`, the index of the first element whose value is not ordered
/// before `value` (binary search), when that value equals `value`;
/// fnd::kNotFound otherwise.
template<class Element, class Value, class ValueOf>
size_t indexOfObjectWithValue(const std::vector<Element>& array, const Value& value, ValueOf valueOf)
{
    size_t low = 0;
    size_t high = array.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (valueOf(array[middle]) < value)
            low = middle + 1;
        else
            high = middle;
    }
    return low < array.size() && valueOf(array[low]) == value ? low : fnd::kNotFound;
}
} // namespace DGMaskCacheAdditions

class DGMaskCache final : public fnd::Object {
    FND_CLASS(DGMaskCache, fnd::Object)
public:
    /// init: empty, no limits, the last check time now, a queue that runs one
    /// operation at a time.
    static fnd::Ref<DGMaskCache> create();

    // Contents.
    /// Keeps `object` (retained) under `key` with `cost`; null objects are ignored.
    void setObject(const fnd::Ref<fnd::Object>& object, const fnd::String& key, uint32_t cost);
    void setObject(const fnd::Ref<fnd::Object>& object, const fnd::String& key) { setObject(object, key, 0); }
    /// Enters the entry under `key` (replacing an earlier entry of the key),
    /// then schedules an eviction when a limit is passed.
    void addItem(const fnd::Ref<DGMaskCacheItem>& item, const fnd::String& key);
    /// The object of the key, now the newest; null when none.
    fnd::Ref<fnd::Object> objectForKey(const fnd::String& key);
    /// Removes the key's entry; a key without one changes nothing.
    void removeObjectForKey(const fnd::String& key);
    void removeAllObjects();
    /// The number of entries and their total cost.
    uint32_t count() const;
    uint64_t totalCost() const;

    // Eviction.
    /// Schedules checkLimits on the queue when more than 0.1 s have passed
    /// since the last scheduled eviction and a limit is passed.
    void checkLimitsAndEvictObjects();
    /// The eviction walk, oldest first: first against the total-cost limit,
    /// then against the count limit (runs on the queue).
    void checkLimits();
    /// The queue evictions run on (for callers that wait for them).
    const fnd::Ref<fnd::OperationQueue>& evictionQueue() const { return queue_; }

    // Properties.
    uint32_t countLimit() const { return countLimit_.load(); }
    void setCountLimit(uint32_t limit) { countLimit_.store(limit); }
    uint32_t totalCostLimit() const { return totalCostLimit_.load(); }
    void setTotalCostLimit(uint32_t limit) { totalCostLimit_.store(limit); }
    /// Stored and read back; eviction does not depend on it.
    bool evictsItemsWithDiscardedContent() const { return evictsDiscarded_.load(); }
    void setEvictsItemsWithDiscardedContent(bool evicts) { evictsDiscarded_.store(evicts); }
    /// Not retained.
    fnd::Object* delegate() const { return delegate_.load(); }
    void setDelegate(fnd::Object* delegate) { delegate_.store(delegate); }
    fnd::String name() const;
    void setName(const fnd::String& name);

private:
    DGMaskCache();
    ~DGMaskCache() override;
    /// _shouldRemoveIndex: (lock held): YES when the entry leaves (count,
    /// cost and key already taken out), NO when its object keeps its content.
    bool shouldRemoveIndex(size_t index);
    /// The array index of `item` (lock held): by its time stamp, then by
    /// identity among equal stamps; fnd::kNotFound when it is not there.
    size_t indexOfItem(const DGMaskCacheItem* item) const;
    /// Takes the entry at `index` out of the count, the cost, the map and
    /// the array (lock held); the entry is moved to `released`.
    void removeEntryAtIndex(size_t index, std::vector<fnd::Ref<DGMaskCacheItem>>& released);
    /// Walks from the oldest while `over()` holds, at most the entries
    /// present at the start, and removes the accepted ones (lock held).
    template<class Over>
    void evictWhile(Over over, std::vector<fnd::Ref<DGMaskCacheItem>>& released);
    bool isOverLimitsLocked() const;

    mutable std::mutex accessLock_; // the entries, count, total cost and last check time
    std::vector<fnd::Ref<DGMaskCacheItem>> itemsArray_; // age order, least recently used first
    std::unordered_map<fnd::String, DGMaskCacheItem*> items_; // key -> entry held by itemsArray_
    uint64_t totalCost_ = 0;
    uint32_t count_ = 0;
    double lastCheckTime_ = 0.0; // seconds since the reference date
    std::atomic<uint32_t> countLimit_ { 0 };
    std::atomic<uint32_t> totalCostLimit_ { 0 };
    std::atomic<bool> evictsDiscarded_ { false };
    std::atomic<fnd::Object*> delegate_ { nullptr };
    mutable std::mutex nameLock_;
    fnd::String name_;
    fnd::Ref<fnd::OperationQueue> queue_;
};
