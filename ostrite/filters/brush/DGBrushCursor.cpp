// Brush cursors: drawing, the six-entry cache and the fixed cursors.

#include "ostrite/filters/brush/DGBrushCursor.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace {

// Draws square brush cursors and keeps the six most recently used. cursorWithRadius works out the
// radius at which the brush's soft edge reaches half strength, looks for a matching cursor under
// one lock, and draws and stores a new one on a miss. Input that is not finite, is too large or
// cannot be drawn gets a fixed plus or minus cursor, each made on first use and kept.
constexpr size_t kCacheCapacity = 6;
constexpr float kLargestDrawnRadius = 1001;
constexpr uint32_t kARGBPremultiplied = 2; // 8-bit components, premultiplied alpha first

std::mutex s_brushCursorLock; // the lock on the cache-item class
// Most recently used first and at most kCacheCapacity items; read and changed only with
// s_brushCursorLock held.
std::deque<fnd::Ref<DGBrushCursorCacheItem>> s_brushArray;

// A cleared S × S ARGB bitmap context.
fnd::Ref<cg::Context> cursorContext(size_t side)
{
    auto space = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGB);
    auto context = cg::Context::createBitmap(nullptr, side, side, 8, 0, space, kARGBPremultiplied);
    if (context)
        context->clearRect(fnd::makeRect(0, 0, double(side), double(side)));
    return context;
}

void fill(cg::Context& c, double white, double alpha, std::initializer_list<cg::Rect> rects)
{
    c.setGrayFillColor(white, alpha);
    for (const cg::Rect& r : rects)
        c.fillRect(r);
}

void strokeOval(cg::Context& c, const cg::Rect& rect, double white, double alpha, bool dashed)
{
    c.setGrayStrokeColor(white, alpha);
    if (dashed) {
        const double pattern[2] = { 4, 2 };
        c.setLineDash(0, pattern, 2);
    } else {
        c.setLineDash(0, nullptr, 0);
    }
    c.beginPath();
    c.addEllipseInRect(rect);
    c.strokePath();
}

// The light-and-dark ring: two ovals, each stroked light then dark.
void ring(cg::Context& c, const cg::Rect& outer, bool dashed)
{
    const cg::Rect inner = fnd::makeRect(
        outer.origin.x + 1, outer.origin.y + 1, outer.size.width - 2, outer.size.height - 2);
    // Later strokes cover earlier ones: two faint greys first, then white on the outer oval and
    // black on the inner, which leaves a light and a dark line side by side.
    strokeOval(c, outer, 0.4, 0.3, dashed);
    strokeOval(c, inner, 0.6, 0.3, dashed);
    strokeOval(c, outer, 1, 0.5, dashed);
    strokeOval(c, inner, 0, 0.5, dashed);
}

fnd::Ref<DGCursor> makeCursor(cg::Context& c, double hotSpot)
{
    return DGCursor::initWithImage(c.createImage(), { hotSpot, hotSpot });
}

// All sides are odd, so one pixel is the exact centre. For R = 10 and K = 7, D = 21, d = 15 and S
// = 25; the inner ring starts at 3 + 2 = 5, and both m and the hot spot are 12.
fnd::Ref<DGCursor> drawBrushCursor(float R, float K, float f, bool show, int32_t style)
{
    const double D = 2 * std::ceil(double(R)) + 1;
    const double d = 2 * std::ceil(double(K)) + 1;
    const double S = D + 4;
    auto c = cursorContext(size_t(S));
    if (!c)
        return nullptr;
    ring(*c, fnd::makeRect(2, 2, D, D), false);
    if (show && d > 3 && D - d > 3 && f > 0) {
        const double o = (D - d) / 2 + 2;
        ring(*c, fnd::makeRect(o, o, d, d), true);
        // The dot below strokes its first path without setting a dash, so the dash of the inner
        // ring must be cleared here.
        c->setLineDash(0, nullptr, 0);
    }
    if (style != kDGBrushCursorStyleNone && d > 9) {
        const double m = (S - 1) / 2;
        if (style == kDGBrushCursorStyleDot) {
            c->setGrayFillColor(0, 0.5);
            c->setGrayStrokeColor(0, 0.5);
            c->beginPath();
            c->addEllipseInRect(fnd::makeRect(m - 2, m - 2, 5, 5));
            c->strokePath();
            c->beginPath();
            c->addEllipseInRect(fnd::makeRect(m - 2, m - 2, 5, 5));
            c->fillPath();
            strokeOval(*c, fnd::makeRect(m - 3, m - 3, 7, 7), 1, 0.5, false);
        } else if (style == kDGBrushCursorStylePlus) {
            // The white bars, three pixels wide, go down first, so the one-pixel black bars keep a
            // light border.
            fill(*c, 1, 0.5,
                { fnd::makeRect(m - 1, m - 3, 3, 7), fnd::makeRect(m - 3, m - 1, 7, 3) });
            fill(*c, 0, 0.5, { fnd::makeRect(m, m - 2, 1, 5), fnd::makeRect(m - 2, m, 5, 1) });
        } else {
            fill(*c, 1, 0.5, { fnd::makeRect(m - 3, m - 1, 7, 3) });
            fill(*c, 0, 0.5, { fnd::makeRect(m - 2, m, 5, 1) });
        }
    }
    return makeCursor(*c, std::floor(S / 2));
}

} // namespace

// Walks inwards from R in whole pixels along a smoothstep falloff until the strength reaches the
// threshold. For R = 10 and f = 0.5 the strengths at 10, 9, 8 and 7 are 0, 0.104, 0.352 and 0.648,
// so a threshold of 0.5 gives 7. With f = 0 or R = 0 there is no soft edge and R comes back at
// once, which also keeps the divisor above 0.
float calc_radius_for_threshold(float R, float f, float threshold)
{
    const float inner = (1 - f) * R;
    if (inner >= R)
        return R;
    float r = R + 1;
    float v = 0;
    while (r > 1 && v < threshold) {
        r = r - 1;
        if (inner >= r)
            break;
        const float t = (r - inner) / (R - inner);
        v = 1 - (3 * t * t - 2 * t * t * t);
    }
    return r;
}

// The cache lookup compares these values exactly, so radius must be the result of
// calc_radius_for_threshold, not the brush's full radius.
fnd::Ref<DGBrushCursorCacheItem> DGBrushCursorCacheItem::cacheItemWithCursor(
    fnd::Ref<DGCursor> cursor, float radius, float softness, bool showSoftness, int32_t style)
{
    auto item = fnd::make<DGBrushCursorCacheItem>();
    item->cursor_ = std::move(cursor);
    item->radius_ = radius;
    item->softness_ = softness;
    item->showSoftness_ = showSoftness;
    item->style_ = style;
    return item;
}

fnd::Ref<DGCursor> DGBrushCursor::crosshairCursor()
{
    // A function-local static, so the drawing runs once even when threads race for the first call.
    // Pixel 7 is the middle of 15.
    static const fnd::Ref<DGCursor> cursor = [] {
        auto c = cursorContext(15);
        fill(*c, 1, 1, { fnd::makeRect(6, 0, 3, 15), fnd::makeRect(0, 6, 15, 3) });
        fill(*c, 0, 1, { fnd::makeRect(7, 1, 1, 13), fnd::makeRect(1, 7, 13, 1) });
        return makeCursor(*c, 7);
    }();
    return cursor;
}

fnd::Ref<DGCursor> DGBrushCursor::plusCursor()
{
    static const fnd::Ref<DGCursor> cursor = [] {
        auto c = cursorContext(9);
        fill(*c, 1, 1, { fnd::makeRect(3, 1, 3, 7), fnd::makeRect(1, 3, 7, 3) });
        fill(*c, 0, 1, { fnd::makeRect(4, 2, 1, 5), fnd::makeRect(2, 4, 5, 1) });
        return makeCursor(*c, 4);
    }();
    return cursor;
}

fnd::Ref<DGCursor> DGBrushCursor::minusCursor()
{
    static const fnd::Ref<DGCursor> cursor = [] {
        auto c = cursorContext(9);
        fill(*c, 1, 1, { fnd::makeRect(1, 3, 7, 3) });
        fill(*c, 0, 1, { fnd::makeRect(2, 4, 5, 1) });
        return makeCursor(*c, 4);
    }();
    return cursor;
}

fnd::Ref<DGCursor> DGBrushCursor::cursorWithRadius(float R, float f, bool show, int32_t style)
{
    // Takes no lock itself, so it can be called while s_brushCursorLock is held; its results stay
    // out of the cache.
    auto fallback = [style] {
        return style == kDGBrushCursorStyleNone || style == kDGBrushCursorStylePlus ? plusCursor()
                                                                                    : minusCursor();
    };
    if (!std::isfinite(R) || !std::isfinite(f))
        return fallback();
    R = std::max(R, 0.0f);
    std::lock_guard<std::mutex> lock(s_brushCursorLock);
    const float K = calc_radius_for_threshold(R, f, 0.5f);
    for (auto it = s_brushArray.begin(); it != s_brushArray.end(); ++it) {
        const auto& item = *it;
        if (item->radius() == K && item->showSoftness() == show && item->softness() == f
            && item->style() == style) {
            // The reference is copied first because item refers into the deque and erase ends that
            // element. The iterator is invalid from then on too, so the loop must not continue.
            fnd::Ref<DGBrushCursorCacheItem> hit = item;
            s_brushArray.erase(it);
            s_brushArray.push_front(hit);
            return hit->cursor();
        }
    }
    if (K > kLargestDrawnRadius)
        return fallback();
    auto cursor = drawBrushCursor(R, K, f, show, style);
    if (!cursor)
        return fallback();
    if (s_brushArray.size() >= kCacheCapacity)
        s_brushArray.pop_back();
    s_brushArray.push_front(DGBrushCursorCacheItem::cacheItemWithCursor(cursor, K, f, show, style));
    return cursor;
}

FND_DEFINE_CLASS(DGBrushCursorCacheItem)
