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

#include "cg/Geometry.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

class Path;

/// How a name found its face: installed under that name (family, full or
/// PostScript name), one of the metric-compatible aliases ("Helvetica",
/// "Arial", "Times", "Times New Roman", "Courier", "Courier New", also with a
/// weight word), or substituted by the closest installed face.
enum class FontResolution { Installed, Aliased, Substituted };

/// An installed face and how a name reached it.
struct FontMatch {
    fnd::String file;
    int index = 0;
    fnd::String family;
    fnd::String style;
    fnd::String postScriptName;
    FontResolution resolution = FontResolution::Installed;
};

/// Adds every face of the font file at `path` for this process only (gone
/// when it ends) and makes names resolve afresh. False, with a log line and
/// the error, for a file the font engine cannot open (missing, truncated, not
/// a font). Thread-safe.
bool registerFontFile(std::string_view path, fnd::Ref<fnd::Error>* outError = nullptr);
/// Takes back the faces of a file added by registerFontFile and makes names
/// resolve afresh; fonts already made keep working. False when the file was
/// not registered. Thread-safe.
bool unregisterFontFile(std::string_view path);
/// Grows by one with every font file registered or unregistered; text systems
/// that cache font lookups remake them when it changes.
uint64_t fontGeneration() noexcept;
/// Every installed outline face (registered files included), in fontconfig's order.
std::vector<FontMatch> installedFaces();

class Font final : public fnd::Object {
    FND_CLASS(Font, fnd::Object)
    /// The face `name` resolves to (a family, full or PostScript name), at
    /// `size`; null for a size that is not finite and positive, or when no
    /// font is installed at all.
    static fnd::Ref<Font> create(std::string_view name, double size);
    /// The face at `index` of the font file `path`, at `size`; null when the
    /// file cannot be opened or the size is not finite and positive.
    static fnd::Ref<Font> createWithFile(std::string_view path, int index, double size);
    /// The face `name` resolves to and how (no font is made); none when no font is installed.
    static std::optional<FontMatch> match(std::string_view name);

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

    fnd::String familyName() const;
    fnd::String styleName() const;
    fnd::String postScriptName() const;
    /// The file of the face and its index there.
    fnd::String file() const;
    int faceIndex() const noexcept;
    /// The face's glyph for `character`; 0 (the missing glyph) when it has none.
    uint32_t glyphForCharacter(char32_t character) const;
    size_t numberOfGlyphs() const;
    /// The advance of `glyph` at the size (unhinted).
    double advanceOfGlyph(uint32_t glyph) const;
    /// The outline box of `glyph` at the size (text space, y up); zero for an empty glyph.
    Rect boundingRectForGlyph(uint32_t glyph) const;
    /// The face's glyph box at the size (text space, y up).
    Rect boundingBox() const noexcept;
    double capHeight() const;
    double xHeight() const;
    /// Position (negative: below the baseline) and thickness of underlines.
    double underlinePosition() const noexcept;
    double underlineThickness() const noexcept;
    bool isFixedPitch() const noexcept;
    /// The outline of `glyph` at the size, origin at the glyph origin, y up:
    /// one closed subpath per contour of moves, lines and cubics (quadratic
    /// pieces converted exactly). Empty for glyphs without an outline.
    fnd::Ref<Path> pathForGlyph(uint32_t glyph) const;

    /// Internal: the loaded face.
    const detail::FontFace& face() const noexcept { return *face_; }

private:
    Font() = default;
    fnd::String name_;
    double size_ = 0;
    const detail::FontFace* face_ = nullptr; // process lifetime
};

} // namespace cg
