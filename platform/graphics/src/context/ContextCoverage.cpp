// Exact pixel coverage of boxes and convex polygons.

#include "platform/graphics/src/context/ContextCoverage.hpp"

#include <algorithm>
#include <cmath>

namespace cg::detail {
namespace {

// Sutherland-Hodgman against one axis-aligned half plane: keeps points with
// sign * (coordinate - limit) <= 0.
ConvexPolygon coverageClipHalfPlane(const ConvexPolygon& in, int axis, double limit, double sign) noexcept
{
    ConvexPolygon out;
    if (in.n == 0)
        return out;
    auto coord = [axis](const Point& p) { return axis == 0 ? p.x : p.y; };
    for (size_t i = 0; i < in.n; ++i) {
        const Point& a = in.v[i];
        // The modulo closes the polygon, so the last vertex also forms an edge with the first.
        const Point& b = in.v[(i + 1) % in.n];
        const double da = sign * (coord(a) - limit), db = sign * (coord(b) - limit);
        const bool ina = da <= 0, inb = db <= 0;
        if (ina && out.n < out.v.size())
            out.v[out.n++] = a;
        if (ina != inb && out.n < out.v.size()) {
            // The endpoints lie on opposite sides here, so da - db cannot be zero. With da = -1
            // and db = 3, t is 0.25.
            const double t = da / (da - db);
            Point p { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t };
            // Snapping to the limit removes rounding error from the interpolation, so the new
            // vertex lies exactly on the clip edge.
            if (axis == 0)
                p.x = limit;
            else
                p.y = limit;
            out.v[out.n++] = p;
        }
    }
    return out;
}

double coveragePolygonArea(const ConvexPolygon& p) noexcept
{
    double twice = 0;
    for (size_t i = 0; i < p.n; ++i) {
        const Point& a = p.v[i];
        const Point& b = p.v[(i + 1) % p.n];
        // Shoelace sum: its sign depends on the winding, which a flipping transform reverses,
        // hence the fabs below. A unit square gives 2 or -2, so area 1.
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) * 0.5;
}

ConvexPolygon coverageClipToBox(ConvexPolygon p, const ContextBox& box) noexcept
{
    // Each pass adds at most one vertex to a convex polygon, so a quad ends with at most 8 of the
    // 16 slots in use.
    p = coverageClipHalfPlane(p, 0, box.x0, -1);
    p = coverageClipHalfPlane(p, 0, box.x1, 1);
    p = coverageClipHalfPlane(p, 1, box.y0, -1);
    p = coverageClipHalfPlane(p, 1, box.y1, 1);
    return p;
}

} // namespace

ContextBox boxIntersection(const ContextBox& a, const ContextBox& b) noexcept
{
    // Disjoint inputs give an inverted box rather than an error; callers detect it with empty().
    return ContextBox { std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1) };
}

ConvexPolygon clipQuadToBox(const std::array<Point, 4>& quad, const ContextBox& box) noexcept
{
    ConvexPolygon p;
    for (const Point& q : quad)
        p.v[p.n++] = q;
    return coverageClipToBox(p, box);
}

ContextBox polygonBounds(const ConvexPolygon& polygon) noexcept
{
    // The zero box returned for no vertices reports itself as empty().
    if (polygon.n == 0)
        return {};
    ContextBox b { polygon.v[0].x, polygon.v[0].y, polygon.v[0].x, polygon.v[0].y };
    for (size_t i = 1; i < polygon.n; ++i) {
        b.x0 = std::min(b.x0, polygon.v[i].x);
        b.y0 = std::min(b.y0, polygon.v[i].y);
        b.x1 = std::max(b.x1, polygon.v[i].x);
        b.y1 = std::max(b.y1, polygon.v[i].y);
    }
    return b;
}

double polygonPixelCoverage(const ConvexPolygon& polygon, long px, long py) noexcept
{
    const ContextBox pixel { double(px), double(py), double(px) + 1, double(py) + 1 };
    // A pixel has area 1, so the clipped area is already the covered fraction; min absorbs
    // rounding just above 1.
    return std::min(1.0, coveragePolygonArea(coverageClipToBox(polygon, pixel)));
}

} // namespace cg::detail
