#pragma once
// PrintMessageToGLContext: a text written into the current OpenGL context
// with the 8 × 8 debug font, one point a pixel, white on black, each cell
// from its bottom row up and each row from left to right, the pen moving 8
// pixels a character. The text goes to ASCII with lossy conversion; a byte
// outside 0x20-0x7F (control characters) draws a blank (black) cell.
// The calls go through a GLPointSink, so the point stream can be recorded;
// the plain form sends them to GL (glBegin(GL_POINTS), glColor4f,
// glVertex2f, glEnd, glFlush).
// Threads: the thread whose OpenGL context is current.

#include "fnd/String.hpp"

namespace helvick {

/// The GL calls the text is drawn with.
class GLPointSink {
public:
    virtual ~GLPointSink() = default;
    virtual void beginPoints() = 0;
    virtual void color(float red, float green, float blue, float alpha) = 0;
    virtual void vertex(float x, float y) = 0;
    virtual void end() = 0;
    virtual void flush() = 0;
};

void PrintMessageToGLContext(const fnd::String& text, int x, int y, GLPointSink& sink);

} // namespace helvick

/// Draws into the current OpenGL context (nothing happens without one).
void PrintMessageToGLContext(const fnd::String& text, int x, int y);
