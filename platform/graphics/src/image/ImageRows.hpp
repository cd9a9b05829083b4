#pragma once
// Internal: reading an image's rows whatever its provider's kind. Direct
// providers are read in place; the others are read through an access session
// into a buffer holding only the rows asked for (the pixel bytes of each row,
// never its padding).
// Threads: confined to one caller.

#include "cg/AccessSession.hpp"
#include "cg/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cg::detail {

/// Reads exactly `count` bytes, accumulating short deliveries; false when a read delivers nothing first.
bool readFully(AccessSession& session, void* buffer, size_t count);

/// Rows [first, first + count) of an image, addressable by image row index.
class ImageRowSource {
public:
    /// Makes the rows available; false when the provider cannot deliver them.
    bool load(const Image& image, size_t first, size_t count);
    /// The pixel bytes of image row `r` (within the loaded range).
    const uint8_t* row(size_t r) const noexcept { return base_ + (r - first_) * stride_; }

private:
    const uint8_t* base_ = nullptr;
    size_t first_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> buffer_;
};

} // namespace cg::detail
