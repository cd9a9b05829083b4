// The process-wide RAW decode cache.

#include "RawCache.hpp"

#include "iio/Library.hpp"

namespace iio {

uint64_t rawDecodeCount() noexcept { return detail::RawDecodeCache::shared().decodeCount(); }
void clearRawDecodeCache() noexcept { detail::RawDecodeCache::shared().clear(); }

namespace detail {

RawDecodeCache& RawDecodeCache::shared()
{
    static RawDecodeCache cache;
    return cache;
}

RawDecodeCache::Pixels RawDecodeCache::obtain(const std::string& key, const Producer& produce)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().pixels;
            }
        }
        if (!decoding_.count(key))
            break;
        decoded_.wait(lock);
    }
    decoding_.insert(key);
    ++decodes_;
    lock.unlock();
    Pixels pixels;
    try {
        pixels = produce();
    } catch (...) {
        pixels.reset();
    }
    lock.lock();
    decoding_.erase(key);
    if (pixels) {
        entries_.push_front(Entry { key, pixels });
        trimLocked();
    }
    lock.unlock();
    decoded_.notify_all();
    return pixels;
}

void RawDecodeCache::trimLocked()
{
    size_t bytes = 0;
    for (const auto& e : entries_)
        bytes += e.pixels->byteCount();
    while (entries_.size() > 1 && (entries_.size() > kMaxEntries || bytes > kMaxBytes)) {
        bytes -= entries_.back().pixels->byteCount();
        entries_.pop_back();
    }
}

uint64_t RawDecodeCache::decodeCount() const
{
    std::lock_guard lock(mutex_);
    return decodes_;
}

void RawDecodeCache::clear()
{
    std::list<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
    }
}

} // namespace detail
} // namespace iio
