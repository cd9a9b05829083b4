#pragma once
// CMemDescriptor: describes bytes (of a block or any caller buffer) as a one-,
// two- or three-dimensional array: base, byte steps along x, y and z, and the
// element counts along them.
// Ownership: describes memory it does not own.
// Threads: a plain value.

#include "ostrite/repair/CBaseObject.hpp"

#include <cstdint>

class CMemBlock;

class CMemDescriptor : public CBaseObject {
public:
    CMemDescriptor() noexcept = default;
    CMemDescriptor(const CMemDescriptor& other) noexcept = default;
    CMemDescriptor& operator=(const CMemDescriptor& other) noexcept = default;
    /// The block's Description (taken while it is locked).
    explicit CMemDescriptor(const CMemBlock& block) noexcept;

    void Set1D(uint8_t* base, uint32_t count, int32_t step, uint32_t size, uint32_t offset) noexcept;
    void Set2D(uint8_t* base, uint32_t width, uint32_t height, int32_t pixelBytes, int32_t rowBytes,
               uint32_t size, uint32_t offset) noexcept;
    void Set3D(uint8_t* base, uint32_t width, uint32_t height, uint32_t depth, int32_t pixelBytes,
               int32_t rowBytes, int32_t planeBytes, uint32_t size, uint32_t offset) noexcept;

    uint8_t* base = nullptr;  ///< address of element (0, 0, 0)
    uint32_t size = 0;        ///< total bytes covered
    uint32_t offset = 0;      ///< bytes from the start of the allocation to base
    uint32_t dims = 0;        ///< 0 (empty), 1, 2 or 3
    int32_t steps[3] = {};    ///< pixel, row and plane bytes
    uint32_t counts[3] = {};  ///< width, height, depth
};
