// Strips of a band read decoded at once: placing the strips, their threads,
// the pieces of bands they write and the hand-over of each band to the reader.

#include "ostrite/core/factories/detail/DGStripDecode.hpp"

#include "cg/AccessSession.hpp"

#include <algorithm>
#include <cmath>

#include <pthread.h>

namespace dgfactories {

namespace {

// Moves a consumer down `rows` rows, as the band read does row by row.
bool advanceConsumer(DGTileConsumer& consumer, uint64_t rows, const DGReadFunctions* functions)
{
    consumer.bytes += rows * consumer.bytesPerRow;
    consumer.bytesWritten += uint32_t(rows * consumer.bytesPerRow);
    if (functions->advanceTileBuffer)
        for (uint64_t r = 0; r < rows; ++r)
            if (!functions->advanceTileBuffer(&consumer.tileData))
                return false;
    return true;
}

} // namespace

std::vector<uint64_t> StripDecode::stripStarts(uint64_t rows, size_t strips, double skipShare, uint64_t alignment)
{
    std::vector<uint64_t> starts { 0 };
    alignment = std::max<uint64_t>(alignment, 1);
    if (strips <= 1 || rows <= alignment)
        return starts;
    // Strip k starts at S_k and ends at share * S_k + (S_{k+1} - S_k) = tau, the
    // first strip's length: S_{k+1} = (1 - share) S_k + tau, with S_strips = rows.
    const double share = std::clamp(skipShare, 0.0, 1.0);
    const double kept = 1.0 - share;
    const double total = double(rows);
    const double tau = share > 0 ? share * total / (1.0 - std::pow(kept, double(strips))) : total / double(strips);
    double start = 0;
    for (size_t k = 1; k < strips; ++k) {
        start = kept * start + tau;
        const uint64_t aligned = uint64_t(std::llround(start / double(alignment))) * alignment;
        const uint64_t at = std::max(aligned, starts.back() + alignment);
        if (at >= rows)
            break;
        starts.push_back(at);
    }
    return starts;
}

StripDecode::StripDecode(const DGImageSourceData& data, DGTileConsumer* consumers, size_t count,
    std::vector<Band> bands, const DGReadFunctions* functions, size_t strips, const SessionMaker& makeSession)
    : data_(data), consumers_(consumers), snapshot_(consumers, consumers + count), bands_(std::move(bands)),
      functions_(functions), piecesLeft_(bands_.size(), 0), failed_(bands_.size(), false)
{
    for (DGTileConsumer& consumer : snapshot_)
        consumer.pageRef = nullptr; // the strips write bytes only; the pages stay the caller's
    bandRows_.assign(1, 0);
    for (const Band& band : bands_)
        bandRows_.push_back(bandRows_.back() + band.rows);
    const uint64_t rows = bandRows_.back();
    if (strips <= 1 || !data_.session)
        return;
    strips = std::min(strips, kMostStrips);
    std::vector<uint64_t> starts = stripStarts(rows, strips, kSkipShare, kRowAlignment);
    // The other strips' sessions, on this thread; a strip without one shortens the list.
    while (sessions_.size() + 1 < starts.size()) {
        std::unique_ptr<cg::AccessSession> session = makeSession ? makeSession() : nullptr;
        if (!session) {
            starts = stripStarts(rows, sessions_.size() + 1, kSkipShare, kRowAlignment);
            break;
        }
        sessions_.push_back(std::move(session));
    }
    sessions_.resize(starts.size() - 1);
    if (starts.size() < 2)
        return;
    starts.push_back(rows);
    // Each band waits for one piece from every strip holding some of its rows.
    for (size_t k = 0; k + 1 < starts.size(); ++k)
        for (size_t b = 0; b < bands_.size(); ++b)
            if (bandRows_[b] < starts[k + 1] && bandRows_[b + 1] > starts[k])
                ++piecesLeft_[b];
    threads_.reserve(starts.size() - 1);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        cg::AccessSession* session = k == 0 ? data_.session : sessions_[k - 1].get();
        threads_.emplace_back([this, first = starts[k], end = starts[k + 1], session] { run(first, end, session); });
    }
}

StripDecode::~StripDecode() { stop(); }

void StripDecode::stop()
{
    {
        std::lock_guard held(lock_);
        stopping_ = true;
    }
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    sessions_.clear();
}

bool StripDecode::waitForBand(size_t band)
{
    if (band >= bands_.size() || threads_.empty())
        return false;
    {
        std::unique_lock held(lock_);
        changed_.wait(held, [&] { return piecesLeft_[band] == 0 || failed_[band]; });
        if (failed_[band])
            return false;
    }
    const Band& b = bands_[band];
    for (size_t i = b.first; i < b.first + b.count; ++i)
        if (!advanceConsumer(consumers_[i], b.rows, functions_))
            return false;
    return true;
}

void StripDecode::finishPiece(size_t band, bool ok)
{
    {
        std::lock_guard held(lock_);
        if (ok)
            --piecesLeft_[band];
        else
            failed_[band] = true;
    }
    changed_.notify_all();
}

void StripDecode::run(uint64_t firstRow, uint64_t endRow, cg::AccessSession* session) noexcept
{
    ::pthread_setname_np(::pthread_self(), "ImageIO Strip");
    DGImageSourceData data = data_;
    data.session = session;
    data.tempRow = {};
    data.rowsToSkip += uint32_t(firstRow);
    size_t band = size_t(std::upper_bound(bandRows_.begin(), bandRows_.end(), firstRow) - bandRows_.begin()) - 1;
    const DGTileConsumer* first = snapshot_.data() + bands_[band].first;
    DGTileConsumer scratch = *first;
    bool ok = !functions_->allocTempBuffer || functions_->allocTempBuffer(&data, &scratch, &data.tempRow);
    std::vector<DGTileConsumer> piece;
    for (; band < bands_.size() && bandRows_[band] < endRow; ++band) {
        {
            std::lock_guard held(lock_);
            ok = ok && !stopping_;
        }
        if (ok) {
            // This strip's rows of the band, through copies of its consumers moved down to them.
            const Band& b = bands_[band];
            const uint64_t from = std::max(firstRow, bandRows_[band]);
            const uint64_t to = std::min(endRow, bandRows_[band + 1]);
            piece.assign(snapshot_.begin() + ptrdiff_t(b.first), snapshot_.begin() + ptrdiff_t(b.first + b.count));
            for (DGTileConsumer& consumer : piece)
                ok = ok && advanceConsumer(consumer, from - bandRows_[band], functions_);
            data.tileSize = { piece.front().roi.size.width, to - from };
            data.gridSize = { b.count, 1 };
            ok = ok && DGReadImageSourceBand(&data, piece.data(), piece.size(), functions_);
            data.rowsToSkip = 0;
        }
        // A failed or stopped piece fails its band and every later band of the strip.
        finishPiece(band, ok);
    }
    if (functions_->freeTempBuffer)
        functions_->freeTempBuffer(&data.tempRow);
}

} // namespace dgfactories
