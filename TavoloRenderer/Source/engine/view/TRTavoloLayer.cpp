// The playback layer: one synchronous frame per display refresh.

#include "TavoloRenderer/Source/engine/view/TRTavoloLayer.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"

// Plays a document in an OpenGL layer, with each display refresh pulling one frame. The layer's
// pixel format and context are made on request, kept here and handed to the host's renderer
// together with the size. Each draw then sets the layer time as the renderer's master clock and
// waits for the frame. A renderer the host makes later, after a cleanup, gets the same surface
// through `giveSurface`.
FND_DEFINE_CLASS(TRTavoloLayer)

std::vector<int> TRTavoloLayer::pixelFormatAttributes(uint32_t displayMask)
{
    // Display mask, accelerated, colour 24, alpha 8, depth 24, double buffer,
    // no recovery, pixel buffers.
    return { 84, int(displayMask), 73, 8, 24, 11, 8, 12, 24, 5, 72, 90, 0 };
}

// Null when the host could not make its renderer.
fnd::Ref<TRTavoloLayer> TRTavoloLayer::create()
{
    auto layer = fnd::Ref<TRTavoloLayer>::adopt(new TRTavoloLayer());
    return layer->init() ? layer : nullptr;
}

fnd::Ref<TRTavoloLayer> TRTavoloLayer::layerWithDocument(std::shared_ptr<TRPlaybackDocument> document)
{
    fnd::Ref<TRTavoloLayer> layer = create();
    if (!layer)
        return nullptr;
    layer->setAsynchronous(true);
    layer->setDocument(std::move(document));
    return layer;
}

bool TRTavoloLayer::init()
{
    mHost = std::make_unique<TRPlaybackHost>(nullptr);
    TRRenderer* renderer = mHost->renderer();
    if (!renderer)
        return false;
    renderer->setMasterClock(0.0);
    mMasterClockIsSet = false;
    // Capturing `this` is sound because the layer owns the host that stores the callback.
    mHost->setSurfaceGiver([this](TRRenderer& made) { giveSurface(made); });
    return true;
}

TRTavoloLayer::~TRTavoloLayer()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // Done explicitly because `mHost` is declared first and so destroyed last: the renderer has to
    // be torn down while the context and pixel format are still held.
    if (mHost)
        mHost->cleanup();
}

void TRTavoloLayer::giveSurface(TRRenderer& renderer)
{
    renderer.setOpenGLContext(mContext, mPixelFormat);
    // Without a context yet, the renderer is given null and its size is left alone.
    if (mContext)
        renderer.setSize({ float(bounds().size.width), float(bounds().size.height) });
}

void TRTavoloLayer::setAsynchronous(bool) { OpenGLLayer::setAsynchronous(true); }

void TRTavoloLayer::setFrame(const fnd::Rect& frame)
{
    if (TRRenderer* renderer = mHost ? mHost->renderer() : nullptr)
        renderer->setSize({ float(frame.size.width), float(frame.size.height) });
    OpenGLLayer::setFrame(frame);
}

// Frame and bounds both set the renderer's size, so the one set last decides it.
void TRTavoloLayer::setBounds(const fnd::Rect& bounds)
{
    if (TRRenderer* renderer = mHost ? mHost->renderer() : nullptr)
        renderer->setSize({ float(bounds.size.width), float(bounds.size.height) });
    OpenGLLayer::setBounds(bounds);
}

fnd::Ref<gl::PixelFormat> TRTavoloLayer::copyCGLPixelFormatForDisplayMask(uint32_t mask)
{
    const std::vector<int> attributes = pixelFormatAttributes(mask);
    // Kept because `giveSurface` passes it on together with the context.
    mPixelFormat = gl::PixelFormat::choose(attributes);
    return mPixelFormat;
}

fnd::Ref<gl::Context> TRTavoloLayer::copyCGLContextForPixelFormat(gl::PixelFormat& format)
{
    mContext = gl::Context::create(format);
    if (!mContext) {
        fnd::log("TRTavoloLayer: no OpenGL context for the layer's pixel format\n");
        return nullptr;
    }
    if (TRRenderer* renderer = mHost ? mHost->renderer() : nullptr)
        giveSurface(*renderer);
    return mContext;
}

void TRTavoloLayer::releaseCGLContext(gl::Context&)
{
    // The renderer gives up the context before the layer drops its own references.
    if (TRRenderer* renderer = mHost ? mHost->renderer() : nullptr)
        renderer->setOpenGLContext(nullptr, nullptr);
    mContext = nullptr;
    mPixelFormat = nullptr;
}

bool TRTavoloLayer::canDrawInCGLContext(gl::Context&, gl::PixelFormat&, double, const appkit::DisplayTime&) { return true; }

void TRTavoloLayer::drawInCGLContext(gl::Context& context, gl::PixelFormat&, double layerTime, const appkit::DisplayTime&)
{
    TRRenderer* renderer = mHost ? mHost->renderer() : nullptr;
    if (!renderer)
        return;
    // Set before the time below, so that 0 is tied to this refresh: if the first draw comes at
    // layer time 37.5 and the show is playing, layer time 38.5 is one second in.
    renderer->setMasterClock(layerTime);
    if (!mMasterClockIsSet) {
        // The show counts from this draw.
        renderer->setTime(0);
        mMasterClockIsSet = true;
    }
    // The clock locked the context for the draw; the render thread draws into it.
    context.unlock();
    renderer->requestRendering(true);
    // The caller handed the context over locked and must get it back that way.
    context.lock();
}
