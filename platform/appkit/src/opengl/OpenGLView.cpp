/*
 * Shows OpenGL drawing in a view by rendering to an off-screen buffer and copying the pixels into
 * the current graphics context. The GL context is made on first demand, and update keeps its
 * buffer at the view's size in backing pixels. drawRectWithFocus runs both steps, then calls
 * drawRect with the GL context current. The way to the screen is the present hook installed on the
 * context: it reads the buffer back, turns the rows over and draws them as an image. Size and
 * window changes do nothing until a context exists.
 */
#include "appkit/OpenGLView.hpp"

#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Window.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

FND_DEFINE_CLASS_NAMED(appkit::OpenGLView, "NSOpenGLView", nullptr)

namespace appkit {
namespace {

constexpr unsigned kTexture2D = 0x0DE1;
constexpr unsigned kRGBA = 0x1908;

} // namespace

OpenGLView::OpenGLView() = default;

OpenGLView::~OpenGLView()
{
    // The hook captures this view by plain pointer, and the context may live on through another
    // reference, so the hook is removed here.
    if (context_)
        context_->setPresentHook({});
}

fnd::Ref<gl::PixelFormat> OpenGLView::defaultPixelFormat()
{
    const int attributes[] = { 84, 1, 72, 5, 73, 12, 24, 90, 0 };
    return gl::PixelFormat::choose(attributes);
}

fnd::Ref<OpenGLView> OpenGLView::create(const fnd::Rect& frame, fnd::Ref<gl::PixelFormat> format)
{
    auto view = fnd::Ref<OpenGLView>::adopt(new OpenGLView());
    return view->initWithFrame(frame, std::move(format)) ? view : nullptr;
}

bool OpenGLView::initWithFrame(const fnd::Rect& frame, fnd::Ref<gl::PixelFormat> format)
{
    if (!View::initWithFrame(frame))
        return false;
    format_ = format ? std::move(format) : defaultPixelFormat();
    return format_ != nullptr;
}

gl::Context* OpenGLView::openGLContext()
{
    if (!context_ && !contextFailed_ && format_) {
        context_ = gl::Context::create(*format_);
        // Remembers a failure, so that later calls return null without trying to make a context
        // again.
        contextFailed_ = !context_;
        if (context_)
            context_->setPresentHook([this](gl::Context& context) { present(context); });
    }
    return context_.get();
}

void OpenGLView::update()
{
    gl::Context* context = openGLContext();
    if (!context)
        return;
    // Without a window the scale is 1. A width of 100.3 at scale 2 is 200.6 and rounds up to 201
    // pixels.
    const double scale = window() ? window()->backingScaleFactor() : 1.0;
    const int width = int(std::ceil(frame().size.width * scale)), height = int(std::ceil(frame().size.height * scale));
    if (width <= 0 || height <= 0) {
        // The context is detached from its buffer before the view drops its own reference.
        if (pbuffer_)
            context->attach(nullptr);
        pbuffer_ = nullptr;
        return;
    }
    if (pbuffer_ && pbuffer_->width() == width && pbuffer_->height() == height)
        return;
    pbuffer_ = gl::PBuffer::create(width, height, kTexture2D, kRGBA, 0, *format_);
    context->attach(pbuffer_);
    // Reached only when a buffer had to be made, so reshape runs after a change of pixel size and
    // not at every draw. It needs the context current, since it may issue GL calls.
    if (pbuffer_) {
        gl::ScopedCurrent current(*context);
        if (current.ok()) {
            glViewport(0, 0, width, height);
            reshape();
        }
    }
}

void OpenGLView::setFrameSize(fnd::Size size)
{
    View::setFrameSize(size);
    // A resize before the first draw can be skipped, because drawRectWithFocus calls update
    // itself.
    if (context_)
        update();
}

void OpenGLView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    if (context_)
        update();
}

void OpenGLView::viewDidEndLiveResize()
{
    View::viewDidEndLiveResize();
    if (context_)
        update();
}

void OpenGLView::drawRectWithFocus(const fnd::Rect& dirtyRect)
{
    gl::Context* context = openGLContext();
    if (!context)
        return;
    update();
    if (!pbuffer_)
        return;
    gl::ScopedCurrent current(*context);
    if (!current.ok())
        return;
    if (!prepared_) {
        // Set before the call, so a draw nested inside prepareOpenGL does not run it a second
        // time.
        prepared_ = true;
        prepareOpenGL();
    }
    drawRect(dirtyRect);
}

void OpenGLView::present(gl::Context& context)
{
    GraphicsContext* target = GraphicsContext::currentContext();
    auto buffer = context.pbuffer();
    // Without a current graphics context there is nothing to draw into, so a flush outside of
    // drawing shows nothing.
    if (!target || !buffer)
        return;
    const int width = buffer->width(), height = buffer->height();
    std::vector<uint8_t> bottomUp(size_t(width) * size_t(height) * 4);
    // Rows are read without padding, which matches the vector's size of exactly width * height * 4
    // bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    // Top row first, as images are.
    std::vector<uint8_t> rows(bottomUp.size());
    const size_t stride = size_t(width) * 4;
    // GL delivers the bottom row first. With a height of 3, output row 0 comes from row 2 and
    // output row 2 from row 0.
    for (int y = 0; y < height; ++y)
        std::memcpy(&rows[size_t(y) * stride], &bottomUp[size_t(height - 1 - y) * stride], stride);
    auto image = cg::Image::create(size_t(width), size_t(height), 8, 32, stride,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 1 /* premultiplied last */,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(rows))), nullptr, false, cg::kCGRenderingIntentDefault);
    if (!image)
        return;
    cg::Context& port = target->graphicsPort();
    port.saveGState();
    // In a flipped view the image would come out upside down, so y is mirrored about the middle of
    // the bounds. With origin 10 and height 100 the shift is 120, so 10 maps to 110 and 110 to 10,
    // and the image still fills the same rectangle.
    if (isFlipped()) {
        port.translateCTM(0, bounds().origin.y * 2 + bounds().size.height);
        port.scaleCTM(1, -1);
    }
    port.drawImage(bounds(), *image);
    port.restoreGState();
}

} // namespace appkit
