/*
 * Slides one 256-bin histogram over an 8-bit tile and writes a ranked value, or in compound mode a
 * blend of it with the centre sample. Process_ picks the mode: the two plain passes describe their
 * window as a table of row extents and share run8, while the compound pass gives the walk one
 * window per mask level. Places are counted from the window's top left corner, so the source must
 * extend the destination by the radius on each side.
 */
#include "ostrite/repair/median/CKernel8C.hpp"

#include "ostrite/repair/median/detail/Serpentine.hpp"
#include "ostrite/repair/median/detail/SmallWindow.hpp"

using namespace median_detail;

CMedian::CKernel8C::CKernel8C(const CxParms* parms) noexcept
    : CMedKernel(parms)
    , tableLock(parms->compoundTable)
{
}

uint32_t CMedian::CKernel8C::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel8C::IdealTSize() const { return parms->IdealTSize(8, false); }

uint32_t CMedian::CKernel8C::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                      const CGrNavigator* mask)
{
    const int r = int(parms->radius);
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r)
        return kStatusBadInput;
    Hist8C* hist = reinterpret_cast<Hist8C*>(Slice(taskIndex, kSliceBytes));
    // Compound mode needs both a mask and a table; when either is absent the tile gets one window
    // for all places.
    if (parms->circular && parms->compound && mask != nullptr && parms->Indent() != nullptr)
        Median8Comp_(*parms, Nav8(src), Nav8(dst), Nav8(*mask), hist);
    else
        Median8C_(*parms, Nav8(src), CGrNavigatorTC<unsigned char>(dst), hist);
    return 0;
}

namespace {

struct Src8 {
    const CGrNavigator& nav;
    unsigned operator()(int x, int y) const noexcept { return nav.Row(y)[x]; }
};

void run8(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst, uint16_t* bins,
          const uint8_t* rows, int target)
{
    const int r = int(p.radius);
    // Square 3 × 3 and 5 × 5 windows: a selection network instead of the walk.
    bool square = src.pixelBytes == 1 && dst.pixelBytes == 1;
    // The test reads the extents rather than a flag, so a full square takes the network whichever
    // pass built the table.
    for (int d = 0; d <= r && square; ++d)
        square = rows[d] == r + 1;
    if (square && smallSquareServes(r, uint32_t(target))) {
        smallSquareRank(src, dst, r, uint32_t(target), SmallKind::U8);
        return;
    }
    // The plain passes have a single level, 0, so one shape and one rank are enough for the whole
    // walk.
    Shape shape { rows, r };
    uint16_t rank = uint16_t(target);
    Hist8 hist { bins };
    auto level = [](int, int) { return 0; };
    auto emit = [&](int x, int y, int, int value) { *dst.Pixel(x, y) = uint8_t(value); };
    serpentine(hist, Src8 { src }, level, emit, int(dst.width), int(dst.height), r, &shape, &rank, false);
}

} // namespace

void CMedian::Median8C_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst, Hist8C* hist)
{
    if (p.circularKernels) {
        Median8Square_(p, src, dst, hist);
        return;
    }
    const int r = int(p.radius);
    uint8_t rows[CxParms::kMaxRadius + 1];
    for (int d = 0; d <= r; ++d)
        rows[d] = uint8_t(r - p.indent[r + d] + 1);
    run8(p, src, dst, hist->h, rows, int(p.rankIndex));
}

void CMedian::Median8Square_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                             Hist8C* hist)
{
    const int r = int(p.radius);
    const int n = 2 * r + 1;
    uint8_t rows[CxParms::kMaxRadius + 1];
    for (int d = 0; d <= r; ++d)
        rows[d] = uint8_t(r + 1);
    // The rank is the middle of the n × n samples whatever rankIndex holds: r = 2 gives n = 5 and
    // target 12, with 12 samples on either side in sorted order.
    run8(p, src, dst, hist->h, rows, n * n / 2);
}

void CMedian::Median8Comp_(const CxParms& p, const Nav8& src, const Nav8& dst, const Nav8& mask, Hist8C* hist)
{
    const int r = int(p.radius);
    const uint8_t* table = p.Indent();
    Shape shapes[256];
    // A mask byte can hold any value from 0 to 255, so each one needs its shape before the walk
    // starts.
    for (int L = 0; L < 256; ++L)
        shapes[L] = Shape { table + L * CxParms::kCompoundRowBytes, int(p.levelRadius[L]) };
    Hist8 h { hist->h };
    auto level = [&](int x, int y) { return int(mask.Row(y)[x]); };
    auto emit = [&](int x, int y, int L, int m) {
        int c = src.Row(y + r)[x + r];
        int out = c;
        if (L != 0) {
            int beta = p.levelBlend[L];
            // Beta weighs the centre sample in 256ths: m = 100, c = 200 and beta = 64 give 100 +
            // (6400 >> 8) = 125. Level 0 skips this and keeps the source sample.
            out = beta ? m + ((beta * (c - m)) >> 8) : m;
        }
        *dst.Pixel(x, y) = uint8_t(out);
    };
    serpentine(h, Src8 { src }, level, emit, int(dst.width), int(dst.height), r, shapes, p.levelRank, true);
}
