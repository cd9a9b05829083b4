#pragma once
// DGOpenGL: the engine's one holder of OpenGL state. It owns the shared
// pixel format (window, no recovery) and the shared context, with which
// every other OpenGL context of the engine shares its objects, and the
// verdict of the graphics-card test made once at creation (see
// DGGraphicsCardTest.hpp): whether adjustments render on the processor,
// whether two different cards drive the displays, whether a card needs the
// straighten work-around. The host may force processor rendering at any
// time; readers see the switch at their next question.
// Without an EGL display the card test fails (processor only) and the
// shared format and context are null; every new shared context is then null.
// Ownership: the shared instance lives for the process; contexts handed out
// by newSharedCGLContextObj belong to the caller.
// Threads: thread-safe. The flags are atomics; the shared objects are fixed
// after construction. The card test runs on the constructing thread and
// leaves its current context as it was.

#include "fnd/Ref.hpp"

#include <atomic>

class DGDisplayList;

namespace gl {
class Context;
class PixelFormat;
}

class DGOpenGL final {
public:
    /// The one instance, made on first use (card test over the system's displays).
    static DGOpenGL& sharedInstance();

    /// An instance whose card test walks `displays` (tests; the engine uses
    /// the shared instance).
    explicit DGOpenGL(DGDisplayList& displays);
    ~DGOpenGL();
    DGOpenGL(const DGOpenGL&) = delete;
    DGOpenGL& operator=(const DGOpenGL&) = delete;

    gl::PixelFormat* sharedCGLPixelFormatObj() const noexcept { return sharedPixelFormat_.get(); }
    gl::Context* sharedCGLContextObj() const noexcept { return sharedContext_.get(); }
    /// A new context of `pixelFormat` sharing objects with the shared
    /// context; null when the platform refuses or no shared context exists.
    fnd::Ref<gl::Context> newSharedCGLContextObj(gl::PixelFormat* pixelFormat) const;
    /// newSharedNSOpenGLContext: the same (one context type on this platform).
    fnd::Ref<gl::Context> newSharedNSOpenGLContext(gl::PixelFormat* pixelFormat) const;

    /// The card test failed or the host forces processor rendering.
    bool isOnlyUseCpuForImageProcessing() const noexcept
    {
        return onlyUseCpu_.load(std::memory_order_acquire)
            || forceCpu_.load(std::memory_order_acquire);
    }
    void forceCpuForImageProcessing(bool force) noexcept
    {
        forceCpu_.store(force, std::memory_order_release);
    }
    bool jaggyStraightenFix() const noexcept { return jaggyStraightenFix_; }
    bool isDualGpuDualMonitor() const noexcept { return isDualGpuDualMonitor_; }

private:
    bool jaggyStraightenFix_ = false;
    bool isDualGpuDualMonitor_ = false;
    std::atomic<bool> onlyUseCpu_ { true };
    std::atomic<bool> forceCpu_ { false };
    fnd::Ref<gl::PixelFormat> sharedPixelFormat_;
    fnd::Ref<gl::Context> sharedContext_;
};
