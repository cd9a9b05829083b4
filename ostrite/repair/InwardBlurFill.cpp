// The pyramid fill of the inward blur: ring means, mask-aware halving,
// recursive fill of the half-size level, bilinear enlargement into the deep
// hole, and 3 × 3 smoothing passes. One body for the ARGB float, float and
// 16-bit working buffers.

#include "ostrite/repair/CInwardBlur.hpp"
#include "ostrite/repair/CLock.hpp"

#include <algorithm>
#include <type_traits>

namespace {

// Indexed by count - 1. Eight entries suffice for ringMeans: of the nine places in a neighbourhood
// the centre is not known, so at most eight are counted. The quads of halve need four.
constexpr float kRecipF[8] = { 1.0f, 1.0f / 2, 1.0f / 3, 1.0f / 4, 1.0f / 5, 1.0f / 6, 1.0f / 7, 1.0f / 8 };
// 65536 / n rounded down, applied as a multiplication and a shift by 16. Means can come out one
// too low: three pixels of 300 give 900 * 21845 >> 16 = 299.
constexpr uint32_t kRecip16[8] = { 65536, 32768, 21845, 16384, 13107, 10922, 9362, 8192 };
constexpr uint32_t kHalfRecip16[4] = { 65537, 32768, 21845, 16384 };

template <typename W>
constexpr bool kInteger = std::is_same_v<W, uint16_t>;

// Sums of 16-bit pixels need a wider type, since eight of 65535 make 524280. Float pixels
// accumulate in their own type.
template <typename W>
using Acc = std::conditional_t<kInteger<W>, uint32_t, W>;

template <typename W>
W* rowOf(const CGrNavigator& n, int y)
{
    return reinterpret_cast<W*>(n.Row(y));
}

// The first ring takes the mean of the known pixels of its 3 × 3 neighbourhood
// (coordinates clamped; a pixel reached twice counts twice).
template <typename W>
void ringMeans(const CGrNavigator& buf, const CNav8& mask)
{
    const int Wd = int(buf.width), H = int(buf.height);
    for (int y = 0; y < H; ++y) {
        const uint8_t* mrow = mask.Row(y);
        W* row = rowOf<W>(buf, y);
        for (int x = 0; x < Wd; ++x) {
            const uint8_t s = mrow[x];
            // Takes ring pixels, with bit 1 set and bit 4 clear. They read from pixels with bit 4
            // only, so writing in place does not feed one ring pixel's new value into another.
            if (!(s & 1) || (s & 4))
                continue;
            Acc<W> sum = Acc<W>();
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int yy = std::clamp(y + dy, 0, H - 1);
                const uint8_t* mr = mask.Row(yy);
                const W* br = rowOf<W>(buf, yy);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, Wd - 1);
                    if (mr[xx] & 4) {
                        sum += br[xx];
                        ++n;
                    }
                }
            }
            // Guards the index n - 1. After ProcessBlurMask1_ a ring pixel has a known neighbour,
            // if need be a diagonal one.
            if (n == 0)
                continue;
            if constexpr (kInteger<W>)
                row[x] = W((uint64_t(sum) * kRecip16[n - 1]) >> 16);
            else
                row[x] = sum * kRecipF[n - 1];
        }
    }
}

// Half-size level: deep-hole quads average plainly (state 0); others average
// their known and ring pixels (state 7).
template <typename W>
void halve(const CGrNavigator& buf, const CNav8& mask, const CGrNavigator& half, const CNav8& hmask)
{
    const int Wd = int(buf.width), H = int(buf.height);
    for (int y = 0; y < int(half.height); ++y) {
        // For odd sizes the last row or column pairs with itself: with H 5, the third half-size
        // row reads row 4 twice.
        const int y0 = 2 * y, y1 = std::min(2 * y + 1, H - 1);
        W* out = rowOf<W>(half, y);
        uint8_t* mout = hmask.Row(y);
        for (int x = 0; x < int(half.width); ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, Wd - 1);
            const W p[4] = { rowOf<W>(buf, y0)[x0], rowOf<W>(buf, y0)[x1], rowOf<W>(buf, y1)[x0],
                             rowOf<W>(buf, y1)[x1] };
            const uint8_t s[4] = { mask.Row(y0)[x0], mask.Row(y0)[x1], mask.Row(y1)[x0], mask.Row(y1)[x1] };
            Acc<W> all = Acc<W>(), known = Acc<W>();
            int n = 0;
            for (int i = 0; i < 4; ++i) {
                all += p[i];
                // Bit 1 is set for known and ring pixels alike. Ring pixels already hold their
                // means, so ringMeans must have run before; otherwise old hole contents would
                // count as known.
                if (s[i] & 1) {
                    known += p[i];
                    ++n;
                }
            }
            if (n == 0) {
                if constexpr (kInteger<W>)
                    out[x] = W((all + 2) >> 2);
                else
                    out[x] = all * 0.25f;
                // The quad stays a hole for the next level. Its plain average is just a starting
                // value, but at the coarsest level, where nothing is enlarged into it, smoothing
                // works directly from it.
                mout[x] = 0;
            } else {
                if constexpr (kInteger<W>)
                    out[x] = W((uint64_t(known) * kHalfRecip16[n - 1]) >> 16);
                else
                    out[x] = known * kRecipF[n - 1];
                mout[x] = 7;
            }
        }
    }
}

void halveDifference(const CNavS16& diff, const CNavS16& half, int W, int H)
{
    for (int y = 0; y < int(half.height); ++y) {
        const int y0 = 2 * y, y1 = std::min(2 * y + 1, H - 1);
        for (int x = 0; x < int(half.width); ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, W - 1);
            // Summed as int, then divided with truncation toward zero, so a sum of -3 gives 0. The
            // mask plays no part: hole and known pixels weigh the same.
            const int sum = diff.RowT(y0)[x0] + diff.RowT(y0)[x1] + diff.RowT(y1)[x0] + diff.RowT(y1)[x1];
            half.RowT(y)[x] = int16_t(sum / 4);
        }
    }
}

// Bilinear enlargement of the filled half-size level into this level's deep hole.
template <typename W>
void enlarge(const CGrNavigator& buf, const CNav8& mask, const CGrNavigator& half)
{
    const int hW = int(half.width), hH = int(half.height);
    // Positions are in 1/256 of a half-size pixel. The upper bound keeps ix + 1 inside the row:
    // with hW 3 it is 511, so ix is at most 1. This needs at least two pixels a side, and
    // processLevel halves only sides above 4, giving 3 or more.
    const int maxX = (hW - 1) * 256 - 1, maxY = (hH - 1) * 256 - 1;
    for (int y = 0; y < int(buf.height); ++y) {
        int py;
        if constexpr (kInteger<W>)
            py = std::clamp(y * 128 - 64, 0, maxY);
        else
            py = std::clamp(y * 128, 0, maxY);
        const int iy = py >> 8;
        const W* r0 = rowOf<W>(half, iy);
        const W* r1 = rowOf<W>(half, iy + 1);
        W* out = rowOf<W>(buf, y);
        const uint8_t* mrow = mask.Row(y);
        for (int x = 0; x < int(buf.width); ++x) {
            // Known pixels and the ring keep their values; just the deep hole is replaced.
            if (mrow[x] != 0)
                continue;
            int px;
            // The offset of 64 aligns pixel centres: x 1 gives 64, a quarter of the way from
            // half-size pixel 0 to 1, and x 2 gives 192, three quarters. The float branch has no
            // offset, so even pixels take a half-size value directly and odd ones lie midway.
            if constexpr (kInteger<W>)
                px = std::clamp(x * 128 - 64, 0, maxX);
            else
                px = std::clamp(x * 128, 0, maxX);
            const int ix = px >> 8;
            if constexpr (kInteger<W>) {
                const int fx = px & 255, fy = py & 255;
                auto lerp = [](int a, int b, int f) { return a + (((b - a) * f) >> 8); };
                const int top = lerp(r0[ix], r0[ix + 1], fx);
                const int bot = lerp(r1[ix], r1[ix + 1], fx);
                out[x] = W(lerp(top, bot, fy));
            } else {
                const float fx = (x & 1) ? 0.5f : 0.0f, fy = (y & 1) ? 0.5f : 0.0f;
                const W top = r0[ix] + fx * (r0[ix + 1] - r0[ix]);
                const W bot = r1[ix] + fx * (r1[ix + 1] - r1[ix]);
                out[x] = top + fy * (bot - top);
            }
        }
    }
}

// Repeats the edge pixels on both sides, so pixel x sits at slot index x + 1 and the 3 × 3 window
// needs no edge test. The row must have at least one pixel.
template <typename W>
void fillSlot(W* slot, const W* row, int Wd)
{
    slot[0] = row[0];
    std::memcpy(slot + 1, row, sizeof(W) * size_t(Wd));
    slot[Wd + 1] = row[Wd - 1];
}

// One smoothing pass; every new value comes from the values before the pass.
template <typename W>
void blurPass(const CGrNavigator& buf, const CNav8& mask, CMemBlock& rows, const CNavS16* diff)
{
    // The rows block must be locked and hold 3 * (width + 2) pixels. It keeps the old values of
    // three rows, because the buffer is overwritten while later pixels still need them.
    const int Wd = int(buf.width), H = int(buf.height);
    if (Wd == 0 || H == 0)
        return;
    W* base = reinterpret_cast<W*>(rows.Base());
    W* prev = base;
    W* cur = base + (Wd + 2);
    W* next = base + 2 * (Wd + 2);
    // Row 0 fills both slots, which repeats the top edge upwards. At the last row n stays on cur,
    // repeating the bottom edge in the same way.
    fillSlot(prev, rowOf<W>(buf, 0), Wd);
    fillSlot(cur, rowOf<W>(buf, 0), Wd);
    for (int y = 0; y < H; ++y) {
        const W* n = cur;
        if (y < H - 1) {
            fillSlot(next, rowOf<W>(buf, y + 1), Wd);
            n = next;
        }
        W* out = rowOf<W>(buf, y);
        const uint8_t* mrow = mask.Row(y);
        for (int x = 0; x < Wd; ++x) {
            // States of 4 and above are known pixels and stay as they are, while still feeding
            // their neighbours. The ring and the deep hole are both smoothed.
            if (mrow[x] >= 4)
                continue;
            const W* p = prev + x;
            const W* c = cur + x;
            const W* q = n + x;
            if constexpr (kInteger<W>) {
                const uint32_t corners = uint32_t(p[0]) + p[2] + q[0] + q[2];
                const uint32_t cross = uint32_t(p[1]) + c[0] + c[1] + c[2] + q[1];
                // Four corners at 3 and five cross pixels at 4 add up to 32, so the shift by 5
                // normalises and 16 rounds. A flat area of 65535 stays 65535.
                int v = int((3 * corners + 4 * cross + 16) >> 5);
                if (diff) {
                    const int d = 2 * int(diff->RowT(y)[x]);
                    // Keeps both v and v + d within 0 to 65535. With d 1000, v is held to at most
                    // 64535; with d -1000, to at least 1000.
                    v = d > 0 ? std::min(v, 65535 - d) : std::max(v, -d);
                }
                out[x] = W(v);
            } else {
                out[x] = (p[0] + p[1] + p[2] + c[0] + c[1] + c[2] + q[0] + q[1] + q[2]) * 0.11111111f;
            }
        }
        // Rotates the three slots instead of copying. What becomes prev is the row as it was
        // before this pass, not the smoothed one in the buffer.
        W* t = prev;
        prev = cur;
        cur = next;
        next = t;
    }
}

// Each level marks the ring, fills it, solves the hole at half size, enlarges that result into the
// deep hole and smooths. The steps depend on each other in this order, and both buffer and mask
// are changed in place.
template <typename W>
uint32_t processLevel(const CInwardBlur::CParms& parms, const CGrNavigator& buf, const CNav8& mask,
                      const CNavS16* diff, uint32_t nesting)
{
    CInwardBlur::ProcessBlurMask1_(mask);
    ringMeans<W>(buf, mask);
    const int Wd = int(buf.width), H = int(buf.height);
    // With maxScale 8 the levels 0, 1 and 2 see 8, 4 and 2 and halve, while level 3 sees 1 and
    // stops. The test on nesting keeps the shift below the width of the type. The size test ends
    // the recursion when there is no limit.
    const bool down = Wd > 4 && H > 4
        && (parms.maxScale == 0 || (nesting < 32 && (parms.maxScale >> nesting) > 1));
    if (down) {
        const uint32_t hW = uint32_t(Wd + 1) / 2, hH = uint32_t(H + 1) / 2;
        CGrNavigator half(parms.memEnv, hW, hH, sizeof(W), 1, true, 32);
        CGrNavigator hm(parms.memEnv, hW, hH, 1, 1, true, 32);
        if (!half.valid || !hm.valid)
            return kStatusMemory;
        const CNav8 halfMask(hm);
        halve<W>(buf, mask, half, halfMask);
        uint32_t status;
        if (diff) {
            CGrNavigator hd(parms.memEnv, hW, hH, 2, 1, true, 32);
            if (!hd.valid)
                return kStatusMemory;
            const CNavS16 halfDiff(hd);
            halveDifference(*diff, halfDiff, Wd, H);
            // The difference is halved along with the image, so its bounds also hold while the
            // coarse levels are smoothed, not just at full size.
            status = processLevel<W>(parms, half, halfMask, &halfDiff, nesting + 1);
        } else {
            status = processLevel<W>(parms, half, halfMask, nullptr, nesting + 1);
        }
        if (status != 0)
            return status;
        enlarge<W>(buf, mask, half);
    }
    // Room for three slots of Wd + 2 pixels. It is allocated after the recursion has returned, so
    // levels do not hold their row blocks at the same time.
    CMemBlock rows(parms.memEnv, uint32_t((3 * uint64_t(Wd) + 6) * sizeof(W)), false, 16);
    if (!rows.Valid())
        return kStatusMemory;
    CLock lock(&rows);
    if (!lock.Locked())
        return kStatusMemory;
    // One pass at full size, then 2, 4, 8 and at most 16 at coarser levels, where a pass costs
    // less and reaches further in image terms. The cap also bounds the shift.
    const uint32_t passes = nesting >= 4 ? 16 : (1u << nesting);
    for (uint32_t i = 0; i < passes; ++i)
        blurPass<W>(buf, mask, rows, diff);
    return kStatusOK;
}

} // namespace

// Marks the hole pixels next to known ones: 3 if reached from the left or right, 1 from above or
// below. What remains 0 is the deep hole. A known pixel in the corner of a 3 × 3 hole gives the
// rows 7 3 0, 1 1 0 and 0 0 0.
void CInwardBlur::ProcessBlurMask1_(const CNav8& mask)
{
    const int W = int(mask.width), H = int(mask.height);
    if (W >= 2) {
        for (int y = 0; y < H; ++y) {
            uint8_t* r = mask.Row(y);
            // Tests bit 4, which the new state 3 lacks, so the ring does not spread along the row
            // while it is being marked. The two end pixels follow separately because they have one
            // neighbour each.
            for (int x = 1; x + 1 < W; ++x)
                if (r[x] == 0 && ((r[x - 1] | r[x + 1]) & 4))
                    r[x] = 3;
            if (r[0] == 0 && (r[1] & 4))
                r[0] = 3;
            if (r[W - 1] == 0 && (r[W - 2] & 4))
                r[W - 1] = 3;
        }
    }
    // Bit 2 is set in 7 and 3, so a pixel below a side ring pixel is caught too and diagonal
    // neighbours join the ring. State 1 lacks the bit, which keeps the ring one pixel thick as the
    // loop moves down.
    for (int y = 0; y < H; ++y) {
        uint8_t* r = mask.Row(y);
        const uint8_t* up = mask.Row(std::max(y - 1, 0));
        const uint8_t* dn = mask.Row(std::min(y + 1, H - 1));
        for (int x = 0; x < W; ++x)
            if (r[x] == 0 && ((up[x] | dn[x]) & 2))
                r[x] = 1;
    }
}

// Callers start with nesting 0 for the full-size buffer; a higher value would use up maxScale
// sooner and run more smoothing passes.
uint32_t CInwardBlur::ProcessBuffer_(const CParms& parms, const CNavARGBF& buf, const CNav8& mask,
                                     uint32_t nesting)
{
    return processLevel<ARGBF>(parms, buf, mask, nullptr, nesting);
}

uint32_t CInwardBlur::ProcessBuffer_(const CParms& parms, const CNavF& buf, const CNav8& mask,
                                     uint32_t nesting)
{
    return processLevel<float>(parms, buf, mask, nullptr, nesting);
}

uint32_t CInwardBlur::ProcessBuffer_(const CParms& parms, const CNav16& buf, const CNav8& mask,
                                     const CNavS16* diff, uint32_t nesting)
{
    return processLevel<uint16_t>(parms, buf, mask, diff, nesting);
}

// The caller provides the row block, already locked and sized for three rows of width + 2 pixels
// of this buffer's type. Neither is checked here.
void CInwardBlur::Blur1_(const CNavARGBF& buf, const CNav8& mask, CMemBlock& rows)
{
    blurPass<ARGBF>(buf, mask, rows, nullptr);
}

void CInwardBlur::Blur1_(const CNavF& buf, const CNav8& mask, CMemBlock& rows)
{
    blurPass<float>(buf, mask, rows, nullptr);
}

void CInwardBlur::Blur1_(const CNav16& buf, const CNav8& mask, CMemBlock& rows, const CNavS16* diff)
{
    blurPass<uint16_t>(buf, mask, rows, diff);
}
