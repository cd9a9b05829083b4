#pragma once
// The scaling rules of DGImage::CIImageScaled, as pure functions.
// Threads: pure functions.

#include <cstdint>

namespace dgimage {

/// The Lanczos switch for a value of OSTRITE_USE_LANCZOS: 1 when unset
/// (null), else the leading decimal digits (0 when there are none).
int lanczosSwitchForValue(const char* value);

/// Whether a scale from `sourceWidth` x `sourceHeight` to `targetWidth` x
/// `targetHeight` uses Lanczos: the switch is on, the caller allows it and
/// both sides shrink to less than half.
bool usesLanczosScaling(double sourceWidth, double sourceHeight, uint64_t targetWidth,
    uint64_t targetHeight, bool allowed, int lanczosSwitch);

} // namespace dgimage
