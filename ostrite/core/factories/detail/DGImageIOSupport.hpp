#pragma once
// Small helpers the file-read factory's parts share (creation, band reads,
// thumbnails).
// Threads: pure functions.

#include "cg/Image.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

namespace dgimageio {

/// The image's size in pixels; zero for none.
inline DGSize_st imageSize(const cg::Image* image)
{
    return image ? DGSize_st { uint64_t(image->width()), uint64_t(image->height()) } : DGSize_st {};
}

} // namespace dgimageio
