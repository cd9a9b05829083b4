#pragma once
// Framebuffer: a framebuffer object as a move-only value. Framebuffers are
// never shared, so each belongs to the context current when it was made, and
// is deleted by the rule of gl/ShareGroup.hpp with that context as its owner.
// Ownership: owns its name and holds its context's object queue (not the
// context). Attached textures and renderbuffers stay owned by the caller.
// Threads: confined; GL work on it needs its context current.

#include "fnd/Ref.hpp"
#include "gl/ShareGroup.hpp"

#include <utility>

namespace gl {

class Renderbuffer;
class Texture;

class Framebuffer {
public:
    Framebuffer() = default;
    /// A new framebuffer of the current context; empty (logged) when none is current.
    static Framebuffer create();

    Framebuffer(Framebuffer&& other) noexcept { *this = std::move(other); }
    Framebuffer& operator=(Framebuffer&& other) noexcept;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    ~Framebuffer() { reset(); }
    void reset() noexcept;

    /// Binds it as GL_FRAMEBUFFER (draw and read).
    void bind() const;
    /// Attaches level 0 of `texture` at `attachment` (GL_COLOR_ATTACHMENT0 by
    /// default); binds the framebuffer.
    void attach(const Texture& texture, unsigned attachment = 0x8CE0);
    /// Attaches `renderbuffer` at `attachment` (e.g. GL_DEPTH_ATTACHMENT); binds it.
    void attach(const Renderbuffer& renderbuffer, unsigned attachment);
    /// glCheckFramebufferStatus of it (binds it); GL_FRAMEBUFFER_COMPLETE is 0x8CD5.
    unsigned status() const;
    bool complete() const { return status() == 0x8CD5; }

    unsigned name() const noexcept { return name_; }
    explicit operator bool() const noexcept { return name_ != 0; }

private:
    unsigned name_ = 0;
    fnd::Ref<detail::ObjectQueue> owner_;
};

} // namespace gl
