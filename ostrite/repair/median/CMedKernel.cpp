/*
 * Manages the kernels' work area: AllocSlices makes or keeps one block for all tasks and Slice
 * finds a task's part by its index, so both must be given the same slice size.
 */
#include "ostrite/repair/median/CMedKernel.hpp"

CMedian::CMedKernel::CMedKernel(const CxParms* parms) noexcept
    : CKernel(parms->memEnv)
    , parms(parms)
{
}

uint32_t CMedian::CMedKernel::AllocSlices(uint32_t taskCount, uint64_t sliceBytes)
{
    uint64_t bytes = uint64_t(taskCount) * sliceBytes;
    if (data && data->Size() >= bytes)
        return kStatusOK;
    // The old block goes first, so the two are never held together.
    data.reset();
    if (taskCount == 0)
        return kStatusOK;
    if (bytes > UINT32_MAX || memEnv == nullptr)
        return kStatusMemory;
    data = MakeMemBlock(memEnv, uint32_t(bytes), true, 16);
    return data ? kStatusOK : kStatusMemory;
}

uint8_t* CMedian::CMedKernel::Slice(uint32_t taskIndex, uint64_t sliceBytes) const noexcept
{
    return data ? data->Base() + taskIndex * sliceBytes : nullptr;
}
