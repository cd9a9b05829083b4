#pragma once
// The process-wide random sequence that NSRectRandom, NSPointRandom and the
// random colours draw from. It reproduces the C library's random() sequence
// (the additive feedback generator over 31 words), so a run seeded with the
// same number gives the same rectangles and colours; it is unseeded (seed 1)
// until seedRandomSequence is called. It never touches the C library's own
// state.
// Threads: one generator for the process, under a lock; safe from any thread.

#include <cstdint>

namespace helvick {

/// srandom(seed): seed 0 counts as 1, as the C library does.
void seedRandomSequence(uint32_t seed);
/// random(): the next value in [0, 2^31).
int32_t nextRandomValue();
/// The next value × 2^−31, in [0, 1).
double nextRandomFraction();

} // namespace helvick
