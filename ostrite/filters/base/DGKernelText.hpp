#pragma once
// Kernel texts kept scrambled in the library: a table of words and a list
// of word indices, each stored XOR a mask, ending at the masked end marker
// 0xFFFF. Assembling joins the words with single blanks (none after a line
// break word "\n").
// Threads: pure function.

#include <cstdint>
#include <span>
#include <string>

inline constexpr uint16_t kDGKernelTextEnd = 0xFFFF;

/// The text of `indices` (unmasked with `mask`) over `words`, up to the end
/// marker; an index past the table ends the text early.
std::string DGAssembleKernelText(std::span<const char* const> words, std::span<const uint16_t> indices, uint16_t mask);
