#pragma once
// The copy of a rendered region from one rectangle texture into the same
// place of another, through a framebuffer object: the session's move of a
// finished preview from its render texture into its display texture. The
// destination is attached as colour attachment 0, the projection maps one
// unit to one texel, and a textured triangle strip over the region replaces
// the pixels (blending off, texture environment replace). The region's
// corners are truncated: x0 = x, x1 = x0 + width, likewise in y. The copy is
// finished (glFinish) before the destination is detached; the framebuffer
// binding and every other piece of state it changes are put back.
// Threads: on the thread whose current context owns the framebuffer and
// shares both textures.

#include "cg/Geometry.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

/// Copies `inRect` of rectangle texture `source` into `destination`, a
/// texture of `destinationSize`, through `framebuffer`. False (nothing
/// done) without a current context, for a texture or framebuffer name of 0,
/// an empty destination, or a region that is empty or not finite.
bool DGCopyTextureRect(unsigned framebuffer, unsigned source, unsigned destination, DGSize_st destinationSize,
    const cg::Rect& inRect);
