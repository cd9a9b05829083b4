// The debug text: its exact point stream through a recording sink, and real
// points read back from llvmpipe.

#include "helvick/graphics/DebugFont.hpp"
#include "helvick/graphics/GLDebugText.hpp"

#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace {

struct Point {
    float x, y;
    bool lit;
};

// Takes the place of OpenGL and keeps what it is sent. Begin, end and flush become the letters b,
// e and f, while each vertex is stored with the colour set last, just as OpenGL applies its
// current colour. A colour therefore has to come before the vertex it is meant for.
class Recorder final : public helvick::GLPointSink {
public:
    void beginPoints() override { calls.push_back('b'); }
    void color(float r, float g, float b, float a) override
    {
        lit = r == 1 && g == 1 && b == 1;
        // Only opaque black and opaque white may arrive; any other colour fails the test at this
        // point.
        EXPECT_TRUE((r == 0 || r == 1) && r == g && g == b && a == 1);
    }
    void vertex(float x, float y) override { points.push_back({ x, y, lit }); }
    void end() override { calls.push_back('e'); }
    void flush() override { calls.push_back('f'); }

    std::vector<Point> points;
    std::string calls;
    bool lit = false;
};

// Counts the set bits of a character's eight rows in the font table, which starts at the space,
// 0x20. For 'A', 0x41 - 0x20 = 33, so its rows are bytes 264 to 271. Characters below 0x20 would
// index before the table.
int litPixels(char c)
{
    int n = 0;
    for (int row = 0; row < 8; ++row)
        n += std::popcount(helvick::debugFontData[size_t(c - 0x20) * 8 + size_t(row)]);
    return n;
}

} // namespace

TEST(DebugText, TwoLettersEmit128PointsOverTheirCells)
{
    Recorder sink;
    helvick::PrintMessageToGLContext(fnd::String("AB"), 10, 20, sink);
    // One begin and end pair encloses the whole string, and the flush follows the end.
    EXPECT_EQ(sink.calls, "bef");
    // Unlit pixels are sent too, so each 8 by 8 cell gives 64 points whatever its glyph.
    ASSERT_EQ(sink.points.size(), 128u);
    auto [minX, maxX] = std::minmax_element(sink.points.begin(), sink.points.end(),
        [](const Point& a, const Point& b) { return a.x < b.x; });
    auto [minY, maxY] = std::minmax_element(sink.points.begin(), sink.points.end(),
        [](const Point& a, const Point& b) { return a.y < b.y; });
    EXPECT_EQ(minX->x, 10);
    // Two cells of 8 starting at 10 end at 10 + 16 - 1 = 25, and one row of cells starting at 20
    // ends at 27. The given position is thus the lower left corner.
    EXPECT_EQ(maxX->x, 25);
    EXPECT_EQ(minY->y, 20);
    EXPECT_EQ(maxY->y, 27);
    // Bottom row first, left to right: A's bottom row is empty; its top row
    // has the two middle columns 2 and 3 lit.
    EXPECT_EQ(sink.points[0].x, 10);
    EXPECT_EQ(sink.points[0].y, 20);
    EXPECT_FALSE(sink.points[0].lit);
    EXPECT_EQ(sink.points[1].x, 11);
    // Seven rows of eight points come before the top row, so A's top row is points 56 to 63.
    for (int column = 0; column < 8; ++column)
        EXPECT_EQ(sink.points[size_t(56 + column)].lit, column == 2 || column == 3) << column;
    EXPECT_EQ(std::count_if(sink.points.begin(), sink.points.end(), [](const Point& p) { return p.lit; }),
        litPixels('A') + litPixels('B'));
}

TEST(DebugText, TheFontHasTheTerminalLayout)
{
    // 'A': two vertical strokes in columns 0-1 and 4-5, an empty bottom row; '_': a full bottom row.
    const uint8_t* a = &helvick::debugFontData[size_t('A' - 0x20) * 8];
    // 0xCC is 11001100 in binary. With the highest bit as column 0, these are columns 0, 1, 4 and
    // 5; the mask leaves the bits between the strokes unchecked.
    for (int row = 2; row < 7; ++row)
        EXPECT_EQ(a[row] & 0xCC, 0xCC) << row;
    // The table stores the top row first, so byte 7 is the bottom one, while the drawing sends the
    // bottom row first.
    EXPECT_EQ(a[7], 0);
    const uint8_t* underscore = &helvick::debugFontData[size_t('_' - 0x20) * 8];
    EXPECT_EQ(underscore[7], 0xFF);
    EXPECT_EQ(std::count(underscore, underscore + 7, 0), 7);
}

TEST(DebugText, ControlAndNonAsciiCharactersKeepTheirCells)
{
    Recorder sink;
    // A tab has no glyph: a blank cell; é becomes '?' by the lossy conversion.
    helvick::PrintMessageToGLContext(fnd::String("\t\xC3\xA9"), 0, 0, sink);
    // The string has three bytes but two characters, since é takes two bytes in UTF-8. Cells go by
    // character: 2 × 64 = 128 points.
    ASSERT_EQ(sink.points.size(), 128u);
    EXPECT_TRUE(std::none_of(sink.points.begin(), sink.points.begin() + 64, [](const Point& p) { return p.lit; }));
    // The second cell starts at point 64 and must have as many lit points as a question mark.
    EXPECT_EQ(std::count_if(sink.points.begin() + 64, sink.points.end(), [](const Point& p) { return p.lit; }),
        litPixels('?'));
    Recorder empty;
    helvick::PrintMessageToGLContext(fnd::String(""), 0, 0, empty);
    // An empty string still sends begin, end and flush, just without points.
    EXPECT_EQ(empty.calls, "bef");
    EXPECT_TRUE(empty.points.empty());
}

TEST(DebugText, RealPointsReadBackWhiteOnBlack)
{
    GL_REQUIRE_CONTEXT();
    constexpr int kW = 40, kH = 32;
    auto format = gltest::pbufferFormat();
    ASSERT_TRUE(format);
    auto pbuffer = gl::PBuffer::create(kW, kH, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format);
    auto context = gl::Context::create(*format);
    ASSERT_TRUE(pbuffer && context && context->attach(pbuffer));
    gl::ScopedCurrent current(*context);
    ASSERT_TRUE(current.ok());
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Whole numbers at pixel centres.
    glOrtho(-0.5, kW - 0.5, -0.5, kH - 0.5, -1, 1);
    // The model matrix is reset as well, so that only the projection above decides where a point
    // lands.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Red is neither of the two text colours, so a pixel that was never drawn can be told from one
    // drawn black.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    PrintMessageToGLContext(fnd::String("AB"), 10, 20);
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    // The rows are packed, 40 × 4 = 160 bytes each, which is the layout that the lookup below
    // counts on.
    ASSERT_TRUE(gl::readPixels(0, 0, kW, kH, pixels.data(), kW * 4, GL_RGBA, GL_UNSIGNED_BYTE));
    // OpenGL returns the bottom row first, so y here runs upwards like the text position and needs
    // no flipping.
    auto at = [&](int x, int y) { return &pixels[(size_t(y) * kW + size_t(x)) * 4]; };
    int lit = 0, dark = 0;
    for (int y = 20; y < 28; ++y)
        for (int x = 10; x < 26; ++x) {
            lit += gltest::pixelNear(at(x, y), { 255, 255, 255, 255 }) ? 1 : 0;
            dark += gltest::pixelNear(at(x, y), { 0, 0, 0, 255 }) ? 1 : 0;
        }
    // No pixel can be near both white and black, so a sum of 128 leaves none of the 16 × 8 pixels
    // red.
    EXPECT_EQ(lit + dark, 128) << "every pixel of both cells is drawn";
    EXPECT_EQ(lit, litPixels('A') + litPixels('B'));
    // Column 2 of the first cell is x = 10 + 2, and the top row is y = 20 + 7.
    EXPECT_TRUE(gltest::pixelNear(at(12, 27), { 255, 255, 255, 255 })) << "A's top row";
    EXPECT_TRUE(gltest::pixelNear(at(10, 20), { 0, 0, 0, 255 })) << "A's empty bottom row";
    EXPECT_TRUE(gltest::pixelNear(at(9, 20), { 255, 0, 0, 255 })) << "left of the text";
    EXPECT_TRUE(gltest::pixelNear(at(26, 27), { 255, 0, 0, 255 })) << "right of the text";
    EXPECT_TRUE(gltest::pixelNear(at(12, 28), { 255, 0, 0, 255 })) << "above the text";
}
