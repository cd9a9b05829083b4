#pragma once
// Value types shared by the image graph, kernels and contexts: the working
// pixel (px4), pixel formats of sources and render targets, infinite and
// null rectangles, and the image-provider protocol.
// Coordinates are user space: origin bottom left, y up, one unit one pixel.
// Ownership: plain values; the provider protocol is implemented by callers.
// Threads: values and pure functions; provider callbacks run on evaluator
// threads, several tiles of one provider at once.

#include "cg/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace pixfmt {
struct Layout;
}

namespace ci {

/// One working pixel: premultiplied R, G, B, A as a 16-byte vector of floats.
typedef float px4 __attribute__((vector_size(16)));

/// Pixel formats by memory order. Alpha formats are premultiplied; integer
/// channels map to 0-1; I formats hold one intensity channel (opaque); X is a
/// pad byte ignored on read and written 0xFF. RGBA14 is a working-format
/// option only and holds no data.
enum Format : int {
    kCIFormatARGB8 = 1,
    kCIFormatBGRA8,
    kCIFormatRGBA8,
    kCIFormatRGBA16,
    kCIFormatRGBAh,
    kCIFormatRGBAf,
    kCIFormatI8,
    kCIFormatI16,
    kCIFormatIh,
    kCIFormatIf,
    kCIFormatRGB8,
    kCIFormatRGB16,
    kCIFormatRGBh,
    kCIFormatRGBf,
    kCIFormatXRGB8,
    kCIFormatBGRX8,
    kCIFormatRGBA14
};

/// The memory layout of a data format (nothing for RGBA14 and unknown values).
std::optional<pixfmt::Layout> layoutForFormat(Format format) noexcept;

/// The infinite rectangle (constant colours, clamps, applications without definition).
inline constexpr cg::Rect kRectInfinite { { -std::numeric_limits<double>::max() / 4, -std::numeric_limits<double>::max() / 4 },
    { std::numeric_limits<double>::max() / 2, std::numeric_limits<double>::max() / 2 } };
/// True for the infinite rectangle (and anything at least as large).
inline bool rectIsInfinite(const cg::Rect& r) noexcept
{
    return !cg::rectIsNull(r) && (r.size.width >= kRectInfinite.size.width || r.size.height >= kRectInfinite.size.height);
}
/// The smallest rectangle holding both; null and empty rectangles add nothing.
cg::Rect rectUnion(const cg::Rect& a, const cg::Rect& b) noexcept;
/// Intersection that keeps infinite rectangles exact (infinite ∩ r = r).
cg::Rect rectIntersect(const cg::Rect& a, const cg::Rect& b) noexcept;
/// Outward rounding (origin floored, far edge ceiled); null and infinite stay as they are.
cg::Rect rectIntegral(const cg::Rect& r) noexcept;

/// Provider options: the tile size (a number; 0 or absent asks once for the whole extent).
inline constexpr std::string_view kCIImageProviderTileSize = "CIImageProviderTileSize";
/// Provider options: a value handed to every callback.
inline constexpr std::string_view kCIImageProviderUserInfo = "CIImageProviderUserInfo";

/// The image-provider protocol. A request names a tile of the provider's own
/// grid: origin top left, y counting rows downward, size in pixels; `data`
/// holds exactly h rows of `rowBytes` bytes, zero-filled before the call, in
/// the image's format.
class ImageProvider {
public:
    virtual ~ImageProvider() = default;
    virtual void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) = 0;
    /// The same tile read in place, for a provider that already holds its
    /// bytes in the image's format: the tile's first pixel, its row bytes in
    /// `rowBytes`, valid and unchanged while `keep` is held. Null (the
    /// default) when it holds none: provideImageData is asked for a copy.
    virtual const void* tileBytes(size_t x, size_t y, size_t w, size_t h, const fnd::Value& userInfo,
        size_t& rowBytes, fnd::Ref<fnd::Object>& keep)
    {
        (void)x, (void)y, (void)w, (void)h, (void)userInfo, (void)rowBytes, (void)keep;
        return nullptr;
    }
};

} // namespace ci
