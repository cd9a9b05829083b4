// The extruded glyph's outline, contours, vertex table and tessellation.

#include "TavoloRenderer/Source/effects/glyphs/TRExtrudedGlyphGeometry.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Font.hpp"
#include "appkit/LayoutManager.hpp"
#include "fnd/Log.hpp"
#include "platform/opengl/GL.h"

#include <cmath>

// Turns one glyph of a text layout into data for drawing it as a solid. A rebuild takes the
// glyph's outline and measures its box, then the build step flattens curves into closed contours,
// maps their points into the vertex table and hands them to the GLU tessellator. GLU answers
// through the C callbacks, which cast the polygon data back to the geometry object and append
// primitives holding indexes into that table. Contours, table and callbacks therefore share one
// record numbering, and the table must be complete before tessellation starts. The triangle test
// and the line crossing are plain plane geometry without state.
extern "C" int PointInTriangle(TRFloatPoint p, TRFloatPoint a, TRFloatPoint b, TRFloatPoint c)
{
    // Twice the signed area of the triangle from, to, q: positive when q lies left of the directed
    // edge, 0 when it is on the edge's line.
    auto cross = [](TRFloatPoint from, TRFloatPoint to, TRFloatPoint q) {
        return (to.x - from.x) * (q.y - from.y) - (to.y - from.y) * (q.x - from.x);
    };
    const TRFloatPoint edges[3][3] = { { a, b, c }, { b, c, a }, { c, a, b } };
    // The product is negative only when p and the triangle's third corner lie on opposite sides of
    // an edge. Comparing against that corner makes the test work for clockwise and
    // counter-clockwise triangles alike.
    for (const auto& e : edges)
        if (cross(e[0], e[1], p) * cross(e[0], e[1], e[2]) < 0)
            return 0;
    return 1;
}

extern "C" void TessBegin(unsigned int type, void* data) { static_cast<TRExtrudedGlyphGeometry*>(data)->tessBegin(type); }
// The vertex pointer is never dereferenced: it carries the record number that tessellate passed to
// gluTessVertex, so record 0 arrives as a null pointer.
extern "C" void TessVertex(void* vertex, void* data)
{
    static_cast<TRExtrudedGlyphGeometry*>(data)->tessVertex(reinterpret_cast<intptr_t>(vertex));
}
extern "C" void TessEnd(void* data) { static_cast<TRExtrudedGlyphGeometry*>(data)->tessEnd(); }
extern "C" void TessError(unsigned int error, void* data) { static_cast<TRExtrudedGlyphGeometry*>(data)->tessError(error); }

TRExtrudedGlyphGeometry::TRExtrudedGlyphGeometry() = default;
TRExtrudedGlyphGeometry::~TRExtrudedGlyphGeometry() = default;

// Each begin opens a new primitive and the vertices that follow go to the last one, which is why
// tessEnd has nothing to do.
void TRExtrudedGlyphGeometry::tessBegin(uint32_t type) { mTessels.push_back({ type, {} }); }

void TRExtrudedGlyphGeometry::tessVertex(intptr_t vertex)
{
    if (!mTessels.empty())
        mTessels.back().indices.push_back(int(vertex));
}

void TRExtrudedGlyphGeometry::tessError(uint32_t error) { fnd::logText(fnd::format("tessError: %d\n", int(error)).utf8()); }

// Solves A + s(B - A) = C + u(D - C) with cross products. For A (0, 0), B (2, 0), C (1, -1), D (1,
// 3), d is -8, s is -4 / -8 = 0.5 and u is -2 / -8 = 0.25, which is the point (1, 0).
TRFloatPoint TRExtrudedGlyphGeometry::distancesOfIntersection(TRFloatPoint first, TRFloatPoint second,
    const std::vector<TRFloatPoint>& points)
{
    // Indexes travel as floats and are truncated; a negative index reads point 0 and one past the
    // end reads (0, 0), so no access leaves the vector.
    auto at = [&](float index) -> TRFloatPoint {
        const size_t i = index > 0 ? size_t(index) : 0;
        return i < points.size() ? points[i] : TRFloatPoint {};
    };
    const TRFloatPoint A = at(first.x), B = at(first.y), C = at(second.x), D = at(second.y);
    const float d = (D.x - C.x) * (B.y - A.y) - (B.x - A.x) * (D.y - C.y);
    if (d == 0)
        return { -1, -1 };
    const float s = ((D.x - C.x) * (C.y - A.y) - (C.x - A.x) * (D.y - C.y)) / d;
    const float u = ((B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y)) / d;
    return { s, u };
}

// Leaves the rebuild counter alone, since it counts over the object's life.
void TRExtrudedGlyphGeometry::clear()
{
    mContours.clear();
    mTessels.clear();
    mVertices.clear();
    mVertices.shrink_to_fit();
    mRoughGlyph = nullptr;
    mPointCount = 0;
    mIndex = kNoGlyph;
}

void TRExtrudedGlyphGeometry::flatten(const appkit::BezierPath& outline)
{
    mRoughGlyph = appkit::BezierPath::bezierPath();
    mContours.clear();
    mPointCount = 0;
    fnd::Point current { 0, 0 };
    std::vector<TRFloatPoint> contour;
    bool open = false;
    for (size_t i = 0; i < outline.elementCount(); ++i) {
        fnd::Point p[3];
        switch (outline.elementAtIndex(i, p)) {
        case appkit::BezierPathElement::MoveTo:
            mRoughGlyph->moveToPoint(p[0]);
            contour.assign(1, { float(p[0].x), float(p[0].y) }); // an unclosed contour before is dropped
            open = true;
            current = p[0];
            // Counts points of dropped contours too, so the total is an upper bound for the vertex
            // table, not its size.
            ++mPointCount;
            break;
        case appkit::BezierPathElement::LineTo:
            mRoughGlyph->lineToPoint(p[0]);
            contour.push_back({ float(p[0].x), float(p[0].y) });
            current = p[0];
            ++mPointCount;
            break;
        case appkit::BezierPathElement::CurveTo: {
            const fnd::Point s = current, c1 = p[0], c2 = p[1], e = p[2];
            // Starts at 1 because the preceding element already stored the curve's start point. At
            // k = 10, m is 0 and the sample is exactly the end point; at k = 5 the four weights
            // are 0.125, 0.375, 0.375 and 0.125.
            for (int k = 1; k <= kCurveSamples; ++k) {
                const double t = double(k) / kCurveSamples, m = 1 - t;
                const TRFloatPoint q { float(m * m * m * s.x + 3 * t * m * m * c1.x + 3 * t * t * m * c2.x + t * t * t * e.x),
                    float(m * m * m * s.y + 3 * t * m * m * c1.y + 3 * t * t * m * c2.y + t * t * t * e.y) };
                mRoughGlyph->lineToPoint({ q.x, q.y });
                contour.push_back(q);
                ++mPointCount;
            }
            current = e;
            break;
        }
        case appkit::BezierPathElement::ClosePath:
            mRoughGlyph->closePath();
            if (open && contour.size() > 2)
                mContours.push_back(contour);
            contour.clear();
            open = false;
            break;
        }
    }
}

void TRExtrudedGlyphGeometry::rebuild(appkit::LayoutManager& layout, size_t k)
{
    ++mRebuilds;
    clear();
    // The index is recorded before the early return, so a caller comparing indexes sees this glyph
    // as handled even when it gave no geometry. The clamp keeps a huge k from being stored as
    // kNoGlyph.
    mIndex = k > size_t(kNoGlyph - 1) ? kNoGlyph - 1 : int32_t(k);
    if (k >= layout.numberOfGlyphs())
        return; // no glyph: no geometry
    const uint32_t glyph = layout.glyphAtIndex(k);
    fnd::Ref<appkit::Font> font = layout.fontForGlyphAtIndex(k);
    auto outline = appkit::BezierPath::bezierPath();
    // Gives the path a current point at the glyph origin before the glyph is appended. This lone
    // point never becomes a contour, because flatten keeps only closed ones of three points or
    // more.
    outline->moveToPoint({ 0, 0 });
    if (font && glyph != appkit::NSNullGlyph && glyph != appkit::NSControlGlyph)
        outline->appendBezierPathWithGlyph(glyph, *font);

    // The glyph's box: from its origin to the next glyph's (or a point past
    // the line's used end), a line high.
    fnd::Range line;
    const fnd::Rect r = layout.lineFragmentUsedRectForGlyphAtIndex(k, &line);
    const double loc = layout.locationForGlyphAtIndex(k).x;
    double next = (line.found() && k + 1 < line.max()) ? r.origin.x + layout.locationForGlyphAtIndex(k + 1).x
                                                         : r.origin.x + r.size.width + 1.0;
    // Only the right edge is cut to a whole point. With the line at 5, this glyph at 10 and the
    // next at 17.6, the edge 22.6 becomes 22 and the width is 22 - 10 - 5 = 7.
    next = std::trunc(next);
    build(*outline, next - loc - r.origin.x, r.size.height);
}

void TRExtrudedGlyphGeometry::build(const appkit::BezierPath& outline, double w, double h)
{
    mTessels.clear();
    mVertices.clear();
    flatten(outline);
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
        // A box without area would map the points to infinity: nothing to draw.
        mContours.clear();
        return;
    }
    const double sx = 1 / w, sy = 1 / h;
    mVertices.reserve(mPointCount);
    for (const auto& contour : mContours)
        for (const TRFloatPoint& p : contour)
            mVertices.push_back({ 2 * p.x * sx - 1, 2 * p.y * sy - 1, 0 });
    tessellate();
}

void TRExtrudedGlyphGeometry::tessellate()
{
    mTessels.clear();
    if (mContours.empty())
        return;
    GLUtesselator* tess = gluNewTess();
    if (!tess) {
        fnd::logText("Extruded glyph: no tessellator");
        return;
    }
    using Callback = void (*)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&TessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&TessVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&TessEnd));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&TessError));
    // Passing this as polygon data is what lets the _DATA callbacks find the object again.
    gluTessBeginPolygon(tess, this);
    // Runs on across contours in the order in which build filled the table; restarting it per
    // contour would make later contours point at the first one's vertices.
    intptr_t record = 0;
    for (const auto& contour : mContours) {
        gluTessBeginContour(tess);
        for (size_t i = 0; i < contour.size(); ++i, ++record)
            gluTessVertex(tess, mVertices[size_t(record)].data(), reinterpret_cast<void*>(record));
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
}
