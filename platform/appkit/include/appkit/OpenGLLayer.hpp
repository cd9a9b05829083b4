#pragma once
// OpenGLLayer (CAOpenGLLayer) and DisplayClock (the display link). A layer
// added to a clock is drawn by it: at its first tick the clock asks the layer
// for a pixel format (display mask 1) and a context, attaches a pixel buffer
// of the bounds (made again when the bounds change), and on every tick locks
// the context, asks canDrawInCGLContext and, when it answers yes (and the
// layer is asynchronous or marked for display), calls drawInCGLContext with
// the layer time (seconds since its first tick) and the tick's display time,
// flushes (the context's present hook runs) and unlocks. Removing the layer,
// or the clock ending, calls releaseCGLContext once.
// Ownership: the clock retains its layers.
// Threads: a clock and its layers belong to the thread that ticks them (the
// thread that called start(), whose run loop carries the timer); add and
// remove from that thread too.

#include "appkit/Layer.hpp"
#include "fnd/Timer.hpp"

#include <cstdint>

namespace gl {
class Context;
class PBuffer;
class PixelFormat;
} // namespace gl

namespace appkit {

/// The time of a display refresh, as a display link reports it.
struct DisplayTime {
    double hostTime = 0; // seconds, the clock's time base
    double refreshPeriod = 1.0 / 60;
    uint64_t frame = 0; // ticks since the clock began
};

class OpenGLLayer : public Layer {
    FND_CLASS(OpenGLLayer, Layer)
    static fnd::Ref<OpenGLLayer> layer();

    bool isAsynchronous() const noexcept { return asynchronous_; }
    void setAsynchronous(bool asynchronous) noexcept { asynchronous_ = asynchronous; }

    /// A pixel-buffer format with depth 24 (null when none).
    virtual fnd::Ref<gl::PixelFormat> copyCGLPixelFormatForDisplayMask(uint32_t mask);
    virtual fnd::Ref<gl::Context> copyCGLContextForPixelFormat(gl::PixelFormat& format);
    virtual void releaseCGLContext(gl::Context& context);
    virtual bool canDrawInCGLContext(gl::Context& context, gl::PixelFormat& format, double layerTime, const DisplayTime& time);
    virtual void drawInCGLContext(gl::Context& context, gl::PixelFormat& format, double layerTime, const DisplayTime& time);

    /// The context and drawable the clock made (null before the first tick or after release).
    gl::Context* context() const noexcept { return context_.get(); }
    gl::PBuffer* pbuffer() const noexcept { return pbuffer_.get(); }

    /// Internal (the clock): one tick's work, and the release.
    void hostTick(const DisplayTime& time);
    void hostRelease();

    ~OpenGLLayer() override;

protected:
    OpenGLLayer() = default;

private:
    bool asynchronous_ = false;
    bool failed_ = false;
    double firstTick_ = -1;
    fnd::Ref<gl::PixelFormat> format_;
    fnd::Ref<gl::Context> context_;
    fnd::Ref<gl::PBuffer> pbuffer_;
};

class DisplayClock {
public:
    DisplayClock() = default;
    DisplayClock(const DisplayClock&) = delete;
    DisplayClock& operator=(const DisplayClock&) = delete;
    /// Stops and releases every layer's context.
    ~DisplayClock();

    void addLayer(fnd::Ref<OpenGLLayer> layer);
    /// Releases the layer's context and forgets it.
    void removeLayer(OpenGLLayer& layer);
    /// A repeating timer of `hz` (60 when not finite or not above 0) on this thread's run loop.
    void start(double hz = 60);
    void stop();
    bool isRunning() const noexcept { return timer_ != nullptr; }
    /// One refresh at `hostTime` seconds.
    void tick(double hostTime);

private:
    std::vector<fnd::Ref<OpenGLLayer>> layers_;
    fnd::Ref<fnd::Timer> timer_;
    double period_ = 1.0 / 60;
    uint64_t frames_ = 0;
};

} // namespace appkit
