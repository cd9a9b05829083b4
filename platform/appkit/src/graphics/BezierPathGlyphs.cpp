// Bezier paths: glyph outlines from the graphics library's faces.

#include "appkit/BezierPath.hpp"
#include "appkit/Font.hpp"
#include "cg/Font.hpp"
#include "cg/Path.hpp"

namespace appkit {

// Appends the outlines of glyphs to the path, laid out in a row from the current point. The
// single-glyph form passes its glyph on as an array of one. For each glyph the face's outline is
// shifted to a pen position and replayed through the path's own move, line, curve and close
// methods, after which the pen goes forward by the glyph's advance.
void BezierPath::appendBezierPathWithGlyph(uint32_t glyph, const Font& font)
{
    appendBezierPathWithGlyphs(&glyph, 1, font);
}

void BezierPath::appendBezierPathWithGlyphs(const uint32_t* glyphs, size_t count, const Font& font)
{
    if (!glyphs)
        return;
    // A path without a current point starts the row at (0,0).
    fnd::Point origin = hasCurrentPoint() ? currentPoint() : fnd::Point {};
    for (size_t i = 0; i < count; ++i) {
        const cg::Font& face = font.cgFont();
        if (auto outline = face.pathForGlyph(glyphs[i])) {
            for (const cg::PathElement& e : outline->elements()) {
                auto at = [&](int k) { return fnd::Point { origin.x + e.points[k].x, origin.y + e.points[k].y }; };
                switch (e.type) {
                case cg::kCGPathElementMoveToPoint:
                    moveToPoint(at(0));
                    break;
                case cg::kCGPathElementAddLineToPoint:
                    lineToPoint(at(0));
                    break;
                case cg::kCGPathElementAddQuadCurveToPoint: {
                    // Raised to a cubic with the same curve.
                    const fnd::Point start = currentPoint(), control = at(0), end = at(1);
                    // Each cubic control lies two thirds of the way from an end to the quadratic
                    // control. With start (0,0), control (3,6) and end (6,0) they are (2,4) and
                    // (4,4). The start is read before this call, which moves the current point.
                    curveToPoint(end, { start.x + 2.0 / 3 * (control.x - start.x), start.y + 2.0 / 3 * (control.y - start.y) },
                        { end.x + 2.0 / 3 * (control.x - end.x), end.y + 2.0 / 3 * (control.y - end.y) });
                    break;
                }
                case cg::kCGPathElementAddCurveToPoint:
                    // The element stores its controls first and its end last, while curveToPoint
                    // takes the end first.
                    curveToPoint(at(2), at(0), at(1));
                    break;
                case cg::kCGPathElementCloseSubpath:
                    closePath();
                    break;
                }
            }
        }
        // Done for a glyph without an outline too, so a space still takes up its width. The move
        // leaves the current point at the pen, where a later append goes on.
        origin.x += face.advanceOfGlyph(glyphs[i]);
        moveToPoint(origin);
    }
}

} // namespace appkit
