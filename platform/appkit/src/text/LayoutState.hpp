#pragma once
// Internal: the laid-out state of a layout manager (glyph slots, lines,
// paragraphs, the faces used) and the per-paragraph engine over Pango.
// Threads: confined with its layout manager; the Pango objects are the
// calling thread's own.

#include "appkit/Font.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Range.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace appkit {
class ParagraphStyle;
}

namespace appkit::detail {

struct GlyphSlot {
    uint32_t glyph = 0; // NSNullGlyph, NSControlGlyph or a glyph id of the face
    bool drawn = false; // a glyph the face draws
    size_t character = 0; // the first character of its cluster
    double x = 0; // glyph origin, container coordinates
    double yOffset = 0; // from the baseline, y down
    double advance = 0;
    uint32_t face = 0; // index into LayoutState::faces
    size_t line = 0;
};

struct LineRecord {
    fnd::Range glyphs;
    fnd::Range characters;
    double top = 0, height = 0, baseline = 0; // container coordinates
    double x0 = 0, x1 = 0; // the shown glyphs' extent, padding excluded
    bool inContainer = true;
};

struct ParagraphRecord {
    fnd::Range characters; // the terminator included
    size_t firstLine = 0, lineCount = 0;
    size_t firstGlyph = 0, glyphCount = 0;
    double bottom = 0; // where the next paragraph starts, spacing after included
};

struct LayoutParameters {
    double width = 0, height = 0, padding = 0; // the container's
    bool stopBelowContainer = false; // end after the first line the container does not hold
};

struct LayoutState {
    std::vector<GlyphSlot> glyphs;
    std::vector<size_t> charToGlyph; // per character laid out
    std::vector<LineRecord> lines;
    std::vector<ParagraphRecord> paragraphs;
    std::vector<fnd::Ref<Font>> faces;
    size_t laidOutTo = 0; // characters laid out so far (whole paragraphs)
    bool complete = false;
    size_t paragraphsLaidOut = 0; // a count over the manager's life, for tests
    bool stopped = false; // layout ended below the container, before the text's end
    size_t decidingEnd = 0; // after a stop: the characters the lines depend on
    std::u16string text; // the storage's text as last laid out

    void clearFrom(size_t paragraph);
    /// The face index of `font`, added when new.
    uint32_t faceIndex(const fnd::Ref<Font>& font);
};

/// The end of the paragraph starting at `start` (after its terminator).
size_t paragraphEnd(const std::u16string& text, size_t start);
/// The font a character is drawn in: the run's, else the default text font
/// (an installed face; null only when no font is installed at all).
fnd::Ref<Font> fontAtIndex(const fnd::AttributedString& text, size_t index);
/// The paragraph style at a character (the default when none).
fnd::Ref<ParagraphStyle> styleAtIndex(const fnd::AttributedString& text, size_t index);

/// Lays out the paragraph at `range` (terminator included) below `top`,
/// appending glyph slots, lines and a paragraph record. With
/// `stopBelowContainer`, a long paragraph may end early, after a line the
/// container does not hold: then `state.stopped` is set and
/// `state.decidingEnd` tells the characters its lines depend on.
void layoutParagraph(LayoutState& state, const fnd::AttributedString& text, fnd::Range range, double top,
    bool firstParagraph, const LayoutParameters& parameters);

} // namespace appkit::detail
