#pragma once
// The services the I/O helpers take from other parts of the engine, as
// settable hooks: the engine's localised strings (set by the facade at
// start-up) and the pixel row converters (set by the pixel-conversion
// library). Until a hook is set the helpers use their own defaults: a
// localised string answers its missing value; the converter lookup knows the
// copies of a format to itself and the alpha-removing pairs ARGB8 and RGBA8 to
// RGB8 and RGBA16 to RGB16.
// Threads: a hook is set once, at start-up, and read by any thread (atomic).

#include "ostrite/core/formats/DGImageData.hpp"

#include "fnd/String.hpp"

/// The engine's localised string for `key`, or `missingValue` when the
/// strings table has none.
using DGLocalizedStringFunction = fnd::String (*)(const fnd::String& key, const fnd::String& missingValue);
/// A pixel row converter: converts the rows of `source` into `destination`,
/// taking width and height from the destination.
using DGImageIOFormatConverter = void (*)(const DGImageData* source, const DGImageData* destination);
/// The converter for (source format, destination format), or null.
using DGImageIOFormatConverterLookup = DGImageIOFormatConverter (*)(int sourceFormat, int destinationFormat);

/// Installs the localised-string function (null restores the default).
void DGImageIOSetLocalizedStringFunction(DGLocalizedStringFunction function);
/// The engine's localised string through the installed function.
fnd::String DGImageIOLocalizedString(const fnd::String& key, const fnd::String& missingValue);

/// Installs the converter lookup (null restores the default).
void DGImageIOSetFormatConverterLookup(DGImageIOFormatConverterLookup lookup);
/// The converter for the pair through the installed lookup; null when none.
DGImageIOFormatConverter DGImageIOFormatConverterForFormats(int sourceFormat, int destinationFormat);
