#pragma once
// Size and rectangle texts of the asset cache ("{w, h}", "{{x, y}, {w, h}}"),
// checked: a text whose numbers are not finite, whose size is negative or
// whose magnitudes are beyond any picture gives nothing, so that a damaged
// cache entry never turns into a wild size or region.
// Threads: pure functions.
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>

namespace tp {

/// Largest width or height a stored size may have, in pixels.
inline constexpr double kLargestPixelSize = 1 << 20;
/// Largest magnitude of a region's components (fractions of the picture).
inline constexpr double kLargestRegionComponent = 1 << 10;

std::optional<fnd::Size> parseSizeText(const fnd::Value& text);
std::optional<fnd::Rect> parseRegionText(const fnd::Value& text);
fnd::String sizeText(fnd::Size size);
fnd::String regionText(const fnd::Rect& rect);

} // namespace tp
