#pragma once
// A band read's bands decoded by several decoders at once. The bands are cut
// into contiguous strips; the caller decodes the first strip through its own
// session, as the serial read does, while each later strip is decoded on a
// thread of its own through a session of its own, which first passes over
// the rows above the strip (a JPEG decoder entropy-decodes them without the
// inverse transform, upsampling or colour conversion). Every row is decoded
// by the same decoder from the same stream, so the bytes are those of one
// serial decode. Passing over rows costs a share of decoding them, so later
// strips are shorter and every strip ends at about the same time.
// Ownership: the caller keeps the consumers, their pages and backings, the
// read functions and what `data` borrows alive until the strips are joined
// (`stop` or the destructor); the sessions are the strips' own.
// Threads: one reader thread calls every member; each strip thread writes
// only its own bands' pages and its own session, and hands each band over
// under `lock_` (a leaf: nothing else is taken under it).

#include "ostrite/core/factories/DGFormatReaders.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cg {
class AccessSession;
}

namespace dgfactories {

class StripDecode {
public:
    /// One band: its first consumer, its consumers and its rows.
    struct Band {
        size_t first;
        size_t count;
        uint64_t rows;
    };
    /// A session at the first row of the source, or null.
    using SessionMaker = std::function<std::unique_ptr<cg::AccessSession>()>;

    /// The share of a row's decoding that passing over it costs (measured on
    /// 24 MP photographs at quality 90: 0.55); it only places the strips.
    static constexpr double kSkipShare = 0.55;

    /// The first band of each strip for bands of `rows` read by at most
    /// `strips` decoders: strip k ends when a strip that passed over the rows
    /// above it and decoded its own would end at the same time as the first.
    /// Strips hold at least one band; the first starts at band 0.
    static std::vector<size_t> stripStarts(const std::vector<uint64_t>& rows, size_t strips, double skipShare);

    /// Starts the threads of strips 1 and on (`strips` at most; fewer when
    /// there are fewer bands or a session cannot be made, down to none).
    /// `data` is the caller's read state (the rows to skip before band 0; the
    /// caller's session reads strip 0); `consumers` has `count` consumers.
    StripDecode(const DGImageSourceData& data, DGTileConsumer* consumers, size_t count, std::vector<Band> bands,
        const DGReadFunctions* functions, size_t strips, const SessionMaker& makeSession);
    /// Stops and joins the strips.
    ~StripDecode();
    StripDecode(const StripDecode&) = delete;
    StripDecode& operator=(const StripDecode&) = delete;

    /// The first band a strip thread decodes (the band count when none does):
    /// the bands before it are the caller's to decode.
    size_t firstThreadBand() const noexcept { return firstThreadBand_; }
    /// Waits until band `band` (a strip thread's) is decoded: true when its
    /// pages hold its rows, false when its strip failed or was stopped.
    bool waitForBand(size_t band);
    /// Asks every strip to stop at its next band and joins them; no page is
    /// written after it returns.
    void stop();

private:
    enum class State : uint8_t { Pending, Done, Failed };
    void run(size_t firstBand, size_t endBand, std::unique_ptr<cg::AccessSession> session) noexcept;
    void publish(size_t band, State state);

    DGImageSourceData data_;
    DGTileConsumer* consumers_;
    size_t count_;
    std::vector<Band> bands_;
    const DGReadFunctions* functions_;
    size_t firstThreadBand_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<State> states_; ///< under lock_
    bool stopping_ = false;     ///< under lock_
    std::vector<std::thread> threads_;
};

} // namespace dgfactories
