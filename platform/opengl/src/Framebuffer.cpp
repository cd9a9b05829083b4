// Framebuffer objects of one context.

#include "gl/Framebuffer.hpp"

#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/Texture.hpp"
#include "platform/opengl/GL.h"

#include <utility>

namespace gl {

// Makes GL framebuffer names, attaches textures and renderbuffers to them and gives the names
// back. A framebuffer belongs to one context, not to a share group, so it retains that context's
// own object queue. Binding, attaching and checking need the owning context current, and they
// leave the framebuffer bound.
Framebuffer Framebuffer::create()
{
    Context* context = Context::current();
    if (!context) {
        fnd::log("OpenGL: no framebuffer: no context is current");
        return {};
    }
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    Framebuffer framebuffer;
    framebuffer.name_ = name;
    framebuffer.owner_ = fnd::Ref<detail::ObjectQueue>::retain(&context->ownObjects());
    return framebuffer;
}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept
{
    if (this != &other) {
        reset();
        name_ = std::exchange(other.name_, 0u);
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void Framebuffer::reset() noexcept
{
    if (owner_) {
        const Context* context = Context::current();
        // Deletion is immediate only when the owner is current on this thread; otherwise the queue
        // holds the name until a drain.
        const bool ownerCurrent = context && &context->ownObjects() == owner_.get();
        owner_->releaseName(ObjectKind::Framebuffer, std::exchange(name_, 0u), ownerCurrent);
    }
    name_ = 0;
    owner_.reset();
}

void Framebuffer::bind() const
{
    // After a reset the name is 0, which selects the default framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, name_);
}

void Framebuffer::attach(const Texture& texture, unsigned attachment)
{
    bind();
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, texture.target(), texture.name(), 0);
}

void Framebuffer::attach(const Renderbuffer& renderbuffer, unsigned attachment)
{
    bind();
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer.name());
}

unsigned Framebuffer::status() const
{
    bind();
    return glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

} // namespace gl
