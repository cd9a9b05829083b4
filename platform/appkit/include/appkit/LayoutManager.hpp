#pragma once
// LayoutManager (NSLayoutManager): lays a text storage out in its text
// containers and answers glyph, line and location queries; draws glyph
// ranges into the current graphics context.
//
// Layout is one shaping and line-breaking pass per paragraph (paragraphs end
// at U+000A, U+000D, CR LF and U+2029; U+2028 breaks a line inside one),
// with the face each run's font resolved to, unhinted, with fractional
// positions. On top of it the platform's model is our own:
// - Glyph stream, in logical order: a cluster of n UTF-16 units shaped into
//   m glyphs takes max(n, m) slots, its m glyphs and then n − m null glyphs
//   (no advance, not drawn); a line break character takes one control
//   glyph. Plain text thus has glyph index = character index.
// - Stacking: a line is as high as the largest ascender − descender +
//   leading of its fonts, clamped by the style's minimum and maximum line
//   height, times the line height multiple (when above 0), plus the line
//   spacing; paragraph spacing before (not above the first paragraph) and
//   after; the baseline lies the largest ascender below the line's top.
// - The line fragment rectangle is the container's width at the line's top
//   and height; the used rectangle runs from the first glyph less the padding
//   to the end of the last shown glyph plus the padding, trailing white space
//   left out on wrapped lines and kept on a paragraph's last line.
// - Lines whose bottom passes the container's height are in no container.
// Coordinates are container coordinates, points, y down from its top.
// Queries past the text answer fnd::kNotFound ranges and zero rectangles;
// they never read past the text. An edit re-lays from its paragraph on.
// Ownership: retains its containers; the storage link is plain (the storage
// retains the manager).
// Threads: confined to its user; the shaping objects are per thread.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Range.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace appkit {

class Font;
class TextContainer;
class TextStorage;

/// The glyph of a null slot and of a control character.
inline constexpr uint32_t NSNullGlyph = 0;
inline constexpr uint32_t NSControlGlyph = 0x00FFFFFF;

namespace detail {
struct LayoutState;
}

class LayoutManager final : public fnd::Object {
    FND_CLASS(LayoutManager, fnd::Object)
    static fnd::Ref<LayoutManager> create();

    TextStorage* textStorage() const noexcept { return storage_; }
    /// Internal: set by the storage.
    void setTextStorage(TextStorage* storage);
    void addTextContainer(fnd::Ref<TextContainer> container);
    const std::vector<fnd::Ref<TextContainer>>& textContainers() const noexcept { return containers_; }
    /// Stored: layout is always synchronous.
    void setBackgroundLayoutEnabled(bool enabled) noexcept { background_ = enabled; }
    bool backgroundLayoutEnabled() const noexcept { return background_; }

    size_t numberOfGlyphs();
    /// The glyph id of a slot (NSNullGlyph for null slots, NSControlGlyph for
    /// line breaks); NSNullGlyph past the end.
    uint32_t glyphAtIndex(size_t glyphIndex);
    /// Whether a slot holds a drawn glyph.
    bool isValidGlyphIndex(size_t glyphIndex);
    /// The font (face and size) of a slot; null past the end.
    fnd::Ref<Font> fontForGlyphAtIndex(size_t glyphIndex);
    size_t characterIndexForGlyphAtIndex(size_t glyphIndex);
    size_t glyphIndexForCharacterAtIndex(size_t characterIndex);
    fnd::Range glyphRangeForCharacterRange(fnd::Range characters, fnd::Range* actualCharacterRange = nullptr);
    fnd::Range characterRangeForGlyphRange(fnd::Range glyphs, fnd::Range* actualGlyphRange = nullptr);
    fnd::Range glyphRangeForTextContainer(const TextContainer& container);

    fnd::Rect lineFragmentRectForGlyphAtIndex(size_t glyphIndex, fnd::Range* effectiveGlyphRange = nullptr);
    fnd::Rect lineFragmentUsedRectForGlyphAtIndex(size_t glyphIndex, fnd::Range* effectiveGlyphRange = nullptr);
    TextContainer* textContainerForGlyphAtIndex(size_t glyphIndex, fnd::Range* effectiveGlyphRange = nullptr);
    fnd::Rect usedRectForTextContainer(const TextContainer& container);
    /// The union of the glyphs' rectangles (advance wide, line high) in `container`.
    fnd::Rect boundingRectForGlyphRange(fnd::Range glyphs, const TextContainer& container);
    /// The glyphs of every line the rectangle touches.
    fnd::Range glyphRangeForBoundingRect(const fnd::Rect& rect, const TextContainer& container);
    /// The glyph's origin relative to its line fragment's origin (x, baseline).
    fnd::Point locationForGlyphAtIndex(size_t glyphIndex);
    /// The nearest glyph to `point`; the fraction tells how far across it the point lies.
    size_t glyphIndexForPoint(fnd::Point point, const TextContainer& container, double* fraction = nullptr);
    /// The number of laid-out lines (for tests and drawing).
    size_t numberOfLines();
    /// Paragraphs laid out over the manager's life (for tests of re-layout).
    size_t paragraphsLaidOut() const noexcept;

    /// Not the platform's: with `stops` set, layout ends after the first line
    /// the container does not hold, so that asking whether a text fits costs
    /// what the container shows, not the whole text. Queries then see only the
    /// lines laid out (the text past them has no glyphs). Changing it lays out again.
    void setStopsAtContainerEnd(bool stops);
    bool stopsAtContainerEnd() const noexcept { return stopsAtContainerEnd_; }
    /// After a layout that stopped: the characters its lines depend on. Any
    /// text equal to this one over that many characters, and longer, lays out
    /// the same lines and stops there too. The text's length otherwise.
    size_t charactersDecidingLayout();

    /// Background colours of the runs ("NSBackgroundColor") behind the glyphs, at `origin`.
    void drawBackgroundForGlyphRange(fnd::Range glyphs, fnd::Point origin);
    /// The glyphs in their runs' colours (black by default), with underlines
    /// and strike lines, whole lines of `glyphs`, at `origin` (the container's
    /// top left in the current context, which is expected to be flipped).
    void drawGlyphsForGlyphRange(fnd::Range glyphs, fnd::Point origin);
    void ensureLayoutForTextContainer(const TextContainer& container);
    /// Ascender − descender + leading.
    static double defaultLineHeightForFont(const Font& font);

    /// Internal: the storage changed from character `start` on (the text as it is now).
    void textStorageEdited(size_t start);
    /// Internal: a container's size or padding changed.
    void textContainerChanged();

    ~LayoutManager() override;

private:
    LayoutManager();
    void ensureLayout();
    TextStorage* storage_ = nullptr;
    std::vector<fnd::Ref<TextContainer>> containers_;
    bool background_ = false;
    bool stopsAtContainerEnd_ = false;
    std::unique_ptr<detail::LayoutState> state_;
};

} // namespace appkit
