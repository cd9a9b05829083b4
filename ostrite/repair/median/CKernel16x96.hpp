#pragma once
// CMedian::CKernel16x96: 16-bit images with large square windows (radius 48
// to 127 whose bit 1 is set). Its tiles are 192 or 96 columns wide; it
// flattens each tile into unique indices like the 16x128 kernel and filters
// them in strips of 96 columns, the last strip moved left to end at the
// tile's edge. Every output is exactly the sample of rank `rankIndex`.
// Ownership: the work area (one slice per task) belongs to CKernel.
// Threads: Process_ runs on the engine's tasks, each on its own slice.

#include "ostrite/repair/median/CMedKernel.hpp"

class CMedian::CKernel16x96 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 943168;
    explicit CKernel16x96(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};
