// Feeds arbitrary bytes to the brush-stroke archive reader: any input gives
// a stroke (empty when unusable), never a crash or a huge allocation; a
// stroke read is then copied, keyed and rasterised into a small mask.

#include "fnd/Data.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bytes = fnd::Data::create(data, size);
    auto stroke = DGBrushStroke::strokeWithArchiveData(*bytes);
    (void)stroke->uniqueKey();
    (void)stroke->description();
    (void)stroke->copy();
    // Stamping time grows with the path's length: rasterise short strokes only.
    const DGRect_st extent = stroke->extent();
    if (stroke->pointCount() <= 64 && extent.size.width <= 4096 && extent.size.height <= 4096) {
        std::vector<uint8_t> mask(64 * 64, 0);
        stroke->rasterizeToMask(DGMakeRect(extent.origin.x, extent.origin.y, 64, 64), mask.data(),
            64, 1, true, -1, nullptr, 1);
    }
    return 0;
}
