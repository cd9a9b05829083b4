#include "ostrite/repair/median/CKernel16x128.hpp"

#include "ostrite/repair/median/detail/Hist16x128.hpp"

using namespace median_detail;

namespace {

// Source tiles must give ranks that fit 16 bits and the grids.
bool floatTileFits(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst)
{
    const uint64_t r = p.radius;
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r)
        return false;
    const uint64_t n = (dst.width + 2 * r) * (dst.height + 2 * r);
    return n <= uint64_t(p.supportCount) + 65535 && n <= 131072 && uint64_t(dst.width) * dst.height <= 65536;
}

} // namespace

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
    if (!floatTileFits(*parms, src, dst) || src.pixelBytes != 4 || dst.pixelBytes != 4)
        return kStatusBadInput;
    const uint32_t r = parms->radius;
    const uint32_t sw = dst.width + 2 * r, sh = dst.height + 2 * r;
    uint8_t* slice = Slice(taskIndex, kSliceBytes);
    auto* hist = reinterpret_cast<Hist16x128*>(slice);
    auto* bufs = reinterpret_cast<Bufs32x128*>(slice + sizeof(Hist16x128));
    Nav16 ranks(bufs->space, int32_t(sw * 2), 2, sw, sh);
    Nav16 out(bufs->space + 131072 * 2, int32_t(dst.width * 2), 2, dst.width, dst.height);
    CRectT<int> rect(0, 0, int(sw), int(sh));
    OrdinalTransform(NavF(CGrNavigator(src, &rect)), ranks, bufs, parms->rankIndex);
    Median16x128_(*parms, ranks, out, hist, 65535);
    OrdinalTransform(out, NavF(dst), bufs->valuesF);
    return 0;
}
