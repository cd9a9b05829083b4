#pragma once
// A Core Image image as a CG image whose bytes are rendered on demand: the
// CG image reads through a sequential data provider that renders the band of
// rows holding the bytes asked for (RGBA8 premultiplied, top row first), so a
// large image is never held whole.
// Ownership: the CG image retains the Core Image image through its provider.
// Threads: the CG image is immutable; its sequential provider serves one
// access session at a time (the graphics library's rule), on the reading thread.

#include "cg/ColorSpace.hpp"
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "fnd/Ref.hpp"

namespace ci {

/// `extent` (made integral) of `image` as an RGBA8 CG image in `space` (null:
/// sRGB), rendered band by band as its bytes are read. Null for an empty,
/// infinite or non-finite extent, or an image with a null extent.
fnd::Ref<cg::Image> createCGImageWithCoreImage(fnd::Ref<Image> image, const cg::Rect& extent,
    fnd::Ref<cg::ColorSpace> space = nullptr);

} // namespace ci
