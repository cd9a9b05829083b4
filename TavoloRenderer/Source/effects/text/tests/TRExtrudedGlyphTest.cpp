// The extruded glyph: flattening (ten points per cubic, short contours left
// out), the unit box, tessellation and its errors, boxes without area,
// indexes past the glyphs, the geometry helpers, and the patch's reuse of
// its geometry and saved state.

#include "TavoloRenderer/Source/effects/glyphs/TRQC3DAttributedGlyphRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "qc/Context.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using fnd::String;
using fnd::Value;

// The kerning attribute goes on the range { 0, 1 }, so it changes the advance of the first
// character alone, and a kern of 0 adds no attribute at all.
fnd::Ref<fnd::AttributedString> glyphText(const char* text, double kern = 0)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(Value(appkit::Font::systemFontOfSize(48)), Value(String(appkit::NSFontAttributeName)));
    attributes->setObject(Value(appkit::Color::colorWithCalibratedRed(1, 0.5, 0.25, 1)),
        Value(String(appkit::NSForegroundColorAttributeName)));
    auto string = fnd::AttributedString::createMutable(String(text), attributes);
    if (kern != 0)
        string->addAttribute(String(appkit::NSKernAttributeName), Value(kern), { 0, 1 });
    return string;
}

// The container is made far larger than the few 48-point glyphs tested here, so no line wraps and
// each glyph's box comes from its neighbours on the same line. The size is set before the text
// goes in.
struct GlyphLayout {
    TRTextLayout layout { 0 };
    explicit GlyphLayout(const fnd::AttributedString& text)
    {
        layout.setContainerSize({ 10000, 10000 });
        layout.storage().setAttributedString(text);
    }
};

// Every call builds new objects, so two calls with the same text give equal but distinct
// structures. The reuse test needs this to show that texts are compared by content.
fnd::Ref<qc::Structure> glyphSpecial(const char* text)
{
    return qc::Structure::createWithDictionary(*fnd::Dictionary::create(
        { { Value("attributedText"), Value(TRUtilities::attributedTextWithAttributedString(*glyphText(text))) } }));
}

} // namespace

TEST(TRExtrudedGlyphGeometry, EachCubicAddsTenPoints)
{
    auto path = appkit::BezierPath::bezierPath();
    path->moveToPoint({ 0, 0 }); // a one-point contour, never closed: counted, not stored
    path->moveToPoint({ 1, 1 });
    path->lineToPoint({ 5, 1 });
    path->curveToPoint({ 5, 5 }, { 7, 2 }, { 7, 4 });
    path->curveToPoint({ 1, 5 }, { 4, 6 }, { 2, 6 });
    // This line ends on the start point and still counts as a point, while closePath adds none.
    // The contour holds the start, two line ends and twenty curve samples: 23 points.
    path->lineToPoint({ 1, 1 });
    path->closePath();
    path->moveToPoint({ 8, 8 }); // two points: left out
    path->lineToPoint({ 9, 8 });
    path->closePath();
    TRExtrudedGlyphGeometry geometry;
    geometry.build(*path, 10, 10);
    ASSERT_EQ(geometry.contours().size(), 1u);
    const auto& contour = geometry.contours()[0];
    EXPECT_EQ(contour.size(), 1u + 10 * 2 + 2); // 1 + 10c + l
    // Index 0 is the start and 1 the first line's end, so the first curve fills 2 to 11 and its
    // last sample must hit (5, 5) exactly.
    EXPECT_EQ(contour[11].x, 5); // the tenth sample is the end point
    EXPECT_EQ(contour[11].y, 5);
    // The count takes in the contours that are not stored: 1 + 23 + 2 = 26.
    EXPECT_EQ(geometry.pointCount(), 1u + contour.size() + 2);
    EXPECT_EQ(geometry.vertices().size(), contour.size());
    // The box is mapped to -1..1 on each axis, so x = 1 in a box 10 wide becomes 2 * 1 * 0.1 - 1 =
    // -0.8.
    EXPECT_EQ(geometry.vertices()[0][0], 2 * 1 * 0.1 - 1);
    EXPECT_EQ(geometry.vertices()[0][2], 0);
    EXPECT_FALSE(geometry.tessels().empty());
    size_t indices = 0;
    for (const auto& tessel : geometry.tessels())
        for (int i : tessel.indices) {
            // The indexes point into the vertex list, which holds just the stored contour's
            // points. An index of 23 or more would read past it.
            EXPECT_LT(size_t(i), contour.size());
            ++indices;
        }
    EXPECT_GE(indices, 3u);
    // The rough glyph keeps the short contour as a subpath.
    ASSERT_TRUE(geometry.roughGlyph());
    EXPECT_TRUE(geometry.roughGlyph()->containsPoint({ 3, 3 }));
}

TEST(TRExtrudedGlyphGeometry, BoxesWithoutAreaAndCrossingContours)
{
    auto square = appkit::BezierPath::bezierPath();
    square->moveToPoint({ 0, 0 });
    square->lineToPoint({ 1, 0 });
    square->lineToPoint({ 1, 1 });
    square->lineToPoint({ 0, 1 });
    square->closePath();
    // NaN has its own row because every ordered comparison with it is false, so a check such as h
    // <= 0 would let it through. The first pair spells out its type for the braced ones after it
    // to take.
    for (const auto& [w, h] : { std::pair { 0.0, 10.0 }, { 10.0, 0.0 }, { -3.0, 10.0 }, { 10.0, std::nan("") } }) {
        TRExtrudedGlyphGeometry geometry;
        geometry.build(*square, w, h);
        EXPECT_TRUE(geometry.vertices().empty());
        EXPECT_TRUE(geometry.tessels().empty());
        EXPECT_TRUE(geometry.contours().empty());
    }
    // A bow tie crosses itself: GLU asks for a combine callback, which is logged.
    auto bowTie = appkit::BezierPath::bezierPath();
    bowTie->moveToPoint({ 0, 0 });
    // This side and the one from (1, 0) to (0, 1) meet at (0.5, 0.5), which is none of the four
    // corners, so the tessellator would need a new vertex there.
    bowTie->lineToPoint({ 1, 1 });
    bowTie->lineToPoint({ 1, 0 });
    bowTie->lineToPoint({ 0, 1 });
    bowTie->closePath();
    // The capture has to exist before build runs, since the error is logged during tessellation.
    lumtest::LogCapture log;
    TRExtrudedGlyphGeometry crossing;
    crossing.build(*bowTie, 1, 1);
    EXPECT_GE(log.count("tessError: 100156"), 1u);
    // The contour is stored even though its tessellation reports an error.
    EXPECT_EQ(crossing.contours().size(), 1u);
}

TEST(TRExtrudedGlyphGeometry, GlyphsOfALaidOutText)
{
    GlyphLayout text(*glyphText("O H"));
    appkit::LayoutManager& manager = text.layout.layoutManager();
    // One geometry object is rebuilt for all the glyphs below, so anything left over from an
    // earlier glyph would show up in the empty cases.
    TRExtrudedGlyphGeometry geometry;
    geometry.rebuild(manager, 0);
    EXPECT_EQ(geometry.index(), 0);
    EXPECT_EQ(geometry.contours().size(), 2u); // the outer and inner rings of "O"
    EXPECT_FALSE(geometry.tessels().empty());
    // A space: no contour, nothing to draw.
    geometry.rebuild(manager, 1);
    EXPECT_TRUE(geometry.contours().empty());
    EXPECT_TRUE(geometry.tessels().empty());
    // "H" stands on the baseline: y = -1; its box is its advance wide.
    geometry.rebuild(manager, 2);
    ASSERT_FALSE(geometry.vertices().empty());
    // These starting values lie outside the -1..1 box, so the first vertex replaces them all.
    double low = 2, left = 2, right = -2;
    for (const auto& v : geometry.vertices()) {
        low = std::min(low, v[1]);
        left = std::min(left, v[0]);
        right = std::max(right, v[0]);
    }
    EXPECT_NEAR(low, -1, 1e-6);
    // The strict bounds hold because "H" has some space on both sides within its advance.
    EXPECT_GT(left, -1);
    EXPECT_LT(right, 1);
    // Past the glyphs: no geometry.
    geometry.rebuild(manager, 3);
    EXPECT_TRUE(geometry.vertices().empty());
    // A kerning that pulls the next glyph behind this one leaves no box: nothing drawn.
    GlyphLayout kerned(*glyphText("AB", -80));
    // The kern of -80 is larger than the advance of a 48-point "A", so the distance to "B" is
    // negative and the box is treated like the one of width -3 above.
    geometry.rebuild(kerned.layout.layoutManager(), 0);
    EXPECT_TRUE(geometry.vertices().empty());
    EXPECT_TRUE(geometry.tessels().empty());
}

TEST(TRExtrudedGlyphGeometry, Helpers)
{
    struct Case {
        TRFloatPoint p;
        int inside;
    };
    const TRFloatPoint a { 0, 0 }, b { 4, 0 }, c { 0, 4 };
    // Points on an edge or a corner count as inside: (2, 0) lies on the side from a to b. (3, 3)
    // is outside because 3 + 3 exceeds the 4 of the slanted side.
    const Case cases[] = { { { 1, 1 }, 1 }, { { 2, 0 }, 1 }, { { 0, 0 }, 1 }, { { 3, 3 }, 0 }, { { -1, 1 }, 0 } };
    for (const Case& t : cases)
        EXPECT_EQ(PointInTriangle(t.p, a, b, c), t.inside) << t.p.x << "," << t.p.y;
    // With three equal corners there is no side to be on the wrong side of, so even a distant
    // point gets 1. A caller cannot use the result to rule out a collapsed triangle.
    EXPECT_EQ(PointInTriangle({ 9, 9 }, a, a, a), 1); // no area
    const std::vector<TRFloatPoint> points { { 0, 0 }, { 2, 0 }, { 1, -1 }, { 1, 1 }, { 0, 1 }, { 2, 1 } };
    // Each brace names two indexes into the points. The segment (0, 0)-(2, 0) meets (1, -1)-(1, 1)
    // at (1, 0), halfway along both, and the result holds those two fractions, not the coordinates
    // of the crossing.
    const TRFloatPoint cross = TRExtrudedGlyphGeometry::distancesOfIntersection({ 0, 1 }, { 2, 3 }, points);
    EXPECT_FLOAT_EQ(cross.x, 0.5f);
    EXPECT_FLOAT_EQ(cross.y, 0.5f);
    const TRFloatPoint parallel = TRExtrudedGlyphGeometry::distancesOfIntersection({ 0, 1 }, { 4, 5 }, points);
    // Parallel segments give -1 for both, which cannot be mistaken for a fraction between 0 and 1.
    EXPECT_EQ(parallel.x, -1);
    EXPECT_EQ(parallel.y, -1);
}

TEST(TRQC3DAttributedGlyphRenderer, RebuildsOnlyForTextOrIndex)
{
    auto patch = TRQC3DAttributedGlyphRenderer::createWithIdentifier();
    auto context = qc::Context::create();
    ASSERT_TRUE(patch->setup(*context));
    patch->portForKey("inputSpecial")->setStructureValue(glyphSpecial("Hi"));
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->geometry().rebuilds(), 1u);
    // These ports place and size the glyph, while the vertices stay in their unit box, so the
    // geometry built by the first execute is still good.
    for (const char* key : { "positionX", "positionY", "width", "height", "depth" }) {
        patch->portForKey(key)->setDoubleValue(0.3);
        ASSERT_TRUE(patch->execute(*context, 0, {}));
    }
    patch->portForKey("color")->setColorValue(0.1f, 0.2f, 0.3f, 1);
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->geometry().rebuilds(), 1u);
    patch->portForKey("inputSpecial")->setStructureValue(glyphSpecial("Hi")); // equal: kept
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->geometry().rebuilds(), 1u);
    // The text is unchanged here, so the second rebuild comes from the index alone. The next one
    // comes from the text alone, with the index still 1.
    patch->portForKey("index")->setIndexValue(1);
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->geometry().rebuilds(), 2u);
    patch->portForKey("inputSpecial")->setStructureValue(glyphSpecial("Ho"));
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->geometry().rebuilds(), 3u);
    // Past the text: nothing, no rebuild.
    patch->portForKey("index")->setIndexValue(2);
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->geometry().rebuilds(), 3u);
    patch->cleanup(*context);
    // Cleanup forgets the glyph it was built for, so the old geometry cannot pass for current
    // after another setup.
    EXPECT_EQ(patch->geometry().index(), TRExtrudedGlyphGeometry::kNoGlyph);
}

TEST(TRQC3DAttributedGlyphRenderer, SavedState)
{
    auto patch = TRQC3DAttributedGlyphRenderer::createWithIdentifier();
    patch->portForKey("index")->setIndexValue(3);
    patch->portForKey("depth")->setDoubleValue(0.25);
    // The values are sums of powers of two, so they survive storage as float or double and can be
    // compared exactly.
    patch->portForKey("color")->setColorValue(0.5f, 0.25f, 1, 0.75f);
    patch->portForKey("inputSpecial")->setStructureValue(glyphSpecial("x"));
    auto state = patch->state();
    EXPECT_FALSE(state->objectForKey(Value("inputSpecial")));
    auto copy = TRQC3DAttributedGlyphRenderer::createWithIdentifier();
    copy->setState(Value(state));
    EXPECT_EQ(copy->portForKey("index")->indexValue(), 3u);
    EXPECT_EQ(copy->portForKey("depth")->doubleValue(), 0.25);
    EXPECT_EQ(copy->portForKey("color")->colorValue(), (qc::Color { 0.5f, 0.25f, 1, 0.75f }));
    // Without colour keys: (0, 0, 0, 0).
    auto bare = TRQC3DAttributedGlyphRenderer::createWithIdentifier();
    bare->setState(Value(fnd::Dictionary::create({ { Value("index"), Value(uint64_t(1)) } })));
    // Alpha reads as 0 as well, so such a state gives a fully transparent colour, not an opaque
    // black.
    EXPECT_EQ(bare->portForKey("color")->colorValue(), (qc::Color { 0, 0, 0, 0 }));
}
