#pragma once
// Moving pixels between memory and GL, and drawing a texture: the helpers the
// image boundary uses. Rows in memory are `bytesPerRow` apart, which must be a
// multiple of the pixel size and at least width × pixel size; the pack or
// unpack row length is set to bytesPerRow / pixel size for every transfer, so
// any width comes back in the caller's layout. The pixel-store state and the
// texture binding the helpers change are put back afterwards.
// Pixel formats and types are GL values: GL_BGRA or GL_RGBA with
// GL_UNSIGNED_BYTE, GL_UNSIGNED_INT_8_8_8_8(_REV), GL_UNSIGNED_SHORT,
// GL_HALF_FLOAT or GL_FLOAT; GL_RED, GL_ALPHA or GL_LUMINANCE likewise.
// Memory: the caller's buffer holds at least bytesPerRow × height bytes.
// Threads: on the thread whose context (of the texture's group) is current.

#include <cstddef>

namespace gl {

class Texture;

/// Bytes per pixel of `format` with `type`; 0 when not supported here.
size_t bytesPerPixel(unsigned format, unsigned type) noexcept;

/// Replaces level 0 of `texture` with the caller's pixels. False (logged)
/// without a current context or for an unsupported layout.
bool uploadTexture(const Texture& texture, const void* pixels, size_t bytesPerRow, unsigned format,
    unsigned type);

/// Reads level 0 of `texture` into the caller's buffer.
bool readTexture(const Texture& texture, void* pixels, size_t bytesPerRow, unsigned format, unsigned type);

/// Reads a width × height region of the bound read framebuffer, origin at its
/// bottom left, rows upwards (the first row in memory is the bottom row). A
/// multisample framebuffer (a pixel buffer with samples included) is resolved
/// first, through a single-sample copy: use this, not glReadPixels, there.
bool readPixels(int x, int y, int width, int height, void* pixels, size_t bytesPerRow, unsigned format,
    unsigned type);

/// A rectangle: origin and size, in the units of the context's current
/// matrices for destinations and in texels for sources.
struct QuadRect {
    double x = 0, y = 0, width = 0, height = 0;
};

/// Draws one quad over `destination` sampling `source` of the texture (texels,
/// origin at the texture's first row), with the caller's matrices, blending,
/// depth and scissor state; the texture environment is GL_REPLACE for the
/// draw. The enable and texture state it changes are put back.
bool drawTexturedQuad(const Texture& texture, const QuadRect& destination, const QuadRect& source);

} // namespace gl
