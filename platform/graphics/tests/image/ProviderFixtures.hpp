/*
 * Puts one byte vector behind different provider back ends, so that a test can loop over kAllKinds
 * and expect the same pixels from each. makeProvider chooses the back end and wires up its
 * callbacks; the stream and the decoder work on their own copies of the bytes. A Counters object,
 * when given, is shared by raw pointer with the back end and must outlive the provider. Direct and
 * stream providers count their release there, while the decoder counts opened cursors and decoded
 * rows.
 */
#pragma once
// Test fixtures: the same bytes behind each kind of data provider (direct,
// sequential over an in-memory stream, decoder-backed over fake rows), with
// counters for the callbacks.

#include "cg/DataProvider.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace imgtest {

enum class ProviderKind { Direct, Sequential, SequentialNoSkip, Decoder };

inline const char* kindName(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::Direct:
        return "direct";
    case ProviderKind::Sequential:
        return "sequential";
    case ProviderKind::SequentialNoSkip:
        return "sequential without skip";
    case ProviderKind::Decoder:
        return "decoder";
    }
    return "?";
}

// Kept by hand: a new enumerator has to be added here too, or the tests that loop over this array
// pass it by.
inline constexpr ProviderKind kAllKinds[] = { ProviderKind::Direct, ProviderKind::Sequential,
    ProviderKind::SequentialNoSkip, ProviderKind::Decoder };

struct Counters {
    // Raised by countRelease and fakeStreamRelease; the decoder kind leaves it at 0.
    std::atomic<int> releases { 0 };
    std::atomic<int> cursorsOpened { 0 };
    std::atomic<size_t> rowsDecoded { 0 };
};

// A stream over bytes that delivers at most `chunk` bytes a call.
struct FakeStream {
    std::vector<uint8_t> bytes;
    // Must not pass bytes.size(): the callbacks subtract it from the size, and an unsigned
    // difference would wrap.
    size_t position = 0;
    // Five is no multiple of a 4-byte pixel, so short reads end in the middle of pixels.
    size_t chunk = 5;
    Counters* counters = nullptr;
};

inline size_t fakeStreamGetBytes(void* info, void* buffer, size_t count)
{
    auto* s = static_cast<FakeStream*>(info);
    // Asked for 8 with 7 bytes left it gives 5, then 2, and from then on 0, which marks the end.
    const size_t n = std::min({ count, s->chunk, s->bytes.size() - s->position });
    std::memcpy(buffer, s->bytes.data() + s->position, n);
    s->position += n;
    return n;
}
inline int64_t fakeStreamSkip(void* info, int64_t count)
{
    auto* s = static_cast<FakeStream*>(info);
    // Clamped to what is left, so the returned count can be lower than the one asked for. The cast
    // expects a count that is not negative.
    const size_t n = std::min<size_t>(size_t(count), s->bytes.size() - s->position);
    s->position += n;
    return int64_t(n);
}
// Reports that nothing was skipped, so a reader has to get past the bytes by reading them.
inline int64_t fakeStreamNoSkip(void*, int64_t) { return 0; }
inline void fakeStreamRewind(void* info) { static_cast<FakeStream*>(info)->position = 0; }
inline void fakeStreamRelease(void* info)
{
    auto* s = static_cast<FakeStream*>(info);
    // Counts before the delete, since the counter pointer is itself stored in the stream.
    if (s->counters)
        ++s->counters->releases;
    delete s;
}

// Rows cut from bytes; the cursor counts what it decodes.
class FakeDecoder final : public cg::ImageDecoder {
public:
    FakeDecoder(std::vector<uint8_t> bytes, size_t rowBytes, Counters* counters, bool canSeek = false)
        : bytes_(std::move(bytes)), rowBytes_(rowBytes), counters_(counters), canSeek_(canSeek) { }
    size_t bytesPerRow() const override { return rowBytes_; }
    // Whole rows only: 30 bytes in rows of 8 make 3 rows, and the rest is not served. rowBytes_
    // must not be 0.
    size_t rowCount() const override { return bytes_.size() / rowBytes_; }
    std::unique_ptr<cg::ImageRowCursor> openCursor() const override
    {
        if (counters_)
            ++counters_->cursorsOpened;
        // Each cursor has its own row position and starts at row 0, but refers to this decoder,
        // which must outlive it.
        return std::make_unique<Cursor>(*this);
    }

private:
    class Cursor final : public cg::ImageRowCursor {
    public:
        explicit Cursor(const FakeDecoder& d) : d_(d) { }
        bool readRow(void* destination) override
        {
            if (row_ >= d_.rowCount())
                return false;
            std::memcpy(destination, d_.bytes_.data() + row_ * d_.rowBytes_, d_.rowBytes_);
            ++row_;
            if (d_.counters_)
                ++d_.counters_->rowsDecoded;
            return true;
        }
        bool skipRows(size_t count, void* scratch) override
        {
            // Without seeking the base class does the skipping. With it the row number just moves
            // on and rowsDecoded stays as it is; a skip beyond the last row fails and moves
            // nothing.
            if (!d_.canSeek_)
                return ImageRowCursor::skipRows(count, scratch);
            if (row_ + count > d_.rowCount())
                return false;
            row_ += count;
            return true;
        }

    private:
        const FakeDecoder& d_;
        size_t row_ = 0;
    };
    std::vector<uint8_t> bytes_;
    size_t rowBytes_;
    Counters* counters_;
    bool canSeek_;
};

inline void countRelease(void* info, const void* data, size_t)
{
    ++static_cast<Counters*>(info)->releases;
    delete[] static_cast<const uint8_t*>(data);
}

/// `bytes` behind a provider of `kind` (rows of `rowBytes` for the decoder).
inline fnd::Ref<cg::DataProvider> makeProvider(ProviderKind kind, const std::vector<uint8_t>& bytes, size_t rowBytes,
    Counters* counters = nullptr)
{
    switch (kind) {
    case ProviderKind::Direct: {
        if (!counters)
            return cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
        // The provider gets its own array from new[], which countRelease gives back with the
        // matching delete[].
        auto* copy = new uint8_t[bytes.size()];
        std::memcpy(copy, bytes.data(), bytes.size());
        return cg::DataProvider::createWithData(counters, copy, bytes.size(), countRelease);
    }
    case ProviderKind::Sequential:
    case ProviderKind::SequentialNoSkip: {
        // The values follow the member order of FakeStream; fakeStreamRelease deletes the object.
        auto* stream = new FakeStream { bytes, 0, 5, counters };
        cg::DataProviderSequentialCallbacks callbacks;
        callbacks.getBytes = fakeStreamGetBytes;
        callbacks.skipForward = kind == ProviderKind::Sequential ? fakeStreamSkip : fakeStreamNoSkip;
        callbacks.rewind = fakeStreamRewind;
        callbacks.releaseInfo = fakeStreamRelease;
        return cg::DataProvider::createSequential(stream, callbacks);
    }
    case ProviderKind::Decoder:
        return cg::DataProvider::createWithDecoder(fnd::Ref<cg::ImageDecoder>::adopt(new FakeDecoder(bytes, rowBytes, counters)));
    }
    return nullptr;
}

/// Bytes 0, 1, 2, ... (mod 251, so rows do not repeat with power-of-two lengths).
inline std::vector<uint8_t> patternBytes(size_t n, unsigned seed = 0)
{
    std::vector<uint8_t> v(n);
    // Index 251 starts again at 0, so byte 256 holds 5 and the rows of a 64-byte stride differ.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i + seed) % 251);
    return v;
}

} // namespace imgtest
