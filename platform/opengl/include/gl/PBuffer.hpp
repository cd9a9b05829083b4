#pragma once
// PBuffer: an off-screen drawable of a fixed size. Attached to a context it
// is that context's framebuffer 0, so "unbind the framebuffer" draws into it
// and glReadPixels reads it back (bottom row first, multisamples resolved).
// The texture target, internal format and highest mipmap level are those the
// callers give (rectangle 0x84F5 or 2D, RGBA 0x1908 or RGB, level 0) and are
// kept for them; the pixels are RGBA 8-bit with the format's depth and samples.
// Ownership: reference counted; the attached context holds one reference.
// Threads: immutable; any thread. It is current on at most one thread at a
// time, through the context it is attached to.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

namespace gl {

class PixelFormat;

class PBuffer : public fnd::Object {
public:
    /// A w × h pixel buffer of `format` (which must have been chosen with the
    /// pixel-buffer attribute); null with one log line for a size of 0 or below
    /// or above the renderer's limit, an unknown target or internal format, a
    /// level other than 0 for a rectangle, or an EGL refusal.
    static fnd::Ref<PBuffer> create(int width, int height, unsigned target, unsigned internalFormat,
        int maxLevel, const PixelFormat& format);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    unsigned target() const noexcept { return target_; }
    unsigned internalFormat() const noexcept { return internalFormat_; }
    int maxLevel() const noexcept { return maxLevel_; }
    /// Samples per pixel (0: single-sampled).
    int samples() const noexcept { return samples_; }
    /// Internal: the EGLSurface handle.
    void* surface() const noexcept { return surface_; }

    ~PBuffer() override;

private:
    PBuffer() = default;
    void* surface_ = nullptr; // EGLSurface
    uint64_t generation_ = 0;
    int width_ = 0, height_ = 0, maxLevel_ = 0, samples_ = 0;
    unsigned target_ = 0, internalFormat_ = 0;
};

} // namespace gl
