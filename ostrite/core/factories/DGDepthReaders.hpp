#pragma once
// The readers of the pairs the format tables do not list: a decoded file of
// one depth (8-bit, 16-bit or float, RGB or gray, with or without alpha or a
// pad byte, one-bit gray) into a page of any master format of another depth
// or layout (ARGB8, RGB8, RGBA16, RGB16, RGBAf). Each row goes through 16-bit
// RGB: widening is exact (v x 257), narrowing rounds to nearest
// ((v + 128) / 257), float samples are clamped to 0-1 and rounded. As with
// the tables' readers, pages come out opaque (a source alpha or pad byte is
// not kept) and colour is not converted (CMYK sources have no reader here).
// Ownership: the temp row (the source row and the 16-bit row after it) is
// allocated by the table and freed by it. Threads: plain functions.

#include "ostrite/core/factories/DGFormatReaders.hpp"

/// The depth-changing table of the pair, or none when either format is not
/// among those above or the two are the same.
const DGReadFunctions* DGGetDepthReadFunctions(int sourceFormat, int pageFormat);
