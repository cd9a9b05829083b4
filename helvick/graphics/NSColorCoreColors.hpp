#pragma once
// NSColor(Conversion), the drawing part: the colour as a Core Image colour
// and as a new Core Graphics colour.
// Threads: pure functions.

#include "appkit/Color.hpp"

#include "cg/Color.hpp"
#include "cg/ColorSpace.hpp"
#include "ci/Color.hpp"

namespace NSColorConversion {

/// ciColor: the calibrated RGB components and alpha as a Core Image colour;
/// null for a non-finite component.
fnd::Ref<ci::Color> ciColor(const appkit::Color& color);
/// newCGColor: the device RGB components and alpha as a colour of `space`;
/// null when the space is not an RGB one (four components and alpha fit no other).
fnd::Ref<cg::Color> newCGColor(const appkit::Color& color, fnd::Ref<cg::ColorSpace> space);

} // namespace NSColorConversion
