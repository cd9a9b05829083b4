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

// About 512 bytes a row for the 3 × 3 windows of 8- and 16-bit samples and
// 1 KB for the others, 256 rows. Measured on 6000 × 4000 images on one
// thread: the RGBA8 median 15 % and the 16-bit one 7 % faster on 512-byte
// rows than on 1 KB ones, 256-byte rows slower than either; the float tiles
// (scanned for sign bits, the next tile fetched ahead) and the 5 × 5
// networks (bound by their compare steps) run best on 1 KB rows. A
// 24-megapixel image makes hundreds of tiles for the tasks to share.
std::pair<uint32_t, uint32_t> CMedian::CKernelSmall::IdealTSize() const
{
    const bool narrow = parms->radius == 1 && kind_ != median_detail::SmallKind::F32;
    return { std::max(16u, (narrow ? 512u : 1024u) / pixelBytes_), 256 };
}
