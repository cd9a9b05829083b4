// RectRegion: trimming, merging, edge clipping and chaining.

#include "helvick/geometry/RectRegion.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Range.hpp"

#include <algorithm>
#include <cmath>

// Keeps an area as a list of rectangles and derives its outline from them on demand. addRect trims
// a new rectangle against the stored ones, merges or appends what is left, sorts the list and
// discards the outline. The first edge query afterwards runs buildEdgeList, which clips every side
// against the other rectangles, joins collinear pieces, sorts them and chains them end to end.
// Edges refer to rectangles by index, so any change to the list must also clear m_edges and
// m_outlineBuilt.
FND_DEFINE_CLASS(RectRegion)

namespace {

// Higher top edges come first, and equal tops go by the smaller right edge. Comparisons are exact,
// which keeps this a valid ordering for std::stable_sort, unlike the edge order below.
bool regionRectOrderBefore(const fnd::Rect& a, const fnd::Rect& b)
{
    if (NSMaxY(a) != NSMaxY(b))
        return NSMaxY(a) > NSMaxY(b);
    return NSMaxX(a) < NSMaxX(b);
}

// The lower-left end of an edge: its sort key.
fnd::Point regionEdgeKey(const RectEdge& e)
{
    return (e.type == RectEdgeLeft || e.type == RectEdgeTop) ? e.a : e.b;
}

// buildEdgeList marks an edge as used by collapsing it to a point. addEdge turns away edges of
// zero length, so the mark cannot be confused with an edge still waiting.
bool regionEdgeTaken(const IndexedRectEdge& e)
{
    return e.edge.a == e.edge.b;
}

// A stable bottom-up merge sort. The edge order is no strict weak ordering
// (keys less than 1 apart in y compare equal), which the standard sorts do
// not allow; merging only ever compares neighbours in range.
void regionSortEdges(std::vector<IndexedRectEdge>& edges)
{
    std::vector<IndexedRectEdge> buffer(edges.size());
    for (size_t width = 1; width < edges.size(); width *= 2) {
        for (size_t lo = 0; lo < edges.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, edges.size()), hi = std::min(lo + 2 * width, edges.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // The right run wins only when strictly smaller, so edges that compare equal keep
                // their order.
                bool takeRight = RectRegion::_compareEdgeKeys(regionEdgeKey(edges[j].edge), regionEdgeKey(edges[i].edge)) < 0;
                buffer[k++] = takeRight ? edges[j++] : edges[i++];
            }
            while (i < mid)
                buffer[k++] = edges[i++];
            while (j < hi)
                buffer[k++] = edges[j++];
        }
        // Each pass writes the whole list into the buffer, so after the swap edges holds runs of
        // twice the width.
        edges.swap(buffer);
    }
}

} // namespace

// Limits are inclusive, so an edge that merely lies on the rectangle's border counts. clipEdge
// depends on this to remove the border shared by two adjoining rectangles.
bool RectEdgeIntersectsRect(const RectEdge& e, const fnd::Rect& r)
{
    double rx = NSMaxX(r), ry = NSMaxY(r);
    if (e.type == RectEdgeLeft || e.type == RectEdgeRight) {
        if (!(e.a.x >= r.origin.x && e.a.x <= rx))
            return false;
        bool bothBelow = e.a.y < r.origin.y && e.b.y < r.origin.y;
        bool oneAtOrBelowTop = e.a.y <= ry || e.b.y <= ry;
        return !bothBelow && oneAtOrBelowTop;
    }
    if (e.type == RectEdgeTop || e.type == RectEdgeBottom) {
        if (!(e.a.y >= r.origin.y && e.a.y <= ry))
            return false;
        bool bothLeft = e.a.x < r.origin.x && e.b.x < r.origin.x;
        bool oneAtOrLeftOfRight = e.a.x <= rx || e.b.x <= rx;
        return !bothLeft && oneAtOrLeftOfRight;
    }
    return false;
}

fnd::Ref<RectRegion> RectRegion::create()
{
    return fnd::Ref<RectRegion>::adopt(new RectRegion);
}

fnd::Ref<RectRegion> RectRegion::createWithRect(const fnd::Rect& rect)
{
    auto region = create();
    region->addRect(rect);
    return region;
}

void RectRegion::removeAllRects()
{
    m_rects.clear();
    m_rects.shrink_to_fit();
    m_edges.clear();
    m_outlineBuilt = false;
    m_bounds = NSZeroRect;
}

fnd::Rect RectRegion::rectAtIndex(size_t index) const
{
    return index < m_rects.size() ? m_rects[index] : NSZeroRect;
}

size_t RectRegion::indexOfRectContaining(const fnd::Rect& rect) const
{
    for (size_t i = 0; i < m_rects.size(); ++i)
        if (NSContainsRect(m_rects[i], rect))
            return i;
    return fnd::kNotFound;
}

size_t RectRegion::indexOfRectIntersecting(const fnd::Rect& rect) const
{
    for (size_t i = 0; i < m_rects.size(); ++i)
        if (NSIntersectsRect(m_rects[i], rect))
            return i;
    return fnd::kNotFound;
}

// Returns what is left of r outside c, as far as one rectangle can express it. A side is cut back
// only when both of its corners lie in c: (0, 0, 10, 10) against (−5, −5, 10, 20) leaves (5, 0, 5,
// 10). An overlap at one corner or across the middle leaves r whole, so stored rectangles may
// overlap and the outline code has to cope with that.
fnd::Rect RectRegion::_clipRect(const fnd::Rect& r, const fnd::Rect& c) const
{
    fnd::Rect i = NSIntersectionRect(r, c);
    if (NSIsEmptyRect(i))
        return r;
    if (NSEqualRects(i, r))
        return NSZeroRect;
    double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    bool topLeft = NSPointInRect({ x, y + h }, c), bottomLeft = NSPointInRect({ x, y }, c);
    bool topRight = NSPointInRect({ x + w, y + h }, c), bottomRight = NSPointInRect({ x + w, y }, c);
    fnd::Rect out = r;
    if (topLeft && bottomLeft) {
        out.origin.x = x + i.size.width;
        out.size.width = w - i.size.width;
    } else if (topRight && bottomRight) {
        out.size.width = w - i.size.width;
    }
    if (bottomLeft && bottomRight) {
        out.origin.y = y + i.size.height;
        out.size.height = h - i.size.height;
    } else if (topLeft && topRight) {
        out.size.height = h - i.size.height;
    }
    return out;
}

fnd::Rect RectRegion::_nonIntersectingRect(const fnd::Rect& rect) const
{
    fnd::Rect r = rect;
    // Each rectangle trims what the previous ones left, so the result can depend on the list
    // order. Once the remainder is the zero rectangle it stays so.
    for (const fnd::Rect& stored : m_rects)
        r = _clipRect(r, stored);
    return r;
}

bool RectRegion::isRectContained(const fnd::Rect& rect) const
{
    // A cheap rejection before the list is searched. It also answers false for an empty rectangle,
    // which NSContainsRect never accepts.
    if (!NSContainsRect(m_bounds, rect))
        return false;
    if (indexOfRectContaining(rect) != fnd::kNotFound)
        return true;
    fnd::Rect rest = _nonIntersectingRect(rect);
    // No single rectangle holds it, but several together may. A remainder thinner than 0.1 counts
    // as covered, so addRect ignores a sliver 0.05 wide.
    return rest.size.width < 0.1 || rest.size.height < 0.1;
}

// Joins r to the first stored rectangle with which it forms an exact larger rectangle: same x and
// width with touching or overlapping heights, or the same across. (0, 0, 10, 5) and (0, 5, 10, 5)
// become (0, 0, 10, 10). The enlarged rectangle is not tried against the rest of the list.
bool RectRegion::_mergeRect(const fnd::Rect& r)
{
    double rx = NSMaxX(r), ry = NSMaxY(r);
    for (fnd::Rect& s : m_rects) {
        bool merge = false;
        if (s.size.width == r.size.width && s.origin.x == r.origin.x) {
            merge = (s.origin.y >= r.origin.y && s.origin.y <= ry) || (NSMaxY(s) >= r.origin.y && NSMaxY(s) <= ry);
        }
        if (!merge && s.size.height == r.size.height && s.origin.y == r.origin.y) {
            merge = (s.origin.x >= r.origin.x && s.origin.x <= rx) || (NSMaxX(s) >= r.origin.x && NSMaxX(s) <= rx);
        }
        if (merge) {
            s = NSUnionRect(s, r);
            return true;
        }
    }
    return false;
}

void RectRegion::addRect(const fnd::Rect& rect)
{
    if (isRectContained(rect))
        return;
    fnd::Rect rest = _nonIntersectingRect(rect);
    if (!_mergeRect(rest))
        m_rects.push_back(rest);
    // The remainder is enough here, since the trimmed parts lie in stored rectangles that the
    // bounds already include.
    m_bounds = NSUnionRect(m_bounds, rest);
    std::stable_sort(m_rects.begin(), m_rects.end(), regionRectOrderBefore);
    // Merging and sorting change what the indices in the edges refer to, so the old outline cannot
    // be kept.
    m_edges.clear();
    m_outlineBuilt = false;
}

// Orders by y, and by x only when the y values are exactly equal. The conversion to int truncates,
// so heights of 5.5 and 5 compare equal whatever their x.
int RectRegion::_compareEdgeKeys(fnd::Point a, fnd::Point b)
{
    double difference = a.y == b.y ? a.x - b.x : a.y - b.y;
    // Converting a double beyond the range of int is undefined, so large differences are reduced
    // to their sign. A NaN fails the test too and gives 0.
    if (!(std::fabs(difference) < 2147483647.0))
        return difference > 0 ? 1 : (difference < 0 ? -1 : 0);
    return int(difference);
}

// The sides run clockwise with y upward: left goes up, top goes right, right goes down and bottom
// goes left, each ending where the next begins. clipEdge and addEdge rely on these directions. The
// index must be valid, as it is not checked.
IndexedRectEdge RectRegion::edgeFromRect(int32_t type, size_t index) const
{
    const fnd::Rect& r = m_rects[index];
    double x = r.origin.x, y = r.origin.y, x1 = NSMaxX(r), y1 = NSMaxY(r);
    IndexedRectEdge e;
    e.rectIndex = index;
    e.edge.type = type;
    switch (type) {
    case RectEdgeLeft: e.edge.a = { x, y }, e.edge.b = { x, y1 }; break;
    case RectEdgeTop: e.edge.a = { x, y1 }, e.edge.b = { x1, y1 }; break;
    case RectEdgeRight: e.edge.a = { x1, y1 }, e.edge.b = { x1, y }; break;
    case RectEdgeBottom: e.edge.a = { x1, y }, e.edge.b = { x, y }; break;
    default: e.edge = ZeroRectEdge; break;
    }
    return e;
}

// Removes the part of an edge that the rectangle covers. pieces[0] receives what remains, and the
// result is true only when the rectangle cuts the middle out, leaving the far part in pieces[1]. A
// left side from y 0 to 10 against a rectangle spanning y 3 to 7 gives 0 to 3 and 7 to 10.
bool RectRegion::clipEdge(const IndexedRectEdge& edge, size_t rectIndex, IndexedRectEdge pieces[2]) const
{
    pieces[0] = edge;
    pieces[1] = IndexedRectEdge { ZeroRectEdge, edge.rectIndex };
    const fnd::Rect& r = m_rects[rectIndex];
    const RectEdge& e = edge.edge;
    if (!RectEdgeIntersectsRect(e, r))
        return false;
    double rx = NSMaxX(r), ry = NSMaxY(r);
    // A side lying on the same side of an overlapping rectangle: the earlier
    // rectangle keeps the shared stretch, so it is drawn once.
    bool sameSide = (e.type == RectEdgeLeft && e.a.x == r.origin.x) || (e.type == RectEdgeRight && e.a.x == rx)
        || (e.type == RectEdgeTop && e.a.y == ry) || (e.type == RectEdgeBottom && e.a.y == r.origin.y);
    if (sameSide && rectIndex > edge.rectIndex)
        return false;
    RectEdge& first = pieces[0].edge;
    RectEdge& second = pieces[1].edge;
    bool split = false;
    switch (e.type) {
    case RectEdgeLeft:
        // The left side runs upward, so a is its lower end. If a is below the rectangle, the near
        // part survives; otherwise a is already covered, and either the whole edge goes or its
        // start moves up to the top.
        if (e.a.y < r.origin.y) {
            first.b.y = r.origin.y;
            if (e.b.y > ry) {
                second = RectEdge { RectEdgeLeft, { e.a.x, ry }, e.b };
                split = true;
            }
        } else if (e.b.y <= ry) {
            first = ZeroRectEdge;
        } else {
            first.a.y = ry;
        }
        break;
    case RectEdgeTop:
        if (e.a.x < r.origin.x) {
            first.b.x = r.origin.x;
            if (e.b.x > rx) {
                second = RectEdge { RectEdgeTop, { rx, e.a.y }, e.b };
                split = true;
            }
        } else if (e.b.x <= rx) {
            first = ZeroRectEdge;
        } else {
            first.a.x = rx;
        }
        break;
    case RectEdgeRight:
        // The right side runs downward, so a is the upper end and the comparisons are reversed;
        // the bottom side mirrors the top in the same way.
        if (e.a.y > ry) {
            first.b.y = ry;
            if (e.b.y < r.origin.y) {
                second = RectEdge { RectEdgeRight, { e.a.x, r.origin.y }, e.b };
                split = true;
            }
        } else if (e.b.y >= r.origin.y) {
            first = ZeroRectEdge;
        } else {
            first.a.y = r.origin.y;
        }
        break;
    case RectEdgeBottom:
        if (e.a.x > rx) {
            first.b.x = rx;
            if (e.b.x < r.origin.x) {
                second = RectEdge { RectEdgeBottom, { r.origin.x, e.a.y }, e.b };
                split = true;
            }
        } else if (e.b.x >= r.origin.x) {
            first = ZeroRectEdge;
        } else {
            first.a.x = r.origin.x;
        }
        break;
    default: return false;
    }
    return split;
}

// Narrows one edge against every rectangle except its own, then stores the rest. The edge is
// passed by value because each round replaces it with its surviving first piece.
void RectRegion::clipEdgeSkipping(IndexedRectEdge edge, size_t skip, std::vector<IndexedRectEdge>& out, int depth) const
{
    for (size_t k = 0; k < m_rects.size(); ++k) {
        if (k == skip || NSIsEmptyRect(m_rects[k]))
            continue;
        IndexedRectEdge pieces[2];
        if (clipEdge(edge, k, pieces))
            clipEdgeSkipping(pieces[1], skip, out, depth + 1);
        edge = pieces[0];
    }
    addEdge(edge, out);
}

// Adds an edge, or extends a stored one of the same type on the same line. Equal types run in the
// same direction, so meeting end to start is enough: left sides from 0 to 5 and from 5 to 10
// become one from 0 to 10. The search stops at the first join.
void RectRegion::addEdge(const IndexedRectEdge& edge, std::vector<IndexedRectEdge>& edges)
{
    const RectEdge& e = edge.edge;
    if (e.a == e.b)
        return;
    for (IndexedRectEdge& stored : edges) {
        RectEdge& s = stored.edge;
        if (s.type != e.type)
            continue;
        bool merged = false;
        if (e.type == RectEdgeLeft || e.type == RectEdgeRight) {
            if (e.a.x == s.a.x) {
                if (e.a.y == s.b.y) {
                    s.b.y = e.b.y;
                    merged = true;
                } else if (e.b.y == s.a.y) {
                    s.a.y = e.a.y;
                    merged = true;
                }
            }
        } else if (e.a.y == s.a.y) {
            if (e.a.x == s.b.x) {
                s.b.x = e.b.x;
                merged = true;
            } else if (e.b.x == s.a.x) {
                s.a.x = e.a.x;
                merged = true;
            }
        }
        if (merged) {
            // A joined edge can border several rectangles but names just one, the latest.
            // indexOfEdgeIntersecting measures its overlap with that one.
            stored.rectIndex = edge.rectIndex;
            return;
        }
    }
    edges.push_back(edge);
}

void RectRegion::buildEdgeList()
{
    std::vector<IndexedRectEdge> sorted;
    for (size_t i = 0; i < m_rects.size(); ++i) {
        if (NSIsEmptyRect(m_rects[i]))
            continue; // a remainder of zero size has no sides
        for (int32_t type : { RectEdgeTop, RectEdgeRight, RectEdgeBottom, RectEdgeLeft })
            clipEdgeSkipping(edgeFromRect(type, i), i, sorted, 0);
    }
    m_edges.clear();
    // Set before the early return, so a region without edges is not rebuilt at every query.
    m_outlineBuilt = true;
    if (sorted.empty())
        return;
    regionSortEdges(sorted);
    m_edges.reserve(sorted.size());
    // The walk begins at the edge that sorts first, by its lower-left end.
    m_edges.push_back(sorted[0]);
    sorted[0].edge.a = sorted[0].edge.b;
    while (m_edges.size() < sorted.size()) {
        const RectEdge& previous = m_edges.back().edge;
        // Looks first for a neighbour at the right end of a top side or the lower end of a right
        // side; for left and bottom sides it tries the starting end first. The opposite end is the
        // second choice.
        bool preferB = previous.type == RectEdgeTop || previous.type == RectEdgeRight;
        fnd::Point joints[2] = { preferB ? previous.b : previous.a, preferB ? previous.a : previous.b };
        size_t found = fnd::kNotFound;
        for (const fnd::Point& joint : joints) {
            // Ends must match exactly, with no tolerance. The scan starts from the front each
            // time, so where several edges meet, the one sorted first is taken.
            for (size_t i = 0; i < sorted.size() && found == fnd::kNotFound; ++i)
                if (!regionEdgeTaken(sorted[i]) && (sorted[i].edge.a == joint || sorted[i].edge.b == joint))
                    found = i;
            if (found != fnd::kNotFound)
                break;
        }
        // Nothing connects to the last edge, so a separate part of the outline begins with the
        // first edge not yet used.
        for (size_t i = 0; i < sorted.size() && found == fnd::kNotFound; ++i)
            if (!regionEdgeTaken(sorted[i]))
                found = i;
        if (found == fnd::kNotFound)
            break;
        m_edges.push_back(sorted[found]);
        // The copy in m_edges keeps both ends; only the entry in sorted is collapsed, which leaves
        // the positions of the others unchanged.
        sorted[found].edge.a = sorted[found].edge.b;
    }
}

void RectRegion::buildOutlineIfNeeded()
{
    if (!m_outlineBuilt)
        buildEdgeList();
}

size_t RectRegion::edgeCount()
{
    buildOutlineIfNeeded();
    return m_edges.size();
}

RectEdge RectRegion::edgeAtIndex(size_t index)
{
    buildOutlineIfNeeded();
    return index < m_edges.size() ? m_edges[index].edge : ZeroRectEdge;
}

// Of the first 15 edges that meet rect, picks the one whose rectangle overlaps it most. On equal
// areas the earlier edge stays.
size_t RectRegion::indexOfEdgeIntersecting(const fnd::Rect& rect)
{
    buildOutlineIfNeeded();
    size_t best = fnd::kNotFound;
    // Below zero, so an edge whose rectangle only touches rect, with an overlap area of 0, can
    // still be chosen.
    double bestArea = -1;
    int records = 0;
    for (size_t i = 0; i < m_edges.size() && records < 15; ++i) {
        if (!RectEdgeIntersectsRect(m_edges[i].edge, rect))
            continue;
        ++records;
        fnd::Rect overlap = NSIntersectionRect(rectAtIndex(m_edges[i].rectIndex), rect);
        double area = overlap.size.width * overlap.size.height;
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

// Null for a region without edges. Each edge becomes its own two-point subpath, so the path draws
// the outline as separate segments and does not form closed figures.
fnd::Ref<appkit::BezierPath> RectRegion::bezierPathForRegion()
{
    buildOutlineIfNeeded();
    if (m_edges.empty())
        return nullptr;
    auto path = appkit::BezierPath::bezierPath();
    for (const IndexedRectEdge& e : m_edges) {
        path->moveToPoint(e.edge.a);
        path->lineToPoint(e.edge.b);
    }
    return path;
}
