#pragma once
// The 8-bit strip median kernels, one design in three widths:
// CMedian::CKernel8x96 (square windows of radius 48 to 127), CKernel8x48 (24
// to 47) and CKernel8x16 (3 to 23, and any radius for the 16-bit bilateral
// filter). Each cuts its tile into strips of 96, 48 or 16 output columns and
// keeps the exact histogram of every column's window while walking down the
// strip (detail/Strip8.hpp). Rank mode writes the value of rank `rankIndex`
// (8-bit); bilateral mode (parameters' `bilateral`) the tent-weighted mean,
// 8-bit, or 16-bit on 0..32,767 when the destination has 2 bytes per pixel.
// A last strip that would end beyond the tile is moved left to end at the
// tile's edge; it writes only the columns its neighbour did not.
// CKernel8x96 runs AVX2 strip code where the processor has it (16 columns
// of a bin a vector), else the baseline; both give the same results.
// Ownership: the work area (one slice per task) belongs to CKernel.
// Threads: Process_ runs on the engine's tasks, each on its own slice.

#include "ostrite/repair/median/CMedKernel.hpp"

class CMedian::CKernel8x96 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 50960;
    explicit CKernel8x96(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};

class CMedian::CKernel8x48 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 26256;
    explicit CKernel8x48(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};

class CMedian::CKernel8x16 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 8800;
    explicit CKernel8x16(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};
