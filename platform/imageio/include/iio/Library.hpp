#pragma once
// Library-wide facts and limits of the image I/O library: its version, the
// RAW decoder's version, the RAW decode cache, and the limits every decoder checks before it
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
/// sources refuse to decode; default 512 MiB (a 100-megapixel photo at 16 bits
/// a sample and four channels is 800 MB: hosts that open such files raise it).
uint64_t decodedByteLimit() noexcept;
void setDecodedByteLimit(uint64_t bytes) noexcept;

/// RAW decodes run so far in this process. Decoded RAW images are kept in a
/// process-wide cache (the two most recent, within 512 MiB, keyed by file and
/// decode settings), so repeated reads of one file decode it once.
uint64_t rawDecodeCount() noexcept;
/// Drops every decoded RAW image the cache holds (readers keep their own).
void clearRawDecodeCache() noexcept;

} // namespace iio
