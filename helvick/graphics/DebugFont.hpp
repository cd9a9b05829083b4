#pragma once
// The debug font: 96 glyphs of 8 × 8 pixels for the codes 0x20 to 0x7F, in
// code order, 8 bytes a glyph (768 bytes). Byte 0 is a glyph's top row; in a
// byte bit 7 is the leftmost pixel; a set bit is lit.
// Threads: constant data.

#include <array>
#include <cstdint>

namespace helvick {

inline constexpr unsigned kDebugFontFirstCode = 0x20;
inline constexpr unsigned kDebugFontGlyphCount = 96;

extern const std::array<uint8_t, kDebugFontGlyphCount * 8> debugFontData;

} // namespace helvick
