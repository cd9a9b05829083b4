/*
 * Row and raster sizes build on each other here, with UINT64_MAX as the mark of a size too large
 * to represent.
 */
#include "ostrite/core/pages/DGImagePageGeometry.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <limits>

uint64_t bytesPerRowForRectAndFormat(DGRect_st rect, int format) noexcept
{
    const uint64_t pixelBytes = DGFormatBytesPerPixel(format);
    uint64_t row = 0;
    if (__builtin_mul_overflow(pixelBytes, rect.size.width, &row)
        || row > std::numeric_limits<uint64_t>::max() - kDG_64BAlignment)
        return std::numeric_limits<uint64_t>::max();
    // Adding the mask first rounds up: 17 pixels of 4 bytes make 68, and 68 + 63 = 131 is cut down
    // to 128.
    return (row + kDG_64BAlignment) & ~uint64_t(kDG_64BAlignment);
}

uint64_t bytesForRectAndFormat(DGRect_st rect, int format, uint64_t bytesPerRow) noexcept
{
    const uint64_t rowBytes = bytesPerRow ? bytesPerRow : bytesPerRowForRectAndFormat(rect, format);
    uint64_t total = 0;
    if (__builtin_mul_overflow(rowBytes, rect.size.height, &total))
        return std::numeric_limits<uint64_t>::max();
    return total;
}

uint64_t DGMaximumPageBytes() noexcept
{
    const uint64_t page = XTCacheMemory::pageSize();
    // With 4096-byte memory pages this is 4294963200, the last page multiple below 2^32.
    return (uint64_t(std::numeric_limits<uint32_t>::max()) / page) * page;
}
