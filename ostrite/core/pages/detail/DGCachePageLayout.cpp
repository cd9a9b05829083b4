// The raster arithmetic of the image page classes.

#include "ostrite/core/pages/detail/DGCachePageLayout.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <limits>

bool dgpages::pageSizesForRequest(DGImageRequest& request, uint32_t* rowBytes, uint32_t* requiredSize)
{
    const DGRect_st roi = request.roi();
    const uint64_t bpr = request.bpr() ? request.bpr() : bytesPerRowForRectAndFormat(roi, request.format());
    if (bpr > std::numeric_limits<uint32_t>::max())
        return false;
    const uint64_t required = request.suggestedCapacity() ? request.suggestedCapacity() : bytesForRectAndFormat(roi, request.format(), bpr);
    // Both outputs are written only after both limits hold, so the casts cannot truncate and a
    // refusal leaves them untouched.
    if (!DGPageBytesFitBacking(required))
        return false;
    *rowBytes = static_cast<uint32_t>(bpr);
    *requiredSize = static_cast<uint32_t>(required);
    return true;
}

bool dgpages::pageAreaInRaster(DGRect_st area, DGRect_st roi, uint64_t pixelBytes, uint64_t bpr, uint64_t capacity,
    DGRect_st* part, uint64_t* offset)
{
    const DGRect_st inside = DGIntersectionRect(area, roi);
    if (DGRectIsEmpty(inside))
        return false;
    // The overlap starts at or after roi's corner, so neither difference is negative before the
    // cast.
    const uint64_t x = uint64_t(inside.origin.x - roi.origin.x);
    const uint64_t y = uint64_t(inside.origin.y - roi.origin.y);
    const uint64_t first = pixelBytes * x + bpr * y;
    // The last row needs only its pixels, not its padding: 4-byte pixels, bpr 64 and a 10 x 3 part
    // at (2, 1) give first 72 and end 72 + 128 + 40 = 240.
    const uint64_t end = first + bpr * (inside.size.height - 1) + pixelBytes * inside.size.width;
    // The row test is separate because a part too wide for bpr could still end inside capacity.
    if (pixelBytes * (x + inside.size.width) > bpr || end > capacity)
        return false;
    *part = inside;
    *offset = first;
    return true;
}
