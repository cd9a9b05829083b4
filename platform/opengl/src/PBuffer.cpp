// Pixel buffers: EGL pixel-buffer surfaces of a pixel format's config.

#include "gl/PBuffer.hpp"

#include "fnd/Log.hpp"
#include "gl/Display.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/src/Egl.hpp"

namespace gl {

// Checks a pixel-buffer request, creates the EGL surface from the format's config and destroys it
// with the object. A request that fails a check, or that EGL refuses, is logged and gives null.
// Target, internal format and mipmap level are only checked and recorded here; the surface itself
// gets just a width and a height. The recorded display generation ties the surface to the EGL
// display it came from.
fnd::Ref<PBuffer> PBuffer::create(int width, int height, unsigned target, unsigned internalFormat, int maxLevel,
    const PixelFormat& format)
{
    const Display& display = Display::shared();
    if (!display.available()) {
        fnd::log("OpenGL: no pixel buffer: OpenGL is not available");
        return nullptr;
    }
    if (target != GL_TEXTURE_RECTANGLE && target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP) {
        fnd::log("OpenGL: no pixel buffer for texture target 0x%x", target);
        return nullptr;
    }
    if (internalFormat != GL_RGBA && internalFormat != GL_RGB) {
        fnd::log("OpenGL: no pixel buffer for internal format 0x%x", internalFormat);
        return nullptr;
    }
    // Rectangle textures have no mipmaps, so only level 0 passes for them; the other targets take
    // 0 to 15.
    if (maxLevel < 0 || (target == GL_TEXTURE_RECTANGLE && maxLevel != 0) || maxLevel > 15) {
        fnd::log("OpenGL: no pixel buffer with highest mipmap level %d for target 0x%x", maxLevel, target);
        return nullptr;
    }
    auto eglDisplay = static_cast<EGLDisplay>(display.handle());
    auto config = static_cast<EGLConfig>(format.config());
    // PixelFormat::choose can return a format with a null config when no pixel buffer was asked
    // for.
    if (!config) {
        fnd::log("OpenGL: no pixel buffer: its pixel format was not chosen for pixel buffers");
        return nullptr;
    }
    // A value left at 0 adds no limit, so the renderer's texture size alone then applies.
    EGLint maxWidth = 0, maxHeight = 0;
    eglGetConfigAttrib(eglDisplay, config, EGL_MAX_PBUFFER_WIDTH, &maxWidth);
    eglGetConfigAttrib(eglDisplay, config, EGL_MAX_PBUFFER_HEIGHT, &maxHeight);
    const int limit = display.renderer().maxTextureSize;
    if (width <= 0 || height <= 0 || width > limit || height > limit || (maxWidth > 0 && width > maxWidth)
        || (maxHeight > 0 && height > maxHeight)) {
        fnd::log("OpenGL: no pixel buffer of %d x %d pixels (at most %d per side)", width, height, limit);
        return nullptr;
    }
    const EGLint attributes[] = { EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE };
    EGLSurface surface = eglCreatePbufferSurface(eglDisplay, config, attributes);
    if (surface == EGL_NO_SURFACE) {
        detail::logEglFailure("creating a pixel buffer");
        return nullptr;
    }
    auto pbuffer = fnd::Ref<PBuffer>::adopt(new PBuffer());
    pbuffer->surface_ = surface;
    pbuffer->generation_ = display.generation();
    pbuffer->width_ = width;
    pbuffer->height_ = height;
    pbuffer->target_ = target;
    pbuffer->internalFormat_ = internalFormat;
    pbuffer->maxLevel_ = maxLevel;
    pbuffer->samples_ = format.samples();
    return pbuffer;
}

PBuffer::~PBuffer()
{
    const Display& display = Display::shared();
    // A surface from before a terminate or re-initialise does not belong to the present display,
    // so its handle is dropped without an EGL call. The same holds once abandon() has run at exit.
    if (surface_ && display.available() && display.generation() == generation_) {
        if (!eglDestroySurface(static_cast<EGLDisplay>(display.handle()), static_cast<EGLSurface>(surface_)))
            detail::logEglFailure("destroying a pixel buffer");
    }
}

} // namespace gl
