#pragma once
// DataProvider: where an image's bytes come from. Three kinds:
//   direct      bytes in memory, read in place (a release callback, or a Data
//               object, frees them when the last reference goes);
//   sequential  version-0 callbacks (get bytes, skip forward, rewind, release)
//               over a stream that the caller's info pointer stands for;
//   decoder     rows decoded on demand by an ImageDecoder.
// Bytes are read through access sessions (cg/AccessSession.hpp) of any kind,
// or in place from direct providers.
// Ownership: reference counted. The release callback (direct) or release-info
// callback (sequential) runs exactly once, when the last reference goes.
// Threads: direct and decoder providers are immutable; any thread may read
// them, several at once. A sequential provider has one stream position, so it
// serves one access session at a time (a second one is refused while the
// first is open); its callbacks run on the reading thread.

#include "cg/ImageDecoder.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cg {

/// Frees the bytes of a direct provider: info pointer, bytes, length.
using DataProviderReleaseDataCallback = void (*)(void* info, const void* data, size_t size);

/// The version-0 callbacks of a sequential provider. getBytes answers the bytes
/// delivered (0 at the end or on failure); skipForward the distance moved.
struct DataProviderSequentialCallbacks {
    unsigned version = 0;
    size_t (*getBytes)(void* info, void* buffer, size_t count) = nullptr;
    int64_t (*skipForward)(void* info, int64_t count) = nullptr;
    void (*rewind)(void* info) = nullptr;
    void (*releaseInfo)(void* info) = nullptr;
};

class DataProvider final : public fnd::Object {
    FND_CLASS(DataProvider, fnd::Object)
    enum class Kind { Direct, Sequential, Decoder };

    /// A direct provider over `size` bytes at `data`, which stay valid until
    /// `release` (may be null) is called with `info`, the bytes and the size.
    /// Null for null bytes.
    static fnd::Ref<DataProvider> createWithData(void* info, const void* data, size_t size,
        DataProviderReleaseDataCallback release);
    /// A direct provider over the bytes of `data` (retained; not copied).
    static fnd::Ref<DataProvider> createWithData(fnd::Ref<fnd::Data> data);
    /// A sequential provider; null for missing callbacks or a version other than 0
    /// (the release-info callback then runs at once, so `info` is never leaked).
    static fnd::Ref<DataProvider> createSequential(void* info, const DataProviderSequentialCallbacks& callbacks);
    /// A provider over decoded rows (the decoder is retained); null for a null decoder.
    static fnd::Ref<DataProvider> createWithDecoder(fnd::Ref<ImageDecoder> decoder);

    Kind kind() const noexcept { return kind_; }
    /// The bytes of a direct provider (null for the other kinds).
    const uint8_t* directBytes() const noexcept { return bytes_; }
    /// The length of a direct provider's bytes, or of a decoder's rows; 0 for sequential ones.
    size_t knownLength() const noexcept { return length_; }
    /// The decoder of a decoder-backed provider (null for the other kinds).
    const ImageDecoder* decoder() const noexcept { return decoder_.get(); }

    /// All bytes, read from the start; null when a read fails or a sequential
    /// provider is busy with another session.
    fnd::Ref<fnd::Data> copyData() const;

    /// Internal (sessions): the sequential callbacks and their info pointer.
    const DataProviderSequentialCallbacks& sequentialCallbacks() const noexcept { return sequential_; }
    void* sequentialInfo() const noexcept { return info_; }
    /// Internal (sessions): takes the sequential stream for one session; false when it is taken.
    bool claimStream() const noexcept { return !streamBusy_.exchange(true, std::memory_order_acquire); }
    void releaseStream() const noexcept { streamBusy_.store(false, std::memory_order_release); }

    ~DataProvider() override;

private:
    DataProvider() = default;

    Kind kind_ = Kind::Direct;
    const uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
    void* info_ = nullptr;
    DataProviderReleaseDataCallback releaseData_ = nullptr;
    fnd::Ref<fnd::Data> data_;
    DataProviderSequentialCallbacks sequential_;
    fnd::Ref<ImageDecoder> decoder_;
    mutable std::atomic<bool> streamBusy_ { false };
};

} // namespace cg
