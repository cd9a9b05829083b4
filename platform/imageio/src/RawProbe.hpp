#pragma once
// RAW recognition through the RAW decoder's identify step, and its version.
// Threads: any; each call uses its own decoder instance.

#include <cstddef>
#include <cstdint>
#include <string>

namespace iio::detail {

/// True when the RAW decoder identifies the bytes as a camera RAW or DNG file.
bool looksLikeRaw(const uint8_t* bytes, size_t size);
/// The RAW decoder's version text.
std::string rawLibraryVersion();

} // namespace iio::detail
