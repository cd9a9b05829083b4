/*
 * Filters a float tile by order instead of by value: the samples of the tile and its border become
 * 16-bit ordinals, the strip histogram picks one for each output, and a table turns it back into a
 * float. The passes share one slice and each reads what the one before left there, so their order
 * is fixed.
 */
#include "ostrite/repair/median/CKernel16x128.hpp"

#include "ostrite/repair/median/detail/Hist16x128.hpp"

using namespace median_detail;

CMedian::CKernel32x128::CKernel32x128(const CxParms* parms) noexcept
    : CMedKernel(parms)
{
    minTileWidth = 16;
    tileWidthMultiple = 8;
}

uint32_t CMedian::CKernel32x128::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel32x128::IdealTSize() const { return parms->IdealTSize(16, false); }

uint32_t CMedian::CKernel32x128::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                          const CGrNavigator*)
{
    if (!indexTileFits(*parms, src, dst) || src.pixelBytes != 4 || dst.pixelBytes != 4)
        return kStatusBadInput;
    const uint32_t r = parms->radius;
    const uint32_t sw = dst.width + 2 * r, sh = dst.height + 2 * r;
    uint8_t* slice = Slice(taskIndex, kSliceBytes);
    auto* hist = reinterpret_cast<Hist16x128*>(slice);
    auto* bufs = reinterpret_cast<Bufs32x128*>(slice + sizeof(Hist16x128));
    // Rows are packed without padding: a destination 64 wide at radius 10 gives sw = 84 and rank
    // rows of 168 bytes.
    Nav16 ranks(bufs->space, int32_t(sw * 2), 2, sw, sh);
    Nav16 out(bufs->space + 131072 * 2, int32_t(dst.width * 2), 2, dst.width, dst.height);
    CRectT<int> rect(0, 0, int(sw), int(sh));
    OrdinalTransform(NavF(CGrNavigator(src, &rect)), ranks, bufs, parms->rankIndex);
    Median16x128_(*parms, ranks, out, hist, 65535);
    OrdinalTransform(out, NavF(dst), bufs->valuesF);
    return 0;
}
