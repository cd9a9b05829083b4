// Integer geometry: set operations, anchors, scaling, fitting, clamping,
// rotation, transforms and the text forms with their parsers.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include "fnd/Format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

// The zero constants are symbols the library exports, for hosts that take
// their address or look them up by name. An inline variable is only emitted
// where it is odr-used, and optimised builds fold every use, so this keeps
// one use of each whatever the build type.
[[gnu::used]] static const void* const kExportedZeroConstants[] = { &DGZeroPoint, &DGZeroSize, &DGZeroRect };

namespace {

// Float to integer conversions that never overflow: out-of-range values clamp,
// NaN gives 0, negative values give 0 for the unsigned fields.
int64_t geomToI64(double v) noexcept
{
    // NaN is the one value that differs from itself. It is sorted out first because it would fail
    // both range tests below and reach the cast, which is undefined for it.
    if (!(v == v))
        return 0;
    // The limit is 2^63, which a double holds exactly while INT64_MAX does not. The test is
    // therefore >=, so 2^63 itself clamps and the next lower double still casts.
    if (v >= 9.2233720368547748e18)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    // The cast drops the fraction towards zero, so -2.5 would give -2. Callers that want another
    // rounding apply floor, ceil or trunc first.
    return static_cast<int64_t>(v);
}

uint64_t geomToU64(double v) noexcept
{
    // Written as a negated comparison so that NaN takes this exit along with zero and the negative
    // values.
    if (!(v > 0))
        return 0;
    if (v >= 1.8446744073709552e19)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

// The product is taken in single precision, so values above 2^24 lose low bits. Origins round down
// and sizes round up: at a scale of 0.5 an origin of -3 becomes -2 and a width of 3 becomes 2.
int64_t geomFloorScaled(int64_t v, float s) noexcept { return geomToI64(std::floor(static_cast<float>(v) * s)); }
uint64_t geomCeilScaled(uint64_t v, float s) noexcept { return geomToU64(std::ceil(static_cast<float>(v) * s)); }

// The edges must be ordered, x0 <= x1 and y0 <= y1. A reversed pair would wrap to a huge unsigned
// size, so callers order or test their edges first.
DGRect_st geomFromEdges(int64_t x0, int64_t y0, int64_t x1, int64_t y1) noexcept
{
    return DGMakeRect(x0, y0, static_cast<uint64_t>(x1 - x0), static_cast<uint64_t>(y1 - y0));
}

// Signed area of a triangle, computed in 32-bit integers (wrapping) and halved
// in single precision.
float geomTriangleArea(const DGPoint_st& p, const DGPoint_st& q, const DGPoint_st& r) noexcept
{
    auto i32 = [](int64_t v) { return static_cast<uint32_t>(v); };
    // Twice the area, positive when p, q, r turn counter-clockwise with y pointing up. For (0,0),
    // (4,0), (0,4) the sum is 16 and the area 8; swapping two of the points flips the sign.
    uint32_t sum = (i32(p.x) - i32(r.x)) * i32(q.y) + (i32(r.x) - i32(q.x)) * i32(p.y) + (i32(q.x) - i32(p.x)) * i32(r.y);
    return static_cast<float>(static_cast<int32_t>(sum)) / 2.0f;
}

} // namespace

DGRect_st DGOffsetRect(DGRect_st rect, int64_t dx, int64_t dy) noexcept
{
    rect.origin.x += dx;
    rect.origin.y += dy;
    return rect;
}

DGRect_st DGInsetRect(DGRect_st rect, int64_t dx, int64_t dy) noexcept
{
    // Takes d off both ends of a side and stops at 0. A side of 10 gives 4 for d = 3, 0 for d = 6
    // and 16 for d = -3.
    auto inset = [](uint64_t side, int64_t d) -> uint64_t {
        if (d > 0 && 2 * static_cast<uint64_t>(d) > side)
            return 0;
        return side - 2 * static_cast<uint64_t>(d);  // wraps upward for d < 0: widens
    };
    // The origin moves by the full inset even when the side collapses, so a width of 10 at x 0
    // inset by 6 ends as width 0 at x 6.
    rect.origin.x += dx;
    rect.origin.y += dy;
    rect.size.width = inset(rect.size.width, dx);
    rect.size.height = inset(rect.size.height, dy);
    return rect;
}

DGRect_st DGUnionRect(DGRect_st a, DGRect_st b) noexcept
{
    // An empty rectangle adds nothing, not even its origin, so it cannot stretch the union towards
    // a place that holds no area.
    bool aEmpty = DGRectIsEmpty(a), bEmpty = DGRectIsEmpty(b);
    if (aEmpty && bEmpty)
        return DGZeroRect;
    if (aEmpty)
        return b;
    if (bEmpty)
        return a;
    return geomFromEdges(std::min(a.origin.x, b.origin.x), std::min(a.origin.y, b.origin.y),
        std::max(DGRectMaxX(a), DGRectMaxX(b)), std::max(DGRectMaxY(a), DGRectMaxY(b)));
}

DGRect_st DGIntersectionRect(DGRect_st a, DGRect_st b) noexcept
{
    if (DGRectIsEmpty(a) || DGRectIsEmpty(b))
        return DGZeroRect;
    int64_t left = std::max(a.origin.x, b.origin.x), right = std::min(DGRectMaxX(a), DGRectMaxX(b));
    int64_t bottom = std::max(a.origin.y, b.origin.y), top = std::min(DGRectMaxY(a), DGRectMaxY(b));
    // The strict test makes rectangles that merely touch give the zero rectangle: 0 to 10 and 10
    // to 20 have left = right = 10. It also keeps reversed edges away from geomFromEdges.
    if (left < right && bottom < top)
        return geomFromEdges(left, bottom, right, top);
    return DGZeroRect;
}

bool DGIntersectsRect(DGRect_st a, DGRect_st b) noexcept
{
    if (DGRectIsEmpty(a) || DGRectIsEmpty(b))
        return false;
    // On each axis, the rectangle that starts later must start before the other one ends. Touching
    // edges do not count, which agrees with DGIntersectionRect.
    bool xs = a.origin.x >= b.origin.x ? a.origin.x < DGRectMaxX(b) : b.origin.x < DGRectMaxX(a);
    bool ys = a.origin.y >= b.origin.y ? a.origin.y < DGRectMaxY(b) : b.origin.y < DGRectMaxY(a);
    return xs && ys;
}

// The contained rectangle is the first argument and the container the second. Shared edges are
// allowed, and an empty rectangle on either side gives false.
bool DGContainsRect(DGRect_st inner, DGRect_st outer) noexcept
{
    return !DGRectIsEmpty(inner) && !DGRectIsEmpty(outer) && outer.origin.x <= inner.origin.x
        && outer.origin.y <= inner.origin.y && DGRectMaxX(outer) >= DGRectMaxX(inner)
        && DGRectMaxY(outer) >= DGRectMaxY(inner);
}

bool DGRectCouldContainRect(DGRect_st a, DGRect_st b) noexcept
{
    // Compares just the far edges, as unsigned numbers, without looking at the origins. A negative
    // far edge counts as a very large one here.
    return static_cast<uint64_t>(DGRectMaxX(a)) <= static_cast<uint64_t>(DGRectMaxX(b))
        && static_cast<uint64_t>(DGRectMaxY(a)) <= static_cast<uint64_t>(DGRectMaxY(b));
}

bool DGPointInRect(DGPoint_st p, DGRect_st r) noexcept
{
    // Near edges belong to the rectangle and far edges do not, so a point on the border between
    // two adjacent rectangles is in one of them, not both.
    return p.x >= r.origin.x && p.x < DGRectMaxX(r) && p.y >= r.origin.y && p.y < DGRectMaxY(r);
}

bool DGMouseInRect(DGPoint_st p, DGRect_st r, bool flipped) noexcept
{
    if (p.x < r.origin.x || p.x >= DGRectMaxX(r))
        return false;
    if (flipped)
        return p.y >= r.origin.y && p.y < DGRectMaxY(r);
    // Unflipped coordinates swap which horizontal edge belongs to the rectangle. For y from 0 to
    // 10, a point at 0 is outside and one at 10 is inside; the flipped test above answers the
    // opposite for both.
    return p.y > r.origin.y && p.y <= DGRectMaxY(r);
}

// Edge 0 cuts from the minimum x, 2 from the maximum x, 1 from the minimum y, and any other value
// from the maximum y. With width 10, amount 3 and edge 2, the slice is x 7 width 3 and the
// remainder x 0 width 7.
void DGDivideRect(DGRect_st rect, DGRect_st* slice, DGRect_st* remainder, uint64_t amount, int edge) noexcept
{
    DGRect_st s = rect, rem = rect;
    if (edge == 0 || edge == 2) {
        // Limiting the amount to the side keeps the unsigned subtraction on the next line from
        // wrapping. An amount that is too large gives the whole rectangle as the slice and an
        // empty remainder.
        s.size.width = std::min(amount, rect.size.width);
        rem.size.width = rect.size.width - s.size.width;
        if (edge == 0)
            rem.origin.x = rect.origin.x + static_cast<int64_t>(s.size.width);
        else
            s.origin.x = rect.origin.x + static_cast<int64_t>(rem.size.width);
    } else {
        s.size.height = std::min(amount, rect.size.height);
        rem.size.height = rect.size.height - s.size.height;
        if (edge == 1)
            rem.origin.y = rect.origin.y + static_cast<int64_t>(s.size.height);
        else
            s.origin.y = rect.origin.y + static_cast<int64_t>(rem.size.height);
    }
    // Either output may be null when the caller wants just the other part.
    if (slice)
        *slice = s;
    if (remainder)
        *remainder = rem;
}

DGPoint_st DGRectPoint(DGRect_st r, int anchor) noexcept
{
    // Anchors number a three by three grid by rows, starting at the maximum y: 1 is minimum x with
    // maximum y, 3 the far corner, 5 the centre, 7 the origin, 9 maximum x with minimum y. Other
    // numbers fall back to the origin.
    if (anchor < 1 || anchor > 9)
        return r.origin;
    // The middle is cut towards zero, not floored: start 3 with size 5 gives 5, while start -3
    // with size 5 gives 0. Single precision limits it to exact results for moderate coordinates.
    auto mid = [](int64_t min, uint64_t size) {
        return geomToI64(std::trunc(static_cast<float>(min) + static_cast<float>(size) * 0.5f));
    };
    int column = (anchor - 1) % 3, row = (anchor - 1) / 3;
    int64_t x = column == 0 ? r.origin.x : column == 1 ? mid(r.origin.x, r.size.width) : DGRectMaxX(r);
    int64_t y = row == 0 ? DGRectMaxY(r) : row == 1 ? mid(r.origin.y, r.size.height) : r.origin.y;
    return { x, y };
}

DGRect_st DGRectAlignToPoint(DGRect_st r, int anchor, DGPoint_st p) noexcept
{
    if (anchor < 1 || anchor > 9)
        return r;
    int column = (anchor - 1) % 3, row = (anchor - 1) / 3;
    int64_t w = static_cast<int64_t>(r.size.width), h = static_cast<int64_t>(r.size.height);
    // Halves are whole numbers, so an odd side puts its extra unit after the centre: width 5
    // centred on 10 starts at 8.
    int64_t halfW = static_cast<int64_t>(r.size.width >> 1), halfH = static_cast<int64_t>(r.size.height >> 1);
    r.origin.x = column == 0 ? p.x : column == 1 ? p.x - halfW : p.x - w;
    r.origin.y = row == 0 ? p.y - h : row == 1 ? p.y - halfH : p.y;
    return r;
}

DGRect_st DGRectAlignWithRect(DGRect_st rect, int anchor, DGRect_st other, int otherAnchor) noexcept
{
    return DGRectAlignToPoint(rect, anchor, DGRectPoint(other, otherAnchor));
}

DGPoint_st DGRectMapPoint(DGPoint_st p, DGRect_st from, DGRect_st to) noexcept
{
    if (from.size.width == 0 || from.size.height == 0)
        return p;
    // The offsets are unsigned, so the point must not lie before the origin of `from`, and offset
    // times target side must fit 64 bits.
    uint64_t dx = static_cast<uint64_t>(p.x - from.origin.x), dy = static_cast<uint64_t>(p.y - from.origin.y);
    // Adding half the divisor rounds to the nearest unit instead of down. Offset 3 of width 10
    // mapped to width 5 is (15 + 5) / 10 = 2. A negative target origin still adds correctly,
    // because the unsigned sum wraps back.
    uint64_t x = (dx * to.size.width + from.size.width / 2) / from.size.width + static_cast<uint64_t>(to.origin.x);
    uint64_t y = (dy * to.size.height + from.size.height / 2) / from.size.height + static_cast<uint64_t>(to.origin.y);
    return { static_cast<int64_t>(x), static_cast<int64_t>(y) };
}

DGRect_st DGRectMapRect(DGRect_st rect, DGRect_st from, DGRect_st to) noexcept
{
    // Maps the origin corner and the far corner, and takes the size from their difference. Two
    // rectangles that share an edge therefore still share it afterwards, which separately rounded
    // sizes would not ensure.
    DGPoint_st a = DGRectMapPoint(DGRectPoint(rect, 7), from, to);
    DGPoint_st b = DGRectMapPoint(DGRectPoint(rect, 3), from, to);
    return geomFromEdges(a.x, a.y, b.x, b.y);
}

DGRect_st DGRectTileAlign(DGRect_st rect, DGSize_st imageSize, uint64_t tileSize) noexcept
{
    if (tileSize == 0)
        return DGZeroRect;
    // Clipping to the image comes first: it makes the origin non-negative, so the division below
    // rounds down to a tile boundary.
    DGRect_st r = DGIntersectionRect(rect, DGMakeRect(0, 0, imageSize.width, imageSize.height));
    int64_t tile = static_cast<int64_t>(tileSize);
    int64_t x0 = (r.origin.x / tile) * tile, y0 = (r.origin.y / tile) * tile;
    // Rounds the far edge up to a tile boundary, then cuts it at the image edge. With tiles of 256
    // and an image 1000 wide, x 300 width 300 becomes x 256 width 512, while x 800 width 200
    // becomes x 768 width 232, a partial last tile.
    auto side = [tile](int64_t origin, uint64_t size, int64_t aligned, uint64_t imageSide) {
        uint64_t covered = static_cast<uint64_t>((origin + static_cast<int64_t>(size) - aligned + tile - 1) / tile * tile);
        return std::min(covered, imageSide - static_cast<uint64_t>(aligned));
    };
    return DGMakeRect(x0, y0, side(r.origin.x, r.size.width, x0, imageSize.width),
        side(r.origin.y, r.size.height, y0, imageSize.height));
}

DGRect_st DGRectScale(DGRect_st r, DGFloat sx, DGFloat sy) noexcept
{
    float fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    // A factor of 1 leaves the axis untouched, which spares large coordinates the trip through
    // single precision.
    if (fx != 1.0f) {
        r.origin.x = geomFloorScaled(r.origin.x, fx);
        r.size.width = geomCeilScaled(r.size.width, fx);
    }
    if (fy != 1.0f) {
        r.origin.y = geomFloorScaled(r.origin.y, fy);
        r.size.height = geomCeilScaled(r.size.height, fy);
    }
    return r;
}

DGRect_st DGRectCenteredScale(DGRect_st rect, DGFloat sx, DGFloat sy) noexcept
{
    // Scaling also moves the origin, so the result is put back on the old centre. A 10 by 10
    // rectangle at 0 scaled by 0.5 becomes 5 by 5 at 3.
    return DGRectAlignWithRect(DGRectScale(rect, sx, sy), 5, rect, 5);
}

DGRect_st DGRectMultiplyFloatXY(DGRect_st r, DGFloat fx, DGFloat fy) noexcept
{
    float x = static_cast<float>(fx), y = static_cast<float>(fy);
    // Unlike DGRectScale, a factor of 1 is still multiplied, so a width of 16777217 comes back as
    // 16777216.
    return DGMakeRect(geomFloorScaled(r.origin.x, x), geomFloorScaled(r.origin.y, y), geomCeilScaled(r.size.width, x),
        geomCeilScaled(r.size.height, y));
}

DGRect_st DGRectUniformScale(DGRect_st r, DGFloat s) noexcept { return DGRectMultiplyFloatXY(r, s, s); }

DGRect_st DGRectDivideFloatXY(DGRect_st r, DGFloat fx, DGFloat fy) noexcept
{
    float x = static_cast<float>(fx), y = static_cast<float>(fy);
    // A zero divisor on either axis empties the whole rectangle, as the quotients would otherwise
    // be infinite or NaN.
    if (x == 0.0f || y == 0.0f)
        return DGZeroRect;
    auto fl = [](int64_t v, float d) { return geomToI64(std::floor(static_cast<float>(v) / d)); };
    auto ce = [](uint64_t v, float d) { return geomToU64(std::ceil(static_cast<float>(v) / d)); };
    return DGMakeRect(fl(r.origin.x, x), fl(r.origin.y, y), ce(r.size.width, x), ce(r.size.height, y));
}

DGSize_st DGSizeUniformScale(DGSize_st size, DGFloat s) noexcept
{
    float f = static_cast<float>(s);
    return { geomCeilScaled(size.width, f), geomCeilScaled(size.height, f) };
}

DGRect_st DGIntegralRect(DGFloat x, DGFloat y, DGFloat width, DGFloat height) noexcept
{
    // The negated test also turns a NaN side into the zero rectangle.
    if (!(width > 0 && height > 0))
        return DGZeroRect;
    double x0 = std::floor(x), y0 = std::floor(y);
    // The far edge is rounded up before the near edge is subtracted. From x 0.5 with width 1 the
    // span is 0 to 2, so the width is 2; rounding the width alone would give 1 and miss the end.
    return DGMakeRect(geomToI64(x0), geomToI64(y0), geomToU64(std::ceil(x + width) - x0),
        geomToU64(std::ceil(y + height) - y0));
}

namespace {

// Min takes the smaller of the two axis factors, so the result fits in the bounds apart from
// rounding. Max takes the larger, so it covers them.
enum class GeomFitRule { Min, Max };

// Shared body of the fill forms: empty bounds give the zero rectangle, an
// empty rectangle gives the bounds, otherwise a uniform scale by the rule.
DGRect_st geomScaleToFill(DGRect_st rect, DGRect_st bounds, GeomFitRule rule, float* scale, bool centred) noexcept
{
    // Empty bounds are tested first, so they win when both are empty. Both early exits leave
    // *scale unwritten, so the caller must give it a starting value.
    if (DGRectIsEmpty(bounds))
        return DGZeroRect;
    if (DGRectIsEmpty(rect))
        return bounds;
    float sx = static_cast<float>(bounds.size.width) / static_cast<float>(rect.size.width);
    float sy = static_cast<float>(bounds.size.height) / static_cast<float>(rect.size.height);
    // For 400 by 200 in bounds of 100 by 100 the factors are 0.25 and 0.5. Min gives 100 by 50 and
    // Max gives 200 by 100.
    float s = rule == GeomFitRule::Min ? std::min(sx, sy) : std::max(sx, sy);
    if (scale)
        *scale = s;
    // The origin is scaled too, so without centring the result need not lie at the bounds: x 40 at
    // factor 0.25 lands on 10.
    DGRect_st scaled = DGRectUniformScale(rect, s);
    return centred ? DGRectAlignWithRect(scaled, 5, bounds, 5) : scaled;
}

} // namespace

DGRect_st DGRectScaleToFillOutScale(DGRect_st rect, DGRect_st bounds, float* scale) noexcept
{
    return geomScaleToFill(rect, bounds, GeomFitRule::Min, scale, false);
}

DGRect_st DGRectScaleToFill(DGRect_st rect, DGRect_st bounds) noexcept
{
    return geomScaleToFill(rect, bounds, GeomFitRule::Min, nullptr, false);
}

DGRect_st DGRectCenteredScaleToFill(DGRect_st rect, DGRect_st bounds) noexcept
{
    return geomScaleToFill(rect, bounds, GeomFitRule::Min, nullptr, true);
}

DGRect_st DGRectCenteredScaleToContain(DGRect_st rect, DGRect_st bounds) noexcept
{
    // The overhang is split around the centre: 400 by 200 over bounds of 100 by 100 at 0 becomes
    // 200 by 100 starting at x -50.
    return geomScaleToFill(rect, bounds, GeomFitRule::Max, nullptr, true);
}

DGRect_st DGRectScaleToFit(DGRect_st rect, DGRect_st bounds) noexcept
{
    // The test looks at position as well as size. A small rectangle that lies outside the bounds
    // is scaled, possibly upwards, instead of being returned.
    if (DGContainsRect(rect, bounds))
        return rect;
    return DGRectScaleToFillOutScale(rect, bounds, nullptr);
}

DGRect_st DGRectCenteredScaleToFit(DGRect_st rect, DGRect_st bounds) noexcept
{
    // Centring before the test leaves the size to decide, so a rectangle that is small enough is
    // moved but not enlarged.
    DGRect_st c = DGRectAlignWithRect(rect, 5, bounds, 5);
    if (DGContainsRect(c, bounds))
        return c;
    return DGRectCenteredScaleToFill(c, bounds);
}

DGSize_st DGSizeFitAspectInSize(DGFloat aspect, DGSize_st size) noexcept
{
    float a = static_cast<float>(aspect);
    float r = size.height == 0 ? 0.0f : static_cast<float>(size.width) / static_cast<float>(size.height);
    // One negated test rejects zero, negative and NaN aspects and an empty size, before any of
    // them can be a divisor below.
    if (!(a > 0.0f && r > 0.0f))
        return DGZeroSize;
    // Aspect is width over height. A wider aspect than the size keeps the full width: aspect 2 in
    // 100 by 100 gives 100 by 50. A narrower one keeps the height: aspect 0.5 gives 50 by 100.
    if (a > r)
        return { size.width, geomToU64(std::ceil(static_cast<float>(size.width) / a)) };
    if (r > a)
        return { geomToU64(std::ceil(static_cast<float>(size.height) * a)), size.height };
    return size;
}

DGSize_st DGSizeFitSizeInSize(DGSize_st size, DGSize_st bounds) noexcept
{
    float aspect = size.height == 0 ? 0.0f : static_cast<float>(size.width) / static_cast<float>(size.height);
    return DGSizeFitAspectInSize(aspect, bounds);
}

DGSize_st DGSizeFitSizeInSquare(DGSize_st size, uint64_t side) noexcept
{
    // An empty size fills the square, whereas DGSizeFitSizeInSize answers the zero size for it.
    if (size.width == 0 || size.height == 0)
        return { side, side };
    return DGSizeFitAspectInSize(static_cast<float>(size.width) / static_cast<float>(size.height), { side, side });
}

float DGSizeGetScaleToFit(DGSize_st size, DGSize_st bounds) noexcept
{
    // A zero side counts as factor 1, which avoids the division but also caps the result: 0 by 10
    // in 100 by 100 gives 1, not 10.
    float sx = size.width == 0 ? 1.0f : static_cast<float>(bounds.width) / static_cast<float>(size.width);
    float sy = size.height == 0 ? 1.0f : static_cast<float>(bounds.height) / static_cast<float>(size.height);
    return std::min(sx, sy);
}

float DGRectAspectRatio(DGRect_st rect) noexcept
{
    return rect.size.height == 0 ? 0.0f : static_cast<float>(rect.size.width) / static_cast<float>(rect.size.height);
}

DGSize_st DGSizeDifference(DGSize_st a, DGSize_st b) noexcept
{
    auto diff = [](uint64_t p, uint64_t q) { return p > q ? p - q : q - p; };
    return { diff(a.width, b.width), diff(a.height, b.height) };
}

bool DGAlmostEqualSizes(DGSize_st a, DGSize_st b, uint64_t tolerance) noexcept
{
    auto near = [tolerance](uint64_t p, uint64_t q) {
        // Both ends of the band stop at the limits of the type instead of wrapping. A side of 3
        // with tolerance 5 accepts 0 to 8.
        uint64_t low = tolerance >= p ? 0 : p - tolerance;
        uint64_t high = p + tolerance < p ? std::numeric_limits<uint64_t>::max() : p + tolerance;
        return q >= low && q <= high;
    };
    return near(a.width, b.width) && near(a.height, b.height);
}

int DGCompareSizes(DGSize_st a, DGSize_st b) noexcept
{
    if (a == b)
        return 0;
    // Ranks by the longer side. Unequal sizes whose longer sides tie give -1, as 10 by 5 against
    // 10 by 8 does.
    return std::max(a.width, a.height) > std::max(b.width, b.height) ? 1 : -1;
}

int DGComparePoints(DGPoint_st a, DGPoint_st b) noexcept
{
    // Sum of squares in 32-bit unsigned arithmetic (wrapping, never undefined).
    auto distance = [](DGPoint_st p) {
        uint32_t x = static_cast<uint32_t>(p.x), y = static_cast<uint32_t>(p.y);
        return std::sqrt(static_cast<float>(x * x + y * y));
    };
    float da = distance(a), db = distance(b);
    // Equality means equal distance from (0,0), not equal points: (3,4) and (5,0) both lie at 5
    // and compare as 0.
    if (da == db)
        return 0;
    return db > da ? -1 : 1;
}

DGSize_st DGSizeRotate(DGSize_st size, int64_t degrees) noexcept
{
    // Any angle that is not a multiple of 180 swaps the sides, negative ones included.
    if (degrees % 180 == 0)
        return size;
    return { size.height, size.width };
}

DGPoint_st DGSizeClampPoint(DGPoint_st p, DGSize_st size) noexcept
{
    auto clamp = [](int64_t v, uint64_t side) { return std::max<int64_t>(0, std::min(v, static_cast<int64_t>(side))); };
    return { clamp(p.x, size.width), clamp(p.y, size.height) };
}

DGPoint_st DGRectContainPoint(DGPoint_st p, DGRect_st r) noexcept
{
    // The far edges are allowed results, so a clamped point can lie where DGPointInRect answers
    // false.
    return { std::min(std::max(p.x, r.origin.x), DGRectMaxX(r)), std::min(std::max(p.y, r.origin.y), DGRectMaxY(r)) };
}

DGPoint_st DGRectClampPoint(DGPoint_st p, DGRect_st r) noexcept { return DGRectContainPoint(p, r); }

DGRect_st DGRectClampRect(DGRect_st rect, DGRect_st bounds) noexcept
{
    // The part of the rectangle inside the bounds: both near and far edges are
    // clamped, so the result never reaches outside the bounds.
    if (!DGIntersectsRect(rect, bounds))
        return DGZeroRect;
    return DGIntersectionRect(rect, bounds);
}

DGRect_st DGRectContainRect(DGRect_st rect, DGRect_st bounds) noexcept
{
    // Moves the rectangle without resizing it, so one that is too large on either axis is returned
    // where it was. This check also ensures that pulling back from the far edge below cannot pass
    // the near edge.
    if (bounds.size.width < rect.size.width || bounds.size.height < rect.size.height)
        return rect;
    rect.origin.x = std::max(rect.origin.x, bounds.origin.x);
    if (DGRectMaxX(rect) > DGRectMaxX(bounds))
        rect.origin.x = DGRectMaxX(bounds) - static_cast<int64_t>(rect.size.width);
    rect.origin.y = std::max(rect.origin.y, bounds.origin.y);
    if (DGRectMaxY(rect) > DGRectMaxY(bounds))
        rect.origin.y = DGRectMaxY(bounds) - static_cast<int64_t>(rect.size.height);
    return rect;
}

DGPoint_st DGPointRotateByQuartersWithSize(DGPoint_st p, DGSize_st* size, int64_t quarters) noexcept
{
    DGSize_st s = size ? *size : DGZeroSize;
    int64_t w = static_cast<int64_t>(s.width), h = static_cast<int64_t>(s.height);
    DGPoint_st out = p;
    // The count is not reduced here, unlike in the rectangle form: 4 or -1 returns the point and
    // leaves *size alone.
    switch (quarters) {
    // Coordinates are positions on edges, not pixel indices, so y 0 maps to x = h. In a 100 by 50
    // space, one quarter takes (10,20) to (30,10).
    case 1: out = { h - p.y, p.x }; break;
    case 2: out = { w - p.x, h - p.y }; break;
    case 3: out = { p.y, w - p.x }; break;
    default: return p;
    }
    // *size goes in as the space before the turn and comes out as the space after it. A half turn
    // keeps the sides, so nothing is written.
    if (size && quarters != 2)
        *size = { s.height, s.width };
    return out;
}

DGRect_st DGRectRotateByQuartersWithSize(DGRect_st r, DGSize_st* size, int64_t quarters) noexcept
{
    // The remainder keeps the sign of its operand, so 4 is added to bring it into 0 to 3; -1
    // becomes 3.
    int64_t q = ((quarters % 4) + 4) % 4;
    DGSize_st s = size ? *size : DGZeroSize;
    int64_t W = static_cast<int64_t>(s.width), H = static_cast<int64_t>(s.height);
    int64_t w = static_cast<int64_t>(r.size.width), h = static_cast<int64_t>(r.size.height);
    DGRect_st out = r;
    switch (q) {
    // The far edge turns into the near one, so the height is subtracted as well. In a 100 by 50
    // space, x 10, y 20, 30 by 5 becomes x 25, y 10, 5 by 30.
    case 1: out = DGMakeRect(H - r.origin.y - h, r.origin.x, r.size.height, r.size.width); break;
    case 2: out = DGMakeRect(W - r.origin.x - w, H - r.origin.y - h, r.size.width, r.size.height); break;
    case 3: out = DGMakeRect(r.origin.y, W - r.origin.x - w, r.size.height, r.size.width); break;
    default: return r;
    }
    if (size && q != 2)
        *size = { s.height, s.width };
    return out;
}

fnd::AffineRecord DGTranformSizeRotateByDegrees(uint64_t width, uint64_t height, int64_t degrees) noexcept
{
    // Unsigned division drops any part of a quarter, so 135 counts as 90. Negative angles become
    // huge quotients and take the default case, as 360 and above do.
    uint64_t q = static_cast<uint64_t>(degrees) / 90;
    double w = static_cast<double>(width), h = static_cast<double>(height);
    switch (q) {
    case 1: return { 0, -1, 1, 0, 0, w };
    case 2: return { -1, 0, 0, -1, w, h };
    case 3: return { 0, 1, -1, 0, h, 0 };
    default: return {};
    }
}

DGPoint_st DGPointTranslateWithTransform(DGPoint_st p, const fnd::AffineRecord* t) noexcept
{
    if (!t)
        return DGZeroPoint;
    double x = static_cast<double>(p.x), y = static_cast<double>(p.y);
    // The sum is formed in double and then rounded to single before the floor. A result such as
    // 2.9999999999 becomes 3 first, so tiny matrix errors do not cost a whole unit.
    float tx = static_cast<float>(t->m11 * x + t->m21 * y + t->tX);
    float ty = static_cast<float>(t->m12 * x + t->m22 * y + t->tY);
    return { geomToI64(std::floor(tx)), geomToI64(std::floor(ty)) };
}

void DGRectGetCornerPoints(DGRect_st rect, const fnd::AffineRecord* t, DGPoint_st points[4]) noexcept
{
    // Untransformed corners run counter-clockwise with y pointing up, starting at the origin. A
    // null transform returns them in this order.
    points[0] = DGRectPoint(rect, 7);
    points[1] = DGRectPoint(rect, 9);
    points[2] = DGRectPoint(rect, 3);
    points[3] = DGRectPoint(rect, 1);
    if (!t)
        return;
    for (int i = 0; i < 4; ++i)
        points[i] = DGPointTranslateWithTransform(points[i], t);
    // A transform can turn or mirror the corners, so the order is rebuilt from the lowest one. On
    // a tie the earlier corner stays first.
    int lowest = 0;
    for (int i = 1; i < 4; ++i)
        if (points[i].y < points[lowest].y)
            lowest = i;
    std::swap(points[0], points[lowest]);
    // Three conditional swaps put the other corners in counter-clockwise order; an area below 1
    // counts as the wrong turn. Mirroring a square of side 4 in x gives (0,0), (-4,0), (-4,4),
    // (0,4); all three swaps fire and leave (0,0), (0,4), (-4,4), (-4,0).
    if (geomTriangleArea(points[0], points[1], points[2]) < 1.0f)
        std::swap(points[1], points[2]);
    if (geomTriangleArea(points[0], points[1], points[3]) < 1.0f)
        std::swap(points[1], points[3]);
    if (geomTriangleArea(points[1], points[2], points[3]) < 1.0f)
        std::swap(points[2], points[3]);
}

DGRect_st DGRectMakeBoundingRect(const DGPoint_st points[4]) noexcept
{
    // Starting from the first point instead of 0 keeps the box from being stretched to the
    // coordinate origin. The order of the four points does not matter.
    int64_t minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, points[i].x);
        maxX = std::max(maxX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    return geomFromEdges(minX, minY, maxX, maxY);
}

DGRect_st DGRectTransform(DGRect_st rect, const fnd::AffineRecord& transform) noexcept
{
    DGPoint_st corners[4];
    // The corners are floored one by one, far ones included. Halving a width of 5 at 0 therefore
    // gives 2 here, where DGRectScale gives 3.
    DGRectGetCornerPoints(rect, &transform, corners);
    return DGRectMakeBoundingRect(corners);
}

DGPoint_st DGPointRandom(int64_t min, int64_t max) noexcept
{
    // Both limits are included, so 1 to 6 gives 6 values. Unsigned arithmetic makes the full
    // 64-bit range wrap to 0, which is tested below before it can be a divisor.
    uint64_t n = static_cast<uint64_t>(max) - static_cast<uint64_t>(min) + 1;
    // The x draw comes before the y draw, so a given random() seed yields the same points.
    uint64_t r1 = static_cast<uint64_t>(::random()), r2 = static_cast<uint64_t>(::random());
    if (n == 0)  // the whole range: no reduction
        return { min + static_cast<int64_t>(r1), min + static_cast<int64_t>(r2) };
    return { static_cast<int64_t>(static_cast<uint64_t>(min) + r1 % n),
        static_cast<int64_t>(static_cast<uint64_t>(min) + r2 % n) };
}

fnd::String NSStringFromDGRect(DGRect_st r)
{
    return fnd::String::format("{{%qi, %qi}, {%qu, %qu}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

fnd::String NSStringFromDGSize(DGSize_st s) { return fnd::String::format("{%qu, %qu}", s.width, s.height); }

fnd::String NSStringFromDGPoint(DGPoint_st p) { return fnd::String::format("{%qi, %qi}", p.x, p.y); }

namespace {

// Reads `count` numbers in order: each scan skips to a digit, '.', '-', '+'
// or the end, reads a C-locale number there (0 when none can be read, the
// scan then staying put) and rounds it half away from zero. Text after a NUL
// is not read, as the C-string form of the text ends there.
void geomScanNumbers(const fnd::String& string, double* out, int count)
{
    std::string_view text = string.utf8();
    // Without a NUL, find answers npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    // The position carries over between numbers, so each scan goes on where the last one stopped:
    // "10-20" reads as 10 and then -20.
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        while (pos < text.size()) {
            char c = text[pos];
            if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')
                break;
            ++pos;
        }
        double value = 0;
        if (pos < text.size()) {
            size_t start = pos;
            bool plus = text[start] == '+';
            if (plus)
                ++start;
            const char* first = text.data() + start;
            const char* last = text.data() + text.size();
            // A sign is followed by digits or '.': from_chars takes no '+' and
            // no second sign, which strtod would not read either.
            bool readable = first < last && !(plus && (*first == '-' || *first == '+'));
            double parsed = 0;
            // A lone sign is not readable and the scan stays on it, so the numbers after it are 0
            // too: "1, -, 5" gives 1, 0, 0.
            auto result = readable ? std::from_chars(first, last, parsed) : std::from_chars_result { first, std::errc::invalid_argument };
            if (result.ec == std::errc() || result.ec == std::errc::result_out_of_range) {
                // A number too large for a double leaves 0, yet the position still moves past it,
                // so the following fields stay in step. The finite test turns "-inf", which
                // from_chars accepts, into 0.
                if (result.ec == std::errc())
                    value = std::isfinite(parsed) ? std::round(parsed) : 0;
                pos = static_cast<size_t>(result.ptr - text.data());
            }
        }
        // Written on every pass, so text that runs out early fills the remaining numbers with 0.
        out[i] = value;
    }
}

int64_t geomSignedNumber(double v) { return geomToI64(v); }
uint64_t geomUnsignedNumber(double v) { return geomToU64(v); }

} // namespace

DGRect_st DGRectFromString(const fnd::String& string)
{
    double v[4];
    geomScanNumbers(string, v, 4);
    // Braces and commas are not checked: "1 2 3 4" reads like "{{1, 2}, {3, 4}}". A negative width
    // or height becomes 0. Numbers pass through double, so whole numbers above 2^53 can lose low
    // bits on the way back from NSStringFromDGRect.
    return DGMakeRect(geomSignedNumber(v[0]), geomSignedNumber(v[1]), geomUnsignedNumber(v[2]), geomUnsignedNumber(v[3]));
}

DGSize_st DGSizeFromString(const fnd::String& string)
{
    double v[2];
    geomScanNumbers(string, v, 2);
    return { geomUnsignedNumber(v[0]), geomUnsignedNumber(v[1]) };
}

DGPoint_st DGPointFromString(const fnd::String& string)
{
    double v[2];
    geomScanNumbers(string, v, 2);
    return { geomSignedNumber(v[0]), geomSignedNumber(v[1]) };
}
