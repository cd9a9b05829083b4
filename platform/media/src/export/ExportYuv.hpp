#pragma once
// The final write's picture conversion for its common case: a decoded JPEG
// frame (4:2:0, BT.601 matrix, full range) to the encoder's 4:2:0 BT.709
// limited range of the same size. Both are affine in Y'CbCr (each is linear
// in R'G'B'), so one fixed-point matrix per pixel replaces the scaler's
// round trip through RGB; luma takes the chroma of its 2 × 2 block.
// Threads: no state; any thread.

extern "C" {
#include <libavutil/frame.h>
}

namespace media::detail {

/// Whether `convertJpegToVideoYuv` handles `from` into `to` (formats, sizes).
bool canConvertJpegToVideoYuv(const AVFrame& from, const AVFrame& to);
/// Converts `from` into `to`'s planes; call only when the above says yes.
void convertJpegToVideoYuv(const AVFrame& from, AVFrame& to);

} // namespace media::detail
