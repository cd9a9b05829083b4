#pragma once
// A band read's rows decoded by several decoders at once. The rows are cut
// into contiguous strips, each decoded on a thread of its own through a
// session of its own (the first strip through the caller's session), which
// first passes over the rows above the strip (a JPEG decoder entropy-decodes
// them without the inverse transform, upsampling or colour conversion). A
// strip may start inside a band: it writes its rows of the band's pages, and
// the band is decoded when every strip that holds some of its rows has
// written them. Every row is decoded by the same decoder from the same
// stream, so the bytes are those of one serial decode. Passing over rows
// costs a share of decoding them, so later strips are shorter and every
// strip ends at about the same time.
// Ownership: the caller keeps the consumers, their pages and backings, the
// read functions, the caller's session and what `data` borrows alive until
// the strips are joined (`stop` or the destructor); the other sessions are
// the strips' own. Strip threads write through copies of the consumers.
// Threads: one reader thread calls every member and does not use its session
// until the strips are joined; each strip thread writes only its own rows of
// the pages, and hands each finished piece over under `lock_` (a leaf:
// nothing else is taken under it).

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
    /// The most strips worth decoding: strip k passes over nearly k / (k + 1)
    /// of the rows, so the decode's processor time grows by about a strip's
    /// whole decode per strip while its wall time falls by less and less
    /// (at the share above: 0.69 of the serial decode with 2 strips, 0.60
    /// with 3, 0.57 with 4, 0.55 with 8); past 3 the render's threads lose
    /// more than the decode gains.
    static constexpr size_t kMostStrips = 3;
    /// Strips start on multiples of this many rows (a JPEG's tallest MCU
    /// row), so that no decoder decodes a partial MCU row it passes over.
    static constexpr uint64_t kRowAlignment = 16;

    /// The first row of each strip of `rows` rows read by at most `strips`
    /// decoders: strip k ends when a strip that passed over the rows above
    /// it and decoded its own would end at the same time as the first.
    /// Starts are multiples of `alignment` and strictly increase; the first is 0.
    static std::vector<uint64_t> stripStarts(uint64_t rows, size_t strips, double skipShare, uint64_t alignment);

    /// Starts the strips' threads (`strips` at most, and kMostStrips; fewer when the rows are
    /// few or a session cannot be made; none when fewer than two strips
    /// remain). `data` is the caller's read state: the rows to skip before
    /// band 0 and the session the first strip reads; `consumers` has `count`
    /// consumers.
    StripDecode(const DGImageSourceData& data, DGTileConsumer* consumers, size_t count, std::vector<Band> bands,
        const DGReadFunctions* functions, size_t strips, const SessionMaker& makeSession);
    /// Stops and joins the strips.
    ~StripDecode();
    StripDecode(const StripDecode&) = delete;
    StripDecode& operator=(const StripDecode&) = delete;

    /// Whether strips were started: if not, the caller reads every band itself.
    bool running() const noexcept { return !threads_.empty(); }
    /// Waits until band `band` is decoded. True when its pages hold its rows:
    /// its consumers are then moved past them as the serial read moves them
    /// (write position, bytes written, tile row). False when a strip holding
    /// some of its rows failed or was stopped.
    bool waitForBand(size_t band);
    /// Asks every strip to stop at its next piece and joins them; no page is
    /// written after it returns.
    void stop();

private:
    void run(uint64_t firstRow, uint64_t endRow, cg::AccessSession* session) noexcept;
    void finishPiece(size_t band, bool ok);

    DGImageSourceData data_;
    DGTileConsumer* consumers_;
    std::vector<DGTileConsumer> snapshot_; ///< the consumers as given, without their pages
    std::vector<Band> bands_;
    std::vector<uint64_t> bandRows_; ///< first row of each band, and the end
    const DGReadFunctions* functions_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<size_t> piecesLeft_; ///< per band, under lock_
    std::vector<bool> failed_;       ///< per band, under lock_
    bool stopping_ = false;          ///< under lock_
    std::vector<std::unique_ptr<cg::AccessSession>> sessions_; ///< strips 1 and on
    std::vector<std::thread> threads_;
};

} // namespace dgfactories
