// Layout managers: drawing backgrounds, glyphs, underlines and strike lines.

#include "appkit/Color.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"
#include "platform/appkit/src/text/LayoutState.hpp"

#include <algorithm>

namespace appkit {
namespace {

// Paints laid-out text into the current graphics context: background rectangles in one pass, then
// glyphs with their underlines and strike lines in another. Both passes call ensureLayout first,
// then read the glyph slots and line records in state_ and look up attributes in the text storage
// by each slot's character. Layout positions grow downward from the container's top, and each pass
// maps them to the context's orientation. Callers draw backgrounds before glyphs, since the fills
// are opaque by default and would cover the text. The fill helper falls back to opaque black for a
// value that is not a Color.
void drawingSetFill(cg::Context& port, const fnd::Value& value)
{
    double r = 0, g = 0, b = 0, a = 1;
    if (auto colour = value.as<Color>())
        colour->getRed(&r, &g, &b, &a);
    port.setRGBFillColor(r, g, b, a);
}

} // namespace

void LayoutManager::drawBackgroundForGlyphRange(fnd::Range glyphs, fnd::Point origin)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    ensureLayout();
    if (!context || !storage_)
        return;
    cg::Context& port = context->graphicsPort();
    const bool flipped = context->isFlipped();
    const auto& slots = state_->glyphs;
    const size_t from = std::min(glyphs.location, slots.size());
    // Comparing the length with what remains avoids overflow in from + length. With 10 slots,
    // location 4 and length 100, 100 > 6 gives to = 10.
    const size_t to = glyphs.length > slots.size() - from ? slots.size() : from + glyphs.length;
    port.saveGState();
    for (size_t g = from; g < to; ++g) {
        const auto& s = slots[g];
        const auto& line = state_->lines[s.line];
        const fnd::Value background = storage_->attributeAtIndex(NSBackgroundColorAttributeName, s.character);
        // The Color test must come before drawingSetFill, whose black fallback would otherwise
        // paint behind text with no background.
        if (!line.inContainer || !background.as<Color>() || s.advance <= 0)
            continue;
        drawingSetFill(port, background);
        // A rectangle's y is its top edge when flipped and its bottom edge otherwise, hence the
        // extra height. With origin.y 100, top 20 and height 15, y is 120 or 65.
        const double y = flipped ? origin.y + line.top : origin.y - line.top - line.height;
        port.fillRect(fnd::makeRect(origin.x + s.x, y, s.advance, line.height));
    }
    port.restoreGState();
}

void LayoutManager::drawGlyphsForGlyphRange(fnd::Range glyphs, fnd::Point origin)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    ensureLayout();
    if (!context || !storage_ || state_->glyphs.empty())
        return;
    cg::Context& port = context->graphicsPort();
    const bool flipped = context->isFlipped();
    const auto& slots = state_->glyphs;
    const size_t from = std::min(glyphs.location, slots.size());
    const size_t to = glyphs.length > slots.size() - from ? slots.size() : from + glyphs.length;
    // An empty range must leave here, as slots[to - 1] below would wrap around when to is 0.
    if (from >= to)
        return;
    // Whole lines of the range.
    const size_t firstLine = slots[from].line, lastLine = slots[to - 1].line;
    port.saveGState();
    // The flipped context would mirror glyph shapes vertically; the negative scale turns them
    // upright.
    port.setTextMatrix(flipped ? fnd::affineMakeScale(1, -1) : fnd::AffineRecord {});
    port.setTextDrawingMode(cg::kCGTextFill);
    auto yOf = [&](double v) { return flipped ? origin.y + v : origin.y - v; };
    std::vector<uint32_t> ids;
    std::vector<cg::Point> positions;
    // A range touching part of a line draws that whole line, unlike the background pass, which
    // keeps to the exact glyphs.
    for (size_t li = firstLine; li <= lastLine; ++li) {
        const auto& line = state_->lines[li];
        if (!line.inContainer)
            continue;
        size_t g = line.glyphs.location;
        while (g < line.glyphs.max()) {
            // One batch: the same attribute run and face.
            fnd::Range run;
            auto attributes = storage_->attributesAtIndex(slots[g].character, &run);
            const uint32_t face = slots[g].face;
            size_t end = g;
            while (end < line.glyphs.max() && slots[end].face == face && run.contains(slots[end].character))
                ++end;
            // Guarantees progress when the attribute run does not contain the character at g.
            if (end == g)
                ++end;
            ids.clear();
            positions.clear();
            // Slots follow character order, so x can fall in right-to-left text; the extent needs
            // a minimum and a maximum. A batch of control glyphs leaves x1 below x0 and gets no
            // lines.
            double x0 = INFINITY, x1 = -INFINITY;
            for (size_t k = g; k < end; ++k) {
                const auto& s = slots[k];
                if (s.glyph == NSControlGlyph)
                    continue;
                x0 = std::min(x0, s.x), x1 = std::max(x1, s.x + s.advance);
                // Tested after the extent is widened, so undrawn slots with an advance are still
                // underlined.
                if (!s.drawn)
                    continue;
                ids.push_back(s.glyph);
                positions.push_back({ origin.x + s.x, yOf(line.baseline - line.top + line.top + s.yOffset) });
            }
            const Font& font = *state_->faces[face];
            port.saveGState();
            drawingSetFill(port, attributes->objectForKey(fnd::Value(NSForegroundColorAttributeName)));
            // Stays set until this batch's restore, so it applies to the underline and strike
            // fills too.
            if (auto shadow = attributes->objectForKey(fnd::Value(NSShadowAttributeName)).as<Shadow>())
                shadow->set();
            if (!ids.empty())
                port.showGlyphsAtPositions(font.cgFont(), ids.data(), positions.data(), ids.size());
            const fnd::Value underline = attributes->objectForKey(fnd::Value(NSUnderlineStyleAttributeName));
            const fnd::Value strike = attributes->objectForKey(fnd::Value(NSStrikethroughStyleAttributeName));
            if (x1 > x0 && (underline.integerValue() != 0 || strike.integerValue() != 0)) {
                const double thickness = font.underlineThickness();
                if (underline.integerValue() != 0) {
                    const fnd::Value colour = attributes->objectForKey(fnd::Value(NSUnderlineColorAttributeName));
                    if (colour.as<Color>())
                        drawingSetFill(port, colour);
                    const double y = line.baseline - font.underlinePosition();
                    port.fillRect(fnd::makeRect(origin.x + x0, flipped ? yOf(y) - thickness / 2 : yOf(y) - thickness / 2,
                        x1 - x0, thickness));
                }
                if (strike.integerValue() != 0) {
                    const fnd::Value colour = attributes->objectForKey(fnd::Value(NSStrikethroughColorAttributeName));
                    // The underline may have changed the fill, so the foreground colour is set
                    // again here.
                    drawingSetFill(port, colour.as<Color>() ? colour : attributes->objectForKey(fnd::Value(NSForegroundColorAttributeName)));
                    // Half the x-height above the baseline: baseline 30 and x-height 8 give 26.
                    const double y = line.baseline - font.xHeight() / 2;
                    port.fillRect(fnd::makeRect(origin.x + x0, yOf(y) - thickness / 2, x1 - x0, thickness));
                }
            }
            port.restoreGState();
            g = end;
        }
    }
    port.restoreGState();
}

} // namespace appkit
