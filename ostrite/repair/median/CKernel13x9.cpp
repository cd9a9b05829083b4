/*
 * Filters one tile of 16-bit or float samples by rank. The common path of both kernels checks the
 * tile, hands small square windows to a selection network, and otherwise turns samples into ranks,
 * walks a histogram over them and maps the chosen ranks back. The buffers filled by the first
 * transform are read again by the last, so a task needs its area to itself for the whole call. The
 * kernels differ in where the histogram lies and in whether a mask reaches the walk.
 */
#include "ostrite/repair/median/CKernel13x9.hpp"

#include "ostrite/repair/median/detail/Serpentine.hpp"
#include "ostrite/repair/median/detail/SmallWindow.hpp"

using namespace median_detail;

namespace {

// 8192 is 2^13, so a tile of this many samples can still give each one its own 13-bit rank.
constexpr uint32_t kMaxSamples = 8192;
constexpr size_t kGridBytes = kMaxSamples * 2;
constexpr size_t kAreaBytes = sizeof(CMedian::Bufs13x9) + 2 * kGridBytes;  // 172,032

struct SrcRanks {
    const CGrNavigator& nav;
    unsigned operator()(int x, int y) const noexcept
    {
        return reinterpret_cast<const uint16_t*>(nav.Row(y))[x];
    }
};

void walkRanks(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst, HistRank13& hist,
               const CGrNavigator* mask)
{
    const int r = int(p.radius);
    // A negative value means the walk selected nothing; the pixel then takes the rank of its own
    // centre, which lies r further right and down because the source carries a border of r.
    auto emitTo = [&](int x, int y, int, int value) {
        reinterpret_cast<uint16_t*>(dst.Row(y))[x]
            = value >= 0 ? uint16_t(value) : reinterpret_cast<const uint16_t*>(src.Row(y + r))[x + r];
    };
    if (mask == nullptr) {
        uint8_t rows[CMedian::CxParms::kMaxRadius + 1];
        // Samples from the centre column to the window's edge, both included, in the row d away
        // from the centre. With r = 3 and an indent of 2 this is 3 - 2 + 1 = 2, a row three
        // samples wide.
        for (int d = 0; d <= r; ++d)
            rows[d] = uint8_t(r - p.indent[r + d] + 1);
        Shape shape { rows, r };
        uint16_t rank = uint16_t(p.rankIndex);
        auto level = [](int, int) { return 0; };
        serpentine(hist, SrcRanks { src }, level, emitTo, int(dst.width), int(dst.height), r, &shape, &rank, false);
        return;
    }
    const uint8_t* table = p.Indent();
    Shape shapes[256];
    // One shape per possible mask byte, so the level read from the mask indexes the array without
    // a range check.
    for (int L = 0; L < 256; ++L)
        shapes[L] = Shape { table + L * CMedian::CxParms::kCompoundRowBytes, int(p.levelRadius[L]) };
    auto level = [&](int x, int y) { return int(mask->Row(y)[x]); };
    serpentine(hist, SrcRanks { src }, level, emitTo, int(dst.width), int(dst.height), r, shapes, p.levelRank, true);
}

// Process_ of both kernels over the task's area (Bufs13x9, then the two rank grids).
uint32_t process13x9(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst, uint8_t* area,
                     CMedian::Hist13x9C* hist, const CGrNavigator* mask)
{
    const uint32_t r = p.radius;
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r)
        return kStatusBadInput;
    // Radius 24 with a 42 × 42 destination needs 90 × 90 = 8,100 samples and passes; 43 × 43 needs
    // 8,281 and is refused.
    const uint32_t sw = dst.width + 2 * r, sh = dst.height + 2 * r;
    if (uint64_t(sw) * sh > kMaxSamples || sw > 256 || sh > 256)
        return kStatusBadInput;  // never made by the tile rule
    if (src.pixelBytes != 2 && src.pixelBytes != 4)
        return 0;
    // Square 3 × 3 and 5 × 5 windows: a selection network on the samples
    // themselves, no ordinal transform.
    bool square = !(mask && p.compound) && dst.pixelBytes == src.pixelBytes;
    // A single indented row rules out the network. When the mode or the pixel sizes already did,
    // the loop does not run.
    for (uint32_t d = 0; d < 2 * r + 1 && square; ++d)
        square = p.indent[d] == 0;
    if (square && smallSquareServes(int(r), p.rankIndex)) {
        smallSquareRank(src, dst, int(r), p.rankIndex, src.pixelBytes == 2 ? SmallKind::U16 : SmallKind::F32);
        return 0;
    }
    auto* bufs = reinterpret_cast<CMedian::Bufs13x9*>(area);
    uint8_t* grids = area + sizeof(CMedian::Bufs13x9);
    CMedian::Nav16 srcRanks(grids, int32_t(sw * 2), 2, sw, sh);
    CMedian::Nav16 dstRanks(grids + kGridBytes, int32_t(dst.width * 2), 2, dst.width, dst.height);
    // The source view may be larger than the tile needs; only the destination size plus its border
    // is ranked.
    CRectT<int> rect(0, 0, int(sw), int(sh));
    if (src.pixelBytes == 2)
        CMedian::OrdinalTransform(CMedian::Nav16(CGrNavigator(src, &rect)), srcRanks, bufs);
    else
        CMedian::OrdinalTransform(CMedian::NavF(CGrNavigator(src, &rect)), srcRanks, bufs);
    if (mask && p.compound && p.Indent() != nullptr)
        CMedian::Median13x9Comp_(p, srcRanks, dstRanks, CMedian::Nav8(*mask), hist);
    else
        CMedian::Median13x9C_(p, srcRanks, dstRanks, hist);
    // The value table must be the one the forward transform filled, so this test repeats the
    // earlier one on the source's pixel size.
    if (src.pixelBytes == 2)
        CMedian::OrdinalTransform(dstRanks, CMedian::Nav16(dst), bufs->values16);
    else
        CMedian::OrdinalTransform(dstRanks, CMedian::NavF(dst), bufs->valuesF);
    return 0;
}

} // namespace

void CMedian::Median13x9C_(const CxParms& p, const Nav16& src, const Nav16& dst, Hist13x9C* hist)
{
    HistRank13 h { hist->coarse, hist->fine };
    walkRanks(p, src, dst, h, nullptr);
}

void CMedian::Median13x9_(const CxParms& p, const Nav16& src, const Nav16& dst)
{
    Hist13x9C hist;
    Median13x9C_(p, src, dst, &hist);
}

void CMedian::Median13x9Comp_(const CxParms& p, const Nav16& src, const Nav16& dst, const Nav8& mask,
                              Hist13x9C* hist)
{
    HistRank13 h { hist->coarse, hist->fine };
    walkRanks(p, src, dst, h, &mask);
}

CMedian::CKernel13x9::CKernel13x9(const CxParms* parms) noexcept
    : CMedKernel(parms)
{
    minTileWidth = 9;
}

uint32_t CMedian::CKernel13x9::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel13x9::IdealTSize() const { return parms->IdealTSize(16, false); }

uint32_t CMedian::CKernel13x9::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                        const CGrNavigator*)
{
    Hist13x9C hist;
    // The area takes the last 172,032 bytes of the slice, starting 11,568 bytes in; the histogram
    // is on the stack instead.
    uint8_t* area = Slice(taskIndex, kSliceBytes) + (kSliceBytes - kAreaBytes);
    return process13x9(*parms, src, dst, area, &hist, nullptr);
}

CMedian::CKernel13x9C::CKernel13x9C(const CxParms* parms) noexcept
    : CMedKernel(parms)
    , tableLock(parms->compoundTable)
{
    minTileWidth = 9;
}

uint32_t CMedian::CKernel13x9C::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel13x9C::IdealTSize() const { return parms->IdealTSize(16, false); }

uint32_t CMedian::CKernel13x9C::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                         const CGrNavigator* mask)
{
    uint8_t* slice = Slice(taskIndex, kSliceBytes);
    // The histogram opens the slice and the area follows it, which leaves 173,312 - 172,032 =
    // 1,280 bytes for the histogram.
    auto* hist = reinterpret_cast<Hist13x9C*>(slice);
    return process13x9(*parms, src, dst, slice + sizeof(Hist13x9C), hist, mask);
}
