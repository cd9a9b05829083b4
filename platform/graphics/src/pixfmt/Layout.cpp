// Layout descriptions: which parameter sets name a layout the converters handle.

#include "pixfmt/PixelFormat.hpp"

#include <limits>

namespace pixfmt {

namespace {

// Bits outside this mask make describe() refuse the layout, so a flag the converters do not know
// is not silently ignored.
constexpr uint32_t kLayoutKnownInfoBits = kAlphaInfoMask | kFloatComponents | kByteOrderMask;

size_t layoutModelComponents(Model model) noexcept {
    switch (model) {
        case Model::Gray: return 1;
        case Model::RGB: return 3;
        case Model::CMYK: return 4;
    }
    // Reached when model holds a value outside the enumerators; describe() treats 0 as a refusal.
    return 0;
}

}  // namespace

std::optional<Layout> Layout::describe(Model model, size_t bitsPerComponent, size_t bitsPerPixel,
                                       uint32_t bitmapInfo) noexcept {
    if ((bitmapInfo & ~kLayoutKnownInfoBits) != 0) return std::nullopt;
    const uint32_t alpha = bitmapInfo & kAlphaInfoMask;
    const uint32_t order = bitmapInfo & kByteOrderMask;
    const bool isFloat = (bitmapInfo & kFloatComponents) != 0;
    // Both tests rely on kAlphaOnly and kByteOrder32Big being the highest accepted values of their
    // fields.
    if (alpha > kAlphaOnly || order > kByteOrder32Big) return std::nullopt;
    const size_t components = layoutModelComponents(model);
    if (components == 0) return std::nullopt;

    // Colour with alpha: RGB and gray; CMYK is opaque only.
    size_t channels = components + ((alpha >= kAlphaPremultipliedLast && alpha <= kAlphaNoneSkipFirst) ? 1 : 0);
    // Alpha only replaces the colour channels, so gray and RGB both end up with one channel.
    if (alpha == kAlphaOnly) channels = 1;
    if (model == Model::CMYK && alpha != kAlphaNone) return std::nullopt;

    switch (bitsPerComponent) {
        case 8:
            if (isFloat) return std::nullopt;
            break;
        case 16: break;  // integer or half
        case 32:
            if (!isFloat) return std::nullopt;
            break;
        default: return std::nullopt;
    }
    // The size must match exactly. RGB without alpha at 8 bits needs 24 bits per pixel; 32 is
    // accepted only with an alpha or skip channel.
    if (bitsPerPixel != channels * bitsPerComponent) return std::nullopt;

    // The byte order names the size of the word whose bytes it reverses.
    const size_t wordBits = bitsPerComponent == 8 ? bitsPerPixel : bitsPerComponent;
    // An 8-bit RGBA pixel is a 32-bit word and may use the 32-bit orders, while 24-bit RGB fits
    // neither size and takes the default order only. 16-bit components use the 16-bit orders,
    // however many channels there are.
    switch (order) {
        case kByteOrderDefault: break;
        case kByteOrder16Little:
        case kByteOrder16Big:
            if (wordBits != 16) return std::nullopt;
            break;
        case kByteOrder32Little:
        case kByteOrder32Big:
            if (wordBits != 32) return std::nullopt;
            break;
        default: return std::nullopt;
    }

    Layout layout;
    layout.model = model;
    layout.bitsPerComponent = static_cast<uint8_t>(bitsPerComponent);
    // The largest accepted pixel is 4 * 32 = 128 bits, which fits in uint8_t.
    layout.bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    layout.bitmapInfo = bitmapInfo;
    return layout;
}

uint32_t Layout::alphaInfo() const noexcept { return bitmapInfo & kAlphaInfoMask; }

uint32_t Layout::byteOrder() const noexcept { return bitmapInfo & kByteOrderMask; }

bool Layout::isFloat() const noexcept { return (bitmapInfo & kFloatComponents) != 0; }

size_t Layout::colorComponents() const noexcept {
    // Zero for alpha only, whatever the model, so makeRowPlan assigns no colour positions.
    return alphaInfo() == kAlphaOnly ? 0 : layoutModelComponents(model);
}

bool Layout::hasAlpha() const noexcept {
    const uint32_t alpha = alphaInfo();
    // The range stops at kAlphaFirst to leave out the two skip values, which lie above it.
    return (alpha >= kAlphaPremultipliedLast && alpha <= kAlphaFirst) || alpha == kAlphaOnly;
}

bool Layout::isPremultiplied() const noexcept {
    const uint32_t alpha = alphaInfo();
    // Alpha only counts as premultiplied, as in makeRowPlan, since there is no colour to multiply
    // or divide.
    return alpha == kAlphaPremultipliedLast || alpha == kAlphaPremultipliedFirst || alpha == kAlphaOnly;
}

size_t Layout::bytesPerPixel() const noexcept { return bitsPerPixel / 8u; }

std::optional<size_t> Layout::bytesPerRow(size_t width) const noexcept {
    const size_t perPixel = bytesPerPixel();
    // Checks by division before multiplying, so the product cannot wrap. A zero pixel size skips
    // the division and gives 0 bytes.
    if (perPixel != 0 && width > std::numeric_limits<size_t>::max() / perPixel) return std::nullopt;
    return width * perPixel;
}

}  // namespace pixfmt
