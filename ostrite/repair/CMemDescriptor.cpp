// Memory descriptors of one, two and three dimensions.

#include "ostrite/repair/CMemDescriptor.hpp"

#include "ostrite/repair/CMemBlock.hpp"

// Description is virtual, so a block that counts in elements yields a descriptor with its element
// count and step.
CMemDescriptor::CMemDescriptor(const CMemBlock& block) noexcept : CMemDescriptor(block.Description()) {}

void CMemDescriptor::Set1D(uint8_t* b, uint32_t count, int32_t step, uint32_t sz, uint32_t off) noexcept
{
    base = b;
    offset = off;
    dims = 1;
    counts[0] = count;
    steps[0] = step;
    // A size of 0 asks for count times step: 100 elements of 4 bytes give 400.
    size = sz ? sz : uint32_t(uint64_t(count) * uint32_t(step));
}

namespace {

// The fields that two- and three-dimensional descriptors share.
void setDescriptorRows(CMemDescriptor& d, uint8_t* b, uint32_t width, uint32_t height, int32_t pixelBytes,
                       int32_t rowBytes, uint32_t off) noexcept
{
    // Sets what both shapes have in common; dims and size are left to the caller.
    d.base = b;
    d.offset = off;
    d.counts[0] = width;
    d.counts[1] = height;
    d.steps[0] = pixelBytes;
    d.steps[1] = rowBytes;
}

} // namespace

void CMemDescriptor::Set2D(uint8_t* b, uint32_t width, uint32_t height, int32_t pixelBytes,
                           int32_t rowBytes, uint32_t sz, uint32_t off) noexcept
{
    setDescriptorRows(*this, b, width, height, pixelBytes, rowBytes, off);
    // The third count and step are not reset here, so dims decides which entries hold.
    dims = 2;
    // Rows count with their padding: 10 rows of 20 bytes give 200, even if the pixels fill only 18
    // of each.
    size = sz ? sz : uint32_t(uint64_t(height) * uint32_t(rowBytes));
}

void CMemDescriptor::Set3D(uint8_t* b, uint32_t width, uint32_t height, uint32_t depth,
                           int32_t pixelBytes, int32_t rowBytes, int32_t planeBytes, uint32_t sz,
                           uint32_t off) noexcept
{
    setDescriptorRows(*this, b, width, height, pixelBytes, rowBytes, off);
    dims = 3;
    counts[2] = depth;
    steps[2] = planeBytes;
    // Whole planes are counted, so 4 planes of 2000 bytes give 8000.
    size = sz ? sz : uint32_t(uint64_t(depth) * uint32_t(planeBytes));
}
