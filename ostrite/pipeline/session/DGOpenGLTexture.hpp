#pragma once
// DGOpenGLTexture: a rectangle texture of the engine's shared OpenGL objects
// paired with client memory holding the same pixels. update() uploads the
// memory into the texture, readback() downloads it; pixel data is BGRA in
// the format's type (RGBA16: 16-bit; RGBAh: half float; RGBAf: float; any
// other, as the session's ARGB8: 8-bit per channel, reversed packed order).
// Rows of the memory are 16-byte aligned; uploads and downloads use a row
// length of bpr / bpp pixels, so every width comes back in the memory's
// layout. Creation probes for the largest size the card accepts, halving
// both sides from the request (0 x 0 asks for the largest texture size);
// the probe's acceptance test can be replaced (tests).
// A texture asked for below 2 pixels a side, or for its current size, keeps
// what it has; with no accepted size it has no image and stays 0 x 0.
// Ownership: the texture name is released by the OpenGL stand-in's deletion
// rule (at once with a context of the share group current, else at the
// group's next lock), so the texture may go on any thread.
// Threads: GL work needs a context sharing the engine's objects current on
// the calling thread; one thread at a time.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "gl/Texture.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class DGOpenGLTexture final : public fnd::Object {
public:
    /// Whether the card accepts a width x height texture of the internal
    /// format (the default asks a proxy rectangle texture).
    using SizeProbe = std::function<bool(int width, int height, unsigned internalFormat)>;

    /// initWithSize:format: in the current context, at the largest size the
    /// probe accepts; null without a current context.
    static fnd::Ref<DGOpenGLTexture> create(DGSize_st size, int format, SizeProbe probe = {});

    /// The size the probe settles on for a request: both sides halved until
    /// accepted, a 0 side meaning `maxTextureSize`; 0 x 0 when nothing is.
    static DGSize_st probeSize(DGSize_st request, int maxTextureSize, unsigned internalFormat,
        const SizeProbe& probe);

    /// Reallocates memory (zero-filled) and texture image; nothing for the
    /// current size or a side below 2.
    void setSize(DGSize_st size);
    /// Uploads the memory into level 0.
    void update();
    /// Downloads level 0 into the memory.
    void readback();

    unsigned textureId() const noexcept { return texture_.name(); }
    DGSize_st size() const noexcept { return size_; }
    int format() const noexcept { return format_; }
    uint8_t* backing() noexcept { return backing_.data(); }
    const uint8_t* backing() const noexcept { return backing_.data(); }
    size_t backingLength() const noexcept { return backing_.size(); }
    int bpr() const noexcept { return bpr_; }
    int bpp() const noexcept { return bpp_; }
    unsigned glTexImageFormat() const noexcept { return glTexImageFormat_; }
    unsigned glTexImageType() const noexcept { return glTexImageType_; }

    /// The OpenGL internal format and pixel type of a pixel format.
    static void glFormatForFormat(int format, unsigned* internalFormat, unsigned* type) noexcept;
    /// Bytes per row for a width: width x bytes per pixel rounded up to 16.
    static int rowBytesForWidth(int format, uint64_t width) noexcept;

    ~DGOpenGLTexture() override;

private:
    DGOpenGLTexture() = default;
    void bindWithPixelStore();
    void unbind();

    gl::Texture texture_;
    std::vector<uint8_t> backing_;
    DGSize_st size_ {};
    int format_ = 0;
    unsigned glTexImageFormat_ = 0;
    unsigned glTexImageType_ = 0;
    int bpr_ = 0;
    int bpp_ = 0;
};
