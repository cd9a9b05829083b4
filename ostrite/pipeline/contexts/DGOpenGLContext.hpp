#pragma once
// DGOpenGLContext: the context implementation over an OpenGL context. Its
// Core Image context is made over the OpenGL context and pixel format
// (kept for the implementation's life): renders into memory buffers follow
// the shared algorithm of DGContextImpl (no shutdown check here: the handle
// has made it) and never touch OpenGL; draws go into the framebuffer bound in
// the OpenGL context with the caller's viewport, matrices and blending,
// clipped by a scissor box to the dirty rectangle unless the destination
// already matches it.
// Core Image options: working and output colour spaces when given; when
// accelerated, the working format RGBA14 with the straighten work-around and
// RGBAh otherwise; not accelerated, the software renderer, and the working
// format RGBAf when the engine asks for full float; always "use_cl_context"
// from the engine's OpenCL setting.
// Ownership: the implementation holds the OpenGL context and its pixel format.
// Threads: as DGContextImpl, one thread at a time; draws make the OpenGL
// context current on the calling thread when it is not (waiting while
// another thread holds it).

#include "ostrite/pipeline/contexts/DGContextImpl.hpp"

namespace gl {
class Context;
class PixelFormat;
}

class DGOpenGLContext final : public DGContextImpl {
    FND_CLASS(DGOpenGLContext, DGContextImpl)
public:
    /// The Core Image context of an implementation over `cglContext`.
    static fnd::Ref<ci::Context> newCIContextForCGLContext(fnd::Ref<gl::Context> cglContext,
        fnd::Ref<gl::PixelFormat> pixelFormat, bool accelerated, const DGColorSpace* workingColorSpace,
        const DGColorSpace* outputColorSpace);
    /// initWithCGLContext:pixelFormat:format:accelerated:workingColorSpace:outputColorSpace:
    /// null without an OpenGL context; a null pixel format takes the context's own.
    static fnd::Ref<DGOpenGLContext> createWithCGLContext(fnd::Ref<gl::Context> cglContext,
        fnd::Ref<gl::PixelFormat> pixelFormat, int format, bool accelerated,
        const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace);

    /// getSystemVersionMajor:minor:bugFix: (DGGetSystemVersion).
    static void getSystemVersion(int* major, int* minor, int* bugFix);

    /// The shared render algorithm, into memory only.
    bool renderImage(DGImage& image, void* buffer, size_t bytesPerRow, const DGRect_st& fromRect,
        const DGRect_st& inRect, DGContext* handle) override;
    /// Draws `fromRect` of the image (with the handle's filters) onto
    /// `inRect` of the bound framebuffer, scissored to `dirtyRect` where the
    /// clip rule asks for it; ends with an empty line primitive.
    void drawImage(DGImage& image, const cg::Rect& fromRect, const cg::Rect& inRect,
        const DGRect_st& dirtyRect, DGContext* handle) override;

    gl::Context* CGLContextObj() const noexcept { return cglContext_.get(); }
    gl::PixelFormat* CGLPixelFormatObj() const noexcept { return cglPixelFormat_.get(); }

    ~DGOpenGLContext() override;

private:
    DGOpenGLContext() = default;
    fnd::Ref<gl::Context> cglContext_;
    fnd::Ref<gl::PixelFormat> cglPixelFormat_;
};
