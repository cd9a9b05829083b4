// The execution context over an OpenGL context.

#include "qc/OpenGLContext.hpp"

#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/PixelFormat.hpp"

namespace qc {

// Pairs an OpenGL context with its pixel format and brackets drawing so that GL state changes do
// not leak out. beginLocalContext and endLocalContext must be matched, and localDepth_ counts the
// open pairs. The GL calls act on whichever context is current, as nothing here makes context_
// current.
fnd::Ref<OpenGLContext> OpenGLContext::create(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format,
    const fnd::Value&)
{
    if (!context || !format)
        return nullptr;
    auto result = fnd::Ref<OpenGLContext>::adopt(new OpenGLContext());
    result->context_ = std::move(context);
    result->format_ = std::move(format);
    return result;
}

OpenGLContext::~OpenGLContext() = default;

const PixelFormat& OpenGLContext::renderingPixelFormat() const noexcept
{
    return PixelFormat::get(PixelFormat::Kind::BGRA8);
}

void OpenGLContext::beginLocalContext()
{
    // Saved before the matrix mode is touched, so the closing glPopAttrib also brings back the
    // caller's matrix mode.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ++localDepth_;
}

void OpenGLContext::endLocalContext()
{
    // An end without a begin is ignored, since popping would take entries that someone else
    // pushed.
    if (localDepth_ == 0)
        return;
    --localDepth_;
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}

bool OpenGLContext::checkForGLError(const char* where) const
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return true;
    fnd::log("OpenGL error 0x%04X%s%s", unsigned(error), where ? " in " : "", where ? where : "");
    // GL can hold several error flags at once. The rest are drained unlogged so that they are not
    // blamed on a later call.
    while (glGetError() != GL_NO_ERROR) { }
    return false;
}

} // namespace qc
