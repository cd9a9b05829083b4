// Text views: caret geometry, clicks and drags, keys, and drawing.

#include "appkit/Color.hpp"
#include "appkit/Event.hpp"
#include "appkit/Font.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextRules.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {
namespace {

// U+2028 is left out on purpose of meaning: it ends a line, which is why moveToEndOfLine skips it,
// but not a paragraph.
bool textViewParagraphBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

// The smallest range that covers both, with any gap between them: location 2, length 3 and
// location 8, length 1 give location 2, length 7.
fnd::Range textViewUnion(fnd::Range a, fnd::Range b)
{
    const size_t start = std::min(a.location, b.location), end = std::max(a.max(), b.max());
    return fnd::makeRange(start, end - start);
}

void textViewFill(cg::Context& port, const Color* colour, const fnd::Rect& rect)
{
    double r = 0, g = 0, b = 0, a = 1;
    // No colour means no painting, so background, caret and selection colours may each be null.
    if (!colour)
        return;
    colour->getRed(&r, &g, &b, &a);
    port.setRGBFillColor(r, g, b, a);
    port.fillRect(rect);
}

} // namespace

// Turns a point in the view into the nearest caret position. Clicks, drags and the up and down
// moves all rely on it. The result lies between 0 and the text's length, both included.
size_t TextView::characterIndexForViewPoint(fnd::Point point)
{
    const size_t length = storage_->length();
    if (length == 0 || manager_->numberOfGlyphs() == 0)
        return 0;
    const fnd::Point inContainer { point.x - inset_.width, point.y - inset_.height };
    const fnd::Rect used = manager_->usedRectForTextContainer(*container_);
    // Above the text counts as its start, as below it counts as its end.
    if (inContainer.y < 0)
        return 0;
    if (inContainer.y >= used.origin.y + used.size.height) {
        // Below the text: its end.
        return length;
    }
    double fraction = 0;
    const size_t glyph = manager_->glyphIndexForPoint(inContainer, *container_, &fraction);
    size_t index = manager_->characterIndexForGlyphAtIndex(glyph);
    // Past the middle of a glyph the caret goes after the whole composed character: a fraction of
    // 0.7 on a single character at index 4 gives 5, and 0.3 gives 4.
    if (index < length && fraction > 0.5)
        index = rangeOfComposedCharacterSequenceAtIndex(storage_->string(), index).max();
    return std::min(index, length);
}

// Returns the caret's x and fills in its line, both without the view's inset, which callers add.
// lineRect is written on every path and must not be null.
double TextView::caretXForIndex(size_t index, fnd::Rect* lineRect)
{
    const size_t length = storage_->length();
    const size_t count = manager_->numberOfGlyphs();
    const double padding = container_->lineFragmentPadding();
    auto font = typing_->objectForKey(fnd::Value(NSFontAttributeName)).as<Font>();
    const double emptyHeight = font ? LayoutManager::defaultLineHeightForFont(*font) : 15;
    // An empty text has no glyph to measure, so the line is made up from the typing font's height,
    // or 15 without a font.
    if (count == 0 || length == 0) {
        *lineRect = fnd::makeRect(0, 0, container_->containerSize().width, emptyHeight);
        return padding;
    }
    // Before a character, the caret stands at that character's glyph. The cases further down deal
    // with the end of the text, where no glyph follows.
    if (index < length) {
        const size_t glyph = manager_->glyphIndexForCharacterAtIndex(index);
        *lineRect = manager_->lineFragmentRectForGlyphAtIndex(glyph);
        return manager_->locationForGlyphAtIndex(glyph).x;
    }
    const size_t last = count - 1;
    const fnd::Rect lastLine = manager_->lineFragmentRectForGlyphAtIndex(last);
    if (textViewParagraphBreak(storage_->string().characterAtIndex(length - 1))) {
        // After a final line break: the start of the empty line below.
        *lineRect = fnd::makeRect(lastLine.origin.x, lastLine.origin.y + lastLine.size.height, lastLine.size.width,
            lastLine.size.height);
        return padding;
    }
    *lineRect = lastLine;
    // After the last character the caret stands at the right edge of the last glyph.
    const fnd::Rect glyph = manager_->boundingRectForGlyphRange(fnd::makeRange(last, 1), *container_);
    return glyph.origin.x + glyph.size.width;
}

fnd::Rect TextView::insertionPointRect()
{
    fnd::Rect line;
    const double x = caretXForIndex(selection_.location, &line);
    // Rounded down to a whole unit so that the one-unit bar doesn't straddle two; the inset brings
    // the rectangle back into view coordinates.
    return fnd::makeRect(std::floor(x + inset_.width), line.origin.y + inset_.height, 1, line.size.height);
}

// Gives the unit a click selects: a bare caret for one click, doubleClickAtIndex's range for two,
// the paragraph for more. Presses and drags share it, so a drag grows by the unit it began with.
fnd::Range TextView::clickRange(size_t index, long clicks) const
{
    const fnd::String& text = storage_->string();
    const size_t length = text.length();
    if (clicks <= 1 || length == 0)
        return fnd::makeRange(std::min(index, length), 0);
    if (clicks == 2)
        return doubleClickAtIndex(text, std::min(index, length - 1));
    // Three or more: the paragraph, with its break.
    size_t start = std::min(index, length);
    while (start > 0 && !textViewParagraphBreak(text.characterAtIndex(start - 1)))
        --start;
    size_t end = std::min(index, length);
    while (end < length && !textViewParagraphBreak(text.characterAtIndex(end)))
        ++end;
    if (end < length) {
        // A CR LF pair counts as one break. In "ab\r\ncd" a triple click at index 1 runs from 0 to
        // 4.
        const bool crlf = text.characterAtIndex(end) == u'\r' && end + 1 < length && text.characterAtIndex(end + 1) == u'\n';
        end += crlf ? 2 : 1;
    }
    return fnd::makeRange(start, end - start);
}

void TextView::mouseDown(Event& event)
{
    if (!selectable_)
        return;
    if (Window* w = window(); w && w->firstResponder() != this)
        w->makeFirstResponder(this);
    // A null view means that the point comes in window coordinates.
    const size_t index = characterIndexForViewPoint(convertPointFromView(event.locationInWindow(), nullptr));
    const long clicks = std::max(1L, event.clickCount());
    if ((event.modifierFlags() & NSShiftKeyMask) != 0) {
        // Shift keeps the anchor and its click unit and stretches the selection from it to the
        // click. A plain press replaces both.
        selection_ = textViewUnion(anchorRange_, clickRange(index, clicks));
    } else {
        anchorRange_ = clickRange(index, clicks);
        selection_ = anchorRange_;
        dragClicks_ = clicks;
    }
    caretShown_ = true;
    setNeedsDisplay(true);
}

void TextView::mouseDragged(Event& event)
{
    if (!selectable_)
        return;
    const size_t index = characterIndexForViewPoint(convertPointFromView(event.locationInWindow(), nullptr));
    // Always joined with the anchor's range, so the unit first clicked stays selected in either
    // direction. Starting on a word from 4 to 9 and reaching one from 12 to 15 selects 4 to 15.
    selection_ = textViewUnion(anchorRange_, clickRange(index, dragClicks_));
    setNeedsDisplay(true);
}

void TextView::mouseUp(Event&) { }

void TextView::keyDown(Event& event)
{
    // The event is passed on as a list of one, holding its own reference for the length of the
    // call.
    const fnd::Ref<Event> events[] = { fnd::Ref<Event>::retain(&event) };
    interpretKeyEvents(events);
}

// Paints from back to front: view background, selection, the text's own backgrounds, glyphs,
// caret. Moving the selection after the glyphs would cover them.
void TextView::drawRect(const fnd::Rect& dirtyRect)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context)
        return;
    cg::Context& port = context->graphicsPort();
    if (drawsBackground_)
        textViewFill(port, background_.get(), dirtyRect);
    const fnd::Point origin = textContainerOrigin();
    const fnd::Range glyphs = manager_->glyphRangeForTextContainer(*container_);
    // The selection's background, line by line.
    if (selection_.length > 0) {
        auto colour = selectedAttributes_->objectForKey(fnd::Value(NSBackgroundColorAttributeName)).as<Color>();
        const fnd::Range selected = manager_->glyphRangeForCharacterRange(selection_);
        for (size_t g = selected.location; g < selected.max();) {
            fnd::Range line;
            const fnd::Rect fragment = manager_->lineFragmentRectForGlyphAtIndex(g, &line);
            // A missing or empty line would leave g where it is and the loop would never end.
            if (line.location == fnd::kNotFound || line.length == 0)
                break;
            // Stops at the line's end or the selection's, whichever is first. Selected glyphs 3 to
            // 12 with a line ending at 8 give 3 to 8, then 8 to 12.
            const size_t end = std::min(selected.max(), line.max());
            fnd::Rect box = manager_->boundingRectForGlyphRange(fnd::makeRange(g, end - g), *container_);
            // Takes the full line's height instead of the glyphs' own, so the bands of mixed font
            // sizes are as tall as their lines.
            box.origin.y = fragment.origin.y;
            box.size.height = fragment.size.height;
            box.origin.x += origin.x;
            box.origin.y += origin.y;
            textViewFill(port, colour.get(), box);
            g = end;
        }
    }
    manager_->drawBackgroundForGlyphRange(glyphs, origin);
    manager_->drawGlyphsForGlyphRange(glyphs, origin);
    if (caretShown_ && editable_ && selection_.length == 0)
        textViewFill(port, caretColour_.get(), insertionPointRect());
}

} // namespace appkit
