#pragma once
// Geometry of the dark look's toolbar drawing: the size a toolbar button
// draws its image at, and the dashed line of a separator item.

#include "fnd/Geometry.hpp"

#include <optional>

namespace tenebrel {

/// Image sides a toolbar button allows.
inline constexpr double kToolbarLargeImageSide = 32;
inline constexpr double kToolbarRegularImageSide = 22;
inline constexpr double kToolbarSmallImageSide = 16;

/// The image size of a toolbar button in a control frame of `frameSize`:
/// empty under Aqua congruency (the inherited drawing); else the frame's
/// size when allowed (32 x 32 while the kit disables the panels, else 22 x 22
/// or 16 x 16), otherwise 32 x 32 while disabled, else 22 x 22 when the width
/// is at least as far from 16 as from 22 and 16 x 16 when nearer to 16.
std::optional<fnd::Size> toolbarButtonImageSize(fnd::Size frameSize, bool aquaCongruent, bool panelsDisabled);

/// The separator's dashed line: one point on, two off.
struct SeparatorLine {
    double x = 0;      ///< the line's x (integral)
    double startY = 0; ///< first end (before the centring shift)
    double endY = 0;
    int dashCount = 0;
    double shift = 0; ///< added to both ends to centre the dashes
    double alpha = 0; ///< of the kit's separator colour
    /// The bounds the drawing is limited to (a centred 32 in the palette).
    fnd::Rect drawnBounds;
};
/// Palette height limit of a separator's drawing.
inline constexpr double kPaletteSeparatorHeight = 32;
SeparatorLine separatorLine(fnd::Rect bounds, bool inPalette);

} // namespace tenebrel
