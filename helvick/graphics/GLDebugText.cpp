// The debug font's text as a stream of GL points.

#include "helvick/graphics/GLDebugText.hpp"

#include "helvick/graphics/DebugFont.hpp"

#include "fnd/Data.hpp"

#include "platform/opengl/GL.h"

namespace helvick {

namespace {

// Turns a text into one coloured GL point for each pixel of each character's 8 × 8 cell.
// PrintMessageToGLContext converts the text to bytes, looks each one up in the font table and
// streams the points to a sink between one begin and one end. The form without a sink argument
// supplies one that calls GL directly.
constexpr uint8_t kBlankCell[8] = {};

const uint8_t* glyphFor(uint8_t code)
{
    // Checking both ends keeps the index inside the table: 0x41 gives (0x41 - 0x20) * 8 = 264, and
    // the last code, 0x7F, gives 760.
    if (code < kDebugFontFirstCode || code >= kDebugFontFirstCode + kDebugFontGlyphCount)
        return kBlankCell;
    return &debugFontData[(code - kDebugFontFirstCode) * 8];
}

class RealGL final : public GLPointSink {
public:
    void beginPoints() override { glBegin(GL_POINTS); }
    void color(float r, float g, float b, float a) override { glColor4f(r, g, b, a); }
    void vertex(float x, float y) override { glVertex2f(x, y); }
    void end() override { glEnd(); }
    void flush() override { glFlush(); }
};

} // namespace

void PrintMessageToGLContext(const fnd::String& text, int x, int y, GLPointSink& sink)
{
    fnd::Ref<fnd::Data> bytes = text.dataUsingEncoding(fnd::StringEncoding::ASCII, true);
    sink.beginPoints();
    int pen = x;
    if (bytes) {
        for (size_t i = 0; i < bytes->length(); ++i) {
            const uint8_t* glyph = glyphFor(bytes->bytes()[i]);
            for (int row = 0; row < 8; ++row) {
                const uint8_t bits = glyph[7 - row]; // the bottom row first
                for (int column = 0; column < 8; ++column) {
                    // The colour goes out before its vertex because GL gives a point the colour
                    // current at that moment. Unlit pixels are sent too, as opaque black.
                    const float level = (bits & (0x80u >> column)) ? 1.0f : 0.0f;
                    sink.color(level, level, level, 1.0f);
                    sink.vertex(float(pen + column), float(y + row));
                }
            }
            pen += 8;
        }
    }
    sink.end();
    sink.flush();
}

} // namespace helvick

void PrintMessageToGLContext(const fnd::String& text, int x, int y)
{
    helvick::RealGL gl;
    helvick::PrintMessageToGLContext(text, x, y, gl);
}
