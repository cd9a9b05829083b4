#pragma once
// Font: an installed font face at a size, found by name through fontconfig,
// with the metrics and the measuring that text layout needs. Names the
// machine lacks resolve to the closest installed family: "Helvetica" and
// "Arial" to their metric-compatible free family, a name ending in a weight
// ("Arial Black", "Helvetica-Bold") to its family at that weight, and an
// unknown name to the default sans-serif face; each substitution is logged
// once per name. Shaping uses the face's own tables (kerning and ligatures as
// the font defines them), unhinted, so advances scale linearly with the size.
// Measures are in text-space units, where the size is the em.
// Ownership: reference counted; faces are loaded once per process and kept.
// Threads: immutable; any thread. Every use of a face takes one process-wide
// text lock (font engine faces are not thread-safe).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <string_view>

namespace cg {

/// How the bytes given to a context's text calls are read.
enum TextEncoding : uint32_t {
    kCGEncodingFontSpecific = 0, ///< read as Mac Roman
    kCGEncodingMacRoman = 1,
    kCGEncodingUTF8 = 0x08000100 ///< UTF-8 (this library's Unicode form)
};

/// What drawing text paints.
enum TextDrawingMode : int {
    kCGTextFill = 0,
    kCGTextStroke = 1,
    kCGTextFillStroke = 2,
    kCGTextInvisible = 3
};

namespace detail {
struct FontFace;
}

class Font final : public fnd::Object {
    FND_CLASS(Font, fnd::Object)
    /// The face `name` resolves to (a family, full or PostScript name), at
    /// `size`; null for a size that is not finite and positive, or when no
    /// font is installed at all.
    static fnd::Ref<Font> create(std::string_view name, double size);

    /// The name asked for.
    const fnd::String& name() const noexcept { return name_; }
    /// The installed face drawn with: family and style, e.g. "Liberation Sans Bold".
    fnd::String faceName() const;
    double size() const noexcept { return size_; }
    /// Height above the baseline.
    double ascent() const noexcept;
    /// Depth below the baseline (positive).
    double descent() const noexcept;
    /// Extra space between lines the face asks for.
    double leading() const noexcept;
    /// Ascent + descent + leading: the distance from one baseline to the next.
    double lineHeight() const noexcept { return ascent() + descent() + leading(); }
    /// The horizontal advance of `utf8` shaped in this font (invalid sequences
    /// count as replacement characters).
    double advanceOfString(std::string_view utf8) const;

    /// Internal: the loaded face.
    const detail::FontFace& face() const noexcept { return *face_; }

private:
    Font() = default;
    fnd::String name_;
    double size_ = 0;
    const detail::FontFace* face_ = nullptr; // process lifetime
};

} // namespace cg
