// Bitmap contexts: font selection and text drawing. Glyphs are shaped, then
// rendered by Cairo from the face's outlines into coverage masks (fill: the
// glyphs; stroke: their outlines with the line width) and composited.

#include "cg/Context.hpp"

#include "platform/graphics/src/path/ContextMask.hpp"
#include "platform/graphics/src/text/FontFace.hpp"

#include <algorithm>
#include <cmath>

namespace cg {
namespace {

// Draws text and glyph runs as coverage masks painted with the fill and stroke paints. showText
// decodes and shapes bytes and moves the text position, while showGlyphsAtPositions takes glyphs
// the caller has already placed; both end in drawGlyphRun. That method bounds the run in device
// space, builds one mask job and renders it once for the fill and once for the stroke, as the text
// mode asks. The job's callback sets up the Cairo context afresh each time and holds the text lock
// while it uses the face.
constexpr double kTextMiterLimit = 10;

// cairo_set_font_size replaces the whole font matrix, so a caller that wants its own matrix must
// set it after this call.
void textSetFont(cairo_t* cr, const detail::FontFace& face, double size)
{
    cairo_set_font_face(cr, face.cairo);
    cairo_set_font_size(cr, size);
    // Unhinted outlines and linear metrics: glyphs sit where the shaper put them.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

} // namespace

// If the name or size yields no font, the previous one is still dropped, and showText then draws
// nothing.
void Context::selectFont(std::string_view name, double size, TextEncoding encoding)
{
    state_.font = Font::create(name, size);
    state_.encoding = encoding;
}

// The position is set first because showText takes its origin from it; afterwards it stands at the
// end of the run.
void Context::showTextAtPoint(double x, double y, const char* bytes, size_t length)
{
    setTextPosition(x, y);
    showText(bytes, length);
}

void Context::showText(const char* bytes, size_t length)
{
    const Font* font = state_.font.get();
    if (!font || !bytes || length == 0)
        return;
    std::string text;
    if (state_.encoding == kCGEncodingUTF8) {
        text.assign(bytes, length);
    } else {
        // Any encoding other than UTF-8 is read as Mac Roman. If decoding fails, nothing is drawn
        // and the text position does not move.
        auto decoded = fnd::String::fromBytes(bytes, length, fnd::StringEncoding::MacOSRoman);
        if (!decoded)
            return;
        text = decoded->str();
    }
    const detail::ShapedRun run = detail::shapeText(font->face(), text, font->size());
    // The origin is copied before the advance is added, or the run would start at its own end.
    // From x = 10 with an advance of 30, the run is drawn at 10 and the next one starts at 40.
    const Point origin = textPosition_;
    textPosition_.x += run.advance;
    std::vector<uint32_t> glyphs;
    std::vector<Point> positions;
    glyphs.reserve(run.glyphs.size());
    positions.reserve(run.glyphs.size());
    // Shaped positions are in glyph space; the text matrix takes them to text space.
    for (const detail::ShapedGlyph& g : run.glyphs) {
        glyphs.push_back(g.index);
        positions.push_back(fnd::affineTransformPoint(state_.textMatrix, { g.x, g.y }));
    }
    const AffineTransform textToDevice
        = fnd::affineConcatenate(fnd::affineMakeTranslation(origin.x, origin.y), state_.ctm);
    drawGlyphRun(*font, textToDevice, glyphs, positions);
}

// Positions are used as given, under the CTM alone, and the text position is neither read nor
// moved. The text matrix still shapes each glyph in drawGlyphRun.
void Context::showGlyphsAtPositions(const Font& font, const uint32_t* glyphs, const Point* positions, size_t count)
{
    if (!glyphs || !positions || count == 0)
        return;
    std::vector<uint32_t> ids(glyphs, glyphs + count);
    std::vector<Point> at(positions, positions + count);
    drawGlyphRun(font, state_.ctm, ids, at);
}

// Both vectors must have the same length, since positions is indexed by the count of ids.
void Context::drawGlyphRun(const Font& font, const AffineTransform& textToDevice, const std::vector<uint32_t>& ids,
    const std::vector<Point>& positions)
{
    const TextDrawingMode mode = state_.textMode;
    const bool fill = mode == kCGTextFill || mode == kCGTextFillStroke;
    const bool stroke = mode == kCGTextStroke || mode == kCGTextFillStroke;
    if ((!fill && !stroke) || ids.empty())
        return;
    const detail::FontFace& face = font.face();
    const double size = font.size();
    // Each glyph is drawn in glyph space (the text matrix, y up) at its position in text space.
    const AffineTransform& tm = state_.textMatrix;
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(ids.size());
    // Starting from inverted infinities lets the first finite position set both ends of each
    // range.
    double gx0 = INFINITY, gx1 = -INFINITY, gy0 = INFINITY, gy1 = -INFINITY;
    for (size_t i = 0; i < ids.size(); ++i) {
        const Point p = positions[i];
        // One NaN or infinite position would spoil the bounds of the whole run, so that glyph is
        // left out and the others are still drawn.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        gx0 = std::min(gx0, p.x), gx1 = std::max(gx1, p.x);
        gy0 = std::min(gy0, p.y), gy1 = std::max(gy1, p.y);
        glyphs.push_back({ ids[i], p.x, p.y });
    }
    if (glyphs.empty())
        return;
    const double em = size / face.unitsPerEm;
    const double lineWidth = state_.lineWidth;
    // A miter can stick out by the limit times half the line width: a width of 2 gives 10 * 2 / 2
    // + 1 = 11. Widths below 1 count as 1 here, and a plain fill keeps a margin of 1.
    const double reach = (stroke ? kTextMiterLimit * std::max(lineWidth, 1.0) / 2 : 0) + 1;
    // The face's box through the text matrix bounds every glyph around its position.
    const Rect glyphBox = fnd::affineTransformRect(fnd::AffineRecord { tm.m11, tm.m12, tm.m21, tm.m22, 0, 0 },
        fnd::makeRect(face.xMin * em, face.yMin * em, (face.xMax - face.xMin) * em, (face.yMax - face.yMin) * em));
    // Glyph positions 0 to 100, a glyph box from -2 to 10 and a reach of 1 give x from -3 with
    // width 100 + 12 + 2 = 114, ending at 111.
    const Rect textBox = fnd::makeRect(gx0 + glyphBox.origin.x - reach, gy0 + glyphBox.origin.y - reach,
        gx1 - gx0 + glyphBox.size.width + 2 * reach, gy1 - gy0 + glyphBox.size.height + 2 * reach);
    const Rect device = fnd::affineTransformRect(textToDevice, textBox);
    if (rectIsNull(device) || !std::isfinite(device.size.width) || !std::isfinite(device.size.height))
        return;
    const double H = double(height_);
    const std::vector<double>& dash = state_.dash;
    const double dashPhase = state_.dashPhase;

    bool strokePass = false;
    detail::ContextMaskJob job;
    job.x0 = device.origin.x, job.x1 = device.origin.x + device.size.width;
    // Flips y, since the job counts rows from the top: with H = 100, a box at y 10 of height 20
    // spans 70 to 90.
    job.y0 = H - (device.origin.y + device.size.height), job.y1 = H - device.origin.y;
    // Captures locals by reference, strokePass among them, so the callback must run before this
    // function returns, and strokePass must be set before each renderMask.
    job.draw = [&](cairo_t* cr) {
        // The lock is not recursive, so renderMask must be called without holding it.
        std::lock_guard<std::mutex> hold(detail::textLock());
        cairo_matrix_t band;
        cairo_get_matrix(cr, &band);
        const cairo_matrix_t m = detail::cairoMatrixOf(textToDevice);
        cairo_transform(cr, &m);
        textSetFont(cr, face, size);
        // Cairo's glyph space runs y down: the text matrix with y flipped.
        cairo_matrix_t fontMatrix;
        // Replaces the matrix that textSetFont left. An identity text matrix at size 12 gives (12,
        // 0, 0, -12).
        cairo_matrix_init(&fontMatrix, tm.m11 * size, tm.m12 * size, -tm.m21 * size, -tm.m22 * size, 0, 0);
        cairo_set_font_matrix(cr, &fontMatrix);
        if (!strokePass) {
            cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
            return;
        }
        cairo_glyph_path(cr, glyphs.data(), int(glyphs.size()));
        // Cairo has already put the path through the old matrix, so restoring the band's matrix
        // changes the pen and not the outline.
        if (lineWidth <= 0)
            cairo_set_matrix(cr, &band); // the thinnest line: one device pixel
        cairo_set_line_width(cr, lineWidth > 0 ? lineWidth : 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, kTextMiterLimit);
        if (!dash.empty())
            cairo_set_dash(cr, dash.data(), int(dash.size()), dashPhase);
        cairo_stroke(cr);
    };
    withShadow([&] {
        if (fill) {
            strokePass = false;
            renderMask(job, workingPaint(state_.fill));
        }
        if (stroke) {
            strokePass = true;
            renderMask(job, workingPaint(state_.stroke));
        }
    });
}

} // namespace cg
