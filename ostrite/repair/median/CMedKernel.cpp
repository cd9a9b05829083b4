#include "ostrite/repair/median/CMedKernel.hpp"

CMedian::CMedKernel::CMedKernel(const CxParms* parms) noexcept
    : CKernel(parms->memEnv)
    , parms(parms)
{
}

uint32_t CMedian::CMedKernel::AllocSlices(uint32_t taskCount, uint64_t sliceBytes)
{
    uint64_t bytes = uint64_t(taskCount) * sliceBytes;
    if (data != nullptr && data->Size() >= bytes)
        return 0;
    delete data;
    data = nullptr;
    if (taskCount == 0)
        return 0;
    if (bytes > UINT32_MAX || memEnv == nullptr)
        return kStatusMemory;
    data = new CMemBlock(memEnv, uint32_t(bytes), true, 16);
    if (data == nullptr || !data->Valid()) {
        delete data;
        data = nullptr;
        return kStatusMemory;
    }
    return 0;
}

uint8_t* CMedian::CMedKernel::Slice(uint32_t taskIndex, uint64_t sliceBytes) const noexcept
{
    return data ? data->Base() + taskIndex * sliceBytes : nullptr;
}
