#pragma once
// The kit's fills with the context's fill pattern (internal): the tile
// repeated from the device origin over the shape, so that fills that meet
// continue one another's pattern.

#include "appkit/GraphicsContext.hpp"

#include <functional>

namespace appkit::detail {

/// True while the context's fills paint its fill pattern.
inline bool fillsWithPattern(const GraphicsContext& context) { return bool(context.fillPattern().tile); }

/// Paints the fill pattern in `rect` (user space) with the compositing `operation`.
void fillRectWithPattern(GraphicsContext& context, const fnd::Rect& rect, int operation);

/// Paints the fill pattern inside the path `addPath` adds to the port (by the
/// non-zero or the even-odd rule), source-over; nothing for a path more than
/// 16384 device pixels across (within the clip).
void fillPathWithPattern(GraphicsContext& context, const std::function<void(cg::Context&)>& addPath, bool evenOdd);

} // namespace appkit::detail
