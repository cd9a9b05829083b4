#pragma once
// The geometry of one extruded glyph: the glyph's outline in its font,
// flattened into closed contours (a cubic piece becomes ten points, the last
// its end point; contours of fewer than three points are left out), the same
// polygons as a path for inside tests (the rough glyph), the points mapped
// from the glyph's box ([0, w] by [0, h], origin on the baseline) onto
// [-1, 1] by [-1, 1] (the vertex table), and the GLU tessellator's
// primitives over them (odd winding, no combine callback: crossing contours
// give no faces and one "tessError: %d" log line per error).
// Vertex records are numbered contour after contour over the stored
// contours; the table has room for every point the outline had.
// A glyph index at or past the glyph count, a glyph without an outline and a
// box of width or height 0 or less give no geometry (nothing to draw).
// Errors: a glyph that gives no geometry draws nothing (tessellation errors
// logged as above).
// Threads: confined to its patch's thread (the render thread).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace appkit {
class BezierPath;
class LayoutManager;
}

class TR_EXPORT TRExtrudedGlyphGeometry {
public:
    /// The index that means no geometry is held.
    static constexpr int32_t kNoGlyph = 2147483647;
    /// Samples per cubic piece.
    static constexpr int kCurveSamples = 10;
    struct Tessel {
        uint32_t type; // GL_TRIANGLES, GL_TRIANGLE_STRIP or GL_TRIANGLE_FAN
        std::vector<int> indices; // into the vertex table
    };

    TRExtrudedGlyphGeometry();
    ~TRExtrudedGlyphGeometry(); // out of line: the kit's path class stays out of this header
    TRExtrudedGlyphGeometry(const TRExtrudedGlyphGeometry&) = delete;
    TRExtrudedGlyphGeometry& operator=(const TRExtrudedGlyphGeometry&) = delete;

    /// Replaces everything with the geometry of glyph `k` of the layout (its
    /// font is the face the glyph was shaped with).
    void rebuild(appkit::LayoutManager& layout, size_t k);
    /// No geometry; index kNoGlyph.
    void clear();

    int32_t index() const noexcept { return mIndex; }
    const std::vector<std::vector<TRFloatPoint>>& contours() const noexcept { return mContours; }
    const std::vector<std::array<double, 3>>& vertices() const noexcept { return mVertices; }
    const std::vector<Tessel>& tessels() const noexcept { return mTessels; }
    const appkit::BezierPath* roughGlyph() const noexcept { return mRoughGlyph.get(); }
    /// Every point the flattened outline had (the table's room).
    size_t pointCount() const noexcept { return mPointCount; }
    /// Rebuilds over the life of the object (for tests of reuse).
    size_t rebuilds() const noexcept { return mRebuilds; }

    /// The geometry of an outline (glyph coordinates, the glyph origin at
    /// (0, 0)) in a box of w by h points: flattened, mapped and tessellated.
    void build(const appkit::BezierPath& outline, double w, double h);

    // The tessellator's callbacks, through the C functions below.
    void tessBegin(uint32_t type);
    void tessVertex(intptr_t vertex);
    void tessEnd() { }
    void tessError(uint32_t error);

    /// (s, u): where the lines through segments AB and CD cross, along each
    /// (0 at the start, 1 at the end); (-1, -1) for parallel lines. A segment
    /// is a point whose x and y are the indexes of its ends in `points`.
    static TRFloatPoint distancesOfIntersection(TRFloatPoint first, TRFloatPoint second,
        const std::vector<TRFloatPoint>& points);

private:
    void flatten(const appkit::BezierPath& outline);
    void tessellate();
    int32_t mIndex = kNoGlyph;
    std::vector<std::vector<TRFloatPoint>> mContours;
    fnd::Ref<appkit::BezierPath> mRoughGlyph;
    std::vector<std::array<double, 3>> mVertices;
    std::vector<Tessel> mTessels;
    size_t mPointCount = 0;
    size_t mRebuilds = 0;
};

extern "C" {
/// 1 when p lies in the triangle abc or on its border (always for a
/// triangle of no area), else 0.
TR_EXPORT int PointInTriangle(TRFloatPoint p, TRFloatPoint a, TRFloatPoint b, TRFloatPoint c);
/// The tessellator callbacks; `data` is the geometry being tessellated.
TR_EXPORT void TessBegin(unsigned int type, void* data);
TR_EXPORT void TessVertex(void* vertex, void* data);
TR_EXPORT void TessEnd(void* data);
TR_EXPORT void TessError(unsigned int error, void* data);
}
