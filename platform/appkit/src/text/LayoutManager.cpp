// Layout managers: the laid-out state, invalidation and the queries.

#include "appkit/LayoutManager.hpp"

#include "appkit/Geometry.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "platform/appkit/src/text/LayoutState.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

// Turns the characters of a text storage into glyph slots, lines and paragraph records, and
// answers position and geometry queries from them. Edits and container changes only cut back the
// shared LayoutState. The work is done later, when a query calls ensureLayout, which resumes at
// laidOutTo and goes paragraph by paragraph until the text ends or the container is full. Glyph,
// line and paragraph entries refer to each other by index, so they must be truncated together.
// Text flows into the first container only, and queries that name another container get an empty
// answer.
FND_DEFINE_CLASS_NAMED(appkit::LayoutManager, "NSLayoutManager", nullptr)

namespace appkit {
namespace detail {

// Drops this paragraph and everything after it, using the start offsets kept in its record. The
// faces table is left alone, so face indices in the remaining glyphs still hold. An index past the
// last record changes nothing, not even the complete flag, so callers that need a new layout reset
// that flag themselves.
void LayoutState::clearFrom(size_t paragraph)
{
    if (paragraph >= paragraphs.size())
        return;
    const ParagraphRecord& p = paragraphs[paragraph];
    glyphs.resize(p.firstGlyph);
    lines.resize(p.firstLine);
    charToGlyph.resize(p.characters.location);
    laidOutTo = p.characters.location;
    // This must come after the other resizes, because p refers to an element that it destroys.
    paragraphs.resize(paragraph);
    complete = false;
}

// Glyph slots store this index instead of a font reference. Two font objects with equal name and
// point size share one entry, and new entries go at the end so that indices already handed out
// stay correct.
uint32_t LayoutState::faceIndex(const fnd::Ref<Font>& font)
{
    for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i].get() == font.get()
            || (faces[i]->fontName() == font->fontName() && faces[i]->pointSize() == font->pointSize()))
            return uint32_t(i);
    faces.push_back(font);
    return uint32_t(faces.size() - 1);
}

// Returns the index just past the paragraph's terminator, or the text length when there is none. A
// CR LF pair counts as one terminator: for "a\r\nb" starting at 0 the result is 3, not 2.
size_t paragraphEnd(const std::u16string& text, size_t start)
{
    for (size_t i = start; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r')
            return i + 1 < text.size() && text[i + 1] == u'\n' ? i + 2 : i + 1;
        if (c == u'\n' || c == 0x2029)
            return i + 1;
    }
    return text.size();
}

// Falls back to the default font when the index is past the end, the attribute is absent or its
// value is not a Font. The result is null if there is no default font either, which ensureLayout
// checks before laying anything out.
fnd::Ref<Font> fontAtIndex(const fnd::AttributedString& text, size_t index)
{
    if (index < text.length())
        if (auto font = text.attributeAtIndex(fnd::String(NSFontAttributeName), index).as<Font>())
            return font;
    return Font::defaultTextFont();
}

fnd::Ref<ParagraphStyle> styleAtIndex(const fnd::AttributedString& text, size_t index)
{
    if (index < text.length())
        if (auto style = text.attributeAtIndex(fnd::String(NSParagraphStyleAttributeName), index).as<ParagraphStyle>())
            return style;
    return ParagraphStyle::defaultParagraphStyle();
}

} // namespace detail

LayoutManager::LayoutManager() : state_(std::make_unique<detail::LayoutState>()) { }

// Containers are reference counted and may outlive the manager, so their pointers back to it are
// cleared here.
LayoutManager::~LayoutManager()
{
    for (const auto& container : containers_)
        container->setLayoutManager(nullptr);
}

fnd::Ref<LayoutManager> LayoutManager::create() { return fnd::Ref<LayoutManager>::adopt(new LayoutManager()); }

void LayoutManager::setTextStorage(TextStorage* storage)
{
    storage_ = storage;
    // Treating the change as an edit at 0 copies the new text and discards the whole old layout. A
    // null storage leaves an empty text.
    textStorageEdited(0);
}

void LayoutManager::addTextContainer(fnd::Ref<TextContainer> container)
{
    if (!container)
        return;
    // The container must be told of its manager before the next line moves the reference away.
    container->setLayoutManager(this);
    containers_.push_back(std::move(container));
    textContainerChanged();
}

// Refreshes the text copy and drops the layout from the paragraph holding the edit. With
// paragraphs starting at 0, 6 and 12, an edit at 8 keeps the first one, while an edit at 6 also
// drops the first. Text before the edit is taken to be unchanged, so earlier records keep their
// offsets.
void LayoutManager::textStorageEdited(size_t start)
{
    detail::LayoutState& s = *state_;
    s.text = storage_ ? storage_->string().utf16() : std::u16string();
    size_t p = 0;
    while (p + 1 < s.paragraphs.size() && s.paragraphs[p + 1].characters.location <= start)
        ++p;
    // An edit at a paragraph's start may join it to the one before.
    if (p > 0 && p < s.paragraphs.size() && s.paragraphs[p].characters.location == start)
        --p;
    s.clearFrom(p);
    // If the kept layout reaches beyond the new text, its records cannot match it, so everything
    // is laid out again.
    if (s.laidOutTo > s.text.size())
        s.clearFrom(0);
    s.complete = false;
}

void LayoutManager::textContainerChanged()
{
    state_->clearFrom(0);
    // Needed even after clearFrom, which returns early when there are no paragraphs. Otherwise a
    // query made before the first container was added would leave the empty layout marked
    // complete.
    state_->complete = false;
}

// Brings the layout up to date and returns at once if it already is. Queries call this before
// reading the state.
void LayoutManager::ensureLayout()
{
    detail::LayoutState& s = *state_;
    if (s.complete)
        return;
    // Without any installed font (no default font) nothing can be laid out: no glyphs.
    if (!storage_ || containers_.empty() || !Font::defaultTextFont()) {
        static std::once_flag logged;
        if (storage_ && !containers_.empty())
            std::call_once(logged, [] { fnd::logText("NSLayoutManager: no font is installed; the text is not laid out"); });
        s.clearFrom(0);
        s.stopped = false;
        s.decidingEnd = 0;
        // An empty result also counts as complete, so later queries do not repeat this work until
        // an edit or container change resets the flag.
        s.complete = true;
        return;
    }
    const TextContainer& container = *containers_.front();
    const detail::LayoutParameters parameters { container.containerSize().width, container.containerSize().height,
        container.lineFragmentPadding(), stopsAtContainerEnd_ };
    const fnd::AttributedString& text = storage_->attributedString();
    // Most characters take one slot: room for the rest at once rather than by doubling
    // (still at least doubling, so re-laying the end after each edit stays cheap).
    auto makeRoom = [](auto& slots, size_t needed) {
        // With a capacity of 1000 and a need of 1001 this reserves 2000, while an empty array gets
        // exactly what is needed.
        if (needed > slots.capacity())
            slots.reserve(std::max(needed, 2 * slots.capacity()));
    };
    makeRoom(s.glyphs, s.glyphs.size() + (s.text.size() - std::min(s.laidOutTo, s.text.size())));
    makeRoom(s.charToGlyph, s.text.size());
    s.stopped = false;
    while (s.laidOutTo < s.text.size()) {
        const size_t end = detail::paragraphEnd(s.text, s.laidOutTo);
        // Each paragraph starts where the previous one ended vertically, so kept paragraphs give
        // the starting height when layout resumes.
        const double top = s.paragraphs.empty() ? 0 : s.paragraphs.back().bottom;
        detail::layoutParagraph(s, text, fnd::makeRange(s.laidOutTo, end - s.laidOutTo), top, s.paragraphs.empty(),
            parameters);
        if (s.stopped) {
            // Layout ended inside the paragraph, so only the characters up to the end of the last
            // line made count as laid out.
            s.laidOutTo = s.lines.back().characters.max();
            break;
        }
        s.laidOutTo = end;
        // Lines below the container only go lower: a paragraph ending outside it
        // (its terminator included, so what follows cannot change it) ends the layout.
        if (stopsAtContainerEnd_ && end < s.text.size() && !s.lines.empty() && !s.lines.back().inContainer) {
            // For "ab\ncd\nef" with the "cd" line outside the container, end is 6 of 8 characters,
            // so layout stops there and "ef" gets no glyphs. A last paragraph does not take this
            // branch, since nothing is left to skip.
            s.stopped = true;
            s.decidingEnd = end;
            break;
        }
    }
    if (!s.stopped)
        s.decidingEnd = s.text.size();
    s.complete = true;
}

void LayoutManager::setStopsAtContainerEnd(bool stops)
{
    if (stops == stopsAtContainerEnd_)
        return;
    stopsAtContainerEnd_ = stops;
    textContainerChanged();
}

// Gives the length of the leading text that the current layout depends on, which is the whole text
// unless layout stopped early.
size_t LayoutManager::charactersDecidingLayout()
{
    ensureLayout();
    return state_->decidingEnd;
}

void LayoutManager::ensureLayoutForTextContainer(const TextContainer&) { ensureLayout(); }

size_t LayoutManager::numberOfGlyphs()
{
    ensureLayout();
    return state_->glyphs.size();
}

size_t LayoutManager::numberOfLines()
{
    ensureLayout();
    return state_->lines.size();
}

// Reads the counter as it stands and, unlike the queries around it, does not trigger layout.
size_t LayoutManager::paragraphsLaidOut() const noexcept { return state_->paragraphsLaidOut; }

uint32_t LayoutManager::glyphAtIndex(size_t glyphIndex)
{
    ensureLayout();
    return glyphIndex < state_->glyphs.size() ? state_->glyphs[glyphIndex].glyph : NSNullGlyph;
}

bool LayoutManager::isValidGlyphIndex(size_t glyphIndex)
{
    ensureLayout();
    return glyphIndex < state_->glyphs.size() && state_->glyphs[glyphIndex].drawn;
}

fnd::Ref<Font> LayoutManager::fontForGlyphAtIndex(size_t glyphIndex)
{
    ensureLayout();
    if (glyphIndex >= state_->glyphs.size())
        return nullptr;
    return state_->faces[state_->glyphs[glyphIndex].face];
}

// An index past the last glyph maps to the text length, which lets characterRangeForGlyphRange
// convert the exclusive end of a range.
size_t LayoutManager::characterIndexForGlyphAtIndex(size_t glyphIndex)
{
    ensureLayout();
    const auto& g = state_->glyphs;
    return glyphIndex < g.size() ? g[glyphIndex].character : state_->text.size();
}

size_t LayoutManager::glyphIndexForCharacterAtIndex(size_t characterIndex)
{
    ensureLayout();
    const auto& map = state_->charToGlyph;
    return characterIndex < map.size() ? map[characterIndex] : state_->glyphs.size();
}

fnd::Range LayoutManager::glyphRangeForCharacterRange(fnd::Range characters, fnd::Range* actualCharacterRange)
{
    ensureLayout();
    const size_t length = state_->text.size();
    const size_t from = std::min(characters.location, length);
    // Comparing with the remaining length avoids overflow in the sum: for 10 characters, location
    // 4 and a huge length, the end becomes 10.
    const size_t to = characters.length > length - from ? length : from + characters.length;
    const fnd::Range glyphs = fnd::makeRange(glyphIndexForCharacterAtIndex(from),
        glyphIndexForCharacterAtIndex(to) - glyphIndexForCharacterAtIndex(from));
    // Mapping the glyphs back may give a different range from the one asked for, as characters and
    // glyphs need not pair one to one.
    if (actualCharacterRange)
        *actualCharacterRange = characterRangeForGlyphRange(glyphs);
    return glyphs;
}

fnd::Range LayoutManager::characterRangeForGlyphRange(fnd::Range glyphs, fnd::Range* actualGlyphRange)
{
    ensureLayout();
    const size_t count = state_->glyphs.size();
    const size_t from = std::min(glyphs.location, count);
    const size_t to = glyphs.length > count - from ? count : from + glyphs.length;
    if (actualGlyphRange)
        *actualGlyphRange = fnd::makeRange(from, to - from);
    const size_t c0 = characterIndexForGlyphAtIndex(from), c1 = characterIndexForGlyphAtIndex(to);
    // The lengths are unsigned, so the check keeps a reversed pair from wrapping to a huge value.
    return fnd::makeRange(c0, c1 > c0 ? c1 - c0 : 0);
}

fnd::Range LayoutManager::glyphRangeForTextContainer(const TextContainer& container)
{
    ensureLayout();
    if (containers_.empty() || containers_.front().get() != &container)
        return fnd::makeRange(0, 0);
    size_t end = 0;
    for (const auto& line : state_->lines)
        if (line.inContainer)
            end = line.glyphs.max();
    return fnd::makeRange(0, end);
}

// The rectangle spans the full container width, however short the text on the line is. A glyph can
// exist only when there is a container, so front() is valid after the index check.
fnd::Rect LayoutManager::lineFragmentRectForGlyphAtIndex(size_t glyphIndex, fnd::Range* effectiveGlyphRange)
{
    ensureLayout();
    if (glyphIndex >= state_->glyphs.size()) {
        if (effectiveGlyphRange)
            *effectiveGlyphRange = fnd::Range::notFound();
        return {};
    }
    const auto& line = state_->lines[state_->glyphs[glyphIndex].line];
    if (effectiveGlyphRange)
        *effectiveGlyphRange = line.glyphs;
    return fnd::makeRect(0, line.top, containers_.front()->containerSize().width, line.height);
}

fnd::Rect LayoutManager::lineFragmentUsedRectForGlyphAtIndex(size_t glyphIndex, fnd::Range* effectiveGlyphRange)
{
    ensureLayout();
    if (glyphIndex >= state_->glyphs.size()) {
        if (effectiveGlyphRange)
            *effectiveGlyphRange = fnd::Range::notFound();
        return {};
    }
    const auto& line = state_->lines[state_->glyphs[glyphIndex].line];
    if (effectiveGlyphRange)
        *effectiveGlyphRange = line.glyphs;
    const double padding = containers_.front()->lineFragmentPadding();
    // The text extent is widened by the padding on both sides: x0 5, x1 105 and padding 5 give an
    // origin of 0 and a width of 110.
    return fnd::makeRect(line.x0 - padding, line.top, line.x1 - line.x0 + 2 * padding, line.height);
}

TextContainer* LayoutManager::textContainerForGlyphAtIndex(size_t glyphIndex, fnd::Range* effectiveGlyphRange)
{
    ensureLayout();
    if (glyphIndex >= state_->glyphs.size() || !state_->lines[state_->glyphs[glyphIndex].line].inContainer) {
        if (effectiveGlyphRange)
            *effectiveGlyphRange = fnd::Range::notFound();
        return nullptr;
    }
    if (effectiveGlyphRange)
        *effectiveGlyphRange = glyphRangeForTextContainer(*containers_.front());
    return containers_.front().get();
}

fnd::Rect LayoutManager::usedRectForTextContainer(const TextContainer& container)
{
    ensureLayout();
    if (containers_.empty() || containers_.front().get() != &container)
        return {};
    const double padding = container.lineFragmentPadding();
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (const auto& line : state_->lines) {
        if (!line.inContainer)
            continue;
        const double lx0 = line.x0 - padding, lx1 = line.x1 + padding;
        // The first line inside the container seeds the bounds. Starting the union from zeros
        // would wrongly pull the origin into it.
        if (!any) {
            x0 = lx0, x1 = lx1, y0 = line.top, y1 = line.top + line.height;
            any = true;
            continue;
        }
        x0 = std::min(x0, lx0), x1 = std::max(x1, lx1);
        y0 = std::min(y0, line.top), y1 = std::max(y1, line.top + line.height);
    }
    return any ? fnd::makeRect(x0, y0, x1 - x0, y1 - y0) : fnd::Rect {};
}

// Joins the horizontal extents of the glyph slots, without padding, and takes the full height of
// their lines. Glyphs on lines outside the container are skipped.
fnd::Rect LayoutManager::boundingRectForGlyphRange(fnd::Range glyphs, const TextContainer& container)
{
    ensureLayout();
    if (containers_.empty() || containers_.front().get() != &container)
        return {};
    const auto& slots = state_->glyphs;
    const size_t from = std::min(glyphs.location, slots.size());
    const size_t to = glyphs.length > slots.size() - from ? slots.size() : from + glyphs.length;
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (size_t g = from; g < to; ++g) {
        const auto& s = slots[g];
        const auto& line = state_->lines[s.line];
        if (!line.inContainer)
            continue;
        const double gx1 = s.x + s.advance;
        if (!any) {
            x0 = s.x, x1 = gx1, y0 = line.top, y1 = line.top + line.height;
            any = true;
            continue;
        }
        x0 = std::min(x0, s.x), x1 = std::max(x1, gx1);
        y0 = std::min(y0, line.top), y1 = std::max(y1, line.top + line.height);
    }
    return any ? fnd::makeRect(x0, y0, x1 - x0, y1 - y0) : fnd::Rect {};
}

fnd::Range LayoutManager::glyphRangeForBoundingRect(const fnd::Rect& rect, const TextContainer& container)
{
    ensureLayout();
    if (containers_.empty() || containers_.front().get() != &container)
        return fnd::makeRange(0, 0);
    size_t from = fnd::kNotFound, to = 0;
    for (const auto& line : state_->lines) {
        // Only the vertical extent is tested, so whole lines are returned whatever the rectangle's
        // x range. Touching edges do not count: a line from 0 to 20 is left out for a rectangle
        // starting at 20.
        if (!line.inContainer || line.top >= NSMaxY(rect) || line.top + line.height <= NSMinY(rect))
            continue;
        from = std::min(from, line.glyphs.location);
        to = std::max(to, line.glyphs.max());
    }
    return from == fnd::kNotFound ? fnd::makeRange(0, 0) : fnd::makeRange(from, to - from);
}

fnd::Point LayoutManager::locationForGlyphAtIndex(size_t glyphIndex)
{
    ensureLayout();
    if (glyphIndex >= state_->glyphs.size())
        return {};
    const auto& s = state_->glyphs[glyphIndex];
    const auto& line = state_->lines[s.line];
    // The y value is measured from the top of the line, not of the container: a top of 20 and a
    // baseline of 35 give 15.
    return { s.x, line.baseline - line.top };
}

// Picks the line by y, then the first glyph whose right edge lies beyond x. Points above the first
// line use that line, and points below the text use the last line reached inside the container.
size_t LayoutManager::glyphIndexForPoint(fnd::Point point, const TextContainer& container, double* fraction)
{
    ensureLayout();
    if (fraction)
        *fraction = 0;
    const auto& lines = state_->lines;
    if (lines.empty() || containers_.empty() || containers_.front().get() != &container)
        return 0;
    size_t li = 0;
    while (li + 1 < lines.size() && lines[li + 1].inContainer && point.y >= lines[li].top + lines[li].height)
        ++li;
    const auto& line = lines[li];
    size_t best = line.glyphs.location;
    for (size_t g = line.glyphs.location; g < line.glyphs.max(); ++g) {
        const auto& s = state_->glyphs[g];
        // A control glyph ends the scan, so a click past the text lands on the glyph before it. If
        // it comes first on the line, best still names it.
        if (s.glyph == NSControlGlyph)
            break;
        best = g;
        if (point.x < s.x + s.advance) {
            // For a glyph at x 10 with advance 8, a point at 16 gives 0.75. Clamping covers points
            // left of the glyph, and a zero advance keeps the fraction at 0 and avoids a division
            // by zero.
            if (fraction && s.advance > 0)
                *fraction = std::clamp((point.x - s.x) / s.advance, 0.0, 1.0);
            return g;
        }
    }
    if (fraction)
        *fraction = point.x > line.x0 ? 1 : 0;
    return best;
}

double LayoutManager::defaultLineHeightForFont(const Font& font) { return font.lineHeight(); }

} // namespace appkit
