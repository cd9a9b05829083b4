#include "ostrite/repair/median/CKernelSmall.hpp"

#include <algorithm>

CMedian::CKernelSmall::CKernelSmall(const CxParms* parms, median_detail::SmallKind kind, uint32_t pixelBytes) noexcept
    : CMedKernel(parms)
    , kind_(kind)
    , pixelBytes_(pixelBytes)
{
}

bool CMedian::CKernelSmall::Serves(const CxParms& p) noexcept
{
    return !p.circular && !p.circularKernels && !p.compound && !p.bilateral
        && median_detail::smallSquareServes(int(p.radius), p.rankIndex);
}

uint32_t CMedian::CKernelSmall::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t,
                                         const CGrNavigator*)
{
    const uint32_t r = parms->radius;
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r)
        return kStatusBadInput;
    median_detail::smallSquareRank(src, dst, int(r), parms->rankIndex, kind_);
    return 0;
}

// About 1 KB a row (measured on 8-bit RGBA at radius 1: 256-byte rows run at
// two thirds of the speed), 256 rows: a 24-megapixel image still makes about
// a hundred tiles for the tasks to share.
std::pair<uint32_t, uint32_t> CMedian::CKernelSmall::IdealTSize() const
{
    return { std::max(16u, 1024u / pixelBytes_), 256 };
}
