/*
 * Computes ranked values and tent-weighted means of 8-bit tiles from column histograms that are
 * stepped down strip by strip. A kernel's Process_ checks the tile and calls its pass, which fixes
 * the strip layout of the shared stripTile template. There the first window is filled completely,
 * then each output row is read before the window moves on. The 96-column pass also chooses between
 * two instances of the template by a flag that all threads share.
 */
#include "ostrite/repair/median/CKernel8x.hpp"

#include "ostrite/repair/detail/CpuFeatures.hpp"
#include "ostrite/repair/median/detail/Strip8.hpp"

#include <atomic>
#include <cstring>

using namespace median_detail;

namespace {

// Wide: the lane blocks of 16 columns change one 32-byte vector at a time
// (only in code compiled for AVX2).
template <int S, int G, int P, uint32_t SliceBytes, bool Wide>
[[gnu::always_inline]] inline void stripTile(const CMedian::CxParms& p, const CMedian::Nav8& src,
                                             const CGrNavigatorTC<unsigned char>& dst, const CMedian::Nav8* mask,
                                             void* work, bool out16)
{
    typedef StripLayout<S, G, P> Layout;
    // Slices are only 16-byte aligned, so moving the layout up to a 32-byte boundary can cost 16
    // bytes.
    static_assert(Layout::kEnd + 16 <= SliceBytes, "room for the 32-byte alignment");
    const int W = int(dst.width), H = int(dst.height);
    const int r = int(p.radius);
    // With W below S the last strip's start, W - S, would be negative, so such a tile is left
    // unwritten.
    if (W < S || H <= 0)
        return;
    const bool bilateral = p.bilateral;
    uint8_t out[S];
    uint16_t out16v[S];
    uint8_t ref[S];
    int written = 0;
    // With W = 250 and S = 96 the strips start at 0 and 96. The third would run from 192 to 288,
    // so it moves to 154, and firstWrite = 192 - 154 = 38 skips the columns already written.
    for (int x0 = 0; written < W; x0 += S) {
        if (x0 + S > W)
            x0 = W - S;
        const int firstWrite = written - x0;
        // All strips use the same work memory in turn, so one must be finished down to its last
        // row before the next begins.
        StripState<S, G, P> st(static_cast<uint8_t*>(work), r);
        // The window of output row 0 covers source rows 0 to 2r, and all of them must be counted
        // before the first read.
        for (int y = 0; y <= 2 * r; ++y)
            st.template addRow<Wide>(src.Row(y) + x0);
        for (int y = 0; y < H; ++y) {
            if (!bilateral) {
                st.template readRank<Wide>(int(p.rankIndex), out);
                if (dst.pixelBytes == 1) {
                    std::memcpy(dst.Row(y) + x0 + firstWrite, out + firstWrite, size_t(S - firstWrite));
                } else {
                    for (int j = firstWrite; j < S; ++j)
                        *dst.Pixel(x0 + j, y) = out[j];
                }
            } else {
                // The reference is read before this row is written: with destReference it is the
                // destination's old content, which the results then replace.
                if (p.destReference && !out16) {
                    for (int j = 0; j < S; ++j)
                        ref[j] = *dst.Pixel(x0 + j, y);
                } else {
                    std::memcpy(ref, src.Row(y + r) + x0 + r, S);
                }
                // With relativeRange the reference itself takes the mask's place, and a mask
                // passed in has no effect.
                const uint8_t* mod = p.relativeRange ? ref : mask ? mask->Row(y) + x0 : nullptr;
                // The strip widths 96, 48 and 16 are multiples of 8, so these blocks cover a strip
                // exactly.
                for (int j0 = 0; j0 < S; j0 += 8)
                    st.readBilateral(p.range8, ref, mod, j0, out + j0, out16 ? out16v + j0 : nullptr);
                for (int j = firstWrite; j < S; ++j) {
                    if (out16)
                        *reinterpret_cast<uint16_t*>(dst.Pixel(x0 + j, y)) = out16v[j];
                    else
                        *dst.Pixel(x0 + j, y) = out[j];
                }
            }
            // Nothing is left to read after the last row, and the next row to enter, H + 2r, can
            // lie beyond the source.
            if (y == H - 1)
                break;
            // The window moves from rows y to y + 2r down by one: with r = 3 and y = 0, row 7
            // enters and row 0 leaves.
            const uint8_t* in = src.Row(y + 2 * r + 1) + x0;
            const uint8_t* gone = src.Row(y) + x0;
            st.template stepRow<Wide>(in, gone);
            if (!bilateral)
                st.template deltaBelow<Wide>(in, gone);
        }
        written = x0 + S;
    }
}

bool tileFits(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst)
{
    const uint32_t r = p.radius;
    return src.width >= dst.width + 2 * r && src.height >= dst.height + 2 * r && src.pixelBytes == 1;
}

// The flatten attribute inlines the template here, so its code is compiled for AVX2 while the rest
// keeps the baseline instruction set.
__attribute__((target("avx2"), flatten)) void strip96Avx2(const CMedian::CxParms& p, const CMedian::Nav8& src,
                                                           const CGrNavigatorTC<unsigned char>& dst,
                                                           const CMedian::Nav8* mask, void* work, bool out16)
{
    stripTile<96, 32, 16, CMedian::CKernel8x96::kSliceBytes, true>(p, src, dst, mask, work, out16);
}

std::atomic<bool> gWide { repair_detail::processorHasAvx2() };

} // namespace

void median_detail::setStrip8VectorsWide(bool wide) noexcept
{
    // A request for wide vectors counts only where the processor has AVX2, because strip96Avx2
    // would otherwise execute instructions it lacks. Relaxed order is enough, as the flag guards
    // no other data.
    gWide.store(wide && repair_detail::processorHasAvx2(), std::memory_order_relaxed);
}

void CMedian::Median8x96_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                          const Nav8* mask, void* work, bool out16)
{
    if (gWide.load(std::memory_order_relaxed))
        strip96Avx2(p, src, dst, mask, work, out16);
    else
        stripTile<96, 32, 16, CKernel8x96::kSliceBytes, false>(p, src, dst, mask, work, out16);
}

void CMedian::Median8x48_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                          const Nav8* mask, void* work, bool out16)
{
    stripTile<48, 16, 8, CKernel8x48::kSliceBytes, false>(p, src, dst, mask, work, out16);
}

void CMedian::Median8x16_(const CxParms& p, const Nav8& src, const CGrNavigatorTC<unsigned char>& dst,
                          const Nav8* mask, void* work, bool out16)
{
    stripTile<16, 16, 8, CKernel8x16::kSliceBytes, false>(p, src, dst, mask, work, out16);
}

// Defines a strip kernel's members from its class name, strip width and pass. maskView must be
// built even without a mask, so it then views src, and the null pointer tells the pass that there
// is none. A destination of 2 bytes per pixel asks for 16-bit output, which only the bilateral
// mode acts on.
#define STRIP_KERNEL(Name, Width, Pass)                                                               \
    CMedian::Name::Name(const CxParms* parms) noexcept                                                \
        : CMedKernel(parms)                                                                           \
    {                                                                                                 \
        minTileWidth = Width;                                                                         \
    }                                                                                                 \
    uint32_t CMedian::Name::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); } \
    std::pair<uint32_t, uint32_t> CMedian::Name::IdealTSize() const { return parms->IdealTSize(8, false); } \
    uint32_t CMedian::Name::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex, \
                                     const CGrNavigator* mask)                                        \
    {                                                                                                 \
        if (!tileFits(*parms, src, dst))                                                              \
            return kStatusBadInput;                                                                   \
        Nav8 maskView = mask ? Nav8(*mask) : Nav8(src);                                               \
        Pass(*parms, Nav8(src), CGrNavigatorTC<unsigned char>(dst), mask ? &maskView : nullptr,       \
             Slice(taskIndex, kSliceBytes), dst.pixelBytes == 2);                                     \
        return 0;                                                                                     \
    }

STRIP_KERNEL(CKernel8x96, 96, Median8x96_)
STRIP_KERNEL(CKernel8x48, 48, Median8x48_)
STRIP_KERNEL(CKernel8x16, 16, Median8x16_)
