// Glyph outlines appended to bezier paths: placed at the current point, at
// the font's size, closed contours of lines and cubics, advancing per glyph.

#include "appkit/BezierPath.hpp"
#include "appkit/Font.hpp"
#include "cg/Font.hpp"

#include <gtest/gtest.h>

namespace {


} // namespace

TEST(BezierPathGlyphs, AnOIsTwoClosedContoursAtTheCurrentPoint)
{
    auto font = appkit::Font::fontWithName("Liberation Sans", 100);
    ASSERT_TRUE(font);
    const uint32_t o = font->cgFont().glyphForCharacter(U'O');
    auto path = appkit::BezierPath::bezierPath();
    path->moveToPoint({ 30, 40 });
    path->appendBezierPathWithGlyph(o, *font);
    int moves = 0, closes = 0;
    for (size_t i = 0; i < path->elementCount(); ++i) {
        const auto type = path->elementAtIndex(i);
        moves += type == appkit::BezierPathElement::MoveTo;
        closes += type == appkit::BezierPathElement::ClosePath;
    }
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(moves, 4); // the start, two contours, the advance
    const fnd::Rect ink = font->cgFont().boundingRectForGlyph(o);
    const fnd::Rect bounds = path->controlPointBounds();
    EXPECT_NEAR(bounds.origin.y, 40 + ink.origin.y, 1.0);
    EXPECT_NEAR(bounds.size.height, ink.size.height, 1.0);
    EXPECT_NEAR(path->currentPoint().x, 30 + font->cgFont().advanceOfGlyph(o), 1e-9);
    EXPECT_TRUE(path->containsPoint({ 30 + ink.origin.x + 5, 40 + ink.origin.y + ink.size.height / 2 }));
    EXPECT_FALSE(path->containsPoint({ 30 + ink.origin.x + ink.size.width / 2, 40 + ink.origin.y + ink.size.height / 2 }));
    // Two glyphs: the second starts one advance on; a space only moves.
    const uint32_t glyphs[] = { o, font->cgFont().glyphForCharacter(U' '), o };
    auto row = appkit::BezierPath::bezierPath();
    row->appendBezierPathWithGlyphs(glyphs, 3, *font);
    const double advance = font->cgFont().advanceOfGlyph(o) + font->cgFont().advanceOfGlyph(glyphs[1]);
    EXPECT_NEAR(row->currentPoint().x, advance + font->cgFont().advanceOfGlyph(o), 1e-9);
    EXPECT_TRUE(row->containsPoint({ advance + ink.origin.x + 5, ink.origin.y + ink.size.height / 2 }));
    EXPECT_FALSE(row->containsPoint({ font->cgFont().advanceOfGlyph(o) + 1, ink.origin.y + ink.size.height / 2 }));
}
