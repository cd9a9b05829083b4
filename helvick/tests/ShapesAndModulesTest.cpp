// Rounded shapes (arcs, caps, corners, trays) and module lookup by identifier.

#include "helvick/shapes/NSBezierPathRoundedRect.hpp"
#include "helvick/shapes/PFXModuleAdditions.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Shapes = NSBezierPathRoundedRect;
using appkit::BezierPathElement;

namespace {

// Tallies a path's elements by kind, for tests that check the shape and not each coordinate. Curve
// end points are kept because they lie on the curve, so an arc can be checked against its circle;
// control points in general do not.
struct ShapeSummary {
    size_t moves = 0, lines = 0, curves = 0, closes = 0;
    std::vector<fnd::Point> curveEnds;
};

ShapeSummary summarize(const appkit::BezierPath& path)
{
    ShapeSummary s;
    for (size_t i = 0; i < path.elementCount(); ++i) {
        // Needs room for three points, since a cubic curve reports two control points and then its
        // end, which is points[2].
        fnd::Point points[3];
        switch (path.elementAtIndex(i, points)) {
        case BezierPathElement::MoveTo: ++s.moves; break;
        case BezierPathElement::LineTo: ++s.lines; break;
        case BezierPathElement::CurveTo:
            ++s.curves;
            s.curveEnds.push_back(points[2]);
            break;
        case BezierPathElement::ClosePath: ++s.closes; break;
        }
    }
    return s;
}

double distance(fnd::Point a, fnd::Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

TEST(NSBezierPathRoundedRect, SingleRoundedCorner)
{
    auto path = Shapes::bezierPathWithSingleRoundedCorner({ { 0, 0 }, { 100, 50 } }, 10, 9);
    const ShapeSummary s = summarize(*path);
    EXPECT_EQ(s.curves, 1u);
    // Three lines are enough for the four sides, because closing the path draws the last one back
    // to the start at (90, 0).
    EXPECT_EQ(s.lines, 3u);
    EXPECT_EQ(s.closes, 1u);
    // Every curve point lies on the circle of radius 10 around (90, 10).
    for (fnd::Point end : s.curveEnds)
        EXPECT_NEAR(distance(end, { 90, 10 }), 10, 1e-9);
    fnd::Point first[3];
    path->elementAtIndex(0, first);
    EXPECT_NEAR(first[0].x, 90, 1e-9);
    EXPECT_NEAR(first[0].y, 0, 1e-9);
    EXPECT_EQ(path->bounds(), (fnd::Rect { { 0, 0 }, { 100, 50 } }));

    // Point 5 is the centre and not a corner, so the path stays empty.
    auto none = Shapes::bezierPathWithSingleRoundedCorner({ { 0, 0 }, { 100, 50 } }, 10, 5);
    EXPECT_EQ(summarize(*none).curves + summarize(*none).lines + summarize(*none).moves, 0u);
}

TEST(NSBezierPathRoundedRect, CapsulesAndCorners)
{
    // The cap radius is half the height, 10. An inset above it shortens the capsule by half the
    // excess at each end: 14 gives (14 - 10) / 2 = 2, so the centres move to 12 and 88 and the
    // width drops to 96.
    struct Case {
        double inset;
        fnd::Point left, right;
        fnd::Rect bounds;
    } cases[] = {
        { 10, { 10, 10 }, { 90, 10 }, { { 0, 0 }, { 100, 20 } } },
        { 14, { 12, 10 }, { 88, 10 }, { { 2, 0 }, { 96, 20 } } },
    };
    for (const Case& c : cases) {
        auto path = Shapes::bezierPathWithRoundCaps({ { 0, 0 }, { 100, 20 } }, c.inset);
        const ShapeSummary s = summarize(*path);
        EXPECT_EQ(s.closes, 1u);
        // Half the curve ends lie on each cap's circle.
        size_t onLeft = 0, onRight = 0;
        for (fnd::Point end : s.curveEnds) {
            // Each comparison adds 0 or 1. The centres are at least 76 apart, so no curve end can
            // lie on both circles of radius 10; two ends per cap mean that each half circle is
            // drawn as two curves.
            onLeft += std::abs(distance(end, c.left) - 10) < 1e-9;
            onRight += std::abs(distance(end, c.right) - 10) < 1e-9;
        }
        EXPECT_EQ(onLeft, 2u) << c.inset;
        EXPECT_EQ(onRight, 2u) << c.inset;
        const fnd::Rect b = path->bounds();
        EXPECT_NEAR(b.origin.x, c.bounds.origin.x, 1e-9);
        EXPECT_NEAR(b.size.width, c.bounds.size.width, 1e-9);
    }

    auto corners = appkit::BezierPath::bezierPath();
    Shapes::addRoundedCornerRect(*corners, { { 0, 0 }, { 40, 30 } }, 5);
    const ShapeSummary s = summarize(*corners);
    EXPECT_EQ(s.curves, 4u);
    EXPECT_EQ(s.moves, 1u);
    EXPECT_EQ(corners->elementAtIndex(corners->elementCount() - 1), BezierPathElement::ClosePath);
    EXPECT_EQ(corners->bounds(), (fnd::Rect { { 0, 0 }, { 40, 30 } }));

    // Kind 0 not flipped: a move to (px, py − r), then an arc towards (px + r, py).
    auto one = appkit::BezierPath::bezierPath();
    Shapes::addCurvedCorner(*one, { 10, 10 }, true, 0, 2, false);
    fnd::Point points[3];
    EXPECT_EQ(one->elementAtIndex(0, points), BezierPathElement::MoveTo);
    EXPECT_EQ(points[0], (fnd::Point { 10, 8 }));
    EXPECT_EQ(one->currentPoint(), (fnd::Point { 12, 10 }));
}

TEST(NSBezierPathRoundedRect, TrayAndRoundedRect)
{
    auto tray = Shapes::bezierPathForStackTray({ { 0, 0 }, { 100, 60 } }, 4, { 30, 10 });
    const ShapeSummary s = summarize(*tray);
    EXPECT_EQ(s.closes, 1u);
    // A lower limit, so the test leaves the exact split into curves open, while the bounds below
    // fix the outer size.
    EXPECT_GE(s.curves, 6u);
    const fnd::Rect b = tray->bounds();
    EXPECT_NEAR(b.origin.x, 0, 1e-6);
    EXPECT_NEAR(b.origin.y, 0, 1e-6);
    EXPECT_NEAR(b.size.width, 100, 1e-6);
    EXPECT_NEAR(b.size.height, 60, 1e-6);

    auto rounded = Shapes::bezierPathWithRoundedRect({ { 0, 0 }, { 20, 20 } }, 4);
    EXPECT_EQ(summarize(*rounded).curves, 4u);
    auto appended = appkit::BezierPath::bezierPath();
    // The appending form writes into the caller's path; starting from an empty one, it must yield
    // as many elements as the creating form.
    Shapes::appendBezierPathWithRoundedRect(*appended, { { 0, 0 }, { 20, 20 } }, 4);
    EXPECT_EQ(appended->elementCount(), rounded->elementCount());
}

namespace {

// A module for the lookup tests: an identifier, submodules, and for a
// window a controller with a root module.
class TestModule final : public fnd::Object {
    FND_CLASS(TestModule, fnd::Object)
    static fnd::Ref<TestModule> make(const char* identifier)
    {
        auto module = fnd::make<TestModule>();
        // With a null name the identifier keeps its default value; the window and the controller
        // below are made this way.
        if (identifier)
            module->identifier = identifier;
        module->submodules = fnd::Array::createMutable();
        return module;
    }
    // Makes the fields readable by name, so a lookup that asks for these keys needs to know
    // nothing of this class. Other keys go on to the base class.
    fnd::Value valueForKey(std::string_view key) const override
    {
        if (key == "identifier")
            return identifier;
        if (key == "submodules")
            return submodules;
        // One field serves both keys, since a test object plays one role: a window's extra is its
        // controller, a controller's is its root module.
        if (key == "windowController" || key == "rootModule")
            return extra;
        return fnd::Object::valueForKey(key);
    }
    fnd::Value identifier;
    fnd::Ref<fnd::Array> submodules;
    fnd::Value extra;
};

} // namespace

FND_DEFINE_CLASS(TestModule)

TEST(PFXModuleAdditions, DepthFirstLookupAndWindows)
{
    auto root = TestModule::make("root");
    auto first = TestModule::make("first");
    auto grandchild = TestModule::make("target");
    auto later = TestModule::make("target");
    root->submodules->addObject(first);
    root->submodules->addObject(later);
    first->submodules->addObject(TestModule::make("other"));
    first->submodules->addObject(grandchild);
    // Two modules carry the name target. Going depth first, the search meets the grandchild under
    // first before it gets to later, although later is nearer to the root.
    const fnd::Value found = PFXModuleAdditions::submoduleWithIdentifier(root, "target");
    EXPECT_EQ(found.objectPointer(), grandchild.get());
    // The search covers what lies below the given module and not the module itself.
    EXPECT_TRUE(PFXModuleAdditions::submoduleWithIdentifier(root, "root").isNil());
    EXPECT_TRUE(PFXModuleAdditions::submoduleWithIdentifier(root, "absent").isNil());

    // A tree that loops back to its root ends the search.
    grandchild->submodules->addObject(root);
    EXPECT_TRUE(PFXModuleAdditions::submoduleWithIdentifier(root, "absent").isNil());
    // Undoes the loop, since root is used again below.
    grandchild->submodules->removeAllObjects();

    auto window = TestModule::make(nullptr);
    auto controller = TestModule::make(nullptr);
    // A missing link ends in nil: here the window has no controller yet, and at the end the window
    // itself is nil.
    EXPECT_TRUE(PFXModuleAdditions::moduleForWindow(window).isNil());
    window->extra = controller;
    controller->extra = root;
    EXPECT_EQ(PFXModuleAdditions::moduleForWindow(window).objectPointer(), root.get());
    EXPECT_TRUE(PFXModuleAdditions::moduleForWindow(fnd::Value()).isNil());
}
