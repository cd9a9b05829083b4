#pragma once
// The square-window kernels of radius 8 to 127 for 16-bit and float images:
// CMedian::CKernel16x128 (16-bit) and CKernel32x128 (float). Both filter a
// tile of unique indices with the strip histogram of detail/Hist16x128.hpp.
// CKernel16x128 gets its indices by flattening the tile's value histogram:
// samples at or below the lowest possible answer share index 0, those at or
// above the highest share the largest index, every other sample has its own
// (and a tile whose answers are all one value is filled without filtering).
// CKernel32x128 gets them from the windowed ordinal transform.
// Ownership: the work area (one slice per task) belongs to CKernel.
// Threads: Process_ runs on the engine's tasks, each on its own slice.

#include "ostrite/repair/median/CMedKernel.hpp"

/// Re-indexing buffers of the 16-bit flattening.
struct CMedian::Bufs16x128 {
    uint16_t top;                ///< the largest index of the tile
    uint8_t pad0[14];
    uint8_t counts[65536];       ///< per value, counts modulo 256
    uint8_t pad1[16];
    uint16_t map[65536];         ///< per value, the next index to hand out
    uint8_t pad2[16];
    uint16_t table[65536];       ///< per index, its sample value
};
static_assert(sizeof(CMedian::Bufs16x128) == 327728);

class CMedian::CKernel16x128 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 788016;
    explicit CKernel16x128(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};

class CMedian::CKernel32x128 : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 2049536;
    explicit CKernel32x128(const CxParms* parms) noexcept;
    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;
};

namespace median_detail {
/// Flattens a 16-bit tile and filters it in strips of stripWidth columns over
/// a slice laid out as Hist16x128, Bufs16x128 and the two index grids.
uint32_t filterFlattened16(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst,
                           uint8_t* slice, int stripWidth);
}
