#pragma once
// TextureBuffer: an off-screen target of one gl context: a framebuffer over a
// rectangle BGRA8 texture with a 24-bit depth renderbuffer. Status 0 empty,
// 1 a render open, 2 finished. beginRenderTexture saves the caller's
// framebuffer binding, viewport and matrices, binds the buffer, sets the
// viewport to it and pushes the execution context's frame (the buffer's size)
// and bounds (0, 0, 2, 2h/w); endRenderTexture puts everything back. A buffer
// begun in indexed colour space 8 stores drawn values v as v^(1/1.8) when the
// render ends.
// Ownership: reference counted; holds its gl context and GL objects.
// Threads: render thread only, with the gl context locked.

#include "fnd/Geometry.hpp"
#include "cg/ColorSpace.hpp"
#include "ci/Context.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <memory>

namespace cg {
class ColorSpace;
}
namespace gl {
class Context;
class Texture;
}

namespace qc {

class OpenGLContext;

/// What a render into a texture buffer draws with (QCCGLContext).
struct DrawingContext {
    gl::Context* glContext = nullptr; // the locked context, kept alive by the buffer
    fnd::Ref<cg::ColorSpace> colorSpace; // the output colour space
    /// Draws into the buffer (an image context over `glContext`, drawing into
    /// the bound framebuffer in the current matrices' units). Its output space
    /// is `colorSpace`, except in space 8, where it writes working values
    /// as they are and the render's end encodes them. Kept by the buffer
    /// across renders in one space; this thread only.
    fnd::Ref<ci::Context> ciContext;
};

class TextureBuffer : public fnd::Object {
public:
    /// A w × h buffer in the current gl context; null without one, for a
    /// refused size, or an incomplete framebuffer.
    static fnd::Ref<TextureBuffer> create(int width, int height);
    ~TextureBuffer() override;

    int pixelsWide() const noexcept { return width_; }
    int pixelsHigh() const noexcept { return height_; }
    fnd::Rect bounds() const noexcept { return { { 0, 0 }, { double(width_), double(height_) } }; }
    bool isFlipped() const noexcept { return flipped_; }
    int status() const noexcept { return status_; }
    const gl::Texture& texture() const noexcept;
    gl::Context& glContext() const noexcept { return *glContext_; }

    /// Opens a render (see the header comment); null when one is open already.
    DrawingContext* beginRenderTexture(OpenGLContext& context, bool saveState, fnd::Ref<cg::ColorSpace> space,
        int virtualScreen = 0);
    /// Clears colour to (0, 0, 0, 0) and depth to 1 (inside a render).
    void clearBuffer();
    /// Closes the render and restores the caller's state; status 2.
    void endRenderTexture();
    /// Draws the texture over `rect` (the current matrices' units) with the
    /// caller's blending.
    void drawTextureWithContext(OpenGLContext& context, const fnd::Rect& rect);

private:
    TextureBuffer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    fnd::Ref<gl::Context> glContext_;
    int width_ = 0, height_ = 0;
    int status_ = 0;
    bool flipped_ = false;
};

} // namespace qc
