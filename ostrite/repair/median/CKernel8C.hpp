#pragma once
// CMedian::CKernel8C: the 8-bit circular median kernel. It takes every 8-bit
// call that no strip kernel takes: circular windows, square windows of radius
// 0 to 2, square windows with circularKernels (then always the median), and
// the compound mode, where the mask value of each place chooses its window.
// One 256-bin histogram per task slides over the tile in serpentine order.
// Ownership: holds the compound table locked for its whole life.
// Threads: Process_ runs on the tile engine's tasks, each on its own slice.

#include "ostrite/repair/median/CMedKernel.hpp"

#include "ostrite/repair/CLock.hpp"

class CMedian::CKernel8C : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 512;  ///< one Hist8C per task

    explicit CKernel8C(const CxParms* parms) noexcept;
    ~CKernel8C() override = default;

    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;

private:
    CLock tableLock;
};
