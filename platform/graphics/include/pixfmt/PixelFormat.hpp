#pragma once
// Pixel formats: the description of a bitmap layout (colour model, component
// and pixel sizes, bitmap-info bits) and the row converters between a layout
// and the working form (four floats per pixel). Every format the graphics and
// image code handles goes through here.
// Ownership: values only; converters hold no buffers.
// Threads: every type is an immutable value, usable from any thread at once.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pixfmt {

/// Colour model of a layout, numbered as the colour-space models.
enum class Model : int { Gray = 0, RGB = 1, CMYK = 2 };

// Bitmap-info bits: alpha info in the low 5 bits, float flag, byte order of the whole 16/32-bit word.
inline constexpr uint32_t kAlphaInfoMask = 0x1F;
enum AlphaInfo : uint32_t {
    kAlphaNone = 0,
    kAlphaPremultipliedLast = 1,
    kAlphaPremultipliedFirst = 2,
    kAlphaLast = 3,
    kAlphaFirst = 4,
    kAlphaNoneSkipLast = 5,
    kAlphaNoneSkipFirst = 6,
    kAlphaOnly = 7
};
inline constexpr uint32_t kFloatComponents = 0x100;
inline constexpr uint32_t kByteOrderMask = 0x7000, kByteOrderDefault = 0, kByteOrder16Little = 0x1000,
                          kByteOrder32Little = 0x2000, kByteOrder16Big = 0x3000, kByteOrder32Big = 0x4000;

/// A bitmap layout. Components are stored in the order the alpha info gives (alpha or skip first or
/// last); a little-endian byte order reverses the bytes of each whole word of its size (the pixel
/// for 8-bit components, so 0x2002 is memory B, G, R, A; the component otherwise). The word size
/// of the byte order must match: 32-bit orders for 32-bit pixels of 8-bit components and for
/// float components, 16-bit orders for 16-bit components and 16-bit pixels of 8-bit ones.
struct Layout {
    Model model = Model::RGB;
    uint8_t bitsPerComponent = 8;  ///< 8, 16 (integer, or half with kFloatComponents), 32 (float)
    uint8_t bitsPerPixel = 32;
    uint32_t bitmapInfo = 0;

    /// The layout of these parameters, or nothing when no converter exists for it.
    static std::optional<Layout> describe(Model model, size_t bitsPerComponent, size_t bitsPerPixel,
                                          uint32_t bitmapInfo) noexcept;
    /// The alpha info (low 5 bits of the bitmap info).
    uint32_t alphaInfo() const noexcept;
    /// The byte-order field (bits 12-14 of the bitmap info).
    uint32_t byteOrder() const noexcept;
    /// True for half (16-bit) and single (32-bit) float components.
    bool isFloat() const noexcept;
    /// Colour components: 1, 3 or 4; 0 for alpha only.
    size_t colorComponents() const noexcept;
    /// True when alpha is stored: alpha infos 1-4 and 7.
    bool hasAlpha() const noexcept;
    /// True for alpha infos 1 and 2 (and alpha only).
    bool isPremultiplied() const noexcept;
    /// Bytes of one pixel.
    size_t bytesPerPixel() const noexcept;
    /// Bytes of a tight row of `width` pixels; nothing on overflow.
    std::optional<size_t> bytesPerRow(size_t width) const noexcept;
    bool operator==(const Layout&) const = default;
};

namespace detail {
/// How a converter walks a row, derived once from its layout.
struct RowPlan {
    uint8_t storage = 0;      ///< 0 8-bit, 1 16-bit integer, 2 half, 3 float
    uint8_t channels = 0;     ///< stored channels per pixel
    uint8_t alphaMode = 0;    ///< 0 none stored, 1 premultiplied (or alpha only), 2 straight, 3 skip
    uint8_t kernel = 0;       ///< vectorised row kernel; 0 = the per-pixel path
    bool swapBytes = false;   ///< component bytes are in the other order than the host's
    uint8_t writeMask = 0;    ///< working channels stored (bit i = channel i)
    int8_t index[4] = {-1, -1, -1, -1};  ///< storage position of working channel i, -1 = none
    int8_t skip = -1;         ///< storage position of the pad channel, -1 = none
};
}  // namespace detail

/// Working pixels: four floats per pixel, in the layout's own colour model.
///   RGB: R, G, B, A, premultiplied (A = 1 for layouts without alpha).
///   Gray: Y, Y, Y, A, premultiplied (writers take channel 0).
///   CMYK: C, M, Y, K, opaque.   Alpha only: 0, 0, 0, A.
/// Integers map to v / max; half and float components are taken as stored (unbounded).
/// A default byte order reads 16- and 32-bit components as big-endian words.
/// Every pixel's result depends on that pixel alone, never on where a row starts or ends.
class RowConverter {
 public:
    /// The converter of a layout, or nothing when the layout has none.
    static std::optional<RowConverter> forLayout(const Layout& layout) noexcept;
    const Layout& layout() const noexcept { return layout_; }
    /// Layout row -> working pixels.
    void read(const void* source, float* destination, size_t count) const noexcept;
    /// Working pixels -> layout row: integer layouts round to nearest and clamp; straight-alpha layouts
    /// unpremultiply (alpha 0 writes 0); skip bytes are written as 0xFF (1.0 for float).
    void write(const float* source, void* destination, size_t count) const noexcept;

 private:
    RowConverter(const Layout& layout, const detail::RowPlan& plan) noexcept : layout_(layout), plan_(plan) {}
    Layout layout_;
    detail::RowPlan plan_;
};

/// Direct row conversion between two 8-bit RGB-family or gray layouts without the float form
/// (swizzles, premultiplication by tables); the bytes equal a read followed by a write.
/// False when the pair is not supported (other models or depths, alpha only, different models).
bool convertRow8(const Layout& from, const void* source, const Layout& to, void* destination,
                 size_t count) noexcept;

}  // namespace pixfmt
