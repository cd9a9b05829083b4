// Strips of a band read decoded at once: placing the strips, their threads and
// the hand-over of each band to the reader.

#include "ostrite/core/factories/detail/DGStripDecode.hpp"

#include "cg/AccessSession.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dgfactories {

std::vector<size_t> StripDecode::stripStarts(const std::vector<uint64_t>& rows, size_t strips, double skipShare)
{
    const size_t n = rows.size();
    if (n == 0)
        return {};
    strips = std::min(strips, n);
    std::vector<size_t> starts { 0 };
    if (strips <= 1)
        return starts;
    std::vector<double> rowStart(n + 1, 0.0);
    for (size_t b = 0; b < n; ++b)
        rowStart[b + 1] = rowStart[b] + double(rows[b]);
    const double total = rowStart[n];
    // Strip k starts at S_k and ends at share * S_k + (S_{k+1} - S_k) = tau, the
    // first strip's length: S_{k+1} = (1 - share) S_k + tau, with S_strips = total.
    const double share = std::clamp(skipShare, 0.0, 1.0);
    const double kept = 1.0 - share;
    const double tau = share > 0 ? share * total / (1.0 - std::pow(kept, double(strips))) : total / double(strips);
    double start = 0;
    for (size_t k = 1; k < strips; ++k) {
        start = kept * start + tau;
        // The band boundary nearest the strip's start, after the last strip's first band.
        size_t band = size_t(std::lower_bound(rowStart.begin(), rowStart.end() - 1, start) - rowStart.begin());
        if (band > 0 && start - rowStart[band - 1] < rowStart[band] - start)
            --band;
        band = std::max(band, starts.back() + 1);
        if (band >= n)
            break;
        starts.push_back(band);
    }
    return starts;
}

StripDecode::StripDecode(const DGImageSourceData& data, DGTileConsumer* consumers, size_t count,
    std::vector<Band> bands, const DGReadFunctions* functions, size_t strips, const SessionMaker& makeSession)
    : data_(data), consumers_(consumers), count_(count), bands_(std::move(bands)), functions_(functions),
      firstThreadBand_(bands_.size()), states_(bands_.size(), State::Pending)
{
    std::vector<uint64_t> rows(bands_.size());
    for (size_t b = 0; b < bands_.size(); ++b)
        rows[b] = bands_[b].rows;
    const std::vector<size_t> starts = stripStarts(rows, strips, kSkipShare);
    // Every strip's session first, on this thread: a strip without one leaves
    // its bands to the strip above it, so only a tail of strips can be given up.
    std::vector<std::unique_ptr<cg::AccessSession>> sessions;
    for (size_t k = 1; k < starts.size(); ++k) {
        std::unique_ptr<cg::AccessSession> session = makeSession ? makeSession() : nullptr;
        if (!session)
            break;
        sessions.push_back(std::move(session));
    }
    if (sessions.empty())
        return;
    firstThreadBand_ = starts[1];
    threads_.reserve(sessions.size());
    for (size_t k = 0; k < sessions.size(); ++k) {
        const size_t first = starts[k + 1];
        const size_t end = k + 2 < starts.size() && k + 1 < sessions.size() ? starts[k + 2] : bands_.size();
        threads_.emplace_back([this, first, end, session = std::move(sessions[k])]() mutable {
            run(first, end, std::move(session));
        });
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
    threads_.clear();
}

bool StripDecode::waitForBand(size_t band)
{
    if (band < firstThreadBand_ || band >= bands_.size())
        return false;
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return states_[band] != State::Pending; });
    return states_[band] == State::Done;
}

void StripDecode::publish(size_t band, State state)
{
    {
        std::lock_guard held(lock_);
        states_[band] = state;
    }
    changed_.notify_all();
}

void StripDecode::run(size_t firstBand, size_t endBand, std::unique_ptr<cg::AccessSession> session) noexcept
{
    DGImageSourceData data = data_;
    data.session = session.get();
    data.tempRow = {};
    for (size_t b = 0; b < firstBand; ++b)
        data.rowsToSkip += uint32_t(bands_[b].rows);
    DGTileConsumer* first = consumers_ + bands_[firstBand].first;
    bool ok = !functions_->allocTempBuffer || functions_->allocTempBuffer(&data, first, &data.tempRow);
    size_t band = firstBand;
    while (ok && band < endBand) {
        {
            std::lock_guard held(lock_);
            if (stopping_)
                break;
        }
        const Band& b = bands_[band];
        DGTileConsumer* consumers = consumers_ + b.first;
        data.tileSize = { consumers->roi.size.width, consumers->roi.size.height };
        data.gridSize = { b.count, 1 };
        ok = DGReadImageSourceBand(&data, consumers, count_ - b.first, functions_);
        data.rowsToSkip = 0;
        if (ok)
            publish(band++, State::Done);
    }
    // The failed band, and every band after it, is given up.
    for (; band < endBand; ++band)
        publish(band, State::Failed);
    if (functions_->freeTempBuffer)
        functions_->freeTempBuffer(&data.tempRow);
    session.reset();
}

} // namespace dgfactories
