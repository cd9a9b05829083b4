#pragma once
// Thumbnails: an image reduced by area averaging to fit a maximum side, in
// the 32-bit RGBX layout (alpha info 5, pad 0xFF) over sRGB or the image's
// own RGB space. Gray images are spread to RGB, CMYK converted naively
// (the thumbnail is a preview, not a colour-managed rendering), alpha
// dropped (premultiplied colour over black).
// Threads: any; reads the image through its own access session.

#include "cg/Image.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>

namespace iio::detail {

/// The thumbnail of `image` whose longer side is at most `maxPixelSize`
/// (0 = the image's own size); never larger than the image. Null on a read failure.
fnd::Ref<cg::Image> makeRGBXThumbnail(const cg::Image& image, size_t maxPixelSize);
/// The size fitting (width, height) into maxPixelSize with the aspect kept.
void thumbnailSize(size_t width, size_t height, size_t maxPixelSize, size_t& outWidth, size_t& outHeight);

} // namespace iio::detail
