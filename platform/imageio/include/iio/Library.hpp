#pragma once
// Library-wide facts and limits of the image I/O library: its version, the
// RAW decoder's version, and the limits every decoder checks before it
// allocates (pixels a side, decoded bytes of one image).
// Ownership: values. Threads: any; the limits are atomics, read when a source
// reads a header.

#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>

namespace iio {

/// The library's version, "2.x".
fnd::String imageIOVersionString();
/// The RAW decoder's own version text.
fnd::String rawDecoderVersionString();

/// Largest width or height a source accepts (pixels).
inline constexpr size_t kMaxPixelsPerSide = 131072;
/// Bytes of a decoded image (width × height × bytes per pixel) above which
/// sources refuse to decode; default 4 GiB.
uint64_t decodedByteLimit() noexcept;
void setDecodedByteLimit(uint64_t bytes) noexcept;

} // namespace iio
