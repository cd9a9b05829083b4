#pragma once
// CMedian::CKernelBilateral: the float bilateral filter. Every output is the
// mean of its square window's samples weighted by a tent of half-width T
// around the centre sample (T = range8 / 256, times the centre value with
// relativeRange); a window without weight gives 0. No work area.
// Threads: Process_ runs on the engine's tasks and keeps no state.

#include "ostrite/repair/median/CMedKernel.hpp"

class CMedian::CKernelBilateral : public CMedian::CMedKernel {
public:
    explicit CKernelBilateral(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};
