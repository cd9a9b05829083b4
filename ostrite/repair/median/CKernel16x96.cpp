/*
 * Refuses a tile too narrow for one strip and otherwise hands the task's own slice to the
 * flattening filter shared with the 16x128 kernel. AllocData must have succeeded first, since
 * Slice gives null without a work area.
 */
#include "ostrite/repair/median/CKernel16x96.hpp"

#include "ostrite/repair/median/CKernel16x128.hpp"

CMedian::CKernel16x96::CKernel16x96(const CxParms* parms) noexcept
    : CMedKernel(parms)
{
    minTileWidth = 96;
}

uint32_t CMedian::CKernel16x96::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel16x96::IdealTSize() const { return parms->IdealTSize(16, false); }

uint32_t CMedian::CKernel16x96::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                         const CGrNavigator*)
{
    if (dst.width < 96)
        return kStatusBadInput;  // the engine pads narrower destinations
    return median_detail::filterFlattened16(*parms, src, dst, Slice(taskIndex, kSliceBytes), 96);
}
