/*
 * Filters a 16-bit tile by rank after replacing its samples with unique ranks. Flattening counts
 * the values, gives each a run of consecutive ranks and records the value behind each rank; the
 * histogram walk then works on ranks alone, and the restore step looks the values up again. In
 * compound mode the mask picks the window of each pixel, and a last pass blends the result with
 * the source. The steps share one slice per task and must run in this order.
 */
#include "ostrite/repair/median/CKernel16C.hpp"

#include "ostrite/repair/median/detail/Serpentine.hpp"

using namespace median_detail;

namespace {

// A wrap takes 256 samples, so the largest accepted tile of 79,524 cells causes at most 310 of
// them.
constexpr uint32_t kMaxWraps16C = 512;

struct SrcFlat {
    const CGrNavigator& nav;
    unsigned operator()(int x, int y) const noexcept { return reinterpret_cast<const uint16_t*>(nav.Row(y))[x]; }
};

// Samples skipped at each end of row y: the corners that no window reaches.
inline uint32_t rowSkip(const CMedian::CxParms& p, uint32_t y, uint32_t rows) noexcept
{
    // The tile's outer rows are met only by the outer rows of windows, so the window's own indent
    // tells how many samples to skip. The bottom rows use the same indents mirrored.
    const uint32_t r = p.radius;
    if (y < r)
        return p.indent[y];
    if (y >= rows - r)
        return p.indent[rows - 1 - y];
    return 0;
}

} // namespace

void CMedian::Median16CFlattenHistComp_(const CxParms& p, const Nav16& src, const Nav16& flat, Bufs16C* bufs)
{
    const uint32_t W = flat.width, H = flat.height;
    std::memset(bufs->counts, 0, sizeof bufs->counts);
    uint32_t wraps[kMaxWraps16C + 1];
    uint32_t nw = 0;
    uint32_t top = 0;
    for (uint32_t y = 0; y < H; ++y) {
        const uint32_t skip = rowSkip(p, y, H);
        const uint16_t* row = src.RowT(int32_t(y));
        for (uint32_t x = skip; x + skip < W; ++x) {
            uint32_t v = row[x];
            top = v > top ? v : top;
            // The counter has 8 bits. Each return to zero stands for 256 samples and is noted, so
            // a frequent value is listed several times.
            if (++bufs->counts[v] == 0 && nw < kMaxWraps16C)
                wraps[nw++] = v;
        }
    }
    // The pass over the values below consumes the list in step with v, so it has to be ascending.
    if (nw > 1)
        vodsort(wraps, nw);
    // The end mark equals no 16-bit value, which stops the merge without a bounds test.
    wraps[nw] = 0xFFFFFFFFu;
    // Every value up to the tile's largest gets its ranks, so samples above
    // maxValue are ranked like any other.
    uint32_t next = 1, wi = 0;
    // A value with 600 samples left 88 in its counter and two entries in the list: 88 + 2 × 256 =
    // 600. Ranks start at 1, so the samples 5, 5, 9 give 5 the ranks 1 and 2, and 9 the rank 3.
    for (uint32_t v = 0; v <= top; ++v) {
        uint32_t c = bufs->counts[v];
        while (wraps[wi] == v) {
            c += 256;
            ++wi;
        }
        bufs->firstRanks[v] = uint16_t(next);
        for (uint32_t i = 0; i < c && next < 65536; ++i)
            bufs->inverse[next++] = uint16_t(v);
    }
    // Skips must match those of the counting pass, or a value would run into the ranks of the next
    // one. Equal samples take rising ranks from the bottom row up, left to right within a row.
    for (uint32_t y = H; y-- > 0;) {
        const uint32_t skip = rowSkip(p, y, H);
        const uint16_t* in = src.RowT(int32_t(y));
        uint16_t* out = flat.RowT(int32_t(y));
        for (uint32_t x = skip; x + skip < W; ++x)
            out[x] = bufs->firstRanks[in[x]]++;
    }
}

void CMedian::Median16CFlattenHistC_(const CxParms& p, const Nav16& src, const Nav16& flat, Bufs16C* bufs)
{
    Median16CFlattenHistComp_(p, src, flat, bufs);
}

void CMedian::Median16C_(const CxParms& p, const Nav16& src, const Nav16& dst, Hist16C* hist)
{
    const int r = int(p.radius);
    uint8_t rows[CxParms::kMaxRadius + 1];
    for (int d = 0; d <= r; ++d)
        rows[d] = uint8_t(r - p.indent[r + d] + 1);
    Shape shape { rows, r };
    uint16_t rank = uint16_t(p.rankIndex);
    HistRank16 h { hist->counters, hist->bitmap };
    auto level = [](int, int) { return 0; };
    auto emit = [&](int x, int y, int, int value) { dst.RowT(y)[x] = uint16_t(value); };
    serpentine(h, SrcFlat { src }, level, emit, int(dst.width), int(dst.height), r, &shape, &rank, false);
}

void CMedian::Median16Comp_(const CxParms& p, const Nav16& src, const Nav16& dst, const Nav8& mask, Hist16C* hist)
{
    const int r = int(p.radius);
    const uint8_t* table = p.Indent();
    Shape shapes[256];
    for (int L = 0; L < 256; ++L)
        shapes[L] = Shape { table + L * CxParms::kCompoundRowBytes, int(p.levelRadius[L]) };
    HistRank16 h { hist->counters, hist->bitmap };
    auto level = [&](int x, int y) { return int(mask.Row(y)[x]); };
    // With no value selected, the centre's own rank is written, which the restore step turns back
    // into the unfiltered sample.
    auto emit = [&](int x, int y, int, int value) {
        dst.RowT(y)[x] = value >= 0 ? uint16_t(value) : src.RowT(y + r)[x + r];
    };
    serpentine(h, SrcFlat { src }, level, emit, int(dst.width), int(dst.height), r, shapes, p.levelRank, true);
}

// The table may be any map from index to value; the 16x128 filter passes its own.
void CMedian::Median16RestoreHist_(const Nav16& flat, const Nav16& dst, const uint16_t* inverse)
{
    for (uint32_t y = 0; y < dst.height; ++y) {
        const uint16_t* in = flat.RowT(int32_t(y));
        uint16_t* out = dst.RowT(int32_t(y));
        for (uint32_t x = 0; x < dst.width; ++x)
            out[x] = inverse[in[x]];
    }
}

CMedian::CKernel16C::CKernel16C(const CxParms* parms) noexcept
    : CMedKernel(parms)
    , tableLock(parms->compoundTable)
{
}

uint32_t CMedian::CKernel16C::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel16C::IdealTSize() const { return parms->IdealTSize(16, false); }

uint32_t CMedian::CKernel16C::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                       const CGrNavigator* mask)
{
    const uint32_t r = parms->radius;
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r || src.pixelBytes != 2
        || dst.pixelBytes != 2)
        return kStatusBadInput;
    const uint32_t sw = dst.width + 2 * r, sh = dst.height + 2 * r;
    // Ranks are 16-bit and start at 1, so at most 65,535 samples may be ranked. A tile of 79,524
    // cells passes only if at least 13,989 of them lie outside all windows.
    const uint64_t cells = uint64_t(sw) * sh;
    // The tile rule keeps every tile within the slice and below 65,536 ranks.
    if (cells > kSourceCells || uint64_t(dst.width) * dst.height > kDestCells
        || cells - parms->outsideCount > 65535)
        return kStatusBadInput;
    uint8_t* slice = Slice(taskIndex, kSliceBytes);
    auto* hist = reinterpret_cast<Hist16C*>(slice);
    auto* bufs = reinterpret_cast<Bufs16C*>(slice + sizeof(Hist16C));
    // The flat source and destination follow the buffers at fixed offsets sized for the largest
    // tile; together with the buffers they leave 9,264 bytes for the histogram.
    uint8_t* grids = slice + sizeof(Hist16C) + sizeof(Bufs16C);
    Nav16 flatSrc(grids, int32_t(sw * 2), 2, sw, sh);
    Nav16 flatDst(grids + kSourceCells * 2, int32_t(dst.width * 2), 2, dst.width, dst.height);
    CRectT<int> rect(0, 0, int(sw), int(sh));
    Nav16 source(CGrNavigator(src, &rect));
    Nav16 out(dst);
    Median16CFlattenHistComp_(*parms, source, flatSrc, bufs);
    const bool comp = mask && parms->circular && parms->compound && parms->Indent() != nullptr;
    if (comp)
        Median16Comp_(*parms, flatSrc, flatDst, Nav8(*mask), hist);
    else
        Median16C_(*parms, flatSrc, flatDst, hist);
    // Blending needs sample values, so the ranks must be mapped back first.
    Median16RestoreHist_(flatDst, out, bufs->inverse);
    if (comp) {
        for (uint32_t y = 0; y < dst.height; ++y) {
            const uint8_t* levels = mask->Row(int32_t(y));
            uint16_t* d = out.RowT(int32_t(y));
            const uint16_t* c = source.RowT(int32_t(y + r)) + r;
            for (uint32_t x = 0; x < dst.width; ++x) {
                // The blend moves the result towards the source sample by beta / 256. With beta
                // 64, a result of 1000 and a source of 1400, it adds 64 × 400 / 256 = 100 and
                // gives 1100. Level 0 and a beta of 0 leave the result as it is.
                int beta = parms->levelBlend[levels[x]];
                if (beta != 0 && levels[x] != 0)
                    d[x] = uint16_t(int(d[x]) + ((beta * (int(c[x]) - int(d[x]))) >> 8));
            }
        }
    }
    return 0;
}
