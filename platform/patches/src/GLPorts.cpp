// Drawing-state ports and the image-port binding.

#include "qc/GLPorts.hpp"

#include "gl/Texture.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/Port.hpp"

#include <memory>

namespace qc {

namespace {

// Applies a port's value to OpenGL state and later puts the earlier state back. The set function
// reads the current GL values into a small struct, keeps it in port.savedGLState and then changes
// GL; the unset function casts that pointer back by port type, restores the values and clears it.
// The overloads taking a texture unit do the same for image ports and also push a texture matrix.
// Pair a set that returned true with one unset in the same GL context, and leave the port's type
// alone in between, because the cast relies on it.
struct SavedBlending {
    GLboolean enabled;
    GLint srcRGB, dstRGB, srcAlpha, dstAlpha;
};
struct SavedDepth {
    GLboolean enabled, writeMask;
    GLint func;
};
struct SavedCulling {
    GLboolean enabled;
    GLint mode;
};
struct SavedColor {
    GLfloat color[4];
};
struct SavedBinding {
    GLint activeUnit;
    GLboolean enabled;
    GLint texture;
};

} // namespace

bool setOnOpenGLContext(Port& port, OpenGLContext&)
{
    switch (port.portType()) {
    case PortType::GLBlending: {
        auto saved = std::make_shared<SavedBlending>();
        saved->enabled = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &saved->srcRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &saved->dstRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &saved->srcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &saved->dstAlpha);
        port.savedGLState = saved;
        switch (port.indexValue()) {
        case 0:
            glDisable(GL_BLEND);
            break;
        case 2:
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            break;
        case 3:
            glEnable(GL_BLEND);
            // Suits sources with straight alpha: the blend itself multiplies the colour by alpha.
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        default:
            glEnable(GL_BLEND);
            // Expects premultiplied sources, hence GL_ONE; a GL_SRC_ALPHA factor would apply alpha
            // twice. Indices other than 0, 2 and 3 also end up here.
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        }
        return true;
    }
    case PortType::GLDepth: {
        auto saved = std::make_shared<SavedDepth>();
        saved->enabled = glIsEnabled(GL_DEPTH_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &saved->writeMask);
        glGetIntegerv(GL_DEPTH_FUNC, &saved->func);
        port.savedGLState = saved;
        switch (port.indexValue()) {
        case 0:
            glDisable(GL_DEPTH_TEST);
            break;
        case 2:
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            // Still tests against the depth buffer but leaves it unwritten, so what is drawn now
            // does not hide geometry drawn later.
            glDepthMask(GL_FALSE);
            break;
        default:
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glDepthMask(GL_TRUE);
            break;
        }
        return true;
    }
    case PortType::GLCulling: {
        auto saved = std::make_shared<SavedCulling>();
        saved->enabled = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_CULL_FACE_MODE, &saved->mode);
        port.savedGLState = saved;
        switch (port.indexValue()) {
        case 1:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            break;
        case 2:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT);
            break;
        default:
            glDisable(GL_CULL_FACE);
            break;
        }
        return true;
    }
    case PortType::GLColor:
    case PortType::Color: {
        auto saved = std::make_shared<SavedColor>();
        glGetFloatv(GL_CURRENT_COLOR, saved->color);
        port.savedGLState = saved;
        Color c = port.colorValue();
        // GL receives the colour premultiplied, matching the default blending above: red 1 at
        // alpha 0.5 is sent as (0.5, 0, 0, 0.5).
        glColor4f(c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha);
        return true;
    }
    default:
        return false;
    }
}

static void setGLEnabled(GLenum capability, GLboolean enabled)
{
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}

void unsetOnOpenGLContext(Port& port, OpenGLContext&)
{
    // Without saved state there is nothing to undo. The reset at the end makes a second call stop
    // here too.
    if (!port.savedGLState)
        return;
    switch (port.portType()) {
    case PortType::GLBlending: {
        auto* s = static_cast<SavedBlending*>(port.savedGLState.get());
        setGLEnabled(GL_BLEND, s->enabled);
        // glBlendFunc overwrites the RGB and the alpha factors alike, so all four saved values are
        // needed to get separate factors back.
        glBlendFuncSeparate(GLenum(s->srcRGB), GLenum(s->dstRGB), GLenum(s->srcAlpha), GLenum(s->dstAlpha));
        break;
    }
    case PortType::GLDepth: {
        auto* s = static_cast<SavedDepth*>(port.savedGLState.get());
        setGLEnabled(GL_DEPTH_TEST, s->enabled);
        glDepthMask(s->writeMask);
        glDepthFunc(GLenum(s->func));
        break;
    }
    case PortType::GLCulling: {
        auto* s = static_cast<SavedCulling*>(port.savedGLState.get());
        setGLEnabled(GL_CULL_FACE, s->enabled);
        glCullFace(GLenum(s->mode));
        break;
    }
    case PortType::GLColor:
    case PortType::Color: {
        auto* s = static_cast<SavedColor*>(port.savedGLState.get());
        glColor4fv(s->color);
        break;
    }
    default:
        break;
    }
    port.savedGLState.reset();
}

bool setOnOpenGLContext(Port& port, OpenGLContext& context, unsigned unit)
{
    if (port.valueType() != ValueType::Image)
        return false;
    auto image = port.imageValue();
    if (!image)
        return false;
    // The failing returns all come before GL state is saved or the matrix is pushed, so a false
    // result leaves nothing for the unset call to pop.
    const gl::Texture* texture = image->texture(&context.colorSpace());
    if (!texture)
        return false;
    auto saved = std::make_shared<SavedBinding>();
    glGetIntegerv(GL_ACTIVE_TEXTURE, &saved->activeUnit);
    // The enable flag, the binding and the texture matrix stack belong to the active unit, so the
    // unit is switched before they are read or changed.
    glActiveTexture(GL_TEXTURE0 + unit);
    saved->enabled = glIsEnabled(GL_TEXTURE_RECTANGLE);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &saved->texture);
    port.savedGLState = saved;
    glEnable(GL_TEXTURE_RECTANGLE);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture->name());
    // 0...1 onto the texels, t upwards: images uploaded from memory have their
    // top row first, texture buffers their bottom row.
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    const double w = texture->width(), h = texture->height();
    if (image->textureBuffer()) {
        glScaled(w, h, 1);
    } else {
        // Flips t for rows stored top first. With h = 100, t = 0 maps to texel row 100 and t = 1
        // to row 0, the top of the image.
        glTranslated(0, h, 0);
        glScaled(w, -h, 1);
    }
    // Leaves GL_MODELVIEW as the matrix mode, whatever it was on entry; the unset function does
    // the same.
    glMatrixMode(GL_MODELVIEW);
    glActiveTexture(GLenum(saved->activeUnit));
    return true;
}

void unsetOnOpenGLContext(Port& port, OpenGLContext&, unsigned unit)
{
    if (!port.savedGLState || port.valueType() != ValueType::Image)
        return;
    auto* s = static_cast<SavedBinding*>(port.savedGLState.get());
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // The pop must happen on the unit that was pushed, so that unit is selected first and the
    // caller's active unit is put back at the end.
    glActiveTexture(GL_TEXTURE0 + unit);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(s->texture));
    setGLEnabled(GL_TEXTURE_RECTANGLE, s->enabled);
    glActiveTexture(GLenum(active));
    port.savedGLState.reset();
}

} // namespace qc
