#pragma once
// Drawing with ports: the OpenGL-state ports ("QCOpenGLPort_Color",
// "QCOpenGLPort_Blending", "QCOpenGLPort_ZBuffer", "QCOpenGLPort_Culling")
// apply their value to the current context, and unsetting restores exactly
// the state the set replaced. Index meanings: blending 0 off, 1 over (ONE,
// ONE_MINUS_SRC_ALPHA), 2 add (ONE, ONE), 3 alpha (SRC_ALPHA,
// ONE_MINUS_SRC_ALPHA); depth 0 off, 1 read and write with GL_LEQUAL, 2 read
// only; culling 0 off, 1 back faces, 2 front faces. The colour port sets the
// current colour premultiplied.
// The image port ("QCOpenGLPort_Image", or any image port) binds its image's
// texture on a unit under a texture matrix mapping 0...1 onto the image (s to
// the right, t upwards); unsetting undoes it.
// Threads: render thread, with the context locked and current.

namespace qc {

class OpenGLContext;
class Port;

/// Applies a state port's value; NO for a port of another class.
bool setOnOpenGLContext(Port& port, OpenGLContext& context);
/// Restores what the last set replaced.
void unsetOnOpenGLContext(Port& port, OpenGLContext& context);
/// Binds an image port's image on texture unit `unit`; NO without an image
/// or texture.
bool setOnOpenGLContext(Port& port, OpenGLContext& context, unsigned unit);
void unsetOnOpenGLContext(Port& port, OpenGLContext& context, unsigned unit);

} // namespace qc
