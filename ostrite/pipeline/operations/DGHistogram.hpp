#pragma once
// DGHistogram: class operations that read an image into a memory bitmap,
// compute its normalised four-channel histogram (luminance, red, green,
// blue) with the vImage matrix multiply and histogram, and derive automatic
// black, grey and white points from it (auto levels). Offered to the host and
// to operation plug-ins; nothing in the engine calls them.
// Histogram data: 4096 bytes, 1024 floats, 256 bins of 4 channels
// interleaved: bin b of channel c at index 4 × b + c (0 luminance, 1 red,
// 2 green, 3 blue), each the bin's pixel count over width × height.
// Auto levels: 12 floats, black, grey and white point of each channel in
// channel order (index 3 × c + 0, 1, 2), fractions of the full range.
// Bitmaps: rows of pixel size × width rounded up to a multiple of 64 bytes,
// allocated with the C allocator (the DGHistogramBitmap frees them the same
// way; release() hands the bytes to a caller who frees them itself).
// Bad input (no image, an empty extent, a bitmap too large to address, rows
// shorter than 4 × width, a histogram of the wrong length) gives no result
// and changes nothing.
// Ownership: the create... operations hand the caller a new object.
// Threads: no state; any thread. Renders use the calling thread's cached
// bitmap contexts.

#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

class DGColorSpace;
class DGImage;

/// Frees bytes of the C allocator.
struct DGCFreeDeleter {
    void operator()(uint8_t* bytes) const noexcept { std::free(bytes); }
};

/// A bitmap made by DGHistogram: the bytes (C allocator) and their row length.
struct DGHistogramBitmap {
    std::unique_ptr<uint8_t[], DGCFreeDeleter> bytes;
    size_t rowBytes = 0;
    size_t width = 0;
    size_t height = 0;
    explicit operator bool() const noexcept { return bytes != nullptr; }
};

class DGHistogram final {
public:
    DGHistogram() = delete;

    static constexpr size_t kBinCount = 256;
    static constexpr size_t kChannelCount = 4;
    /// Floats in a histogram (its data is 4 × this many bytes).
    static constexpr size_t kHistogramFloatCount = kBinCount * kChannelCount;
    static constexpr size_t kAutoLevelsCount = 3 * kChannelCount;

    /// createHistogramFromDGImage: no colour space, no acceleration.
    static fnd::Ref<fnd::Data> createHistogramFromDGImage(DGImage* image);
    /// createHistogramFromDGImage:colorSpace:accelerated: the histogram of
    /// the image's ARGB8 bitmap; none when no bitmap can be made.
    static fnd::Ref<fnd::Data> createHistogramFromDGImage(
        DGImage* image, DGColorSpace* colorSpace, bool accelerated);
    /// createHistogramFromCIImage:colorSpace: the histogram of an ARGB8
    /// engine image over `image` in `colorSpace`, rotation 0.
    static fnd::Ref<fnd::Data> createHistogramFromCIImage(
        const fnd::Ref<ci::Image>& image, DGColorSpace* colorSpace);

    /// createBitmapFromDGImage:pixelSize:format: no colour space, no acceleration.
    static DGHistogramBitmap createBitmapFromDGImage(DGImage* image, size_t pixelSize, int format);
    /// createBitmapFromDGImage:pixelSize:format:colorSpace:accelerated: the
    /// pixels of the image's extent in `format`: written by the image's
    /// provider when the format is the image's own and no acceleration is
    /// asked (or the provider is not a Core Image one), else rendered
    /// through a cached bitmap context into the output space (the image's
    /// own when `colorSpace` is null). None when neither fills it.
    static DGHistogramBitmap createBitmapFromDGImage(
        DGImage* image, size_t pixelSize, int format, DGColorSpace* colorSpace, bool accelerated);

    /// createHistogramFromBitmap:size::rowBytes: the histogram of an ARGB8
    /// bitmap, whose alpha bytes receive the luminance
    /// (1225 R + 2404 G + 467 B) ÷ 4096. None, with the bitmap untouched,
    /// for a null bitmap, a zero side or rows shorter than 4 × width.
    static fnd::Ref<fnd::Data> createHistogramFromBitmap(
        uint8_t* bitmap, size_t width, size_t height, size_t rowBytes);

    /// calculateAutoLevelsForHistogram:inputBlackPoint:inputGrayPoint:inputWhitePoint:autoLevels:
    /// false, with `autoLevels` untouched, for a histogram that is not 4096 bytes.
    static bool calculateAutoLevelsForHistogram(const fnd::Data* histogram, float blackPoint,
        float grayPoint, float whitePoint, std::span<float, kAutoLevelsCount> autoLevels);

    /// dumpPPM:width:height:bytes: writes the red, green and blue of ARGB8
    /// pixels (rows of exactly 4 × width bytes) as a binary PPM at `path`; a
    /// file that cannot be opened is skipped.
    static void dumpPPM(const fnd::String& path, size_t width, size_t height, const uint8_t* bytes);

    /// Rows of `pixelSize` × `width` bytes rounded up to a multiple of 64; 0 on overflow.
    static size_t alignedRowBytes(size_t pixelSize, size_t width) noexcept;
};
