#pragma once
// RectRegion: an area of the plane held as a list of rectangles, with its
// outline. Each added rectangle is trimmed against the stored ones, merged
// into a stored rectangle it continues exactly, or appended; the stored
// rectangles stay sorted (greater top first, then smaller right side). The
// outline is built lazily: every side of every stored rectangle clipped
// against the others, collinear pieces merged and chained end to end
// (counter-clockwise loops with y up). Where two stored rectangles overlap
// with sides on one line, the side of the earlier rectangle is kept, so the
// outline covers the union's boundary exactly once.
// Ownership: the region owns its rectangles and outline.
// Threads: none; questions that build the outline change the object, so a
// region belongs to one thread at a time.

#include "helvick/geometry/RectFunctions.hpp"

#include "appkit/BezierPath.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int32_t RectEdgeNone = 0;
/// (x, y) → (x, y + h).
inline constexpr int32_t RectEdgeLeft = 1;
/// (x, y + h) → (x + w, y + h).
inline constexpr int32_t RectEdgeTop = 2;
/// (x + w, y + h) → (x + w, y).
inline constexpr int32_t RectEdgeRight = 3;
/// (x + w, y) → (x, y).
inline constexpr int32_t RectEdgeBottom = 4;

/// One side of a rectangle, keeping its direction through clipping and merging.
struct RectEdge {
    int32_t type = RectEdgeNone;
    fnd::Point a;
    fnd::Point b;
    bool operator==(const RectEdge&) const = default;
};

struct IndexedRectEdge {
    RectEdge edge;
    /// The stored rectangle the piece came from (after a merge, the last merged in).
    size_t rectIndex = 0;
};

/// The edge of type 0 with both ends (0, 0).
inline constexpr RectEdge ZeroRectEdge {};

/// Whether the edge touches the rectangle, edges included.
bool RectEdgeIntersectsRect(const RectEdge& edge, const fnd::Rect& rect);

class RectRegion final : public fnd::Object {
    FND_CLASS(RectRegion, fnd::Object)
    static fnd::Ref<RectRegion> create();
    /// initWithRect:.
    static fnd::Ref<RectRegion> createWithRect(const fnd::Rect& rect);

    void addRect(const fnd::Rect& rect);
    void removeAllRects();
    /// The union of every rectangle added (the zero rectangle when empty).
    fnd::Rect bounds() const noexcept { return m_bounds; }
    size_t rectCount() const noexcept { return m_rects.size(); }
    /// The zero rectangle out of range.
    fnd::Rect rectAtIndex(size_t index) const;
    /// The first stored rectangle containing / intersecting the argument; kNotFound otherwise.
    size_t indexOfRectContaining(const fnd::Rect& rect) const;
    size_t indexOfRectIntersecting(const fnd::Rect& rect) const;
    /// The rectangle lies inside the region (within 0.1).
    bool isRectContained(const fnd::Rect& rect) const;

    size_t edgeCount();
    /// ZeroRectEdge out of range or for an empty region.
    RectEdge edgeAtIndex(size_t index);
    /// The position of the touching edge whose rectangle overlaps the argument
    /// most (among the first 15 touching edges); kNotFound when none touches.
    size_t indexOfEdgeIntersecting(const fnd::Rect& rect);
    /// A move and a line for each edge, in chain order; null for an empty region.
    fnd::Ref<appkit::BezierPath> bezierPathForRegion();

    // Internal steps, public for the tests.
    fnd::Rect _clipRect(const fnd::Rect& rect, const fnd::Rect& with) const;
    fnd::Rect _nonIntersectingRect(const fnd::Rect& rect) const;
    bool _mergeRect(const fnd::Rect& rect);
    /// The edge-order comparison of two sort keys: the y difference truncated
    /// toward zero, else (for exactly equal y) the x difference.
    static int _compareEdgeKeys(fnd::Point a, fnd::Point b);

private:
    RectRegion() = default;
    void buildOutlineIfNeeded();
    void buildEdgeList();
    IndexedRectEdge edgeFromRect(int32_t type, size_t index) const;
    bool clipEdge(const IndexedRectEdge& edge, size_t rectIndex, IndexedRectEdge pieces[2]) const;
    void clipEdgeSkipping(IndexedRectEdge edge, size_t skip, std::vector<IndexedRectEdge>& out, int depth) const;
    static void addEdge(const IndexedRectEdge& edge, std::vector<IndexedRectEdge>& edges);

    std::vector<fnd::Rect> m_rects;
    fnd::Rect m_bounds {};
    std::vector<IndexedRectEdge> m_edges;
    bool m_outlineBuilt = false;
};
