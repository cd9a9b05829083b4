// Uploads, downloads and textured quads in the caller's row layout.

#include "gl/Transfer.hpp"

#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/Texture.hpp"
#include "platform/opengl/GL.h"

namespace gl {

// Moves pixel rows between caller memory and textures or the read framebuffer, and draws a texture
// as a fixed-function quad. The transfers first check the context and arguments, then turn the
// caller's bytes per row into a GL row length through the pixel size found here. They next change
// GL state through scope objects, whose destructors put it back on every return path. Multisample
// framebuffers take a detour through a resolved copy. The transfer functions return false before
// issuing the transfer when a check fails.
size_t bytesPerPixel(unsigned format, unsigned type) noexcept
{
    size_t components = 0;
    switch (format) {
    case GL_BGRA: case GL_RGBA: components = 4; break;
    case GL_BGR: case GL_RGB: components = 3; break;
    case GL_RG: case GL_LUMINANCE_ALPHA: components = 2; break;
    case GL_RED: case GL_ALPHA: case GL_LUMINANCE: case GL_DEPTH_COMPONENT: components = 1; break;
    // Zero is the "unsupported" answer that transferRowLength tests before it divides by the size.
    default: return 0;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE: return components;
    // The size is components times bytes per component: GL_BGR with GL_HALF_FLOAT gives 3 * 2 = 6,
    // GL_RGBA with GL_FLOAT gives 4 * 4 = 16.
    case GL_UNSIGNED_SHORT: case GL_HALF_FLOAT: return components * 2;
    case GL_FLOAT: case GL_UNSIGNED_INT: return components * 4;
    // A packed type holds the whole pixel in one 32-bit value, so the component count is not
    // multiplied in, and formats without four components are refused.
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: return components == 4 ? 4 : 0;
    default: return 0;
    }
}

namespace {

// Pixel-store state of one direction, saved, set for a plain tight transfer
// with the caller's row length, and put back when the scope ends.
class PixelStoreScope {
public:
    PixelStoreScope(bool pack, GLint rowLength) : pack_(pack)
    {
        const GLenum* names = pack ? kPack : kUnpack;
        for (int i = 0; i < kCount; ++i)
            glGetIntegerv(names[i], &saved_[i]);
        // The buffer binding is saved too, because while a pixel buffer is bound GL reads the
        // pixel pointer as an offset into that buffer.
        glGetIntegerv(pack ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
        glGetBooleanv(GL_MAP_COLOR, &mapColor_);
        // The values follow the order of kPack and kUnpack. Alignment 1 stops GL from padding
        // rows: five 3-byte pixels step 15 bytes, where GL's default alignment of 4 would step 16.
        const GLint wanted[kCount] = { rowLength, 1, 0, 0, GL_FALSE, GL_FALSE };
        for (int i = 0; i < kCount; ++i)
            glPixelStorei(names[i], wanted[i]);
        glBindBuffer(pack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER, 0);
        // Colour mapping would replace component values through lookup tables. It acts on uploads
        // and reads alike, so it is saved and switched off for both directions.
        glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
    }
    ~PixelStoreScope()
    {
        const GLenum* names = pack_ ? kPack : kUnpack;
        for (int i = 0; i < kCount; ++i)
            glPixelStorei(names[i], saved_[i]);
        glBindBuffer(pack_ ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
        glPixelTransferi(GL_MAP_COLOR, mapColor_);
    }
    // A copy would run the destructor a second time and could put old state back over newer
    // settings.
    PixelStoreScope(const PixelStoreScope&) = delete;
    PixelStoreScope& operator=(const PixelStoreScope&) = delete;

private:
    static constexpr int kCount = 6;
    // Both tables must keep the same order as each other and as `wanted`, since one index picks
    // the name, the saved value and the new value.
    static constexpr GLenum kPack[kCount] = { GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT, GL_PACK_SKIP_ROWS,
        GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST };
    static constexpr GLenum kUnpack[kCount] = { GL_UNPACK_ROW_LENGTH, GL_UNPACK_ALIGNMENT, GL_UNPACK_SKIP_ROWS,
        GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST };
    bool pack_;
    GLint saved_[kCount] = {};
    GLint buffer_ = 0;
    GLboolean mapColor_ = GL_FALSE;
};

// The row length in pixels for `bytesPerRow`, or -1 (logged) for a layout GL
// cannot express or that is narrower than `width`.
GLint transferRowLength(const char* what, int width, size_t bytesPerRow, unsigned format, unsigned type)
{
    const size_t pixel = bytesPerPixel(format, type);
    if (pixel == 0) {
        fnd::log("OpenGL: %s: unsupported pixel format 0x%x with type 0x%x", what, format, type);
        return -1;
    }
    // The width test comes first, so a negative width is not cast to a huge size_t. With 4-byte
    // pixels and width 64, 256 bytes give row length 64, 260 give 65 (one pixel of padding), and
    // 258 are refused because 2 bytes are left over. The upper bound keeps the final cast within
    // GLint.
    if (width <= 0 || bytesPerRow % pixel != 0 || bytesPerRow / pixel < static_cast<size_t>(width)
        || bytesPerRow / pixel > 0x7fffffff) {
        fnd::log("OpenGL: %s: %zu bytes per row do not fit rows of %d pixels of %zu bytes", what, bytesPerRow,
            width, pixel);
        return -1;
    }
    return static_cast<GLint>(bytesPerRow / pixel);
}

// Gives the glGet name that reads the binding of a target. The 0 for other targets is what
// transferUsable rejects, so a target added here is also let through to uploads, reads and quads.
GLenum textureBindingOf(GLenum target)
{
    switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    default: return 0;
    }
}

// Binds a texture on its target for a scope, putting the previous binding back.
class TextureBindingScope {
public:
    explicit TextureBindingScope(const Texture& texture) : target_(texture.target())
    {
        // Texture bindings belong to the active texture unit, so the same unit must be active when
        // the scope ends.
        glGetIntegerv(textureBindingOf(target_), &previous_);
        glBindTexture(target_, texture.name());
    }
    ~TextureBindingScope() { glBindTexture(target_, static_cast<GLuint>(previous_)); }
    TextureBindingScope(const TextureBindingScope&) = delete;
    TextureBindingScope& operator=(const TextureBindingScope&) = delete;

private:
    GLenum target_;
    GLint previous_ = 0;
};

// Shared gate of the texture functions: it logs the reason under the caller's operation name, so
// callers just return false.
bool transferUsable(const char* what, const Texture& texture)
{
    if (!Context::current()) {
        fnd::log("OpenGL: %s: no context is current", what);
        return false;
    }
    if (!texture || textureBindingOf(texture.target()) == 0) {
        fnd::log("OpenGL: %s: no texture of a 1D, 2D or rectangle target", what);
        return false;
    }
    return true;
}

// Samples of the bound read framebuffer (GL_SAMPLES answers for the draw
// framebuffer, so the read one is bound for drawing for the question).
GLint readFramebufferSamples()
{
    GLint readFbo = 0, drawFbo = 0, samples = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    // When both bindings name the same framebuffer, GL_SAMPLES already answers for the read one
    // and no rebinding is needed.
    if (readFbo != drawFbo)
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    glGetIntegerv(GL_SAMPLES, &samples);
    if (readFbo != drawFbo)
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    return samples;
}

// Reads a multisample framebuffer through a single-sample copy: a blit
// resolves the samples, where a plain glReadPixels of a multisample pixel
// buffer returns one sample per pixel on Mesa (and is refused for a
// multisample framebuffer object).
bool readResolved(int x, int y, int width, int height, void* pixels, unsigned format, unsigned type)
{
    // Old errors are drained so that the check after the read reports this function's own calls.
    // The limit of 16 keeps the loop finite if glGetError keeps returning an error.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) { }
    GLint readFbo = 0, drawFbo = 0, renderbuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    // A blit is clipped by the scissor box, so the test is switched off for the copy and turned on
    // again if it was on.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // The temporary storage follows the requested type, so float and 16-bit reads are not squeezed
    // through 8 bits per channel.
    const GLenum storage = type == GL_FLOAT || type == GL_HALF_FLOAT ? GL_RGBA32F
        : type == GL_UNSIGNED_SHORT                                 ? GL_RGBA16
                                                                    : GL_RGBA8;
    GLuint colour = 0, resolved = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, storage, width, height);
    glGenFramebuffers(1, &resolved);
    // The copy is bound for drawing while the caller's framebuffer stays bound for reading, as the
    // source of the blit.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glDisable(GL_SCISSOR_TEST);
    // Resolving needs source and destination rectangles of equal size. The region moves to the
    // origin: x 10, y 20 with size 64 x 32 copies (10,20)-(74,52) to (0,0)-(64,32), hence the read
    // at 0, 0 below.
    glBlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
    // The row length comes from the pack state in force, so this must run inside the caller's
    // PixelStoreScope.
    glReadPixels(0, 0, width, height, format, type, pixels);
    const GLenum error = glGetError();
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    // The caller's bindings go back before the temporary objects are deleted, so nothing is
    // deleted while bound.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
    glDeleteFramebuffers(1, &resolved);
    glDeleteRenderbuffers(1, &colour);
    if (error != GL_NO_ERROR) {
        fnd::log("OpenGL: pixel read-back: resolving the samples failed (GL error 0x%x)", error);
        return false;
    }
    return true;
}

} // namespace

// Replaces the whole of level 0 from the caller's rows. A null pointer gives false without a log
// line. True means that the checks passed and the call was issued; GL errors are left for
// glGetError.
bool uploadTexture(const Texture& texture, const void* pixels, size_t bytesPerRow, unsigned format, unsigned type)
{
    if (!transferUsable("texture upload", texture) || !pixels)
        return false;
    const GLint rowLength = transferRowLength("texture upload", texture.width(), bytesPerRow, format, type);
    if (rowLength < 0)
        return false;
    PixelStoreScope store(false, rowLength);
    TextureBindingScope bound(texture);
    if (texture.target() == GL_TEXTURE_1D)
        glTexSubImage1D(texture.target(), 0, 0, texture.width(), format, type, pixels);
    else
        glTexSubImage2D(texture.target(), 0, 0, 0, texture.width(), texture.height(), format, type, pixels);
    return true;
}

// Fills the caller's memory with the whole of level 0. No buffer size is passed to GL, so `pixels`
// must have room for every row at the `bytesPerRow` stride.
bool readTexture(const Texture& texture, void* pixels, size_t bytesPerRow, unsigned format, unsigned type)
{
    if (!transferUsable("texture read-back", texture) || !pixels)
        return false;
    const GLint rowLength = transferRowLength("texture read-back", texture.width(), bytesPerRow, format, type);
    if (rowLength < 0)
        return false;
    PixelStoreScope store(true, rowLength);
    TextureBindingScope bound(texture);
    glGetTexImage(texture.target(), 0, format, type, pixels);
    return true;
}

bool readPixels(int x, int y, int width, int height, void* pixels, size_t bytesPerRow, unsigned format,
    unsigned type)
{
    if (!Context::current()) {
        fnd::log("OpenGL: pixel read-back: no context is current");
        return false;
    }
    // transferRowLength checks the width but knows nothing of the height, so that is tested here.
    if (!pixels || height <= 0)
        return false;
    const GLint rowLength = transferRowLength("pixel read-back", width, bytesPerRow, format, type);
    if (rowLength < 0)
        return false;
    // The scope lives until either return below, so the direct and the resolved read write rows at
    // the same stride.
    PixelStoreScope store(true, rowLength);
    if (readFramebufferSamples() > 0)
        return readResolved(x, y, width, height, pixels, format, type);
    glReadPixels(x, y, width, height, format, type, pixels);
    return true;
}

// Maps the source rectangle, in texels, onto the destination under the matrices in force. The
// source's (x, y) corner lands on the destination's, so no flip is added.
bool drawTexturedQuad(const Texture& texture, const QuadRect& destination, const QuadRect& source)
{
    if (!transferUsable("textured quad", texture))
        return false;
    const GLenum target = texture.target();
    // Rectangle textures are addressed in texels, the others in 0..1.
    const double sx = target == GL_TEXTURE_RECTANGLE ? 1.0 : 1.0 / texture.width();
    const double sy = target == GL_TEXTURE_RECTANGLE ? 1.0 : 1.0 / texture.height();
    // For a 2D texture 8 texels wide, x 2 with width 4 gives 0.25 to 0.75; a rectangle texture
    // gets 2 to 6.
    const double s0 = source.x * sx, s1 = (source.x + source.width) * sx;
    const double t0 = source.y * sy, t1 = (source.y + source.height) * sy;
    const double x0 = destination.x, x1 = destination.x + destination.width;
    const double y0 = destination.y, y1 = destination.y + destination.height;
    // These two groups cover the enables, the texture binding and the environment mode changed
    // below; glPopAttrib restores them together.
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glEnable(target);
    glBindTexture(target, texture.name());
    // GL_REPLACE makes the texel colour the result, whatever the caller's current colour is.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2d(s0, t0);
    glVertex2d(x0, y0);
    glTexCoord2d(s1, t0);
    glVertex2d(x1, y0);
    glTexCoord2d(s1, t1);
    glVertex2d(x1, y1);
    glTexCoord2d(s0, t1);
    glVertex2d(x0, y1);
    glEnd();
    glPopAttrib();
    return true;
}

} // namespace gl
