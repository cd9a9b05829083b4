#pragma once
// The streamed export's picture conversion: read-back frames (R, G, B, A or
// B, G, R, A; bottom row first or top row first) to the encoder's 4:2:0 in
// one pass: BT.709 limited range, or BT.601 full range for JPEG. Each 2 × 2
// block's chroma comes from the mean of its four pixels. Frames of another
// size than the picture go through the scaler.
// Threads: no state; any thread.

#include <cstddef>
#include <cstdint>

struct AVFrame;

namespace media::detail {

struct RgbFrame {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    size_t rowBytes = 0;
    bool bottomUp = true;
    bool bgra = false;
};

/// Converts `from` into `to` (yuv420p or yuvj420p, its planes allocated);
/// `bt601Full`: BT.601 full range, else BT.709 limited range. Rows
/// [firstRow, endRow) of `to` (even numbers) alone when given, so that
/// bands convert on several threads. False when the sizes differ.
bool convertRgbToYuv420(const RgbFrame& from, AVFrame& to, bool bt601Full, int firstRow = 0, int endRow = -1);

} // namespace media::detail
