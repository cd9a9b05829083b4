// Bitmap contexts: the current path, line state, path fills and strokes, and
// the coverage-mask rendering (Cairo, A8) that paths and glyphs share.

#include "cg/Context.hpp"

#include "platform/graphics/src/context/ContextCoverage.hpp"
#include "platform/graphics/src/path/ContextMask.hpp"

#include <algorithm>
#include <cmath>

namespace cg {
namespace {

// Bytes of one A8 band surface at most: large masks are rendered in bands.
constexpr size_t kMaskBandBytes = size_t(4) << 20;
// The miter limit of strokes (the platform default).
constexpr double kPathMiterLimit = 10;

// Replays the elements in order through cairo's current matrix. Cairo transforms points as they
// are added, so callers set the matrix that suits the stored device-space points first; a later
// matrix change no longer moves the path.
void pathToCairo(cairo_t* cr, const Path& path)
{
    for (const PathElement& e : path.elements()) {
        const Point* p = e.points;
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(cr, p[0].x, p[0].y);
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(cr, p[0].x, p[0].y);
            break;
        case kCGPathElementAddQuadCurveToPoint: {
            // A quadratic as the equivalent cubic.
            double x0 = 0, y0 = 0;
            cairo_get_current_point(cr, &x0, &y0);
            // Each cubic control point lies two thirds of the way from an end point to the
            // quadratic's control point: start (0, 0), control (3, 3) and end (6, 0) give (2, 2)
            // and (4, 2).
            cairo_curve_to(cr, x0 + 2.0 / 3 * (p[0].x - x0), y0 + 2.0 / 3 * (p[0].y - y0),
                p[1].x + 2.0 / 3 * (p[0].x - p[1].x), p[1].y + 2.0 / 3 * (p[0].y - p[1].y), p[1].x, p[1].y);
            break;
        }
        case kCGPathElementAddCurveToPoint:
            cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case kCGPathElementCloseSubpath:
            cairo_close_path(cr);
            break;
        }
    }
}

} // namespace

void Context::setLineWidth(double width)
{
    // A negative or non-finite width leaves the previous one in place. Zero is accepted, and
    // drawPathMask draws it as a hairline.
    if (std::isfinite(width) && width >= 0)
        state_.lineWidth = width;
}

void Context::setLineDash(double phase, const double* lengths, size_t count)
{
    // Cleared before the arguments are checked, so a rejected pattern leaves solid lines and not
    // the previous dashes.
    state_.dash.clear();
    state_.dashPhase = 0;
    if (!lengths || count == 0 || !std::isfinite(phase))
        return;
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(lengths[i]) || lengths[i] < 0)
            return;
        total += lengths[i];
    }
    // Cairo puts its context into an error state for a pattern of zeros only, so such a pattern is
    // dropped here.
    if (!(total > 0) || !std::isfinite(total))
        return;
    state_.dash.assign(lengths, lengths + count);
    state_.dashPhase = phase;
}

void Context::beginPath() { path_->removeAll(); }

// Points pass through the CTM as they are added, which leaves the path in device space; changing
// the CTM afterwards affects later points only.
void Context::moveToPoint(double x, double y) { path_->moveToPoint(x, y, &state_.ctm); }

void Context::addLineToPoint(double x, double y) { path_->addLineToPoint(x, y, &state_.ctm); }

void Context::addQuadCurveToPoint(double cpx, double cpy, double x, double y)
{
    path_->addQuadCurveToPoint(cpx, cpy, x, y, &state_.ctm);
}

void Context::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y)
{
    path_->addCurveToPoint(cp1x, cp1y, cp2x, cp2y, x, y, &state_.ctm);
}

void Context::addRect(const Rect& rect) { path_->addRect(rect, &state_.ctm); }

void Context::addEllipseInRect(const Rect& rect) { path_->addEllipseInRect(rect, &state_.ctm); }

void Context::closePath() { path_->closeSubpath(); }

void Context::addPath(const Path& path) { path_->addPath(path, &state_.ctm); }

Point Context::getPathCurrentPoint() const
{
    // The stored point is in device space and has to be mapped back. An empty path or a CTM
    // without an inverse gives (0, 0).
    const auto inverse = fnd::affineInverted(state_.ctm);
    if (path_->isEmpty() || !inverse)
        return {};
    return fnd::affineTransformPoint(*inverse, path_->currentPoint());
}

Rect Context::getPathBoundingBox() const
{
    const Rect box = path_->boundingBox();
    const auto inverse = fnd::affineInverted(state_.ctm);
    if (rectIsNull(box) || !inverse)
        return kRectNull;
    return fnd::affineTransformRect(*inverse, box);
}

void Context::fillPath()
{
    // Painting consumes the current path, as the stroke and even-odd variants do too.
    drawPathMask(*path_, false, false);
    path_->removeAll();
}

void Context::eoFillPath()
{
    drawPathMask(*path_, false, true);
    path_->removeAll();
}

void Context::strokePath()
{
    drawPathMask(*path_, true, false);
    path_->removeAll();
}

void Context::strokeRect(const Rect& rect)
{
    // A separate outline keeps the current path untouched, unlike strokePath.
    auto outline = MutablePath::create();
    outline->addRect(rect, &state_.ctm);
    drawPathMask(*outline, true, false);
}

void Context::drawPathMask(const Path& devicePath, bool stroke, bool evenOdd)
{
    const Rect box = devicePath.boundingBox();
    if (rectIsNull(box))
        return;
    const double H = double(height_);
    detail::ContextMaskJob job;
    // Strokes reach past the outline by half the width, up to the miter limit at sharp joins.
    const double lineWidth = state_.lineWidth;
    // The stretch bound turns the user-space pen into device units and errs on the large side:
    // width 4 under the identity CTM gives 10 * 4 / 2 * 1.414 + 2, about 30.3. A zero-width line
    // reaches 1 + 2 = 3 and a fill 1, which leaves room for antialiased edges.
    const double reach = stroke ? (lineWidth > 0 ? kPathMiterLimit * lineWidth / 2 * detail::affineStretchBound(state_.ctm) : 1) + 2 : 1;
    job.x0 = box.origin.x - reach, job.x1 = box.origin.x + box.size.width + reach;
    // Device y runs up and memory rows run down, so the top of the box becomes y0: with height
    // 100, a fill spanning y 10 to 30 covers rows 69 to 91.
    job.y0 = H - (box.origin.y + box.size.height) - reach, job.y1 = H - box.origin.y + reach;
    const AffineTransform ctm = state_.ctm;
    const std::vector<double>& dash = state_.dash;
    const double dashPhase = state_.dashPhase;
    // The function captures this call's locals and the path by reference, so the job must not be
    // drawn after drawPathMask returns.
    job.draw = [&](cairo_t* cr) {
        pathToCairo(cr, devicePath);
        if (!stroke) {
            cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
            return;
        }
        // The pen is in user space: the path stays where it is, the matrix takes the CTM.
        if (lineWidth > 0) {
            const cairo_matrix_t m = detail::cairoMatrixOf(ctm);
            cairo_transform(cr, &m);
        }
        // At width zero the CTM was not applied, so this 1 is in device units and the hairline
        // stays one pixel wide at any scale.
        cairo_set_line_width(cr, lineWidth > 0 ? lineWidth : 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, kPathMiterLimit);
        if (!dash.empty())
            cairo_set_dash(cr, dash.data(), int(dash.size()), dashPhase);
        cairo_stroke(cr);
    };
    const WorkingPaint paint = workingPaint(stroke ? state_.stroke : state_.fill);
    withShadow([&] { renderMask(job, paint); });
}

void Context::clip() { clipWithPath(false); }

void Context::eoClip() { clipWithPath(true); }

void Context::clipWithPath(bool evenOdd)
{
    const Rect box = path_->boundingBox();
    // Clipping to an empty path shuts out all later drawing: renderMask returns early on the
    // zero-size rectangle.
    if (rectIsNull(box)) {
        state_.clip = fnd::makeRect(0, 0, 0, 0);
        path_->removeAll();
        return;
    }
    // The path's coverage over the whole bitmap, times the coverage clipped so far.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(width_), int(height_));
    cairo_t* cr = cairo_create(surface);
    // Starts at zero coverage, so if cairo cannot set up its surface the clip hides everything. It
    // is a separate buffer because the loop below still reads the previous mask.
    auto mask = std::make_shared<std::vector<uint8_t>>(width_ * height_, uint8_t(0));
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        cairo_matrix_t toMemory;
        // Flips y, so that device y equal to the height lands on memory row 0.
        cairo_matrix_init(&toMemory, 1, 0, 0, -1, 0, double(height_));
        cairo_set_matrix(cr, &toMemory);
        cairo_set_tolerance(cr, 0.01);
        pathToCairo(cr, *path_);
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        // No source is set because cairo's default is opaque black, whose alpha is what an A8
        // surface stores.
        cairo_fill(cr);
        cairo_surface_flush(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        // Cairo may pad its rows, while the mask is packed at width_ bytes a row; hence the two
        // different index formulas below.
        const auto stride = size_t(cairo_image_surface_get_stride(surface));
        const std::vector<uint8_t>* previous = state_.clipMask.get();
        for (size_t row = 0; row < height_; ++row)
            for (size_t x = 0; x < width_; ++x) {
                // Coverages multiply with rounding: 128 over a previous 128 gives (16384 + 127) /
                // 255 = 64. A previous 255 leaves the value as it was, so repeated clips do not
                // wear down full coverage.
                unsigned v = data[row * stride + x];
                if (previous)
                    v = (v * (*previous)[row * width_ + x] + 127) / 255;
                (*mask)[row * width_ + x] = uint8_t(v);
            }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state_.clipMask = std::move(mask);
    // The rectangle shrinks along with the mask, which lets renderMask skip areas outside the
    // path's box. A disjoint result is stored as a zero-size rectangle.
    const Rect narrowed = rectIntersection(state_.clip, rectIntegral(box));
    state_.clip = rectIsNull(narrowed) ? fnd::makeRect(0, 0, 0, 0) : narrowed;
    path_->removeAll();
}

void Context::renderMask(detail::ContextMaskJob& job, const WorkingPaint& paint)
{
    const double H = double(height_);
    const Rect& c = state_.clip;
    if (rectIsEmpty(c))
        return;
    const double cx0 = c.origin.x, cx1 = c.origin.x + c.size.width;
    const double cy0 = H - (c.origin.y + c.size.height), cy1 = H - c.origin.y; // memory rows
    // The clip was flipped into memory rows above, so all three boxes share one coordinate system
    // here.
    const detail::ContextBox area = detail::boxIntersection(
        detail::boxIntersection({ job.x0, job.y0, job.x1, job.y1 }, { cx0, cy0, cx1, cy1 }),
        { 0, 0, double(width_), H });
    if (area.empty())
        return;
    // Rounded outwards to whole pixels, so 10.3 to 20.2 becomes 10 to 21. The bitmap box in the
    // intersection keeps the values from going negative or past the edges.
    const auto x0 = size_t(std::floor(area.x0)), x1 = size_t(std::ceil(area.x1));
    const auto y0 = size_t(std::floor(area.y0)), y1 = size_t(std::ceil(area.y1));
    const size_t w = x1 - x0;
    const size_t stride = size_t(cairo_format_stride_for_width(CAIRO_FORMAT_A8, int(w)));
    // A mask with a stride of 1000 bytes gets bands of 4194304 / 1000 = 4194 rows. At least one
    // row is kept even if a single stride exceeds the limit, or the loop would never advance.
    const size_t band = std::max<size_t>(1, kMaskBandBytes / stride);
    for (size_t b0 = y0; b0 < y1; b0 += band) {
        const size_t b1 = std::min(y1, b0 + band);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(b1 - b0));
        cairo_t* cr = cairo_create(surface);
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
            // Device space (y up) to the band: x - x0, (H - y) - b0.
            cairo_matrix_t toBand;
            cairo_matrix_init(&toBand, 1, 0, 0, -1, -double(x0), H - double(b0));
            cairo_set_matrix(cr, &toBand);
            cairo_rectangle(cr, c.origin.x, c.origin.y, c.size.width, c.size.height);
            // This also empties the path, so job.draw starts without the clip rectangle in it.
            // Each band has its own context, so whatever the drawing changes does not reach the
            // next band.
            cairo_clip(cr);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            // Curves flattened to a hundredth of a pixel, so areas stay close to exact.
            cairo_set_tolerance(cr, 0.01);
            job.draw(cr);
            cairo_surface_flush(surface);
            // The mask bytes belong to the surface, so they must be composited before it is
            // destroyed.
            compositeA8(cairo_image_surface_get_data(surface), size_t(cairo_image_surface_get_stride(surface)), x0,
                x1, b0, b1, paint.colour, paint.coverageScale);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

void Context::compositeA8(const uint8_t* mask, size_t stride, size_t x0, size_t x1, size_t row0, size_t row1,
    const std::array<float, 4>& colour, float coverageScale)
{
    if (!mask)
        return;
    // Maps a byte of 255 to coverageScale itself; with a scale of 0.5, byte 128 becomes about
    // 0.25.
    const float scale = coverageScale / 255.f;
    compositeMask(x0, x1, row0, row1,
        [&](size_t row, size_t from, size_t count, float* coverage) {
            // Rows and columns arrive in bitmap coordinates, while the mask begins at (x0, row0):
            // with x0 10 and row0 5, pixel 12 of row 6 is at stride + 2.
            const uint8_t* m = mask + (row - row0) * stride + (from - x0);
            for (size_t i = 0; i < count; ++i)
                coverage[i] = float(m[i]) * scale;
        },
        colour, Blend::SourceOver);
}

} // namespace cg
