// Drawing images into bitmap contexts: geometry, fast paths, resampling,
// colour matching and compositing.

#include "cg/Context.hpp"

#include "cg/ColorTransform.hpp"
#include "cg/LumaWeights.hpp"
#include "platform/graphics/src/context/ContextCoverage.hpp"
#include "platform/graphics/src/image/ImageRows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cg::detail {
namespace {

// Source taps of one output pixel along one axis: `count` (index, weight) pairs from `first`.
struct DrawTapTable {
    std::vector<uint32_t> start; // per output pixel, offset into index/weight; one extra at the end
    std::vector<int32_t> index;
    std::vector<float> weight;
    // The largest tap count of any output pixel; separable() sizes its row cache from it.
    size_t maxTaps = 0;

    void add(int32_t i, float w)
    {
        index.push_back(i);
        weight.push_back(w);
    }
    void close()
    {
        // Ends the current output pixel: its taps run from the previous entry of start up to this
        // one. It must be called once per pixel, even after a single tap, or later pixels read the
        // wrong range.
        start.push_back(uint32_t(index.size()));
        const size_t n = start.size();
        if (n >= 2)
            maxTaps = std::max<size_t>(maxTaps, start[n - 1] - start[n - 2]);
    }
};

// Nearest takes one source pixel, Bilinear up to two per axis, and Area weights each source pixel
// by how much of the output pixel's footprint it fills.
enum class DrawFilter { Nearest, Bilinear, Area };

// Taps for output pixels [p0, p1) of an axis where position = scale * source + offset;
// source indices are clamped to [lo, hi].
DrawTapTable drawBuildTaps(size_t p0, size_t p1, double scale, double offset, DrawFilter filter, int32_t lo, int32_t hi)
{
    DrawTapTable t;
    // The leading 0 lets pixel i be read as start[i] to start[i + 1], and gives close() a previous
    // entry for the first pixel.
    t.start.push_back(0);
    const double inv = 1.0 / scale;
    for (size_t p = p0; p < p1; ++p) {
        // The output pixel's centre in source coordinates. With scale 2 and offset 0, pixel 3
        // gives 3.5 / 2 = 1.75: Nearest takes source 1, while Bilinear has s = 1.25 and takes
        // source 1 with weight 0.75 and source 2 with 0.25.
        const double centre = (double(p) + 0.5 - offset) * inv;
        if (filter == DrawFilter::Nearest) {
            t.add(std::clamp(int32_t(std::floor(centre)), lo, hi), 1.f);
        } else if (filter == DrawFilter::Bilinear) {
            const double s = centre - 0.5;
            const double f0 = std::floor(s);
            const float f = float(s - f0);
            const auto i0 = int32_t(f0);
            t.add(std::clamp(i0, lo, hi), 1.f - f);
            // A zero weight is left out, so an axis that lands exactly on source centres needs one
            // tap per pixel.
            if (f != 0)
                t.add(std::clamp(i0 + 1, lo, hi), f);
        } else {
            double a = (double(p) - offset) * inv, b = (double(p) + 1 - offset) * inv;
            // A negative scale, from a flipped axis, maps the pixel's ends in reverse order.
            if (a > b)
                std::swap(a, b);
            // The footprint is cut to the available source and the weights are divided by what
            // remains, so they still add up to 1 at the edges. With scale 0.4 and offset 0, pixel
            // 0 covers [0, 2.5] and gets weights 0.4, 0.4 and 0.2.
            a = std::max(a, double(lo));
            b = std::min(b, double(hi) + 1);
            if (!(b > a)) { // an edge pixel beyond the image: the nearest edge pixel
                t.add(std::clamp(int32_t(std::floor(centre)), lo, hi), 1.f);
            } else {
                const double total = b - a;
                for (auto i = int32_t(std::floor(a)); double(i) < b; ++i) {
                    const double w = intervalOverlap(double(i), double(i) + 1, a, b) / total;
                    if (w > 0)
                        t.add(std::clamp(i, lo, hi), float(w));
                }
            }
        }
        t.close();
    }
    return t;
}

// Plain model changes for draws without colour matching.
void drawConvertModel(pixfmt::Model from, pixfmt::Model to, float* px, size_t count)
{
    if (from == to)
        return;
    for (size_t i = 0; i < count; ++i) {
        float* p = px + i * 4;
        if (from == pixfmt::Model::CMYK) {
            // Each pixel has four floats; for CMYK the fourth is black, not alpha, so it is folded
            // into the colours and replaced by an alpha of 1.
            const float k = p[3];
            p[0] = (1 - p[0]) * (1 - k), p[1] = (1 - p[1]) * (1 - k), p[2] = (1 - p[2]) * (1 - k), p[3] = 1;
            if (to == pixfmt::Model::Gray)
                p[0] = p[1] = p[2] = cg::luma709(p[0], p[1], p[2]);
        } else if (to == pixfmt::Model::CMYK) {
            const float a = p[3];
            const float r = a > 0 ? p[0] / a : 0, g = a > 0 ? p[1] / a : 0, b = a > 0 ? p[2] / a : 0;
            const float k = 1 - std::max({ r, g, b });
            // Pure black has k = 1, and the divisor 1 avoids 0 / 0. For r, g, b = 0.5, 0.25, 0, k
            // and d are 0.5 and the inks come out as 0, 0.5 and 1.
            const float d = k < 1 ? 1 - k : 1;
            p[0] = (1 - r - k) / d, p[1] = (1 - g - k) / d, p[2] = (1 - b - k) / d, p[3] = k;
        } else if (to == pixfmt::Model::Gray) {
            p[0] = p[1] = p[2] = cg::luma709(p[0], p[1], p[2]);
        } // gray to RGB: Y, Y, Y, A is already RGB
    }
}

// The byte of the alpha component in a 32-bit 8-bit-per-component layout, or -1.
int drawAlphaByte8(const pixfmt::Layout& layout)
{
    if (layout.bitsPerComponent != 8 || layout.bitsPerPixel != 32 || !layout.hasAlpha())
        return -1;
    const uint32_t info = layout.alphaInfo();
    const bool first = info == pixfmt::kAlphaPremultipliedFirst || info == pixfmt::kAlphaFirst;
    const bool reversed = layout.byteOrder() == pixfmt::kByteOrder32Little;
    // Little-endian 32-bit order reverses the bytes in memory, so alpha-first sits in byte 3 and
    // alpha-last in byte 0; without the reversal it is the other way round.
    return (first != reversed) ? 0 : 3;
}

} // namespace

class ContextImageDrawer {
public:
    // Both arguments are held by reference and must outlive the drawer.
    ContextImageDrawer(Context& context, const Image& image) : ctx_(context), image_(image) { }
    bool draw(const Rect& rect);

private:
    bool prepareColour();
    void colourSpan(float* px, size_t count) const;
    void decodeSpan(float* px, size_t count) const;
    bool loadSource(size_t r0, size_t r1, size_t c0, size_t c1);
    void readSourceRow(size_t row, float* out) const; // columns [c0_, c1_)
    bool integerCopy();
    void separable();
    void general();

    Context& ctx_;
    const Image& image_;
    AffineTransform m_ {}; // image pixel (u right, v down) to context memory (x right, y down)
    AffineTransform inv_ {};
    ContextBox clip_ {}; // memory coordinates, within the bitmap
    ContextBox area_ {}; // the image's box within the clip (axis-aligned draws)
    ConvexPolygon polygon_ {}; // the image's outline within the clip (other draws)
    // Chooses the coverage source: area_ when set, polygon_ otherwise. Quarter turns also set it,
    // although general() draws them.
    bool boxed_ = false;
    // Half-open ranges, rounded outwards so that partly covered edge pixels are included.
    size_t px0_ = 0, px1_ = 0, py0_ = 0, py1_ = 0; // destination pixels touched
    // Null when the colours need no matching, which integerCopy() relies on to copy bytes
    // directly.
    fnd::Ref<ColorTransform> transform_;
    bool modelChange_ = false;
    std::optional<pixfmt::RowConverter> sourceConverter_;
    ImageRowSource rows_;
    size_t r0_ = 0, r1_ = 0, c0_ = 0, c1_ = 0; // loaded source rows and columns
};

bool ContextImageDrawer::prepareColour()
{
    // A source layout without a converter makes the whole draw fail, before any pixel is written.
    sourceConverter_ = pixfmt::RowConverter::forLayout(image_.layout());
    if (!sourceConverter_)
        return false;
    const ColorSpace* from = image_.colorSpace().get();
    const ColorSpace* to = ctx_.space_.get();
    if (from && to && !from->isEqual(*to)) {
        transform_ = ColorTransform::create(*from, *to, image_.renderingIntent(), false);
        // Dropping an identity transform saves a conversion per span and keeps the whole-pixel
        // path open.
        if (transform_ && transform_->isIdentity())
            transform_ = nullptr;
    }
    // The plain model change is only the fallback for when no transform is in use, so colourSpan()
    // never applies both.
    modelChange_ = !transform_ && image_.layout().model != ctx_.layout_.model;
    return true;
}

void ContextImageDrawer::colourSpan(float* px, size_t count) const
{
    if (transform_)
        transform_->convert(px, px, count);
    else if (modelChange_)
        drawConvertModel(image_.layout().model, ctx_.layout_.model, px, count);
}

void ContextImageDrawer::decodeSpan(float* px, size_t count) const
{
    const double* decode = image_.decode();
    if (!decode)
        return;
    const bool cmyk = image_.layout().model == pixfmt::Model::CMYK;
    const bool gray = image_.layout().model == pixfmt::Model::Gray;
    for (size_t i = 0; i < count; ++i) {
        float* p = px + i * 4;
        // CMYK has no alpha and its fourth slot is an ink to be decoded like the others, so it is
        // treated as opaque.
        const float a = cmyk ? 1.f : p[3];
        for (int k = 0; k < (cmyk ? 4 : 3); ++k) {
            // Gray has a single decode pair, which is applied to all three equal colour slots.
            const int d = gray ? 0 : k;
            const float c = a > 0 ? p[k] / a : 0;
            // The decode range applies to unpremultiplied colour, so alpha is divided out above
            // and multiplied back here. A range of 1 to 0 turns 0.25 into 0.75; a pixel with zero
            // alpha stays zero.
            p[k] = float(decode[2 * d] + c * (decode[2 * d + 1] - decode[2 * d])) * a;
        }
    }
}

bool ContextImageDrawer::loadSource(size_t r0, size_t r1, size_t c0, size_t c1)
{
    // Only the row range limits the load; the columns are recorded for readSourceRow(), which
    // skips to c0_ itself. Rows are still addressed by their number in the image, not relative to
    // r0_.
    r0_ = r0, r1_ = r1, c0_ = c0, c1_ = c1;
    return rows_.load(image_, r0, r1 - r0);
}

void ContextImageDrawer::readSourceRow(size_t row, float* out) const
{
    const size_t pixel = image_.bitsPerPixel() / 8;
    sourceConverter_->read(rows_.row(row) + c0_ * pixel, out, c1_ - c0_);
    // Decoding comes before any filtering, so the filters mix decoded values.
    decodeSpan(out, c1_ - c0_);
}

bool ContextImageDrawer::draw(const Rect& rectIn)
{
    // Having nothing to draw counts as success throughout this method; false is kept for layouts
    // that cannot be converted and rows that cannot be loaded.
    if (rectIsEmpty(rectIn))
        return true;
    const Rect r = rectStandardize(rectIn);
    const double W = double(image_.width()), H = double(image_.height());
    const double ctxH = double(ctx_.height_);
    // Image row 0 goes to the top of the rectangle, hence the negative vertical scale, and
    // deviceToMemory then flips y again. For a 10 × 10 image in the rectangle (20, 30, 10, 10) of
    // a context 100 high, with an identity CTM, m_ has scales 1 and 1 and offsets 20 and 60.
    const AffineTransform imageToUser { r.size.width / W, 0, 0, -r.size.height / H, r.origin.x,
        r.origin.y + r.size.height };
    const AffineTransform deviceToMemory { 1, 0, 0, -1, 0, ctxH };
    m_ = fnd::affineConcatenate(fnd::affineConcatenate(imageToUser, ctx_.state_.ctm), deviceToMemory);
    const auto inverse = fnd::affineInverted(m_);
    // A transform without an inverse flattens the image to a line or point, which covers no area.
    if (!inverse)
        return true;
    inv_ = *inverse;

    const Rect& c = ctx_.state_.clip;
    // The user clip has y up, so its top edge becomes the smaller memory y. Intersecting with the
    // bitmap keeps the later pixel ranges inside its rows and columns.
    clip_ = boxIntersection({ c.origin.x, ctxH - (c.origin.y + c.size.height), c.origin.x + c.size.width, ctxH - c.origin.y },
        { 0, 0, double(ctx_.width_), ctxH });
    if (clip_.empty())
        return true;
    std::array<Point, 4> quad;
    const Point corners[4] = { { 0, 0 }, { W, 0 }, { W, H }, { 0, H } };
    for (int i = 0; i < 4; ++i)
        quad[i] = fnd::affineTransformPoint(m_, corners[i]);
    // True for scales, flips and quarter turns, whose outline stays an axis-aligned box, so
    // coverage is a simple product of overlaps.
    boxed_ = (m_.m12 == 0 && m_.m21 == 0) || (m_.m11 == 0 && m_.m22 == 0);
    ContextBox bounds;
    if (boxed_) {
        // Flips and quarter turns change which corner comes first, so the box is built from the
        // extremes of all four.
        ContextBox box { quad[0].x, quad[0].y, quad[0].x, quad[0].y };
        for (const Point& p : quad) {
            box.x0 = std::min(box.x0, p.x), box.y0 = std::min(box.y0, p.y);
            box.x1 = std::max(box.x1, p.x), box.y1 = std::max(box.y1, p.y);
        }
        area_ = boxIntersection(box, clip_);
        bounds = area_;
    } else {
        polygon_ = clipQuadToBox(quad, clip_);
        // Fewer than three vertices enclose no area.
        if (polygon_.n < 3)
            return true;
        bounds = polygonBounds(polygon_);
    }
    if (bounds.empty())
        return true;
    // Bounds from 2.3 to 5.1 give pixels 2 up to but not including 6.
    px0_ = size_t(std::max(0.0, std::floor(bounds.x0)));
    px1_ = size_t(std::min(double(ctx_.width_), std::ceil(bounds.x1)));
    py0_ = size_t(std::max(0.0, std::floor(bounds.y0)));
    py1_ = size_t(std::min(ctxH, std::ceil(bounds.y1)));
    if (px1_ <= px0_ || py1_ <= py0_)
        return true;
    if (!prepareColour())
        return false;

    // The source pixels the destination box maps to, with a margin for the filters.
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    const Point box[4] = { { double(px0_), double(py0_) }, { double(px1_), double(py0_) },
        { double(px1_), double(py1_) }, { double(px0_), double(py1_) } };
    // An affine map takes its extremes over a box at the corners, so four points are enough to
    // bound the source region.
    for (const Point& p : box) {
        const Point s = fnd::affineTransformPoint(inv_, p);
        u0 = std::min(u0, s.x), u1 = std::max(u1, s.x), v0 = std::min(v0, s.y), v1 = std::max(v1, s.y);
    }
    // Clamping happens while the value is still a double, because converting a negative one to
    // size_t is undefined. The limit itself is allowed, as it serves as an exclusive end.
    const auto clampIndex = [](double v, double limit) { return size_t(std::clamp(v, 0.0, limit)); };
    const size_t c0 = clampIndex(std::floor(u0) - 2, W), c1 = clampIndex(std::ceil(u1) + 2, W);
    const size_t r0 = clampIndex(std::floor(v0) - 2, H), r1 = clampIndex(std::ceil(v1) + 2, H);
    if (c1 <= c0 || r1 <= r0)
        return true;
    if (!loadSource(r0, r1, c0, c1))
        return false;

    // Tried first because it avoids the float work. When it returns false it has written nothing,
    // so the paths below can start from an untouched destination.
    if (integerCopy())
        return true;
    // Quarter turns swap the axes, so they cannot use per-axis taps on rows and go to general().
    if (m_.m12 == 0 && m_.m21 == 0)
        separable();
    else
        general();
    return true;
}

// Whole-pixel translations without resampling: rows copied, or converted in 8 bits.
bool ContextImageDrawer::integerCopy()
{
    const auto isInteger = [](double v) { return v == std::floor(v); };
    if (!(m_.m11 == 1 && m_.m22 == 1 && m_.m12 == 0 && m_.m21 == 0 && isInteger(m_.tX) && isInteger(m_.tY)))
        return false;
    // A fractional edge needs partial coverage, which a plain copy cannot give.
    if (!isInteger(area_.x0) || !isInteger(area_.x1) || !isInteger(area_.y0) || !isInteger(area_.y1))
        return false;
    if (transform_ || modelChange_ || image_.decode() || ctx_.state_.alpha < 1)
        return false;
    // Rows are written straight into the bitmap: only for a plain source-over
    // draw, with no path clip to shape it and no shadow capturing its alpha.
    if (ctx_.hasPathClip() || ctx_.capture_ || ctx_.state_.operation != kCGCompositeSourceOver)
        return false;
    const pixfmt::Layout& from = image_.layout();
    const pixfmt::Layout& to = ctx_.layout_;
    const bool opaque = !from.hasAlpha();
    const size_t count = px1_ - px0_;
    // Source column under the first destination pixel: with tX = 20 and px0_ = 25 it is column 5.
    // area_ lies within the image's box, so this is never negative.
    const auto column0 = size_t(double(px0_) - m_.tX);
    const size_t fromPixel = from.bytesPerPixel(), toPixel = to.bytesPerPixel();
    // Identical layouts without alpha need neither conversion nor blending, so this also serves
    // formats that are not 8-bit.
    if (from == to && opaque) {
        for (size_t y = py0_; y < py1_; ++y) {
            const auto v = size_t(double(y) - m_.tY);
            std::memcpy(ctx_.rowAddress(y) + px0_ * toPixel, rows_.row(v) + column0 * fromPixel, count * toPixel);
        }
        return true;
    }
    if (from.bitsPerComponent != 8 || to.bitsPerComponent != 8 || from.isFloat() || to.isFloat())
        return false;
    const int alphaByte = drawAlphaByte8(to);
    // The byte blend below needs premultiplied values on both sides and a known alpha position in
    // the destination layout.
    if (!opaque && !(from.isPremultiplied() && to.isPremultiplied() && alphaByte >= 0))
        return false;
    std::vector<uint8_t> converted(count * toPixel);
    for (size_t y = py0_; y < py1_; ++y) {
        const auto v = size_t(double(y) - m_.tY);
        if (!pixfmt::convertRow8(from, rows_.row(v) + column0 * fromPixel, to, converted.data(), count)) {
            // Falling back is only possible on the first row, while nothing has been written;
            // later it would composite the image over rows already drawn.
            if (y == py0_)
                return false; // not a supported pair: the float path draws it
            continue;
        }
        uint8_t* out = ctx_.rowAddress(y) + px0_ * toPixel;
        if (opaque) {
            std::memcpy(out, converted.data(), count * toPixel);
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* s = &converted[i * toPixel];
            uint8_t* d = out + i * toPixel;
            // Source-over in bytes: source plus destination times (255 - alpha) / 255, rounded to
            // nearest. With s = 100, alpha 128 and d = 200, keep is 127, the destination
            // contributes 100 and the result is 200. The alpha byte follows the same formula.
            const unsigned keep = 255u - s[alphaByte];
            for (size_t k = 0; k < toPixel; ++k)
                d[k] = uint8_t(std::min(255u, s[k] + (d[k] * keep + 127u) / 255u));
        }
    }
    return true;
}

// Scales and translations (flips included): separable filters over a cache of
// horizontally filtered source rows.
void ContextImageDrawer::separable()
{
    const InterpolationQuality q = ctx_.state_.interpolation;
    // Source pixels per destination pixel on each axis; fabs lets flipped draws choose the same
    // filter as unflipped ones.
    const double su = 1.0 / std::fabs(m_.m11), sv = 1.0 / std::fabs(m_.m22);
    const auto filterFor = [q](double shrink) {
        if (q == kCGInterpolationNone)
            return DrawFilter::Nearest;
        // Bilinear reads at most two pixels per axis, so a stronger reduction would skip source
        // pixels. An image 1000 wide drawn 250 wide has a shrink of 4 and uses Area at high
        // quality. Each axis decides for itself.
        if (q == kCGInterpolationHigh && shrink > 2)
            return DrawFilter::Area;
        return DrawFilter::Bilinear;
    };
    const DrawTapTable tx = drawBuildTaps(px0_, px1_, m_.m11, m_.tX, filterFor(su), int32_t(c0_), int32_t(c1_) - 1);
    const DrawTapTable ty = drawBuildTaps(py0_, py1_, m_.m22, m_.tY, filterFor(sv), int32_t(r0_), int32_t(r1_) - 1);
    const size_t n = px1_ - px0_;
    std::vector<float> coverageX(n);
    // A box's coverage is separable, so the column overlaps are computed once and multiplied by
    // each row's overlap.
    for (size_t i = 0; i < n; ++i)
        coverageX[i] = float(intervalOverlap(double(px0_ + i), double(px0_ + i) + 1, area_.x0, area_.x1));

    // One output row needs at most maxTaps neighbouring source rows, so taking the row number
    // modulo slots keeps them all in the cache together, and rows shared with the next output row
    // need no second filtering.
    const size_t slots = ty.maxTaps + 1;
    std::vector<float> cache(slots * n * 4);
    std::vector<long> tags(slots, -1);
    std::vector<float> sourceRow((c1_ - c0_) * 4);
    const auto filteredRow = [&](int32_t row) -> const float* {
        const size_t slot = size_t(row) % slots;
        float* out = &cache[slot * n * 4];
        // On a tag mismatch the slot is overwritten. The returned pointer therefore holds only
        // until another row claims the slot; the loop below uses it up before asking for the next
        // row.
        if (tags[slot] == row)
            return out;
        tags[slot] = row;
        readSourceRow(size_t(row), sourceRow.data());
        for (size_t i = 0; i < n; ++i) {
            float acc[4] = { 0, 0, 0, 0 };
            for (uint32_t t = tx.start[i]; t < tx.start[i + 1]; ++t) {
                // Tap indices are image columns, while the buffer starts at c0_.
                const float* s = &sourceRow[size_t(tx.index[t] - int32_t(c0_)) * 4];
                const float w = tx.weight[t];
                for (int k = 0; k < 4; ++k)
                    acc[k] += s[k] * w;
            }
            std::memcpy(out + i * 4, acc, sizeof acc);
        }
        return out;
    };
    std::vector<float> span(n * 4), coverage(n);
    for (size_t j = 0; j < py1_ - py0_; ++j) {
        const size_t y = py0_ + j;
        const float cy = float(intervalOverlap(double(y), double(y) + 1, area_.y0, area_.y1));
        if (cy <= 0)
            continue;
        std::fill(span.begin(), span.end(), 0.f);
        for (uint32_t t = ty.start[j]; t < ty.start[j + 1]; ++t) {
            const float* s = filteredRow(ty.index[t]);
            const float w = ty.weight[t];
            for (size_t i = 0; i < n * 4; ++i)
                span[i] += s[i] * w;
        }
        // Colours are converted after filtering, so the cost follows the destination size and not
        // the source size.
        colourSpan(span.data(), n);
        for (size_t i = 0; i < n; ++i)
            coverage[i] = coverageX[i] * cy;
        ctx_.compositeSpan(y, px0_, n, span.data(), coverage.data(), Context::Blend::SourceOver);
    }
}

// Rotations and shears: every destination pixel sampled through the inverse
// transform from the converted source region (reduced by area first when a
// high-quality draw shrinks it by more than half).
void ContextImageDrawer::general()
{
    const InterpolationQuality q = ctx_.state_.interpolation;
    const size_t cw = c1_ - c0_, ch = r1_ - r0_;
    // Unlike separable(), this holds the whole loaded region in memory, since a slanted
    // destination row crosses many source rows.
    std::vector<float> grid(cw * ch * 4);
    for (size_t r = 0; r < ch; ++r)
        readSourceRow(r0_ + r, &grid[r * cw * 4]);
    size_t ku = 1, kv = 1;
    if (q == kCGInterpolationHigh) {
        // The lengths of the steps in u and v per destination pixel, taken from the inverse
        // matrix.
        const double su = std::hypot(inv_.m11, inv_.m21), sv = std::hypot(inv_.m12, inv_.m22);
        // Whole-number blocks leave the rest of the reduction to the bilinear step: su = 3.6
        // averages blocks of 3 and leaves a shrink of 1.2.
        ku = su > 2 ? size_t(std::floor(su)) : 1;
        kv = sv > 2 ? size_t(std::floor(sv)) : 1;
    }
    size_t gw = cw, gh = ch;
    if (ku > 1 || kv > 1) {
        // Rounded up so that a partial last block is kept: 10 columns in blocks of 3 give 4, the
        // last holding one column.
        gw = (cw + ku - 1) / ku, gh = (ch + kv - 1) / kv;
        std::vector<float> reduced(gw * gh * 4, 0.f);
        for (size_t gy = 0; gy < gh; ++gy)
            for (size_t gx = 0; gx < gw; ++gx) {
                float acc[4] = { 0, 0, 0, 0 };
                size_t taken = 0;
                for (size_t y = gy * kv; y < std::min(ch, (gy + 1) * kv); ++y)
                    for (size_t x = gx * ku; x < std::min(cw, (gx + 1) * ku); ++x, ++taken)
                        for (int k = 0; k < 4; ++k)
                            acc[k] += grid[(y * cw + x) * 4 + k];
                for (int k = 0; k < 4; ++k)
                    reduced[(gy * gw + gx) * 4 + k] = acc[k] / float(taken);
            }
        grid.swap(reduced);
    }
    const bool nearest = q == kCGInterpolationNone;
    const auto at = [&](long x, long y) -> const float* {
        // Samples beyond the grid repeat its edge pixel, so partly covered border pixels get full
        // colour and only their coverage fades.
        x = std::clamp(x, 0L, long(gw) - 1), y = std::clamp(y, 0L, long(gh) - 1);
        return &grid[(size_t(y) * gw + size_t(x)) * 4];
    };
    const size_t n = px1_ - px0_;
    std::vector<float> span(n * 4), coverage(n);
    for (size_t y = py0_; y < py1_; ++y) {
        // For a polygon the row factor stays 1, because polygonPixelCoverage() already measures
        // the whole pixel.
        const float cy = boxed_ ? float(intervalOverlap(double(y), double(y) + 1, area_.y0, area_.y1)) : 1.f;
        for (size_t i = 0; i < n; ++i) {
            const size_t x = px0_ + i;
            float cov = boxed_ ? cy * float(intervalOverlap(double(x), double(x) + 1, area_.x0, area_.x1))
                               : float(polygonPixelCoverage(polygon_, long(x), long(y)));
            coverage[i] = cov;
            float* out = &span[i * 4];
            if (cov <= 0) {
                // The span is reused between rows, so a skipped pixel must be cleared or it would
                // keep the previous row's colour.
                std::fill(out, out + 4, 0.f);
                continue;
            }
            const Point s = fnd::affineTransformPoint(inv_, { double(x) + 0.5, double(y) + 0.5 });
            // Image coordinates are made relative to the loaded region, then scaled to the reduced
            // grid.
            const double gu = (s.x - double(c0_)) / double(ku), gv = (s.y - double(r0_)) / double(kv);
            if (nearest) {
                std::memcpy(out, at(long(std::floor(gu)), long(std::floor(gv))), 4 * sizeof(float));
                continue;
            }
            // Grid pixel centres lie at half positions: gu = 2.75 gives bu = 2.25, so columns 2
            // and 3 are mixed with weights 0.75 and 0.25.
            const double bu = gu - 0.5, bv = gv - 0.5;
            const double fu0 = std::floor(bu), fv0 = std::floor(bv);
            const float fu = float(bu - fu0), fv = float(bv - fv0);
            const auto iu = long(fu0), iv = long(fv0);
            const float* p00 = at(iu, iv);
            const float* p10 = at(iu + 1, iv);
            const float* p01 = at(iu, iv + 1);
            const float* p11 = at(iu + 1, iv + 1);
            for (int k = 0; k < 4; ++k) {
                const float top = p00[k] * (1 - fu) + p10[k] * fu;
                const float bottom = p01[k] * (1 - fu) + p11[k] * fu;
                out[k] = top * (1 - fv) + bottom * fv;
            }
        }
        colourSpan(span.data(), n);
        ctx_.compositeSpan(y, px0_, n, span.data(), coverage.data(), Context::Blend::SourceOver);
    }
}

} // namespace cg::detail

namespace cg {

bool Context::drawImage(const Rect& rect, const Image& image)
{
    bool drawn = true;
    // With an active shadow the lambda runs twice, first to capture alpha under a widened clip and
    // then to draw. A new drawer per run picks up the clip in force, and the result returned is
    // that of the last run.
    withShadow([&] {
        detail::ContextImageDrawer drawer(*this, image);
        drawn = drawer.draw(rect);
    });
    return drawn;
}

} // namespace cg
