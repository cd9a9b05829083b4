#pragma once
// RawDecodeCache: the process-wide cache of decoded RAW images. A RAW decode
// costs seconds and the engine closes its source after every band it reads,
// so decoded buffers are kept here whatever ShouldCache says: the two most
// recently used decodes, within 512 MiB (the most recent one stays even when
// it alone is larger, so band reads of one big file still decode once).
// Keys name the file (path, size and modification time, or the identity of a
// data object) and the decode settings.
// Ownership: entries are shared; a reader keeps its buffer alive after the
// cache has dropped it.
// Threads: any. One lock guards the table and is never held while decoding;
// a second reader of a key being decoded waits for that decode.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace iio::detail {

/// Decoded RAW pixels: interleaved RGB, 16 bits per sample in host order.
class RawPixels {
public:
    virtual ~RawPixels() = default;
    virtual size_t width() const noexcept = 0;
    virtual size_t height() const noexcept = 0;
    virtual const uint16_t* samples() const noexcept = 0;
    size_t byteCount() const noexcept { return width() * height() * 6; }
};

class RawDecodeCache {
public:
    using Pixels = std::shared_ptr<const RawPixels>;
    using Producer = std::function<Pixels()>;

    static constexpr size_t kMaxEntries = 2;
    static constexpr size_t kMaxBytes = size_t(512) << 20;

    static RawDecodeCache& shared();

    /// The pixels of `key`, decoded by `produce` (outside the lock) when they
    /// are not cached; null when the decode fails.
    Pixels obtain(const std::string& key, const Producer& produce);
    /// Decodes run so far (cache misses).
    uint64_t decodeCount() const;
    void clear();

private:
    struct Entry {
        std::string key;
        Pixels pixels;
    };
    void trimLocked();

    mutable std::mutex mutex_;
    std::condition_variable decoded_;
    std::list<Entry> entries_;  ///< most recently used first
    std::set<std::string> decoding_;
    uint64_t decodes_ = 0;
};

} // namespace iio::detail
