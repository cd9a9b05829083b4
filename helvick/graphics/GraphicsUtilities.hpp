#pragma once
// GraphicsUtilities (the drawing-free half): sizes under rotation and the
// bitmap file type of a path's extension.
// Threads: pure functions.

#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

namespace GraphicsUtilities {

/// The platform's bitmap file types.
enum BitmapFileType : int { TIFF = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4 };

/// Width and height exchanged for 90 and 270 degrees (negative angles get 360 added).
fnd::Size adjustSizeForRotation(fnd::Size size, int degrees);
/// The type of the path's extension, compared exactly ("JPG" is no match);
/// TIFF when nothing matches.
int fileTypeFromPath(const fnd::String& path);

} // namespace GraphicsUtilities
