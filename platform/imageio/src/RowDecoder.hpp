#pragma once
// Row decoders shared by the codecs. A codec supplies a RowReader (its native
// rows, top row first, forward only) and the shape of those rows; the
// RowDecoder turns it into the graphics library's ImageDecoder, reducing by
// a box filter when asked (each output pixel the rounded mean of a
// factor × factor block, partial blocks at the right and bottom edges
// averaged over the pixels they hold).
// Ownership: the decoder keeps whatever the reader factory captures (the file
// bytes) alive; each cursor owns its reader.
// Threads: a decoder opens cursors from any thread; each cursor is confined.

#include "cg/ImageDecoder.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace iio::detail {

/// Interleaved samples: 8-bit, 16-bit (host order) or 32-bit float.
enum class SampleType : uint8_t { U8, U16, F32 };

struct RowShape {
    size_t width = 0;
    size_t height = 0;
    size_t channels = 0;
    SampleType sample = SampleType::U8;
    size_t bytesPerSample() const noexcept { return sample == SampleType::U8 ? 1 : sample == SampleType::U16 ? 2 : 4; }
    size_t bytesPerPixel() const noexcept { return channels * bytesPerSample(); }
    size_t rowBytes() const noexcept { return width * bytesPerPixel(); }
};

/// A codec's forward-only reader of native rows (exactly rowBytes() each).
class RowReader {
public:
    virtual ~RowReader() = default;
    virtual bool readRow(uint8_t* destination) = 0;
    /// Passes over rows; the default reads and drops them.
    virtual bool skipRows(size_t count);

protected:
    std::vector<uint8_t> skipScratch_;
    size_t nativeRowBytes_ = 0;  ///< set by readers that use the default skip
};

using RowReaderFactory = std::function<std::unique_ptr<RowReader>()>;

/// An ImageDecoder over a reader of `native` rows reduced by `box` (1 = none).
fnd::Ref<cg::ImageDecoder> makeRowDecoder(const RowShape& native, unsigned box, RowReaderFactory factory);
/// The shape after a box reduction.
RowShape reducedShape(const RowShape& native, unsigned box);

/// Premultiplies interleaved pixels in place; `alphaIndex` is the alpha channel.
void premultiplyRow(uint8_t* row, size_t pixels, size_t channels, size_t alphaIndex, SampleType sample);
/// Moves the last channel of each pixel to the front (G, A → A, G and kin).
void rotateAlphaFirst(uint8_t* row, size_t pixels, size_t channels, SampleType sample);

} // namespace iio::detail
