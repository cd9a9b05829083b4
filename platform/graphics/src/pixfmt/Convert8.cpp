// Direct 8-bit row conversion between RGB-family layouts, or between gray
// layouts: swizzles, and premultiplication through tables computed with the
// float path's own maths, so both routes give the same bytes.

#include "RowKernels.hpp"

#include <array>

namespace pixfmt {

namespace {

// Converts rows of 8-bit pixels between layouts of one colour model by moving bytes to their new
// channel positions, with alpha multiplied in or divided out by table lookup. convertRow8 checks
// both layouts before it touches the destination, so a false result means nothing was written. The
// tables are built on first use and only read afterwards, which lets rows share them.
struct Convert8Tables {
    std::array<std::array<uint8_t, 256>, 256> premultiply{};    // [alpha][straight colour]
    std::array<std::array<uint8_t, 256>, 256> unpremultiply{};  // [alpha][premultiplied colour]

    Convert8Tables() noexcept {
        for (int a = 0; a < 256; ++a) {
            const float alpha = static_cast<float>(a) / 255.0f;
            for (int c = 0; c < 256; ++c) {
                const float colour = static_cast<float>(c) / 255.0f;
                premultiply[a][c] = convert8Quantise(colour * alpha);
                // Alpha 0 leaves no colour to recover, so the entry is 0 and the division is
                // avoided. A colour above its alpha saturates: 200 over alpha 100 is 2.0, stored
                // as 255.
                unpremultiply[a][c] = a == 0 ? 0 : convert8Quantise(colour / alpha);
            }
        }
    }

    static uint8_t convert8Quantise(float value) noexcept {
        // Written so that a NaN fails the comparison and becomes 0.
        float t = value > 0.0f ? value : 0.0f;
        t = t < 1.0f ? t : 1.0f;
        return static_cast<uint8_t>(t * 255.0f + 0.5f);
    }
};

const Convert8Tables& convert8Tables() noexcept {
    // The language builds a local static once, even when several threads arrive together.
    static const Convert8Tables tables;
    return tables;
}

bool convert8Eligible(const Layout& layout) noexcept {
    if (layout.bitsPerComponent != 8 || layout.isFloat() || layout.alphaInfo() == kAlphaOnly) return false;
    return layout.model == Model::RGB || layout.model == Model::Gray;
}

}  // namespace

bool convertRow8(const Layout& from, const void* source, const Layout& to, void* destination, size_t count) noexcept {
    // Describes the layout afresh from its basic fields and compares, so one whose derived fields
    // disagree with them is refused.
    auto checked = [](const Layout& layout) {
        const auto described =
            Layout::describe(layout.model, layout.bitsPerComponent, layout.bitsPerPixel, layout.bitmapInfo);
        return described && *described == layout;
    };
    if (!checked(from) || !checked(to) || from.model != to.model) return false;
    const detail::RowPlan in = detail::makeRowPlan(from);
    const detail::RowPlan out = detail::makeRowPlan(to);
    if (!convert8Eligible(from) || !convert8Eligible(to)) return false;
    if (count == 0) return true;

    const Convert8Tables& tables = convert8Tables();
    const int colours = from.model == Model::RGB ? 3 : 1;
    const bool inAlpha = in.alphaMode == detail::kRowAlphaPremultiplied || in.alphaMode == detail::kRowAlphaStraight;
    const bool inStraight = in.alphaMode == detail::kRowAlphaStraight;
    const bool outAlpha = out.alphaMode == detail::kRowAlphaPremultiplied || out.alphaMode == detail::kRowAlphaStraight;
    const bool outStraight = out.alphaMode == detail::kRowAlphaStraight;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i, s += in.channels, d += out.channels) {
        // Pixels without alpha count as opaque, and the table row for 255 returns each colour
        // unchanged.
        const uint8_t a = inAlpha ? s[in.index[3]] : 255;
        for (int c = 0; c < colours; ++c) {
            // Without alpha, input and output behave as premultiplied. Straight to premultiplied
            // at alpha 128 turns 200 into 100; straight to straight copies, except that alpha 0
            // clears the colour, as a trip through premultiplied form would.
            uint8_t v = s[in.index[c]];
            if (inStraight && !outStraight)
                v = tables.premultiply[a][v];
            else if (!inStraight && outStraight)
                v = tables.unpremultiply[a][v];
            else if (outStraight && a == 0)
                v = 0;
            d[out.index[c]] = v;
        }
        if (outAlpha) d[out.index[3]] = a;
        // A negative skip means there is no padding byte to fill.
        if (out.skip >= 0) d[out.skip] = 0xFF;
    }
    return true;
}

}  // namespace pixfmt
