/*
 * Refuses bad arguments and empty regions before its first GL state change, then saves state,
 * draws one textured quad with fixed-function GL, and restores what it saved. The same corner
 * values serve as texture coordinates and as vertices, which is what keeps the region in place.
 * The restore steps undo the saves, so a state change added here needs a matching save.
 */
#include "ostrite/pipeline/contexts/DGOpenGLTextureCopy.hpp"

#include "gl/Context.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Region corners from outside data, kept within GL's integer range.
constexpr double kTextureCopyLimit = double(1 << 30);

bool textureCopyUsable(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

// Truncates toward zero, so 10.7 gives 10 and -1.5 gives -1, then clamps to plus or minus
// 1073741824.
double textureCopyCorner(double v) { return std::clamp(std::trunc(v), -kTextureCopyLimit, kTextureCopyLimit); }

} // namespace

bool DGCopyTextureRect(unsigned framebuffer, unsigned source, unsigned destination, DGSize_st destinationSize,
    const cg::Rect& inRect)
{
    if (!gl::Context::current() || framebuffer == 0 || source == 0 || destination == 0
        || destinationSize.width == 0 || destinationSize.height == 0 || destinationSize.width > INT32_MAX
        || destinationSize.height > INT32_MAX || !textureCopyUsable(inRect))
        return false;
    const double x0 = textureCopyCorner(inRect.origin.x), y0 = textureCopyCorner(inRect.origin.y);
    // The far corner is measured from the truncated near one: x 10.7 with width 5.6 gives x0 = 10
    // and x1 = trunc(15.6) = 15, not 16.
    const double x1 = textureCopyCorner(x0 + inRect.size.width), y1 = textureCopyCorner(y0 + inRect.size.height);
    // A positive size can still truncate to nothing: x0 = 10 with width 0.5 gives x1 = 10.
    if (x1 <= x0 || y1 <= y0)
        return false;
    const double w = double(destinationSize.width), h = double(destinationSize.height);

    GLint previousFramebuffer = 0, previousProgram = 0, previousActive = GL_TEXTURE0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousActive);
    // The attribute stack holds neither the framebuffer binding nor the current program, hence the
    // queries above.
    glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, destination, 0);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    for (GLenum capability : { GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_CULL_FACE,
             GL_TEXTURE_2D, GL_LIGHTING, GL_FOG })
        glDisable(capability);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, source);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2d(x0, y0);
    glVertex2d(x0, y0);
    glTexCoord2d(x0, y1);
    glVertex2d(x0, y1);
    glTexCoord2d(x1, y0);
    glVertex2d(x1, y0);
    glTexCoord2d(x1, y1);
    glVertex2d(x1, y1);
    glEnd();
    glFinish();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, 0, 0);
    // The matrices are popped before glPopAttrib, which brings back the caller's matrix mode.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    glActiveTexture(GLenum(previousActive));
    glUseProgram(GLuint(previousProgram));
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    return true;
}
