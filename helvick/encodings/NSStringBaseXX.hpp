#pragma once
// The base-62 and base-16 text forms of unsigned integers. Readers wrap at 64
// bits and answer 0 for any character that is no digit of the base (so a
// malformed text cannot be told from the text of 0).
// Base-62 digits: 0-9, then A-Z for 10-35, then a-z for 36-61.
// Threads: pure functions.

#include "fnd/String.hpp"

#include <cstdint>

namespace NSStringBaseXX {

/// base62String:: most significant digit first, no leading zeros; 0 gives "".
fnd::String base62String(uint64_t number);
/// unsignedLongFromBase62: "" gives 0.
uint64_t unsignedLongFromBase62(const fnd::String& text);
/// base16String:: upper-case "%lX"; 0 gives "0".
fnd::String base16String(uint64_t number);
/// unsignedLongFromBase16: a leading "0x" or "0X" is passed over.
uint64_t unsignedLongFromBase16(const fnd::String& text);

} // namespace NSStringBaseXX
