// Rectangle regions: trimming, merging and outlines.

#include "helvick/geometry/RectRegion.hpp"

#include "fnd/Range.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

namespace {

std::vector<int32_t> edgeTypes(RectRegion& region)
{
    std::vector<int32_t> types;
    for (size_t i = 0; i < region.edgeCount(); ++i)
        types.push_back(region.edgeAtIndex(i).type);
    return types;
}

// Unit segments of the union's boundary: (x, y, vertical) keys.
using UnitSegment = std::tuple<int, int, bool>;

} // namespace

TEST(RectRegion, OneRectangleAndMerges)
{
    auto region = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 10));
    ASSERT_EQ(region->edgeCount(), 4u);
    // Cyclic order bottom, right, top, left, from whichever of bottom and left sorted first.
    std::vector<int32_t> types = edgeTypes(*region);
    std::vector<int32_t> cycle = { RectEdgeBottom, RectEdgeRight, RectEdgeTop, RectEdgeLeft };
    // Turns the expected cycle to begin with the edge the region put first, so that the test fixes
    // the order around the outline but not its starting edge.
    auto start = std::find(cycle.begin(), cycle.end(), types[0]);
    std::rotate(cycle.begin(), start, cycle.end());
    EXPECT_EQ(types, cycle);
    auto path = region->bezierPathForRegion();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->elementCount(), 8u); // four moves and lines
    EXPECT_EQ(region->edgeAtIndex(4), ZeroRectEdge);

    region->addRect(fnd::makeRect(10, 0, 10, 10));
    EXPECT_EQ(region->rectCount(), 1u);
    EXPECT_EQ(region->rectAtIndex(0), fnd::makeRect(0, 0, 20, 10));
    EXPECT_EQ(region->edgeCount(), 4u);

    auto column = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 10));
    column->addRect(fnd::makeRect(0, 10, 10, 5));
    EXPECT_EQ(column->rectCount(), 1u);
    EXPECT_EQ(column->rectAtIndex(0), fnd::makeRect(0, 0, 10, 15));

    auto gap = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 10));
    // A gap of 0.5 is too wide to be bridged, so the two stay apart.
    gap->addRect(fnd::makeRect(0, 10.5, 10, 5));
    EXPECT_EQ(gap->rectCount(), 2u);
}

TEST(RectRegion, TrimmingAgainstStoredRectangles)
{
    auto tall = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 20));
    // Just the part beyond x = 10 is new, so the rectangle is cut to (10, 0, 5, 10). It cannot
    // merge, being 10 high against 20; in the square case below the heights agree and the two
    // become one, 15 wide.
    tall->addRect(fnd::makeRect(5, 0, 10, 10));
    ASSERT_EQ(tall->rectCount(), 2u);
    EXPECT_EQ(tall->rectAtIndex(1), fnd::makeRect(10, 0, 5, 10));

    auto square = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 10));
    square->addRect(fnd::makeRect(5, 0, 10, 10));
    ASSERT_EQ(square->rectCount(), 1u);
    EXPECT_EQ(square->rectAtIndex(0), fnd::makeRect(0, 0, 15, 10));

    auto corner = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 10));
    corner->addRect(fnd::makeRect(5, 5, 10, 10));
    EXPECT_EQ(corner->rectCount(), 2u);
    EXPECT_EQ(corner->rectAtIndex(0), fnd::makeRect(5, 5, 10, 10)); // greater top first
    EXPECT_EQ(corner->edgeCount(), 8u);

    auto thin = RectRegion::createWithRect(fnd::makeRect(0, 0, 10, 10));
    thin->addRect(fnd::makeRect(0, 10, 10, 10));
    thin->addRect(fnd::makeRect(2, 9.95, 5, 0.2)); // its remainder is thinner than 0.1
    EXPECT_EQ(thin->rectCount(), 1u);
    EXPECT_TRUE(thin->isRectContained(fnd::makeRect(1, 1, 5, 5)));
    EXPECT_FALSE(thin->isRectContained(fnd::makeRect(5, 5, 10, 5)));
    EXPECT_EQ(thin->indexOfRectIntersecting(fnd::makeRect(50, 50, 1, 1)), fnd::kNotFound);
    EXPECT_EQ(thin->indexOfEdgeIntersecting(fnd::makeRect(50, 50, 1, 1)), fnd::kNotFound);
    // The probe spans x from -1 to 1 and y from 5 to 7, so of the whole outline it meets just the
    // left edge.
    size_t touching = thin->indexOfEdgeIntersecting(fnd::makeRect(-1, 5, 2, 2));
    ASSERT_NE(touching, fnd::kNotFound);
    EXPECT_EQ(thin->edgeAtIndex(touching).type, RectEdgeLeft);

    EXPECT_EQ(RectRegion::_compareEdgeKeys({ 0, 0.5 }, { 3, 0 }), 0);
    EXPECT_LT(RectRegion::_compareEdgeKeys({ 0, 0 }, { 3, 0 }), 0);
    EXPECT_FALSE(RectRegion::create()->bezierPathForRegion());
    EXPECT_EQ(RectRegion::create()->edgeCount(), 0u);
}

TEST(RectRegion, OutlineIsTheBoundaryOfTheUnion)
{
    // The fixed seed makes each run draw the same rectangles, so a failing round can be repeated.
    std::mt19937 generator(20240611);
    for (int round = 0; round < 60; ++round) {
        auto region = RectRegion::create();
        // Positions reach 15 and sizes 8, so the far edge is at most 23 and no cell index leaves
        // the grid. Raising either limit means raising this too.
        constexpr int kGrid = 24;
        bool cells[kGrid][kGrid] = {};
        int count = 1 + int(generator() % 6);
        for (int n = 0; n < count; ++n) {
            int x = int(generator() % 16), y = int(generator() % 16);
            int w = 1 + int(generator() % 8), h = 1 + int(generator() % 8);
            region->addRect(fnd::makeRect(x, y, w, h));
            for (int i = x; i < x + w; ++i)
                for (int j = y; j < y + h; ++j)
                    cells[i][j] = true;
        }
        // Cells outside the grid count as empty, which gives the loops below a neighbour to
        // compare at index -1 and at kGrid.
        auto inside = [&](int i, int j) { return i >= 0 && j >= 0 && i < kGrid && j < kGrid && cells[i][j]; };
        // Cutting both outlines into unit segments makes the comparison independent of how the
        // region splits its edges, and multisets also show a segment that is drawn twice. A single
        // 2 by 1 rectangle gives 6 segments from its 4 edges.
        std::multiset<UnitSegment> expected, actual;
        for (int i = 0; i <= kGrid; ++i)
            for (int j = 0; j <= kGrid; ++j) {
                // A side belongs to the boundary exactly when one of its two cells is covered and
                // the other is not.
                if (inside(i - 1, j) != inside(i, j))
                    expected.insert({ i, j, true }); // from (i, j) up to (i, j + 1)
                if (inside(i, j - 1) != inside(i, j))
                    expected.insert({ i, j, false }); // from (i, j) right to (i + 1, j)
            }
        size_t edges = region->edgeCount();
        // Every corner of the outline joins an even number of edges (closed
        // loops), and the chain breaks only where a new loop begins.
        std::map<std::pair<double, double>, int> degree;
        size_t breaks = 0;
        for (size_t k = 0; k < edges; ++k) {
            RectEdge e = region->edgeAtIndex(k);
            if (k > 0) {
                RectEdge p = region->edgeAtIndex(k - 1);
                // Counts list neighbours that share no end point. Both ends are compared with
                // both, so the direction in which an edge runs does not matter.
                breaks += !(e.a == p.a || e.a == p.b || e.b == p.a || e.b == p.b);
            }
            ++degree[{ e.a.x, e.a.y }];
            ++degree[{ e.b.x, e.b.y }];
            bool vertical = e.type == RectEdgeLeft || e.type == RectEdgeRight;
            // Ordering the ends lets the loop walk upwards whichever way the edge runs. The
            // conversion to int loses nothing, as the rectangles were built from whole numbers.
            int from = int(vertical ? std::min(e.a.y, e.b.y) : std::min(e.a.x, e.b.x));
            int to = int(vertical ? std::max(e.a.y, e.b.y) : std::max(e.a.x, e.b.x));
            for (int s = from; s < to; ++s)
                actual.insert(vertical ? UnitSegment { int(e.a.x), s, true } : UnitSegment { s, int(e.a.y), false });
        }
        for (const auto& [point, d] : degree)
            EXPECT_EQ(d % 2, 0) << "round " << round;
        // A closed loop of horizontal and vertical edges has at least 4 of them, so 12 edges form
        // at most 3 loops, and the limit allows up to 3 breaks.
        EXPECT_LT(breaks, edges / 4 + 1) << "round " << round;
        EXPECT_EQ(actual, expected) << "round " << round;
    }
}
