/*
 * Draws OpenGL layers into off-screen buffers at the pace of a repeating timer. DisplayClock owns
 * references to its layers, and a tick hands the same time stamp to hostTick of each one. There
 * the layer makes its pixel format and context on first use, fits its buffer to the bounds, and
 * runs the drawing hooks with the context current before it flushes. hostRelease takes this apart
 * when a layer leaves the clock or the clock is destroyed, after which a new tick could build it
 * again.
 */
#include "appkit/OpenGLLayer.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS_NAMED(appkit::OpenGLLayer, "CAOpenGLLayer", nullptr)

namespace appkit {
namespace {

constexpr unsigned kLayerTexture2D = 0x0DE1;
constexpr unsigned kLayerRGBA = 0x1908;

} // namespace

fnd::Ref<OpenGLLayer> OpenGLLayer::layer() { return fnd::Ref<OpenGLLayer>::adopt(new OpenGLLayer()); }

OpenGLLayer::~OpenGLLayer() = default;

fnd::Ref<gl::PixelFormat> OpenGLLayer::copyCGLPixelFormatForDisplayMask(uint32_t mask)
{
    const int attributes[] = { 84, int(mask), 73, 12, 24, 90, 0 };
    return gl::PixelFormat::choose(attributes);
}

fnd::Ref<gl::Context> OpenGLLayer::copyCGLContextForPixelFormat(gl::PixelFormat& format)
{
    return gl::Context::create(format);
}

void OpenGLLayer::releaseCGLContext(gl::Context&) { }

bool OpenGLLayer::canDrawInCGLContext(gl::Context&, gl::PixelFormat&, double, const DisplayTime&) { return true; }

void OpenGLLayer::drawInCGLContext(gl::Context&, gl::PixelFormat&, double, const DisplayTime&) { }

void OpenGLLayer::hostTick(const DisplayTime& time)
{
    if (failed_)
        return;
    if (!context_) {
        format_ = copyCGLPixelFormatForDisplayMask(1);
        context_ = format_ ? copyCGLContextForPixelFormat(*format_) : nullptr;
        if (!context_) {
            // Tried once: a layer without a context draws nothing.
            failed_ = true;
            fnd::log("OpenGLLayer: no pixel format or context; the layer will not draw");
            format_ = nullptr;
            return;
        }
    }
    // Fractions round up so that the buffer covers the whole bounds: a width of 100.2 gives 101
    // pixels.
    const int width = int(std::ceil(bounds().size.width)), height = int(std::ceil(bounds().size.height));
    if (width <= 0 || height <= 0)
        return;
    // The buffer is remade only when the size changes. If that fails, the context is left without
    // one and the next tick tries again.
    if (!pbuffer_ || pbuffer_->width() != width || pbuffer_->height() != height) {
        pbuffer_ = gl::PBuffer::create(width, height, kLayerTexture2D, kLayerRGBA, 0, *format_);
        context_->attach(pbuffer_);
        if (!pbuffer_)
            return;
    }
    if (!asynchronous_ && !needsDisplay())
        return;
    // A negative value means that the layer's clock has not started. Layer time counts from the
    // first tick that gets this far, so host times 500 and 500.5 become 0 and 0.5.
    if (firstTick_ < 0)
        firstTick_ = time.hostTime;
    const double layerTime = time.hostTime - firstTick_;
    // Kept alive across the hooks, whatever they do to the layer.
    const fnd::Ref<gl::Context> context = context_;
    const fnd::Ref<gl::PixelFormat> format = format_;
    gl::ScopedCurrent current(*context);
    if (!current.ok())
        return;
    glViewport(0, 0, width, height);
    // On refusal the display flag stays set, so a later tick asks again.
    if (!canDrawInCGLContext(*context, *format, layerTime, time))
        return;
    drawInCGLContext(*context, *format, layerTime, time);
    clearNeedsDisplay();
    context->flushDrawable();
}

void OpenGLLayer::hostRelease()
{
    if (!context_)
        return;
    // Moving the context out first leaves context_ null while the release hook runs, so a nested
    // hostRelease returns at once.
    const fnd::Ref<gl::Context> context = std::move(context_);
    context->attach(nullptr);
    pbuffer_ = nullptr;
    releaseCGLContext(*context);
    format_ = nullptr;
    firstTick_ = -1;
}

DisplayClock::~DisplayClock()
{
    stop();
    // The list is emptied before the release hooks run, so a hook that calls back into this clock
    // finds no layers to remove.
    const auto layers = std::move(layers_);
    for (const auto& layer : layers)
        layer->hostRelease();
}

void DisplayClock::addLayer(fnd::Ref<OpenGLLayer> layer)
{
    // A layer already in the list is not added again, as it would then be ticked twice per frame.
    if (layer && std::find(layers_.begin(), layers_.end(), layer) == layers_.end())
        layers_.push_back(std::move(layer));
}

void DisplayClock::removeLayer(OpenGLLayer& layer)
{
    auto it = std::find_if(layers_.begin(), layers_.end(), [&](const fnd::Ref<OpenGLLayer>& l) { return l.get() == &layer; });
    if (it == layers_.end())
        return;
    // The list may hold the last reference, so this one keeps the layer alive through its release.
    const fnd::Ref<OpenGLLayer> kept = *it;
    layers_.erase(it);
    kept->hostRelease();
}

void DisplayClock::start(double hz)
{
    stop();
    // A rate that is zero, negative or not finite falls back to 60 per second.
    period_ = std::isfinite(hz) && hz > 0 ? 1.0 / hz : 1.0 / 60;
    // The callback holds a plain pointer to the clock, which is why the destructor stops the timer
    // before anything else.
    timer_ = fnd::Timer::scheduledTimerWithTimeInterval(period_, true, [this](fnd::Timer&) {
        tick(fnd::Date::now().timeIntervalSinceReferenceDate());
    });
}

void DisplayClock::stop()
{
    if (timer_)
        timer_->invalidate();
    timer_ = nullptr;
}

void DisplayClock::tick(double hostTime)
{
    DisplayTime time;
    time.hostTime = hostTime;
    time.refreshPeriod = period_;
    time.frame = frames_++;
    // A copy: a hook may add or remove layers.
    const auto layers = layers_;
    for (const auto& layer : layers)
        layer->hostTick(time);
}

} // namespace appkit
