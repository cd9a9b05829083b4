#pragma once
// OpenGLView (NSOpenGLView): a view drawing with OpenGL into a pixel buffer
// of its pixel size (frame times the window's scale), made (again) before
// `reshape` when that size changes. While drawRect runs the view's context
// is locked and current over that buffer; the context's flush (its present
// hook, flushDrawable) reads the buffer back and draws it into the view's
// place in the graphics context being drawn (the window's backing store),
// so snapshots show the GL content. prepareOpenGL runs once, at the first
// draw. Without a GL context (no EGL here) the view draws nothing.
// Ownership: the view owns its context and buffer.
// Threads: the thread of its window (the context lock keeps GL calls there).

#include "appkit/View.hpp"
#include "gl/PixelFormat.hpp"

namespace gl {
class Context;
class PBuffer;
} // namespace gl

namespace appkit {

class OpenGLView : public View {
    FND_CLASS(OpenGLView, View)
    /// Display mask 1, no recovery, double buffer, accelerated, depth 24, pixel buffers.
    static fnd::Ref<gl::PixelFormat> defaultPixelFormat();
    static fnd::Ref<OpenGLView> create(const fnd::Rect& frame, fnd::Ref<gl::PixelFormat> format = nullptr);
    /// A null format takes the default one; false when no format can be had.
    virtual bool initWithFrame(const fnd::Rect& frame, fnd::Ref<gl::PixelFormat> format);
    bool initWithFrame(const fnd::Rect& frame) override { return initWithFrame(frame, nullptr); }

    gl::PixelFormat* pixelFormat() const noexcept { return format_.get(); }
    /// The context, made on first use (null when EGL refuses).
    gl::Context* openGLContext();

    virtual void prepareOpenGL() { }
    virtual void reshape() { }
    /// Makes the buffer match the pixel size again (reshape follows a change).
    virtual void update();

    void setFrameSize(fnd::Size size) override;
    void viewDidMoveToWindow() override;
    void viewDidEndLiveResize() override;

    ~OpenGLView() override;

protected:
    OpenGLView();
    void drawRectWithFocus(const fnd::Rect& dirtyRect) override;

private:
    void present(gl::Context& context);
    fnd::Ref<gl::PixelFormat> format_;
    fnd::Ref<gl::Context> context_;
    fnd::Ref<gl::PBuffer> pbuffer_;
    bool prepared_ = false;
    bool contextFailed_ = false;
};

} // namespace appkit
