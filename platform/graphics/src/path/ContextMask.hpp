#pragma once
// Internal: a coverage mask job of a bitmap context. The job names the memory
// box its drawing can touch (conservatively) and a drawing function; the
// context renders it into A8 surfaces band by band (each band at most a few
// megabytes), clipped to the clip rectangle, and composites each band.
// Threads: used by the context's own thread; the drawing function takes any
// lock its resources need.

#include "cg/Geometry.hpp"

#include <cairo.h>

#include <cmath>

#include <functional>

namespace cg::detail {

struct ContextMaskJob {
    /// Memory coordinates (x right, y down from the top row) the drawing may cover.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// Draws coverage into `cr`, whose matrix maps device space (origin bottom
    /// left, y up) into the band, with the clip set; called once per band.
    std::function<void(cairo_t* cr)> draw;
};

/// The cairo form of an affine record.
inline cairo_matrix_t cairoMatrixOf(const AffineTransform& m) noexcept
{
    cairo_matrix_t c;
    cairo_matrix_init(&c, m.m11, m.m12, m.m21, m.m22, m.tX, m.tY);
    return c;
}

/// A bound of how far the linear part of `m` stretches a unit vector.
inline double affineStretchBound(const AffineTransform& m) noexcept
{
    return std::sqrt(m.m11 * m.m11 + m.m12 * m.m12 + m.m21 * m.m21 + m.m22 * m.m22);
}

} // namespace cg::detail
