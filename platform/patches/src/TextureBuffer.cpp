// Texture buffers: framebuffer, texture and depth, with saved caller state.

#include "qc/TextureBuffer.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"
#include "qc/PixelFormat.hpp"

#include <cmath>
#include <vector>

namespace qc {

namespace {

// Whether a render in `space` is stored encoded by endRenderTexture (the
// uncorrected space 8).
bool encodesAtEnd(const cg::ColorSpace& space)
{
    auto space8 = QCGetIndexedColorSpace(8);
    return space8 && space.isEqual(*space8);
}

} // namespace

// The GL objects last as long as the buffer. The saved fields mean something only between
// beginRenderTexture and endRenderTexture, while drawing outlives a render so that its image
// context can be used again.
struct TextureBuffer::Impl {
    gl::Texture texture;
    gl::Renderbuffer depth;
    gl::Framebuffer framebuffer;
    DrawingContext drawing;
    // Saved while a render is open.
    GLint savedDraw = 0, savedRead = 0;
    GLint savedViewport[4] = { 0, 0, 0, 0 };
    fnd::Rect savedFrame, savedBounds;
    // Not owned; set while a render is open and cleared at its end, so the caller's context has to
    // live until then.
    OpenGLContext* context = nullptr;
    bool saved = false;
};

TextureBuffer::TextureBuffer() : impl_(std::make_unique<Impl>()) { }

TextureBuffer::~TextureBuffer() = default;

// Needs a current GL context, which the buffer then retains. Returns null for a size of zero or
// less, or if any GL object cannot be made or the framebuffer is incomplete.
fnd::Ref<TextureBuffer> TextureBuffer::create(int width, int height)
{
    gl::Context* current = gl::Context::current();
    if (!current || width <= 0 || height <= 0)
        return nullptr;
    auto buffer = fnd::Ref<TextureBuffer>::adopt(new TextureBuffer());
    buffer->glContext_ = fnd::Ref<gl::Context>::retain(current);
    buffer->width_ = width;
    buffer->height_ = height;
    Impl& impl = *buffer->impl_;
    impl.texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, width, height, GL_RGBA8);
    impl.depth = gl::Renderbuffer::create(GL_DEPTH_COMPONENT24, width, height);
    if (!impl.texture || !impl.depth)
        return nullptr;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    impl.framebuffer = gl::Framebuffer::create();
    bool complete = false;
    if (impl.framebuffer) {
        impl.framebuffer.attach(impl.texture);
        impl.framebuffer.attach(impl.depth, GL_DEPTH_ATTACHMENT);
        complete = impl.framebuffer.complete();
    }
    // Done before the result is looked at, so success and failure both pass through it.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    if (!complete) {
        fnd::log("texture buffer %dx%d: incomplete framebuffer", width, height);
        return nullptr;
    }
    return buffer;
}

const gl::Texture& TextureBuffer::texture() const noexcept
{
    return impl_->texture;
}

// Opens a render into this buffer; status 1 means open, 2 finished. A second begin is turned down
// before anything is saved, as it would overwrite the caller's state with the buffer's own. The
// returned drawing context belongs to the buffer. The matrices are pushed but not reset, so
// drawing starts with the caller's.
DrawingContext* TextureBuffer::beginRenderTexture(OpenGLContext& context, bool saveState, fnd::Ref<cg::ColorSpace> space,
    int)
{
    if (status_ == 1)
        return nullptr;
    Impl& impl = *impl_;
    impl.context = &context;
    impl.saved = saveState;
    // The caller's framebuffer, viewport and matrices are saved either way:
    // the buffer changes all three.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &impl.savedDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &impl.savedRead);
    glGetIntegerv(GL_VIEWPORT, impl.savedViewport);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    impl.savedFrame = context.frame();
    impl.savedBounds = context.bounds();

    impl.framebuffer.bind();
    glViewport(0, 0, width_, height_);
    context.setFrame({ { 0, 0 }, { double(width_), double(height_) } });
    // Bounds are 2 wide, with the height following the aspect ratio: 400 by 200 pixels give 2 by
    // 1. The frame above is in pixels.
    context.setBounds({ { 0, 0 }, { 2, 2.0 * height_ / width_ } });
    impl.drawing.glContext = glContext_.get();
    // Keeps a reference to the last render's space, which the next line replaces, for the
    // comparison below.
    fnd::Ref<cg::ColorSpace> previousSpace = impl.drawing.colorSpace;
    impl.drawing.colorSpace = space ? std::move(space) : context.colorSpaceRef();
    // The image context draws into the bound framebuffer, that is into this
    // buffer. In space 8 it writes working values as they are, since the
    // render's end encodes them; in any other space it converts to it. It is
    // kept across renders while the space stays the same.
    const bool sameSpace = previousSpace == impl.drawing.colorSpace
        || (previousSpace && impl.drawing.colorSpace && previousSpace->isEqual(*impl.drawing.colorSpace));
    if (!impl.drawing.ciContext || !sameSpace) {
        fnd::Value ciOptions;
        // Without a space, or in space 8, the options stay empty and no output space is requested.
        if (impl.drawing.colorSpace && !encodesAtEnd(*impl.drawing.colorSpace))
            ciOptions = fnd::Value(fnd::Dictionary::create(
                { { fnd::Value(ci::kCIContextOutputColorSpace), fnd::Value(impl.drawing.colorSpace) } }));
        impl.drawing.ciContext = ci::Context::contextWithGLContext(glContext_, nullptr, ciOptions);
    }
    status_ = 1;
    return &impl.drawing;
}

// Clears whatever framebuffer is bound, so it belongs between begin and end. Colour becomes
// transparent black and depth the far value; the caller's clear values are put back.
void TextureBuffer::clearBuffer()
{
    GLfloat color[4];
    GLdouble depth = 1;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
    glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(color[0], color[1], color[2], color[3]);
    glClearDepth(depth);
}

// Closes the render: encodes the pixels if the space asks for it, then gives the caller its state
// back. Does nothing unless a render is open, which keeps the matrix pops paired with the pushes.
void TextureBuffer::endRenderTexture()
{
    if (status_ != 1)
        return;
    Impl& impl = *impl_;
    // A buffer in the uncorrected space stores drawn values encoded with its
    // 1.8 curve (on the un-premultiplied colour).
    if (impl.drawing.colorSpace && encodesAtEnd(*impl.drawing.colorSpace)) {
        std::vector<uint8_t> pixels(size_t(width_) * size_t(height_) * 4);
        glFinish();
        // If the read fails the pixels stay as drawn, and the state is still restored below.
        if (gl::readTexture(impl.texture, pixels.data(), size_t(width_) * 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV)) {
            // A table for all 65536 pairs saves a power function per component. For alpha 128 and
            // component 64 the plain colour is 0.5; 0.5 to the power 1/1.8 is about 0.680, and
            // times 128 that gives 87.
            uint8_t lut[256][256]; // [alpha][premultiplied component]
            for (int a = 0; a < 256; ++a)
                for (int c = 0; c < 256; ++c) {
                    if (a == 0) {
                        lut[a][c] = 0;
                        continue;
                    }
                    // A component larger than its alpha is no valid premultiplied value; it is
                    // held at 1, so it comes out equal to the alpha.
                    double v = std::min(1.0, double(c) / a);
                    lut[a][c] = uint8_t(std::lround(std::pow(v, 1 / 1.8) * a));
                }
            // Only the three colour bytes are replaced. The fourth, the alpha, picks the table row
            // and must stay as it is.
            for (size_t i = 0; i < pixels.size(); i += 4)
                for (int c = 0; c < 3; ++c)
                    pixels[i + size_t(c)] = lut[pixels[i + 3]][pixels[i + size_t(c)]];
            gl::uploadTexture(impl.texture, pixels.data(), size_t(width_) * 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
        }
    }
    // Draw and read framebuffers are restored one by one, since the caller may have had two
    // different ones bound.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(impl.savedDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(impl.savedRead));
    glViewport(impl.savedViewport[0], impl.savedViewport[1], impl.savedViewport[2], impl.savedViewport[3]);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    if (impl.context) {
        impl.context->setFrame(impl.savedFrame);
        impl.context->setBounds(impl.savedBounds);
    }
    impl.context = nullptr;
    // Marks the content as finished; WeightedSumDrawer accepts a buffer as input only in this
    // state.
    status_ = 2;
}

// Draws the whole texture into rect, in the units of the current matrices. The source area is
// given in pixels because rectangle textures are not addressed from 0 to 1.
void TextureBuffer::drawTextureWithContext(OpenGLContext&, const fnd::Rect& rect)
{
    gl::drawTexturedQuad(impl_->texture, { rect.origin.x, rect.origin.y, rect.size.width, rect.size.height },
        { 0, 0, double(width_), double(height_) });
}

} // namespace qc
