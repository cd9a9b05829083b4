#pragma once
// The 13x9 median kernels for 16-bit and float images with small windows
// (radius 1 to 24): CMedian::CKernel13x9 for square windows, CKernel13x9C for
// circular windows, the compound mode and radius 1 to 3. Each tile is turned
// into unique 13-bit ranks (ordinal transform), the ranks are filtered with a
// two-level histogram whose fine level is a bitmap, walking the tile in
// serpentine order, and the selected ranks are mapped back to samples, so the
// output holds only samples of the tile.
// Ownership: the work area (one slice per task) belongs to CKernel;
// CKernel13x9C holds the compound table locked for its whole life.
// Threads: Process_ runs on the engine's tasks, each on its own slice.

#include "ostrite/repair/median/CMedKernel.hpp"

#include "ostrite/repair/CLock.hpp"

class CMedian::CKernel13x9 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 183600;
    explicit CKernel13x9(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};

class CMedian::CKernel13x9C : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 173312;
    explicit CKernel13x9C(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;

private:
    CLock tableLock;
};
