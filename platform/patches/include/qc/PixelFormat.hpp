#pragma once
// PixelFormat: the pixel layouts images and buffers come in, by name:
// "ARGB8", "BGRA8", "RGBA8", "RGBA16", "RGBAf", "XRGB8", "I8". Byte orders
// are memory orders (BGRA8: blue first). Colour formats are premultiplied.
// Ownership: the formats are process-wide constants.
// Threads: immutable; any thread.

#include <cstddef>
#include <string_view>

namespace cg {
class ColorSpace;
}
namespace fnd {
template<class T>
class Ref;
}

namespace qc {

class Context;

class PixelFormat {
public:
    enum class Kind { ARGB8, BGRA8, RGBA8, RGBA16, RGBAf, XRGB8, I8 };

    /// The format of a name, or null.
    static const PixelFormat* named(std::string_view name) noexcept;
    static const PixelFormat& get(Kind kind) noexcept;

    Kind kind() const noexcept { return kind_; }
    std::string_view name() const noexcept { return name_; }
    size_t bytesPerPixel() const noexcept { return bytesPerPixel_; }
    /// Bytes per component (1, 2 or 4).
    size_t bytesPerComponent() const noexcept { return bytesPerComponent_; }
    size_t componentCount() const noexcept { return kind_ == Kind::I8 ? 1 : 4; }
    /// 1 for the 8-bit formats.
    int pixelType() const noexcept { return bytesPerComponent_ == 1 ? 1 : bytesPerComponent_ == 2 ? 2 : 3; }
    /// The GL format and type to transfer pixels of this layout.
    unsigned glFormat() const noexcept { return glFormat_; }
    unsigned glType() const noexcept { return glType_; }
    /// Whether the context can make textures of this format: 8-bit ones always;
    /// RGBA16 and RGBAf when the renderer has float textures.
    bool isSupportedOnContext(const Context& context) const;
    /// sRGB for colour formats, a gray space for I8.
    fnd::Ref<cg::ColorSpace> defaultColorSpace() const;

    constexpr PixelFormat(Kind kind, std::string_view name, size_t bpp, size_t bpc, unsigned glFormat, unsigned glType)
        : kind_(kind), name_(name), bytesPerPixel_(bpp), bytesPerComponent_(bpc), glFormat_(glFormat), glType_(glType) { }

private:
    Kind kind_;
    std::string_view name_;
    size_t bytesPerPixel_, bytesPerComponent_;
    unsigned glFormat_, glType_;
};

/// The indexed colour spaces: 2 is sRGB; 8 is RGB with sRGB primaries and a
/// pure 1.8 power curve (uncorrected rendering); null for other indices.
fnd::Ref<cg::ColorSpace> QCGetIndexedColorSpace(int index);

} // namespace qc
