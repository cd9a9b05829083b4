// Access sessions over the three provider kinds.

#include "cg/AccessSession.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cg {
namespace {

// Reads a data provider as a forward byte stream, with one session class for each provider kind
// and a factory that picks between them. Direct sessions copy from memory, sequential ones forward
// to the provider's callbacks, and decoder ones cut decoded rows into byte runs of the requested
// size. Each session holds a reference to its provider, so the provider outlives it. Reads and
// skips return the number of bytes actually passed, which may be short, and rewind goes back to
// the first byte.
class DirectAccessSession final : public AccessSession {
public:
    explicit DirectAccessSession(fnd::Ref<DataProvider> provider) : provider_(std::move(provider)) { }
    size_t getBytes(void* buffer, size_t count) override
    {
        // position_ never passes the length, because each advance is capped by this difference, so
        // the unsigned subtraction cannot wrap.
        const size_t n = std::min(count, provider_->knownLength() - position_);
        if (n == 0 || !buffer)
            return 0;
        std::memcpy(buffer, provider_->directBytes() + position_, n);
        position_ += n;
        return n;
    }
    uint64_t skipForward(uint64_t count) override
    {
        const uint64_t n = std::min<uint64_t>(count, provider_->knownLength() - position_);
        position_ += static_cast<size_t>(n);
        return n;
    }
    void rewind() override { position_ = 0; }

private:
    fnd::Ref<DataProvider> provider_;
    size_t position_ = 0;
};

// Expects the provider's stream to be claimed already. The constructor rewinds, so reading starts
// at the first byte wherever an earlier session stopped, and the destructor gives the claim back.
class SequentialAccessSession final : public AccessSession {
public:
    explicit SequentialAccessSession(fnd::Ref<DataProvider> provider) : provider_(std::move(provider))
    {
        callbacks().rewind(info());
    }
    ~SequentialAccessSession() override { provider_->releaseStream(); }
    size_t getBytes(void* buffer, size_t count) override
    {
        if (!buffer || count == 0)
            return 0;
        const size_t got = callbacks().getBytes(info(), buffer, count);
        return std::min(got, count); // a callback never delivers more than it was given room for
    }
    uint64_t skipForward(uint64_t count) override
    {
        // The stream skips what it can; the rest is read and dropped, so a stream
        // that cannot skip (its callback answers 0) still reaches the offset.
        uint64_t moved = 0;
        if (callbacks().skipForward && count > 0) {
            // The callback takes a signed 64-bit count, so larger requests are capped and the read
            // loop covers the remainder.
            const uint64_t limited = std::min<uint64_t>(count, uint64_t(INT64_MAX));
            const int64_t skipped = callbacks().skipForward(info(), static_cast<int64_t>(limited));
            if (skipped > 0)
                moved = std::min<uint64_t>(static_cast<uint64_t>(skipped), count);
        }
        uint8_t scratch[4096];
        // For a skip of 10000 where the callback moved 4000, this reads 4096 and then 1904 bytes.
        // A read of 0 ends it early and the shorter total is returned.
        while (moved < count) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, count - moved));
            const size_t got = getBytes(scratch, want);
            if (got == 0)
                break;
            moved += got;
        }
        return moved;
    }
    void rewind() override { callbacks().rewind(info()); }

private:
    const DataProviderSequentialCallbacks& callbacks() const { return provider_->sequentialCallbacks(); }
    void* info() const { return provider_->sequentialInfo(); }
    fnd::Ref<DataProvider> provider_;
};

// One decoded row at a time: `row_` holds the current row, `offset_` the bytes
// of it already delivered (rowBytes when the row is used up).
class DecoderAccessSession final : public AccessSession {
public:
    DecoderAccessSession(fnd::Ref<DataProvider> provider, std::unique_ptr<ImageRowCursor> cursor)
        : provider_(std::move(provider)), cursor_(std::move(cursor)),
          rowBytes_(provider_->decoder()->bytesPerRow()), rows_(provider_->decoder()->rowCount()),
          row_(rowBytes_, 0), offset_(rowBytes_)
    {
    }
    size_t getBytes(void* buffer, size_t count) override
    {
        if (!buffer || count == 0)
            return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < count) {
            // The next row is decoded only once the current one is used up, so a request may span
            // several rows. When no row follows, the bytes copied so far are returned.
            if (offset_ == rowBytes_ && !nextRow())
                break;
            const size_t n = std::min(count - done, rowBytes_ - offset_);
            std::memcpy(out + done, row_.data() + offset_, n);
            offset_ += n;
            done += n;
        }
        return done;
    }
    // Works in three steps: the rest of the current row, whole rows, then the start of one more.
    // With 100-byte rows and offset_ at 40, skipping 350 takes 60 bytes, two rows, and then
    // decodes a row and sets offset_ to 90. The division relies on rowBytes_ being nonzero, which
    // DataProvider::createWithDecoder ensures.
    uint64_t skipForward(uint64_t count) override
    {
        uint64_t moved = 0;
        // Finish the current row first.
        const uint64_t inRow = std::min<uint64_t>(count, rowBytes_ - offset_);
        offset_ += static_cast<size_t>(inRow);
        moved += inRow;
        // Whole rows: let the cursor pass over them without delivering them.
        const uint64_t wholeRows = std::min<uint64_t>((count - moved) / rowBytes_, rows_ - nextRow_);
        if (wholeRows > 0 && !failed_) {
            // row_ can serve as scratch space: a whole row is skipped only after the current one
            // is used up, so no undelivered bytes are overwritten.
            if (cursor_->skipRows(static_cast<size_t>(wholeRows), row_.data())) {
                nextRow_ += static_cast<size_t>(wholeRows);
                moved += wholeRows * rowBytes_;
            } else {
                // The cursor's position is unknown after a failed skip, so those rows are not
                // counted and nextRow refuses to go on until a rewind.
                failed_ = true;
            }
        }
        // Part of one more row.
        const uint64_t rest = count - moved;
        // A remainder of a full row or more means the rows ran out or the skip failed, so nothing
        // further is decoded.
        if (rest > 0 && rest < rowBytes_ && nextRow()) {
            offset_ = static_cast<size_t>(rest);
            moved += rest;
        }
        return moved;
    }
    void rewind() override
    {
        // Going back means opening a new cursor. If that fails, the session stays usable but
        // delivers nothing.
        cursor_ = provider_->decoder()->openCursor();
        failed_ = !cursor_;
        nextRow_ = 0;
        offset_ = rowBytes_;
    }

private:
    // Decodes the next row into row_ and marks it undelivered. On failure offset_ is left alone,
    // so the session still counts as being at the end of a row.
    bool nextRow()
    {
        if (failed_ || nextRow_ >= rows_)
            return false;
        if (!cursor_->readRow(row_.data())) {
            failed_ = true;
            return false;
        }
        ++nextRow_;
        offset_ = 0;
        return true;
    }
    // The declaration order matters: provider_ must be initialised before the sizes read through
    // it, and rowBytes_ before row_ and offset_, which are set from it.
    fnd::Ref<DataProvider> provider_;
    std::unique_ptr<ImageRowCursor> cursor_;
    size_t rowBytes_;
    size_t rows_;
    std::vector<uint8_t> row_; // zero-filled once, so padding a codec leaves alone is never stale memory
    size_t offset_;
    size_t nextRow_ = 0;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<AccessSession> AccessSession::create(const fnd::Ref<DataProvider>& provider)
{
    if (!provider)
        return nullptr;
    switch (provider->kind()) {
    case DataProvider::Kind::Direct:
        return std::make_unique<DirectAccessSession>(provider);
    case DataProvider::Kind::Sequential:
        // Claimed before the session is built, because its constructor rewinds the stream and
        // would disturb a session already reading it.
        if (!provider->claimStream())
            return nullptr;
        return std::make_unique<SequentialAccessSession>(provider);
    case DataProvider::Kind::Decoder: {
        auto cursor = provider->decoder()->openCursor();
        if (!cursor)
            return nullptr;
        return std::make_unique<DecoderAccessSession>(provider, std::move(cursor));
    }
    }
    return nullptr;
}

} // namespace cg
