/*
 * Wraps an OpenGL context in a Core Image context and draws images through it. The factory first
 * settles the pixel format, builds the Core Image context from both objects, and stores them in
 * the new implementation only once its initialisation has succeeded. Drawing relies on that stored
 * context: it is made current if needed, and the scissor state is set and cleared around the Core
 * Image call.
 */
#include "ostrite/pipeline/contexts/DGOpenGLContext.hpp"

#include "ci/Types.hpp"
#include "fnd/ClassInfo.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGQuartzContext.hpp"
#include "ostrite/pipeline/contexts/detail/DGContextEngineSettings.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <cstdint>
#include <optional>

FND_DEFINE_CLASS(DGOpenGLContext)

namespace {

// A dirty rectangle from outside comes to GL within its integer range.
GLint openGLScissorValue(int64_t v)
{
    return GLint(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Needs an upper bound only, as the input is unsigned.
GLsizei openGLScissorSize(uint64_t v)
{
    return GLsizei(std::min<uint64_t>(v, INT32_MAX));
}

} // namespace

fnd::Ref<ci::Context> DGOpenGLContext::newCIContextForCGLContext(fnd::Ref<gl::Context> cglContext,
    fnd::Ref<gl::PixelFormat> pixelFormat, bool accelerated, const DGColorSpace* workingColorSpace,
    const DGColorSpace* outputColorSpace)
{
    if (!cglContext)
        return nullptr;
    // The working format only counts on the card (see DGQuartzContext).
    std::optional<ci::Format> cardFormat;
    // Without acceleration the format stays empty and the options are built without one.
    if (accelerated)
        cardFormat = dgcontexts::jaggyStraightenFix() ? ci::kCIFormatRGBA14 : ci::kCIFormatRGBAh;
    auto options = dgcontexts::coreImageContextOptions(
        accelerated, cardFormat, workingColorSpace, outputColorSpace);
    return ci::Context::contextWithGLContext(
        std::move(cglContext), std::move(pixelFormat), fnd::Value(options));
}

fnd::Ref<DGOpenGLContext> DGOpenGLContext::createWithCGLContext(fnd::Ref<gl::Context> cglContext,
    fnd::Ref<gl::PixelFormat> pixelFormat, int format, bool accelerated,
    const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace)
{
    if (!cglContext)
        return nullptr;
    // Must run before cglContext is moved from below. Retaining gives the implementation a
    // reference of its own to the context's format.
    if (!pixelFormat)
        pixelFormat = fnd::Ref<gl::PixelFormat>::retain(
            const_cast<gl::PixelFormat*>(&cglContext->pixelFormat()));
    // Both references are passed as copies because they are still needed for the members below.
    auto ciContext = newCIContextForCGLContext(
        cglContext, pixelFormat, accelerated, workingColorSpace, outputColorSpace);
    // The Ref takes over the new object at once, so the early return on a failed initialisation
    // also frees it.
    auto impl = fnd::Ref<DGOpenGLContext>::adopt(new DGOpenGLContext());
    if (!impl->initWithCIContext(std::move(ciContext), format, workingColorSpace, outputColorSpace))
        return nullptr;
    impl->cglContext_ = std::move(cglContext);
    impl->cglPixelFormat_ = std::move(pixelFormat);
    return impl;
}

DGOpenGLContext::~DGOpenGLContext() = default;

void DGOpenGLContext::getSystemVersion(int* major, int* minor, int* bugFix)
{
    DGGetSystemVersion(major, minor, bugFix);
}

bool DGOpenGLContext::renderImage(DGImage& image, void* buffer, size_t bytesPerRow,
    const DGRect_st& fromRect, const DGRect_st& inRect, DGContext* handle)
{
    return renderImageSteps(image, buffer, bytesPerRow, fromRect, inRect, handle, false);
}

void DGOpenGLContext::drawImage(
    DGImage& image, const cg::Rect& S, const cg::Rect& D, const DGRect_st& R, DGContext* handle)
{
    ci::Context* ciContext = context();
    fnd::Ref<ci::Image> ciImage = image.CIImage();
    if (!ciContext || !ciImage)
        return;
    if (handle)
        ciImage = handle->applyCustomFilters(ciImage);
    // Checked again because the handle's filters may have replaced the image with null.
    if (!ciImage)
        return;
    // The scissor and the line go to the context drawn into.
    std::optional<gl::ScopedCurrent> madeCurrent;
    // Switches only when another context is current. The optional lives to the end of the method,
    // so the scissor calls, the drawing and the final disable all reach the same context before
    // the previous one returns.
    if (gl::Context::current() != cglContext_.get()) {
        madeCurrent.emplace(*cglContext_);
        if (!madeCurrent->ok())
            return;
    }
    const bool clip = clipsToDirtyRect(D, R);
    if (clip) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(openGLScissorValue(R.origin.x), openGLScissorValue(R.origin.y),
            openGLScissorSize(R.size.width), openGLScissorSize(R.size.height));
    }
    // Core Image maps the source onto the destination itself.
    ciContext->drawImage(*ciImage, D, S);
    glBegin(GL_LINES);
    glEnd();
    // Without clipping this call never touched the scissor test, so it leaves that state alone.
    if (clip)
        glDisable(GL_SCISSOR_TEST);
}
