// Bitmap contexts: creation, graphics state, rectangle fills, compositing, images of the content.

#include "cg/Context.hpp"

#include "cg/ColorTransform.hpp"
#include "cg/LumaWeights.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/graphics/src/context/ContextCoverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Draws rectangles and pixel spans into a bitmap of one fixed layout. createBitmap checks the
// layout and picks the row converter. fillRect turns the current paint into four working floats,
// fillCoverage maps the rectangle through the CTM and clip into per-pixel coverage, and
// compositeMask reads each row into scratch_, blends it and writes it back; compositeSpan does the
// same for ready-made pixels. While capture_ is set, both write to that buffer instead of the
// bitmap. scratch_ and coverage_ are shared by all drawing, so one context cannot be drawn into
// from two threads at once.
FND_DEFINE_CLASS_NAMED(cg::Context, "CGBitmapContext", nullptr)

namespace cg {
namespace {

bool contextLayoutAllowed(pixfmt::Model model, size_t bitsPerComponent, uint32_t info)
{
    const uint32_t alpha = info & pixfmt::kAlphaInfoMask;
    const uint32_t order = info & pixfmt::kByteOrderMask;
    const bool isFloat = (info & pixfmt::kFloatComponents) != 0;
    // Flag bits outside the three known groups are refused, not ignored.
    if ((info & ~(pixfmt::kAlphaInfoMask | pixfmt::kByteOrderMask | pixfmt::kFloatComponents)) != 0)
        return false;
    switch (bitsPerComponent) {
    case 8:
        if (isFloat)
            return false;
        break;
    case 16:
        if (order != 0 && order != pixfmt::kByteOrder16Little && order != pixfmt::kByteOrder16Big)
            return false;
        break;
    case 32:
        if (!isFloat || (order != 0 && order != pixfmt::kByteOrder32Little && order != pixfmt::kByteOrder32Big))
            return false;
        break;
    default:
        return false;
    }
    switch (model) {
    case pixfmt::Model::RGB:
        // At 8 bits the byte order applies to the whole 32-bit pixel, so the 16-bit orders do not
        // fit here.
        if (bitsPerComponent == 8 && order != 0 && order != pixfmt::kByteOrder32Little && order != pixfmt::kByteOrder32Big)
            return false;
        return alpha == pixfmt::kAlphaPremultipliedLast || alpha == pixfmt::kAlphaPremultipliedFirst
            || alpha == pixfmt::kAlphaNoneSkipLast || alpha == pixfmt::kAlphaNoneSkipFirst;
    case pixfmt::Model::Gray:
        return alpha == pixfmt::kAlphaNone && (bitsPerComponent != 8 || order == 0);
    case pixfmt::Model::CMYK:
        // With float refused here and 32 bits requiring float above, CMYK is left with 8 and
        // 16-bit integers.
        return alpha == pixfmt::kAlphaNone && !isFloat && (bitsPerComponent != 8 || order == 0);
    }
    return false;
}

// Snaps values a rounding error away from 0 or ±1, so quarter turns stay exact.
double contextSnapUnit(double v)
{
    // std::cos of a quarter turn returns about 6e-17, not 0. fillCoverage compares matrix entries
    // with exactly 0, so without the snap such a rotation would take the slower polygon path.
    constexpr double kEpsilon = 1e-12;
    if (std::fabs(v) < kEpsilon)
        return 0;
    if (std::fabs(v - 1) < kEpsilon)
        return 1;
    if (std::fabs(v + 1) < kEpsilon)
        return -1;
    return v;
}

} // namespace

// Returns null for every refused argument. Memory passed in stays the caller's and must outlive
// the context; a null pointer makes the context allocate its own, and a zero bytesPerRow means
// tightly packed rows.
fnd::Ref<Context> Context::createBitmap(void* data, size_t width, size_t height, size_t bitsPerComponent,
    size_t bytesPerRow, fnd::Ref<ColorSpace> space, uint32_t bitmapInfo)
{
    if (width == 0 || height == 0 || !space)
        return nullptr;
    pixfmt::Model model;
    switch (space->model()) {
    case kCGColorSpaceModelMonochrome:
        model = pixfmt::Model::Gray;
        break;
    case kCGColorSpaceModelRGB:
        model = pixfmt::Model::RGB;
        break;
    case kCGColorSpaceModelCMYK:
        model = pixfmt::Model::CMYK;
        break;
    default:
        return nullptr;
    }
    if (!contextLayoutAllowed(model, bitsPerComponent, bitmapInfo))
        return nullptr;
    // Any nonzero alpha info takes up a stored channel, even one that is skipped: RGB at 8 bits
    // then has (3 + 1) × 8 = 32 bits per pixel.
    const size_t stored = space->numberOfComponents() + ((bitmapInfo & pixfmt::kAlphaInfoMask) != 0 ? 1 : 0);
    const size_t bitsPerPixel = stored * bitsPerComponent;
    const auto layout = pixfmt::Layout::describe(model, bitsPerComponent, bitsPerPixel, bitmapInfo);
    if (!layout || layout->colorComponents() != space->numberOfComponents())
        return nullptr;
    auto converter = pixfmt::RowConverter::forLayout(*layout);
    if (!converter)
        return nullptr;
    const auto tight = layout->bytesPerRow(width);
    if (!tight)
        return nullptr;
    if (bytesPerRow == 0)
        bytesPerRow = *tight;
    size_t total = 0;
    // The product is checked for overflow because it sizes the allocation below, and a row shorter
    // than its pixels would make neighbouring rows overlap.
    if (bytesPerRow < *tight || __builtin_mul_overflow(bytesPerRow, height, &total)
        || width > size_t(INT32_MAX) || height > size_t(INT32_MAX))
        return nullptr;
    auto context = fnd::Ref<Context>::adopt(new Context());
    if (!data) {
        // Own memory: sizes past any real machine's memory are refused up front.
        constexpr size_t kMaxOwnBytes = size_t(1) << 40;
        if (total > kMaxOwnBytes)
            return nullptr;
        // Zeroed memory, so a context with its own storage starts with every byte 0.
        data = std::calloc(1, total);
        if (!data)
            return nullptr;
        // Set only for memory allocated here; the destructor frees nothing else.
        context->ownsData_ = true;
    }
    context->data_ = data;
    context->width_ = width;
    context->height_ = height;
    context->bytesPerRow_ = bytesPerRow;
    context->space_ = std::move(space);
    context->layout_ = *layout;
    context->converter_ = converter;
    context->state_.clip = fnd::makeRect(0, 0, double(width), double(height));
    // One row of four floats per pixel. compositeMask and compositeSpan clamp to the width before
    // using it, and must keep doing so.
    context->scratch_.resize(width * 4);
    return context;
}

Context::~Context()
{
    if (ownsData_)
        std::free(data_);
}

void Context::saveGState() { stack_.push_back(state_); }

void Context::restoreGState()
{
    // A restore without a matching save leaves the state as it is.
    if (stack_.empty())
        return;
    state_ = stack_.back();
    stack_.pop_back();
}

void Context::translateCTM(double tx, double ty) { concatCTM(fnd::affineMakeTranslation(tx, ty)); }

void Context::scaleCTM(double sx, double sy) { concatCTM(fnd::affineMakeScale(sx, sy)); }

void Context::rotateCTM(double radians)
{
    const double c = contextSnapUnit(std::cos(radians)), s = contextSnapUnit(std::sin(radians));
    concatCTM(AffineTransform { c, s, -s, c, 0, 0 });
}

// The new transform is the first argument and the existing matrix the second. Translate, scale and
// rotate all go through here, so swapping the two would change the meaning of every one of them.
void Context::concatCTM(const AffineTransform& transform) { state_.ctm = fnd::affineConcatenate(transform, state_.ctm); }

void Context::clipToRect(const Rect& rect)
{
    // The clip is kept as one device rectangle, so under a rotation it becomes the upright box
    // around the turned rectangle. It only shrinks here; restoreGState brings back a larger one.
    const Rect device = fnd::affineTransformRect(state_.ctm, rectStandardize(rect));
    const Rect clip = rectIntersection(state_.clip, device);
    // A null intersection is stored as an empty rectangle at the origin, since fillCoverage does
    // arithmetic on the clip's edges.
    state_.clip = rectIsNull(clip) ? fnd::makeRect(0, 0, 0, 0) : clip;
}

Rect Context::getClipBoundingBox() const
{
    const auto inverse = fnd::affineInverted(state_.ctm);
    // A matrix without an inverse, such as a scale by 0, has no user-space box, so the answer is
    // the null rectangle.
    if (!inverse || rectIsEmpty(state_.clip))
        return kRectNull;
    return fnd::affineTransformRect(*inverse, state_.clip);
}

void Context::setRGBFillColor(double red, double green, double blue, double alpha)
{
    // Only alpha is clamped. The components are stored as given and converted at drawing time by
    // workingPaint.
    state_.fill = Paint { { red, green, blue, std::clamp(alpha, 0.0, 1.0) }, false, nullptr };
}

void Context::setGrayFillColor(double gray, double alpha)
{
    state_.fill = Paint { { gray, gray, gray, std::clamp(alpha, 0.0, 1.0) }, true, nullptr };
}

void Context::setFillColorWithColor(const Color& color) { state_.fill = Paint { {}, false, fnd::Ref<Color>::retain(const_cast<Color*>(&color)) }; }

void Context::setRGBStrokeColor(double red, double green, double blue, double alpha)
{
    state_.stroke = Paint { { red, green, blue, std::clamp(alpha, 0.0, 1.0) }, false, nullptr };
}

void Context::setGrayStrokeColor(double gray, double alpha)
{
    state_.stroke = Paint { { gray, gray, gray, std::clamp(alpha, 0.0, 1.0) }, true, nullptr };
}

void Context::setStrokeColorWithColor(const Color& color)
{
    state_.stroke = Paint { {}, false, fnd::Ref<Color>::retain(const_cast<Color*>(&color)) };
}

void Context::setAlpha(double alpha)
{
    // std::clamp would let a NaN through, so NaN is ignored and the earlier alpha stays.
    if (!std::isnan(alpha))
        state_.alpha = std::clamp(alpha, 0.0, 1.0);
}

namespace {

// RGB or gray values (in the context's own values) to the working form of `model`.
Context::WorkingPaint contextValuesPaint(const std::array<double, 4>& f, bool gray, pixfmt::Model model,
    const fnd::Ref<ColorSpace>& space)
{
    const double a = f[3];
    switch (model) {
    case pixfmt::Model::RGB:
        // Colour is premultiplied and coverage is left alone: red at alpha 0.5 becomes { 0.5, 0,
        // 0, 0.5 } with a scale of 1.
        return { { float(f[0] * a), float(f[1] * a), float(f[2] * a), float(a) }, 1 };
    case pixfmt::Model::Gray: {
        const double y = gray ? f[0] : cg::luma709<double>(f[0], f[1], f[2]);
        return { { float(y * a), float(y * a), float(y * a), float(a) }, 1 };
    }
    // Gray becomes black ink alone, without a transform: 0.25 gives K = 0.75 and no other ink.
    case pixfmt::Model::CMYK: {
        // CMYK has no alpha: the colour's alpha scales the coverage instead.
        if (gray)
            return { { 0, 0, 0, float(1 - f[0]) }, float(a) };
        std::array<float, 4> rgb { float(f[0]), float(f[1]), float(f[2]), 1 };
        std::array<float, 4> cmyk {};
        auto deviceRGB = ColorSpace::createDeviceRGB();
        auto transform = deviceRGB ? ColorTransform::create(*deviceRGB, *space, kCGRenderingIntentDefault, false)
                                   : nullptr;
        if (transform) {
            transform->convert(rgb.data(), cmyk.data(), 1);
            return { cmyk, float(a) };
        }
        // Used when no transform is available. RGB (0.5, 0.25, 0) gives k = 0.5 and d = 0.5, hence
        // C = 0, M = 0.5, Y = 1.
        const float k = 1 - std::max({ rgb[0], rgb[1], rgb[2] });
        // Pure black has k = 1, which would divide by zero; a divisor of 1 leaves the three inks
        // at 0.
        const float d = k < 1 ? 1 - k : 1;
        return { { (1 - rgb[0] - k) / d, (1 - rgb[1] - k) / d, (1 - rgb[2] - k) / d, k }, float(a) };
    }
    }
    return {};
}

// A colour object matched from its space to the context's.
Context::WorkingPaint contextColorPaint(const Color& color, pixfmt::Model model, const fnd::Ref<ColorSpace>& space)
{
    const auto c = color.components();
    const double a = std::clamp(color.alpha(), 0.0, 1.0);
    const ColorSpace& from = *color.colorSpace();
    std::array<float, 4> in {};
    switch (from.model()) {
    case kCGColorSpaceModelMonochrome:
        in = { float(c[0]), float(c[0]), float(c[0]), 1 };
        break;
    case kCGColorSpaceModelCMYK:
        in = { float(c[0]), float(c[1]), float(c[2]), float(c[3]) };
        break;
    default:
        in = { float(c[0]), float(c[1]), float(c[2]), 1 };
        break;
    }
    fnd::Ref<ColorTransform> transform;
    if (!from.isEqual(*space))
        transform = ColorTransform::create(from, *space, kCGRenderingIntentDefault, false);
    // A null transform also occurs when the spaces are equal, and that case must go on to the
    // plain copy below, so the comparison is repeated.
    if (!transform && !from.isEqual(*space)) {
        // No transform: values taken as they are, CMYK through the plain subtractive model.
        if (from.model() == kCGColorSpaceModelCMYK) {
            const double k = c[3];
            // Inks (0, 0.5, 1) with K = 0.5 become RGB (0.5, 0.25, 0).
            return contextValuesPaint({ (1 - c[0]) * (1 - k), (1 - c[1]) * (1 - k), (1 - c[2]) * (1 - k), a }, false,
                model, space);
        }
        const bool gray = from.model() == kCGColorSpaceModelMonochrome;
        return contextValuesPaint({ c[0], gray ? c[0] : c[1], gray ? c[0] : c[2], a }, gray, model, space);
    }
    // With equal spaces this copy is already the result.
    std::array<float, 4> out = in;
    if (transform)
        transform->convert(in.data(), out.data(), 1);
    if (model == pixfmt::Model::CMYK)
        return { out, float(a) };
    const auto fa = float(a);
    // The fourth output value is ignored; the colour's own alpha premultiplies the other three and
    // takes its place.
    return { { out[0] * fa, out[1] * fa, out[2] * fa, fa }, 1 };
}

} // namespace

Context::WorkingPaint Context::workingPaint(const Paint& paint) const
{
    // A colour object takes precedence over the plain values.
    if (paint.color)
        return contextColorPaint(*paint.color, layout_.model, space_);
    return contextValuesPaint(paint.rgba, paint.gray, layout_.model, space_);
}

void Context::fillRect(const Rect& rect)
{
    const WorkingPaint paint = workingPaint(state_.fill);
    withShadow([&] { fillCoverage(rect, paint.colour, paint.coverageScale, Blend::SourceOver); });
}

// Copying zeros bypasses the shadow, the global alpha and the current operation, but still
// respects the clip. Partly covered edge pixels keep the uncovered share of their old value.
void Context::clearRect(const Rect& rect) { fillCoverage(rect, { 0, 0, 0, 0 }, 1, Blend::Copy); }

void Context::fillCoverage(const Rect& rect, const std::array<float, 4>& colour, float alphaScale, Blend blend)
{
    if (rectIsEmpty(rect))
        return;
    const Rect r = rectStandardize(rect);
    const double H = double(height_);
    // Memory coordinates: device x, height minus device y.
    std::array<Point, 4> quad;
    // The corners run around the outline, which the polygon path needs; listing them row by row
    // would give a crossed shape.
    const Point corners[4] = { { r.origin.x, r.origin.y }, { r.origin.x + r.size.width, r.origin.y },
        { r.origin.x + r.size.width, r.origin.y + r.size.height }, { r.origin.x, r.origin.y + r.size.height } };
    for (int i = 0; i < 4; ++i) {
        const Point d = fnd::affineTransformPoint(state_.ctm, corners[i]);
        // Row 0 is the top of the bitmap while device y grows upwards: at height 100, device y 30
        // becomes 70.
        quad[i] = { d.x, H - d.y };
    }
    const Rect& c = state_.clip;
    // The flip swaps the clip's vertical edges: at height 100, device y 10 to 30 becomes 70 to 90.
    const detail::ContextBox clip = detail::boxIntersection(
        { c.origin.x, H - (c.origin.y + c.size.height), c.origin.x + c.size.width, H - c.origin.y },
        { 0, 0, double(width_), H });
    if (clip.empty())
        return;
    const auto& m = state_.ctm;
    // The second case covers quarter turns, which still map rectangles to upright rectangles.
    const bool axisAligned = (m.m12 == 0 && m.m21 == 0) || (m.m11 == 0 && m.m22 == 0);
    if (axisAligned) {
        // Negative scales and turns reorder the corners, so the extremes are taken over all four.
        detail::ContextBox box { quad[0].x, quad[0].y, quad[0].x, quad[0].y };
        for (const Point& p : quad) {
            box.x0 = std::min(box.x0, p.x), box.y0 = std::min(box.y0, p.y);
            box.x1 = std::max(box.x1, p.x), box.y1 = std::max(box.y1, p.y);
        }
        // Clipping to the bitmap first keeps the edges non-negative, which the conversions to
        // size_t below depend on.
        box = detail::boxIntersection(box, clip);
        if (box.empty())
            return;
        const auto x0 = size_t(std::floor(box.x0)), x1 = size_t(std::ceil(box.x1));
        const auto y0 = size_t(std::floor(box.y0)), y1 = size_t(std::ceil(box.y1));
        std::vector<float> columns(x1 - x0);
        // Horizontal coverage is the same for each row and is computed once. A box from x = 1.25
        // to 3.5 gives 0.75, 1 and 0.5 for columns 1 to 3.
        for (size_t i = x0; i < x1; ++i)
            columns[i - x0] = float(detail::intervalOverlap(double(i), double(i) + 1, box.x0, box.x1));
        compositeMask(x0, x1, y0, y1,
            [&](size_t row, size_t from, size_t count, float* coverage) {
                // An upright box covers a pixel by the product of its two overlaps, so 0.75 across
                // and 0.5 down gives 0.375.
                const float cy = float(detail::intervalOverlap(double(row), double(row) + 1, box.y0, box.y1)) * alphaScale;
                for (size_t i = 0; i < count; ++i)
                    coverage[i] = columns[from - x0 + i] * cy;
            },
            colour, blend);
        return;
    }
    const detail::ConvexPolygon polygon = detail::clipQuadToBox(quad, clip);
    // Fewer than three corners enclose no area.
    if (polygon.n < 3)
        return;
    const detail::ContextBox bounds = detail::polygonBounds(polygon);
    // Clamped again because rounding in the clipping can put a corner slightly outside the bitmap,
    // and a negative value must not reach size_t.
    const auto x0 = size_t(std::max(0.0, std::floor(bounds.x0))), x1 = size_t(std::min(double(width_), std::ceil(bounds.x1)));
    const auto y0 = size_t(std::max(0.0, std::floor(bounds.y0))), y1 = size_t(std::min(H, std::ceil(bounds.y1)));
    if (x1 <= x0 || y1 <= y0)
        return;
    compositeMask(x0, x1, y0, y1,
        [&](size_t row, size_t from, size_t count, float* coverage) {
            for (size_t i = 0; i < count; ++i)
                coverage[i] = float(detail::polygonPixelCoverage(polygon, long(from + i), long(row))) * alphaScale;
        },
        colour, blend);
}

namespace {

// One pixel: destination `d` (working form) with source `s` at coverage `c`:
// the operation's result blended with the destination by the coverage.
inline void contextBlendPixel(float* d, const float* s, float c, Context::Blend blend, CompositeOperation op, bool cmyk)
{
    if (c <= 0)
        return;
    // The CMYK working form has no alpha channel, so the operation is not consulted; old and new
    // ink are mixed by coverage. Ink 0.2 under ink 1 at coverage 0.5 gives 0.6.
    if (cmyk || blend == Context::Blend::Copy) {
        const float keep = 1 - c;
        for (int k = 0; k < 4; ++k)
            d[k] = s[k] * c + d[k] * keep;
        return;
    }
    if (op == kCGCompositeSourceOver) {
        // Coverage is folded into the source alpha. { 0.5, 0, 0, 0.5 } at coverage 0.5 over opaque
        // white keeps 0.75 of the white and gives { 1, 0.75, 0.75, 1 }.
        const float keep = 1 - s[3] * c;
        for (int k = 0; k < 4; ++k)
            d[k] = s[k] * c + d[k] * keep;
        return;
    }
    // Both alphas are read, and the factors settled, before the loop overwrites the destination.
    const float sa = s[3], da = d[3];
    float fs = 0, fd = 0; // result = s × fs + d × fd
    switch (op) {
    case kCGCompositeClear: break;
    case kCGCompositeCopy: fs = 1; break;
    case kCGCompositeSourceOver: fs = 1, fd = 1 - sa; break;
    case kCGCompositeSourceIn: fs = da; break;
    case kCGCompositeSourceOut: fs = 1 - da; break;
    case kCGCompositeSourceAtop: fs = da, fd = 1 - sa; break;
    case kCGCompositeDestinationOver: fs = 1 - da, fd = 1; break;
    case kCGCompositeDestinationIn: fd = sa; break;
    case kCGCompositeDestinationOut: fd = 1 - sa; break;
    case kCGCompositeDestinationAtop: fs = 1 - da, fd = sa; break;
    case kCGCompositeXOR: fs = 1 - da, fd = 1 - sa; break;
    case kCGCompositePlusLighter: fs = 1, fd = 1; break;
    }
    const float keep = 1 - c;
    for (int k = 0; k < 4; ++k) {
        float r = s[k] * fs + d[k] * fd;
        // A plain sum can exceed full intensity: 0.7 + 0.6 is held at 1.
        if (op == kCGCompositePlusLighter)
            r = std::min(r, 1.f);
        // Coverage mixes the operation's result with the old pixel, so a clear at coverage 0.25
        // leaves three quarters of it.
        d[k] = r * c + d[k] * keep;
    }
}

// While a shadow is captured: the source alpha accumulated over what is there.
inline void contextCapture(float& captured, float alpha)
{
    if (alpha > 0)
        captured = alpha + captured * (1 - alpha);
}

} // namespace

void Context::setCompositeOperation(int operation) noexcept
{
    // The range test relies on the operations from clear to XOR having consecutive values. A
    // number outside the accepted ones leaves the current operation in place.
    if ((operation >= kCGCompositeClear && operation <= kCGCompositeXOR) || operation == kCGCompositePlusLighter)
        state_.operation = CompositeOperation(operation);
}

void Context::compositeMask(size_t x0, size_t x1, size_t row0, size_t row1, const CoverageRow& coverageRow,
    const std::array<float, 4>& colour, Blend blend)
{
    // Columns and rows past the bitmap are cut here, which bounds both the row addresses and the
    // use of scratch_.
    x1 = std::min(x1, width_);
    row1 = std::min(row1, height_);
    if (x1 <= x0 || row1 <= row0)
        return;
    const size_t count = x1 - x0;
    const size_t pixelBytes = layout_.bytesPerPixel();
    const bool cmyk = layout_.model == pixfmt::Model::CMYK;
    const CompositeOperation op = blend == Blend::Copy ? kCGCompositeCopy : state_.operation;
    // For source-over, scaling the coverage equals scaling the source. CMYK has no alpha to scale,
    // so the global alpha must go into the coverage for every operation.
    const bool scaleCoverage = blend == Blend::SourceOver && (op == kCGCompositeSourceOver || cmyk);
    const auto alpha = float(blend == Blend::SourceOver ? state_.alpha : 1.0);
    // Zero alpha is a no-op only in these cases. With an operation such as copy or source-in, an
    // empty source still erases the destination, so drawing has to go on.
    if (alpha <= 0 && (scaleCoverage || capture_))
        return;
    // Other operations take the global alpha on the source, not on the coverage.
    std::array<float, 4> source = colour;
    if (!scaleCoverage)
        for (float& v : source)
            v *= alpha;
    const float coverageAlpha = scaleCoverage ? alpha : 1.f;
    coverage_.resize(count);
    float* coverage = coverage_.data();
    for (size_t row = row0; row < row1; ++row) {
        coverageRow(row, x0, count, coverage);
        // The captured buffer holds one float per bitmap pixel in row order. The bitmap is left
        // untouched, and the clip mask below is not applied to what is captured.
        if (capture_) {
            float* captured = capture_->data() + row * width_ + x0;
            for (size_t i = 0; i < count; ++i)
                contextCapture(captured[i], coverage[i] * colour[3]);
            continue;
        }
        if (state_.clipMask)
            for (size_t i = 0; i < count; ++i)
                coverage[i] *= clipCoverage(row, x0 + i);
        // Only the span between the first and last covered pixel is converted.
        size_t first = 0, last = count;
        // Coverage 0, 0, 0.5, 1, 0 gives first = 2 and last = 4, so two pixels are converted. Gaps
        // inside the span are left to contextBlendPixel, which skips zero coverage.
        while (first < count && !(coverage[first] > 0))
            ++first;
        while (last > first && !(coverage[last - 1] > 0))
            --last;
        if (first == last)
            continue;
        const size_t n = last - first;
        uint8_t* address = rowAddress(row) + (x0 + first) * pixelBytes;
        // scratch_ begins at the first covered pixel, so its index i goes with coverage[first +
        // i].
        converter_->read(address, scratch_.data(), n);
        for (size_t i = 0; i < n; ++i)
            contextBlendPixel(&scratch_[i * 4], source.data(), coverage[first + i] * coverageAlpha, blend, op, cmyk);
        converter_->write(scratch_.data(), address, n);
    }
}

void Context::compositeSpan(size_t row, size_t x0, size_t count, const float* source, const float* coverage, Blend blend)
{
    // Must come before the subtraction below, which would wrap around for an x0 beyond the width.
    if (row >= height_ || x0 >= width_)
        return;
    count = std::min(count, width_ - x0);
    if (capture_) {
        float* captured = capture_->data() + row * width_ + x0;
        for (size_t i = 0; i < count; ++i)
            contextCapture(captured[i], source[i * 4 + 3] * (coverage ? coverage[i] : 1.f));
        return;
    }
    uint8_t* address = rowAddress(row) + x0 * layout_.bytesPerPixel();
    const bool cmyk = layout_.model == pixfmt::Model::CMYK;
    const CompositeOperation op = blend == Blend::Copy ? kCGCompositeCopy : state_.operation;
    const bool scaleCoverage = blend == Blend::SourceOver && (op == kCGCompositeSourceOver || cmyk);
    const auto alpha = float(blend == Blend::SourceOver ? state_.alpha : 1.0);
    // This overwrites scratch_, so the source must not point into it.
    converter_->read(address, scratch_.data(), count);
    for (size_t i = 0; i < count; ++i) {
        const float c = (coverage ? coverage[i] : 1.f) * clipCoverage(row, x0 + i);
        if (scaleCoverage) {
            contextBlendPixel(&scratch_[i * 4], source + i * 4, c * alpha, blend, op, cmyk);
        } else {
            // The global alpha follows the same rule as in compositeMask, but the source differs
            // per pixel and is read-only, so each pixel is scaled into a local copy.
            const float s[4] = { source[i * 4] * alpha, source[i * 4 + 1] * alpha, source[i * 4 + 2] * alpha,
                source[i * 4 + 3] * alpha };
            contextBlendPixel(&scratch_[i * 4], s, c, blend, op, cmyk);
        }
    }
    converter_->write(scratch_.data(), address, count);
}

fnd::Ref<Image> Context::createImage() const
{
    // Rows are packed tightly, dropping the context's padding: 10 pixels of 4 bytes take 40 bytes
    // even if the context's rows are 64. The pixels are copied, so later drawing does not change
    // the image.
    const size_t rowBytes = width_ * layout_.bytesPerPixel();
    auto bytes = fnd::Data::dataWithLength(rowBytes * height_);
    uint8_t* out = bytes->mutableBytes();
    for (size_t row = 0; row < height_; ++row)
        std::memcpy(out + row * rowBytes, rowAddress(row), rowBytes);
    auto provider = DataProvider::createWithData(std::move(bytes));
    return Image::create(width_, height_, layout_.bitsPerComponent, layout_.bitsPerPixel, rowBytes, space_,
        layout_.bitmapInfo, std::move(provider), nullptr, true, kCGRenderingIntentDefault);
}

} // namespace cg
