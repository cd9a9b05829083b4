#pragma once
// Context: an OpenGL context (desktop GL, asked for as 2.1 with the
// compatibility profile, so Mesa gives its highest compatibility version),
// made without an EGL config, optionally sharing its objects with others.
// Current context and locks. EGL lets a context be current on one thread
// only, so a context is made current only by lock() (or ScopedCurrent) and
// never otherwise: lock() takes the context's recursive mutex, pushes the
// context on this thread's stack of locked contexts and makes it current
// (with its attached pixel buffer, or surfaceless) when it is not already;
// unlock() removes it from the stack and, when it was on top, makes the
// context below current again, or none. A thread may lock a second context
// while it holds one; the first comes back at the second's unlock. Another
// thread's lock() of a held context waits for its unlock.
// Renderer facts (info()) are read at the first lock; queued deletions of the
// context's objects run whenever it becomes current under lock().
// Ownership: reference counted. A context must not be locked when its last
// reference goes. It holds its share group and its attached pixel buffer.
// Threads: thread-safe as described; GL calls go to the thread's current
// context, so draw only between lock() and unlock().

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "gl/Display.hpp"
#include "gl/ShareGroup.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace gl {

class PBuffer;
class PixelFormat;

/// Context parameters: swap interval (our number) and fragment processing on
/// the GPU (the callers' 123).
enum class Param : int { FragmentProcessing = 123, SwapInterval = 222 };

class Context : public fnd::Object {
public:
    /// A new context for `format`, sharing objects with `share` when given;
    /// null (logged once with the EGL error) when the display is not available
    /// or EGL refuses.
    static fnd::Ref<Context> create(const PixelFormat& format, Context* share = nullptr);

    /// Locks the context and makes it current on this thread (recursive; see
    /// the header comment). False when EGL could not make it current (logged);
    /// the lock is held either way and needs its unlock().
    bool lock();
    /// Undoes one lock() of this thread.
    void unlock();
    /// This thread's current context (the top of its locked stack), or null.
    static Context* current() noexcept;

    /// Attaches `pbuffer` as the drawable (face 0, level 0), or detaches with
    /// null; false for another face or level. Waits while another thread holds
    /// the context; when this thread holds it and it is current, the new
    /// drawable is current at once.
    bool attach(fnd::Ref<PBuffer> pbuffer, int face = 0, int level = 0);
    /// The attached pixel buffer, or null.
    fnd::Ref<PBuffer> pbuffer() const;

    /// glFlush under the lock, then the present hook, if any.
    void flushDrawable();
    /// Called by flushDrawable() with the context locked and current (a host's
    /// or a test's frame copy); an empty function removes it.
    void setPresentHook(std::function<void(Context&)> hook);

    /// SwapInterval: as stored (never applied: there is no screen).
    /// FragmentProcessing: 1 when "GL_ARB_fragment_shader" is present and GLSL
    /// is at least 1.20; TAVOLO_GL_NO_FRAGMENT_SHADERS=1 forces 0.
    int parameter(Param parameter) const;
    /// Only SwapInterval can be set; false otherwise.
    bool setParameter(Param parameter, int value);

    ShareGroup& shareGroup() const noexcept { return *group_; }
    /// The renderer's facts as this context reports them, filled at its first
    /// lock; before that, the display's.
    const RendererInfo& info() const noexcept;
    const PixelFormat& pixelFormat() const noexcept { return *format_; }

    /// Internal: the queue of this context's framebuffers.
    detail::ObjectQueue& ownObjects() const noexcept { return *own_; }
    /// Internal: the EGLContext handle.
    void* handle() const noexcept { return handle_; }

    ~Context() override;

private:
    Context() = default;
    bool makeCurrentHere();
    void becameCurrent();

    void* handle_ = nullptr; // EGLContext
    uint64_t generation_ = 0; // the display's, at creation
    fnd::Ref<const PixelFormat> format_;
    fnd::Ref<ShareGroup> group_;
    fnd::Ref<detail::ObjectQueue> own_;
    mutable std::recursive_mutex mutex_; // the context lock
    int depth_ = 0; // lock depth, guarded by mutex_
    fnd::Ref<PBuffer> pbuffer_; // guarded by mutex_
    std::atomic<bool> infoReady_ { false };
    RendererInfo info_; // written once before infoReady_ is set
    std::atomic<int> swapInterval_ { 0 };
    mutable std::mutex hookMutex_; // guards hook_
    std::function<void(Context&)> hook_;
};

/// Remember this thread's current context, make `context` current (locked),
/// and put the previous one back at the end of the scope.
class ScopedCurrent {
public:
    explicit ScopedCurrent(Context& context) : context_(fnd::Ref<Context>::retain(&context)) { ok_ = context_->lock(); }
    ~ScopedCurrent() { context_->unlock(); }
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;

    /// Whether the context could be made current.
    bool ok() const noexcept { return ok_; }

private:
    fnd::Ref<Context> context_;
    bool ok_ = false;
};

} // namespace gl
