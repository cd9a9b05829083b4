// Quarter-turn rotation of 32-bit pixels: square blocks keep reads and writes
// within a few cache lines and pages; inside a block, 4 × 4 tiles are
// transposed in vector registers.

#include "vimage/Geometry.hpp"

#include "BufferChecks.hpp"

#include <algorithm>
#include <cstring>

namespace vimage {

namespace {

// Turns an image of 4-byte pixels by 0 to 3 quarter turns counter-clockwise into a separate
// destination. All arguments are checked before a pixel is written; then 0 copies rows, 2 reads
// the source backwards, and 1 and 3 walk the source in blocks of 4 × 4 tiles. A tile is loaded as
// four rows and transposed, and its columns are stored as pieces of destination rows. Pixels that
// fill no whole tile go one at a time through the same mapping.
constexpr size_t kRotate90Block = 64;

using Rotate90Quad = uint32_t __attribute__((vector_size(16)));

// Copying through memcpy allows any address, so neither the data pointer nor rowBytes has to be a
// multiple of 16.
inline Rotate90Quad rotate90LoadQuad(const uint8_t* at) noexcept {
    Rotate90Quad v;
    std::memcpy(&v, at, 16);
    return v;
}

/// Columns of the 4 × 4 tile whose rows are r0-r3.
inline void rotate90Transpose(const Rotate90Quad (&rows)[4], Rotate90Quad (&columns)[4]) noexcept {
    // With rows 0-3, 4-7, 8-11 and 12-15, t0 is 0 4 1 5 and t2 is 8 12 9 13; joining their low
    // halves gives column 0 as 0 4 8 12, and their high halves give column 1.
    const Rotate90Quad t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
    const Rotate90Quad t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
    const Rotate90Quad t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
    const Rotate90Quad t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
    columns[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    columns[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    columns[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    columns[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline uint32_t rotate90Load(const uint8_t* row, size_t x) noexcept {
    uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    return pixel;
}

}  // namespace

vImage_Error vImageRotate90_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                     uint8_t rotationConstant, const Pixel_8888 /*backgroundColor*/,
                                     vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = detail::checkBuffer(source, 4)) return e;
    if (vImage_Error e = detail::checkBuffer(destination, 4)) return e;
    if (rotationConstant > 3) return kvImageInvalidParameter;
    // Only odd quarter turns swap the sides, so a 5 × 3 source needs a 3 × 5 destination for 1 and
    // 3 but a 5 × 3 one for 0 and 2.
    const bool sideways = rotationConstant == 1 || rotationConstant == 3;
    const size_t width = source->width, height = source->height;
    if (destination->width != (sideways ? height : width) || destination->height != (sideways ? width : height))
        return kvImageBufferSizeMismatch;
    // A shared byte could be overwritten before it is read, so rotating in place is refused too.
    if (detail::buffersOverlap(*source, 4, *destination, 4)) return kvImageInvalidParameter;
    // The size query is answered only after the checks, so bad arguments still give their error;
    // no temporary memory is needed.
    if (flags & kvImageGetTempBufferSize) return 0;

    const auto* s = static_cast<const uint8_t*>(source->data);
    auto* d = static_cast<uint8_t*>(destination->data);
    const size_t sr = source->rowBytes, dr = destination->rowBytes;
    const size_t dw = destination->width, dh = destination->height;

    if (rotationConstant == 0) {
        for (size_t y = 0; y < height; ++y) std::memcpy(d + y * dr, s + y * sr, 4 * width);
        return kvImageNoError;
    }
    if (rotationConstant == 2) {
        for (size_t y = 0; y < dh; ++y) {
            const uint8_t* row = s + (height - 1 - y) * sr;
            uint8_t* out = d + y * dr;
            for (size_t x = 0; x < dw; ++x) {
                const uint32_t pixel = rotate90Load(row, width - 1 - x);
                std::memcpy(out + 4 * x, &pixel, 4);
            }
        }
        return kvImageNoError;
    }
    // Counter-clockwise: destination (x, y) = source (W - 1 - y, x); clockwise: source (y, H - 1 - x).
    // Work over source tiles: rows r..r+3, columns c..c+3.
    const bool left = rotationConstant == 1;
    auto scalarPixel = [&](size_t sx, size_t sy) {
        const uint32_t pixel = rotate90Load(s + sy * sr, sx);
        // For a 5 × 3 source, pixel (4, 0) lands at (0, 0) when turning left and at (2, 4) when
        // turning right.
        const size_t dx = left ? sy : height - 1 - sy;
        const size_t dy = left ? width - 1 - sx : sx;
        std::memcpy(d + dy * dr + 4 * dx, &pixel, 4);
    };
    for (size_t br = 0; br < height; br += kRotate90Block) {
        // The block side is a multiple of 4, so only the last block in each direction can leave a
        // remainder.
        const size_t rEnd = std::min(height, br + kRotate90Block);
        for (size_t bc = 0; bc < width; bc += kRotate90Block) {
            const size_t cEnd = std::min(width, bc + kRotate90Block);
            size_t r = br;
            for (; r + 4 <= rEnd; r += 4) {
                size_t c = bc;
                for (; c + 4 <= cEnd; c += 4) {
                    const Rotate90Quad rows[4] = {rotate90LoadQuad(s + r * sr + 4 * c), rotate90LoadQuad(s + (r + 1) * sr + 4 * c),
                                                  rotate90LoadQuad(s + (r + 2) * sr + 4 * c),
                                                  rotate90LoadQuad(s + (r + 3) * sr + 4 * c)};
                    Rotate90Quad columns[4];
                    rotate90Transpose(rows, columns);
                    for (size_t j = 0; j < 4; ++j) {
                        if (left) {
                            // Source column c + j becomes one destination row, counted from the
                            // bottom, and its four pixels keep their order from x = r.
                            std::memcpy(d + (width - 1 - (c + j)) * dr + 4 * r, &columns[j], 16);
                        } else {
                            // Turning right, source row r lands at x = height - 1 - r and row r +
                            // 3 at height - 4 - r, so the column is reversed and stored from the
                            // smaller x.
                            const Rotate90Quad reversed = __builtin_shufflevector(columns[j], columns[j], 3, 2, 1, 0);
                            std::memcpy(d + (c + j) * dr + 4 * (height - 4 - r), &reversed, 16);
                        }
                    }
                }
                for (; c < cEnd; ++c)
                    for (size_t k = 0; k < 4; ++k) scalarPixel(c, r + k);
            }
            // For height 70 the last block starts at row 64: rows 64-67 go as tiles, and 68 and 69
            // are finished here over the block's full width.
            for (; r < rEnd; ++r)
                for (size_t c = bc; c < cEnd; ++c) scalarPixel(c, r);
        }
    }
    return kvImageNoError;
}

}  // namespace vimage
