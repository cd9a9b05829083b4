#pragma once
// Fitted rows: a codec's 8-bit native rows brought to an exact smaller (or
// equal) size while they stream, one native row at a time. Each axis is
// first reduced by the whole factor floor(native / fitted) with a box filter
// (partial blocks at the right and bottom edges averaged over the pixels
// they hold), then the rest (a factor below 2) by a Lanczos-3 filter whose
// support grows with that factor. Premultiplied colour channels are clamped
// to their alpha after the Lanczos lobes. Memory: a few rows of each stage.
// Ownership: the decoder keeps what the reader factory captures alive; each
// cursor owns its reader. Threads: a decoder opens cursors from any thread;
// each cursor is confined.

#include "RowDecoder.hpp"

namespace iio::detail {

/// An ImageDecoder over a reader of 8-bit `native` rows fitted to `width` × `height`
/// (each at least 1 and at most the native side). `alphaIndex` is the
/// premultiplied alpha channel, or -1 for none.
fnd::Ref<cg::ImageDecoder> makeFittedRowDecoder(const RowShape& native, size_t width, size_t height, int alphaIndex,
    RowReaderFactory factory);

/// Whether rows of `native` can be fitted to `width` × `height`.
bool canFitRows(const RowShape& native, size_t width, size_t height);

} // namespace iio::detail
