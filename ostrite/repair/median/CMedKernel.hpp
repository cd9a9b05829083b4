#pragma once
// CMedian::CMedKernel: the base of every median kernel. It is a tile-engine
// kernel (CKernel) that keeps a pointer to the call's working parameters and
// offers the one work-area policy the kernels share: one fixed-size slice per
// task in a single cleared, 16-byte aligned block.
// Ownership: the parameters are the caller's, borrowed, and outlive the
// kernel; the work area belongs to CKernel.
// Threads: as CKernel: driven by one thread; Process_ runs on the tasks and
// only reads the parameters.

#include "ostrite/repair/median/CMedianParms.hpp"

#include "ostrite/repair/CKernel.hpp"

#include <cstdint>
#include <utility>

class CMedian::CMedKernel : public CKernel {
public:
    explicit CMedKernel(const CxParms* parms) noexcept;
    ~CMedKernel() override = default;

    const CxParms* Parms() const noexcept { return parms; }

protected:
    /// Keeps a work area of at least taskCount × sliceBytes bytes, or makes a
    /// cleared one; kStatusOK, or kStatusMemory when it cannot be had (none is
    /// left then).
    uint32_t AllocSlices(uint32_t taskCount, uint64_t sliceBytes);
    /// The task's slice; valid while the engine holds the work area locked.
    uint8_t* Slice(uint32_t taskIndex, uint64_t sliceBytes) const noexcept;

    const CxParms* parms;
};
