#pragma once
// The matrix/TRC form of an ICC profile, when it has one the own conversion
// path computes exactly: colorants and one shared transfer curve that is
// linear, a pure gamma or the sRGB curve, and no lookup tables that the colour
// engine would prefer.

#include "ColourPrivate.hpp"

#include <lcms2.h>

#include <memory>

namespace cg::detail {

/// The matrix/TRC form of an RGB or gray profile, or null when it has none.
std::unique_ptr<ColorSpaceCurves> profileMatrixCurves(cmsHPROFILE profile, ColorSpaceModel model);

} // namespace cg::detail
