#pragma once
// Image: an immutable bitmap image over a data provider: size, component and
// pixel sizes, row bytes, colour space, bitmap info (alpha info, byte order,
// float flag), decode array, interpolation flag and rendering intent. Memory
// row 0 is the top row; pixel rectangles given to images count from the top
// left corner, rows downward.
// Ownership: reference counted; the image retains its provider and colour space.
// Threads: immutable; any thread. The JPEG decoder hook is set once at load
// (atomically) and read by any thread.

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace cg {

class Image final : public fnd::Object {
    FND_CLASS(Image, fnd::Object)
    /// Makes a JPEG image over a provider of compressed bytes (installed by the image I/O library).
    using JPEGDecoderFunction = fnd::Ref<Image> (*)(fnd::Ref<DataProvider> jpegData, const double* decode,
        bool shouldInterpolate, ColorRenderingIntent intent);

    /// An image over `provider`. `space` may be null (values are then taken as
    /// they are and never colour matched; the model follows the component
    /// count). `decode` is null or holds two values per colour component.
    /// Null for zero sizes, row bytes below the pixels of a row, sizes whose
    /// 64-bit product overflows, a direct or decoder provider too short for the
    /// rows, a space whose component count disagrees with the layout, and
    /// layouts the pixel-format module cannot read.
    static fnd::Ref<Image> create(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
        size_t bytesPerRow, fnd::Ref<ColorSpace> space, uint32_t bitmapInfo, fnd::Ref<DataProvider> provider,
        const double* decode, bool shouldInterpolate, ColorRenderingIntent intent);
    /// An image decoding the JPEG bytes of `jpegData`; null when no JPEG decoder
    /// is installed or the bytes do not decode.
    static fnd::Ref<Image> createWithJPEGDataProvider(fnd::Ref<DataProvider> jpegData, const double* decode,
        bool shouldInterpolate, ColorRenderingIntent intent);
    /// Installs the JPEG decoder (null removes it) and answers the one it
    /// replaces, so that a caller can put it back.
    static JPEGDecoderFunction setJPEGDecoder(JPEGDecoderFunction decoder) noexcept;

    /// The part of the image inside `rect` (pixels, origin top left, rows
    /// downward), made integral and clipped to the image; null when empty.
    /// A direct image shares its bytes; other kinds copy the rows of the part.
    fnd::Ref<Image> createWithImageInRect(const Rect& rect) const;

    size_t width() const noexcept { return width_; }
    size_t height() const noexcept { return height_; }
    size_t bitsPerComponent() const noexcept { return bitsPerComponent_; }
    size_t bitsPerPixel() const noexcept { return bitsPerPixel_; }
    size_t bytesPerRow() const noexcept { return bytesPerRow_; }
    /// The colour space (null for an image without one).
    const fnd::Ref<ColorSpace>& colorSpace() const noexcept { return space_; }
    uint32_t bitmapInfo() const noexcept { return bitmapInfo_; }
    /// The alpha info: the low 5 bits of the bitmap info.
    uint32_t alphaInfo() const noexcept { return bitmapInfo_ & 0x1F; }
    const fnd::Ref<DataProvider>& dataProvider() const noexcept { return provider_; }
    /// The decode array (two values per colour component), or null.
    const double* decode() const noexcept { return hasDecode_ ? decode_.data() : nullptr; }
    bool shouldInterpolate() const noexcept { return interpolate_; }
    ColorRenderingIntent renderingIntent() const noexcept { return intent_; }
    /// The pixel layout of the rows.
    const pixfmt::Layout& layout() const noexcept { return layout_; }

private:
    Image() = default;
    size_t width_ = 0, height_ = 0, bitsPerComponent_ = 0, bitsPerPixel_ = 0, bytesPerRow_ = 0;
    fnd::Ref<ColorSpace> space_;
    uint32_t bitmapInfo_ = 0;
    fnd::Ref<DataProvider> provider_;
    std::array<double, 8> decode_ {};
    bool hasDecode_ = false;
    bool interpolate_ = false;
    ColorRenderingIntent intent_ = kCGRenderingIntentDefault;
    pixfmt::Layout layout_;
};

} // namespace cg
