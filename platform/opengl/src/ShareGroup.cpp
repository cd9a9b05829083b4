// Deferred deletion of GL names.

#include "gl/ShareGroup.hpp"

#include "platform/opengl/GL.h"

namespace gl {

namespace detail {

// Deletes GL names at once when their owner is current, and otherwise queues them until drain()
// runs. drain() must be called with a context current that owns or shares the names. The mutex
// guards the list and the closed flag, while pending_ mirrors the list's size so that a drain with
// nothing to do takes no lock.
void ObjectQueue::deleteNow(ObjectKind kind, unsigned name)
{
    const GLuint glName = name;
    switch (kind) {
    case ObjectKind::Texture: glDeleteTextures(1, &glName); break;
    case ObjectKind::Renderbuffer: glDeleteRenderbuffers(1, &glName); break;
    case ObjectKind::Program: glDeleteProgram(glName); break;
    case ObjectKind::Shader: glDeleteShader(glName); break;
    case ObjectKind::Framebuffer: glDeleteFramebuffers(1, &glName); break;
    }
}

void ObjectQueue::releaseName(ObjectKind kind, unsigned name, bool ownerCurrent)
{
    if (name == 0)
        return;
    if (ownerCurrent) {
        deleteNow(kind, name);
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_)
        return;
    names_.emplace_back(kind, name);
    pending_.store(names_.size(), std::memory_order_release);
}

void ObjectQueue::drain()
{
    if (pending_.load(std::memory_order_acquire) == 0)
        return;
    // The list is swapped out under the lock so that the GL calls run without it.
    std::vector<std::pair<ObjectKind, unsigned>> names;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        names.swap(names_);
        pending_.store(0, std::memory_order_release);
    }
    for (const auto& [kind, name] : names)
        deleteNow(kind, name);
}

void ObjectQueue::close()
{
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    names_.clear();
    pending_.store(0, std::memory_order_release);
}

} // namespace detail

void ShareGroup::contextGone()
{
    // fetch_sub returns the count before the subtraction, so 1 means that the last context has
    // gone, and the group's names with it.
    if (contexts_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        close();
}

} // namespace gl
