#pragma once
// CMedian::CKernelSmall: square windows of radius 1 and 2 by selection
// networks (detail/SmallWindow.hpp) over tiles of about 1 KB a row, for
// planes and for interleaved channels of 8-bit, 16-bit and float samples.
// The plane kernels' own tiles are sized for their histograms and rank grids
// (a 16-bit tile row of the 13x9 kernels is 162 bytes), far narrower than the
// networks need to run at full speed.
// Ownership: none beyond CMedKernel's.
// Threads: Process_ runs on the tile engine's tasks; it only reads.

#include "ostrite/repair/median/CMedKernel.hpp"
#include "ostrite/repair/median/detail/SmallWindow.hpp"

class CMedian::CKernelSmall final : public CMedian::CMedKernel {
public:
    CKernelSmall(const CxParms* parms, median_detail::SmallKind kind, uint32_t pixelBytes) noexcept;
    ~CKernelSmall() override = default;

    /// Whether these working parameters are a square window this kernel
    /// serves (no circular or compound window, no bilateral mode, radius 1
    /// or 2 at any rank).
    static bool Serves(const CxParms& parms) noexcept;

    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t) override { return 0; }
    std::pair<uint32_t, uint32_t> IdealTSize() const override;

private:
    median_detail::SmallKind kind_;
    uint32_t pixelBytes_;
};
