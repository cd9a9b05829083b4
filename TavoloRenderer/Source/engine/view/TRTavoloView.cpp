// The playback view: a renderer on the view's OpenGL context.

#include "TavoloRenderer/Source/engine/view/TRTavoloView.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/view/TRRendererSizeFromFrame.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"

// Shows a document in an OpenGL view, with a renderer that draws into the view's context from its
// own thread. Creation makes the host and connects the document as delegate, but its montage waits
// until the view moves to a window. The first draw hands over the context and size, and later
// resizes only update the size. Drawing unlocks the context while the renderer works and locks it
// again before returning.
FND_DEFINE_CLASS(TRTavoloView)

const int* TRTavoloView::defaultPixelFormatAttributes()
{
    // Display mask, no recovery, double buffer, accelerated, depth 24, pixel buffers.
    static const int attributes[] = { 84, 1, 72, 5, 73, 12, 24, 90, 0 };
    return attributes;
}

fnd::Ref<gl::PixelFormat> TRTavoloView::defaultPixelFormat()
{
    const int* attributes = defaultPixelFormatAttributes();
    size_t count = 0;
    // The first 0 ends the list, so no attribute value may itself be 0. Here the count is 8, and
    // the span takes 9 entries to include the terminator.
    while (attributes[count] != 0)
        ++count;
    return gl::PixelFormat::choose(std::span<const int>(attributes, count + 1));
}

fnd::Ref<TRTavoloView> TRTavoloView::create(
    const fnd::Rect& frame, std::shared_ptr<TRPlaybackDocument> document, bool editable, bool playsAudio)
{
    auto view = fnd::Ref<TRTavoloView>::adopt(new TRTavoloView());
    return view->initWithFrameDocument(frame, std::move(document), editable, playsAudio) ? view : nullptr;
}

bool TRTavoloView::initWithFrameDocument(
    const fnd::Rect& frame, std::shared_ptr<TRPlaybackDocument> document, bool editable, bool playsAudio)
{
    if (!OpenGLView::initWithFrame(frame, defaultPixelFormat())) {
        fnd::log("TRTavoloView: no OpenGL view with the default pixel format; no view is made\n");
        return false;
    }
    // Both flags are inverted: an editable view with audio gets `readonly` false and `noAudio`
    // false.
    auto parameters = fnd::Dictionary::createMutable(
        { { fnd::Value("readonly"), fnd::Value(!editable) }, { fnd::Value("noAudio"), fnd::Value(!playsAudio) } });
    mHost = std::make_unique<TRPlaybackHost>(parameters.get());
    if (!mHost->renderer())
        return false;
    mHost->setClearsFeatureDelegate(true);
    mHost->setNavigationHook([this] { raiseBailTimeWatcher(); });
    mHost->setSurfaceGiver([this](TRRenderer& renderer) { giveSurface(renderer); });
    // Not `setDocument`, which would hand the montage over at once.
    mHost->adoptDocument(std::move(document));
    mContextIsSetOnRenderer = false;
    return true;
}

TRTavoloView::~TRTavoloView()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (mHost)
        mHost->cleanup();
}

TRFloatSize TRTavoloView::rendererSize() const
{
    const fnd::Rect f = frame();
    // An x of 10.5 with a width of 100 touches pixels 10 to 110, so the width is 111 - 10 = 101.
    const TRFrameSize32 size = RendererSizeFromFrame({ float(f.origin.x), float(f.origin.y), float(f.size.width), float(f.size.height) });
    return { size.width, size.height };
}

void TRTavoloView::giveSurface(TRRenderer& renderer)
{
    gl::Context* context = openGLContext();
    if (!context)
        return;
    // The view lends plain pointers here; retaining them gives the renderer references of its own.
    renderer.setOpenGLContext(fnd::Ref<gl::Context>::retain(context), fnd::Ref<gl::PixelFormat>::retain(pixelFormat()));
    renderer.setSize(rendererSize());
}

void TRTavoloView::viewDidMoveToWindow()
{
    OpenGLView::viewDidMoveToWindow();
    TRRenderer* renderer = mHost ? mHost->renderer() : nullptr;
    // Only a renderer without a montage gets one, so moving between windows does not load it
    // again.
    if (renderer && mHost->document() && !renderer->montage())
        renderer->setMontage(mHost->document()->montage());
}

void TRTavoloView::drawRect(const fnd::Rect&)
{
    TRRenderer* renderer = mHost ? mHost->renderer() : nullptr;
    gl::Context* context = openGLContext();
    // Leaves before the unlock below, so that unlock and lock stay paired on both paths.
    if (!renderer || !context)
        return;
    // The view's context is locked for the draw; the render thread needs it.
    context->unlock();
    if (!mContextIsSetOnRenderer) {
        giveSurface(*renderer);
        mContextIsSetOnRenderer = true;
    }
    // A playing renderer needs no request from here. Otherwise the draw waits for a frame, but
    // only up to the limit, and clears the context if none came.
    if (!renderer->isPlaying() && !renderer->requestRenderingWithin(1.0))
        renderer->_clearContextIfPossible();
    context->lock();
}

void TRTavoloView::reshape()
{
    // In a live resize the temporary size set at its start stays in force, and the real size
    // follows at the end.
    if (inLiveResize())
        return;
    if (TRRenderer* renderer = mHost ? mHost->renderer() : nullptr)
        renderer->setSize(rendererSize());
}

void TRTavoloView::viewWillStartLiveResize()
{
    OpenGLView::viewWillStartLiveResize();
    if (TRRenderer* renderer = mHost ? mHost->renderer() : nullptr)
        renderer->setTemporarySize(rendererSize());
}

void TRTavoloView::viewDidEndLiveResize()
{
    OpenGLView::viewDidEndLiveResize();
    // Depends on `inLiveResize()` being false by now; otherwise reshape returns early and the
    // final size is never set.
    reshape();
}
