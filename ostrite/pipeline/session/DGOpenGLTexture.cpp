/*
 * Keeps a block of BGRA client memory and a rectangle texture in step, one whole image at a time.
 * Creation fixes the format, halves the requested size until the probe accepts it, and hands the
 * result to setSize(), which allocates memory and texture image together. After that update()
 * carries edits of the memory to the card and readback() brings drawn pixels back; the caller
 * decides which side is current. Each transfer runs between bindWithPixelStore() and unbind(),
 * using the row layout setSize() stored.
 */
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"

#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "platform/opengl/GL.h"

namespace {

bool proxyAccepts(int width, int height, unsigned internalFormat, unsigned type)
{
    // A proxy target allocates no storage; a refused size shows up as a width of 0 in the proxy's
    // state.
    glTexImage2D(GL_PROXY_TEXTURE_RECTANGLE_ARB, 0, GLint(internalFormat), width, height, 0,
        GL_BGRA, type, nullptr);
    GLint acceptedWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, &acceptedWidth);
    return acceptedWidth != 0;
}

} // namespace

void DGOpenGLTexture::glFormatForFormat(int format, unsigned* internalFormat, unsigned* type) noexcept
{
    switch (format) {
    case kDGFormatRGBA16: *internalFormat = GL_RGBA16; *type = GL_UNSIGNED_SHORT; break;
    case kDGFormatRGBAh: *internalFormat = GL_RGBA16F_ARB; *type = GL_HALF_FLOAT_ARB; break;
    case kDGFormatRGBAf: *internalFormat = GL_RGBA32F_ARB; *type = GL_FLOAT; break;
    default: *internalFormat = GL_RGBA8; *type = GL_UNSIGNED_INT_8_8_8_8_REV; break;
    }
}

// With 4 bytes per pixel, a width of 5 needs 20 bytes and gets a 32-byte row, which
// bindWithPixelStore() passes on as 8 pixels.
int DGOpenGLTexture::rowBytesForWidth(int format, uint64_t width) noexcept
{
    return int((width * DGFormatBytesPerPixel(format) + kDG_16BAlignment) & ~uint64_t(kDG_16BAlignment));
}

DGSize_st DGOpenGLTexture::probeSize(
    DGSize_st request, int maxTextureSize, unsigned internalFormat, const SizeProbe& probe)
{
    // One zero side is enough to replace both with the maximum.
    if (request.width == 0 || request.height == 0)
        request = { uint64_t(maxTextureSize), uint64_t(maxTextureSize) };
    while (request.width != 0 && request.height != 0) {
        // Sides too large for an int are halved without asking the probe, since the casts would
        // change their value. A refused 5000 x 3000 is tried next as 2500 x 1500.
        if (request.width <= uint64_t(INT32_MAX) && request.height <= uint64_t(INT32_MAX)
            && probe(int(request.width), int(request.height), internalFormat))
            break;
        request.width >>= 1;
        request.height >>= 1;
    }
    return request;
}

fnd::Ref<DGOpenGLTexture> DGOpenGLTexture::create(DGSize_st size, int format, SizeProbe probe)
{
    if (!gl::Context::current())
        return nullptr;
    auto texture = fnd::Ref<DGOpenGLTexture>::adopt(new DGOpenGLTexture());
    texture->format_ = format;
    glFormatForFormat(format, &texture->glTexImageFormat_, &texture->glTexImageType_);
    GLuint name = 0;
    glGenTextures(1, &name);
    texture->texture_ = gl::Texture::adopt(name, GL_TEXTURE_RECTANGLE_ARB, 0, 0, texture->glTexImageFormat_);

    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    const unsigned type = texture->glTexImageType_;
    if (!probe)
        probe = [type](int w, int h, unsigned internalFormat) { return proxyAccepts(w, h, internalFormat, type); };
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
    const DGSize_st found = probeSize(size, maxTextureSize, texture->glTexImageFormat_, probe);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    // setSize() ignores a side below 2, so the object returned may have no memory; update() and
    // readback() then do nothing.
    texture->setSize(found);
    return texture;
}

DGOpenGLTexture::~DGOpenGLTexture() = default;

void DGOpenGLTexture::bindWithPixelStore()
{
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture_.name());
    const GLint rowLength = bpp_ ? bpr_ / bpp_ : 0;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    // The row length already includes the padding, so an alignment of 1 keeps OpenGL from adding
    // its own.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    // Downloads land in the memory's row layout whatever the width.
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
}

// A row length left set would skew later transfers by other code in this context. The rectangle
// binding becomes 0, not what the caller had bound.
void DGOpenGLTexture::unbind()
{
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

void DGOpenGLTexture::setSize(DGSize_st size)
{
    if (size == size_ || size.width < 2 || size.height < 2)
        return;
    // Leaving before any field changes lets the same size be asked for again once a context is
    // current.
    if (!texture_ || !gl::Context::current())
        return;
    size_ = size;
    bpp_ = int(DGFormatBytesPerPixel(format_));
    bpr_ = rowBytesForWidth(format_, size.width);
    // Earlier pixels are dropped, and pointers taken from backing() must be fetched again.
    backing_.assign(size_t(bpr_) * size.height, 0);

    bindWithPixelStore();
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameterf(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_LOD, 0.0f);
    glTexParameterf(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAX_LOD, 0.0f);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GLint(glTexImageFormat_), GLsizei(size.width),
        GLsizei(size.height), 0, GL_BGRA, glTexImageType_, backing_.data());
    unbind();
}

void DGOpenGLTexture::update()
{
    if (backing_.empty() || !gl::Context::current())
        return;
    bindWithPixelStore();
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GLint(glTexImageFormat_), GLsizei(size_.width),
        GLsizei(size_.height), 0, GL_BGRA, glTexImageType_, backing_.data());
    unbind();
}

void DGOpenGLTexture::readback()
{
    if (backing_.empty() || !gl::Context::current())
        return;
    bindWithPixelStore();
    // Overwrites memory edits not yet sent with update().
    glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_BGRA, glTexImageType_, backing_.data());
    unbind();
}
