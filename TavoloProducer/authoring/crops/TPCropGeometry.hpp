#pragma once
// The crop controller's free geometry functions, in double precision, and
// its one random draw. Rectangles are in pixels of the image (origin at the
// image's origin); the functions keep whatever unit they are given.
// Threads: pure functions; randomFloatInRange draws from the generator it is
// given and from nothing else.

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "fnd/Geometry.hpp"

/// lo + (hi - lo) x (draw / 2^31): one draw of `generator` (0 ... 2^31 - 1),
/// so the result lies in [lo, hi) (in (hi, lo] when hi < lo).
double randomFloatInRange(TPRunGenerator& generator, double lo, double hi);

/// `rect` with its size kept and its origin at point - size / 2.
fnd::Rect CenterRectOverPoint(fnd::Point point, const fnd::Rect& rect);

/// `inner` centred over the middle of `outer` (outer origin + outer size x 0.5).
fnd::Rect CenterRectOverRect(const fnd::Rect& inner, const fnd::Rect& outer);

/// Each of the four values converted to single precision, rounded down
/// (floorf) and widened again.
fnd::Rect FloorRect(const fnd::Rect& rect);
