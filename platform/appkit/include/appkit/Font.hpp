#pragma once
// Font (NSFont): an installed face at a point size. A name resolves once
// through the graphics library's matching: installed names (family, full or
// PostScript name) and the metric-compatible aliases answer a font; other
// names answer nil (drawing text by name in cg still substitutes). Sizes must
// be finite, above 0 and below 100,000 points; others answer nil with a log
// line. Metrics are in points, unhinted; the descender is negative.
// Two fonts are equal when their names and sizes are.
// Threads: immutable; any thread.

#include "cg/Font.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace appkit {

class Font final : public fnd::Object {
    FND_CLASS(Font, fnd::Object)
    static fnd::Ref<Font> fontWithName(std::string_view name, double size);
    /// The font `name` names when it is installed (or aliased), else the face
    /// the graphics library substitutes for it (the closest installed family),
    /// else the first installed face: nil only for a bad size or when no font
    /// is installed at all.
    static fnd::Ref<Font> fontWithNameOrInstalledFallback(std::string_view name, double size);
    /// The text system's font for characters without a font attribute (or
    /// with another kind of value there): the default family ("Helvetica",
    /// its metric-compatible face) at 12 points, else an installed fallback.
    static fnd::Ref<Font> defaultTextFont();
    /// Sets the family defaultTextFont() asks for first; empty restores
    /// "Helvetica". Thread-safe.
    static void setDefaultTextFontFamily(std::string_view family);
    /// The kit's system font: Liberation Sans (bold for the bold form), else
    /// an installed fallback.
    static fnd::Ref<Font> systemFontOfSize(double size);
    static fnd::Ref<Font> boldSystemFontOfSize(double size);
    static fnd::Ref<Font> labelFontOfSize(double size) { return systemFontOfSize(size); }
    static fnd::Ref<Font> userFontOfSize(double size) { return systemFontOfSize(size); }
    /// The face at `index` of a font file (used by the text system for the face a shaper chose).
    static fnd::Ref<Font> fontWithFile(std::string_view path, int index, double size);

    /// The face's PostScript name.
    const fnd::String& fontName() const noexcept { return name_; }
    fnd::String familyName() const { return font_->familyName(); }
    /// Family and style, e.g. "Liberation Sans Bold".
    fnd::String displayName() const { return font_->faceName(); }
    double pointSize() const noexcept { return font_->size(); }
    double ascender() const noexcept { return font_->ascent(); }
    double descender() const noexcept { return -font_->descent(); }
    double leading() const noexcept { return font_->leading(); }
    double capHeight() const { return font_->capHeight(); }
    double xHeight() const { return font_->xHeight(); }
    double underlinePosition() const noexcept { return font_->underlinePosition(); }
    double underlineThickness() const noexcept { return font_->underlineThickness(); }
    fnd::Rect boundingRectForFont() const noexcept { return font_->boundingBox(); }
    fnd::Size advancementForGlyph(uint32_t glyph) const { return { font_->advanceOfGlyph(glyph), 0 }; }
    fnd::Rect boundingRectForGlyph(uint32_t glyph) const { return font_->boundingRectForGlyph(glyph); }
    size_t numberOfGlyphs() const { return font_->numberOfGlyphs(); }
    bool isFixedPitch() const noexcept { return font_->isFixedPitch(); }
    /// Ascender − descender + leading.
    double lineHeight() const noexcept { return font_->lineHeight(); }
    /// The same face at another size; nil for a bad size.
    fnd::Ref<Font> fontWithSize(double size) const;

    const cg::Font& cgFont() const noexcept { return *font_; }
    const fnd::Ref<cg::Font>& cgFontRef() const noexcept { return font_; }

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String description() const override;
    fnd::Ref<fnd::Object> copy() const override { return fnd::Ref<fnd::Object>::retain(const_cast<Font*>(this)); }

private:
    Font() = default;
    fnd::String name_;
    fnd::Ref<cg::Font> font_;
};

/// A size fonts accept: finite, above 0 and below 100,000.
bool isValidFontSize(double size) noexcept;

} // namespace appkit
