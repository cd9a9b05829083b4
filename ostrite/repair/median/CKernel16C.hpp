#pragma once
// CMedian::CKernel16C: the 16-bit circular median kernel (circular windows of
// radius 25 to 127, square windows with circularKernels, the compound mode).
// Each tile is first flattened: every sample that a window of the tile can
// see is replaced by its unique rank (1..N, ties by position), so the
// histogram needs only one presence bit per rank and a byte counter per block
// of 64; after the serpentine walk the ranks are mapped back to samples.
// Ownership: holds the compound table locked for its whole life; the work
// area (one slice per task) belongs to CKernel.
// Threads: Process_ runs on the engine's tasks, each on its own slice.

#include "ostrite/repair/median/CMedKernel.hpp"

#include "ostrite/repair/CLock.hpp"

/// The flattening buffers: per value its count (modulo 256) and next rank,
/// per rank its value.
struct CMedian::Bufs16C {
    uint8_t counts[65536];
    uint16_t firstRanks[65536];
    uint16_t inverse[65536];
};

class CMedian::CKernel16C : public CMedian::CMedKernel {
public:
    static constexpr uint32_t kSliceBytes = 611192;
    static constexpr uint32_t kSourceCells = 79524;  ///< flattened source tile, e.g. 282 × 282
    static constexpr uint32_t kDestCells = 57600;    ///< flattened destination tile, e.g. 240 × 240

    explicit CKernel16C(const CxParms* parms) noexcept;
    ~CKernel16C() override = default;

    uint32_t Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                      const CGrNavigator* mask) override;
    uint32_t AllocData(uint32_t taskCount) override;
    std::pair<uint32_t, uint32_t> IdealTSize() const override;

private:
    CLock tableLock;
};
