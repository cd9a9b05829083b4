#pragma once
// OpenGLContext: the execution context over an OpenGL context and its pixel
// format. The renderer sets the frame (pixels, from the viewport) and the
// bounds (0, 0, 2, 2h/w in composition units) at each pass; texture buffers
// push their own while a render into them is open.
// Ownership: reference counted; holds the gl context and pixel format.
// Threads: confined to the thread holding the gl context's lock; the image
// manager is thread-safe.

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Context.hpp"

namespace gl {
class Context;
class PixelFormat;
}

namespace qc {

class PixelFormat;

class OpenGLContext : public Context {
public:
    /// A context over `context` and `format`; options are unused (nil). Null
    /// without a context or format.
    static fnd::Ref<OpenGLContext> create(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format,
        const fnd::Value& options = {});
    ~OpenGLContext() override;

    gl::Context& CGLContextObj() const noexcept { return *context_; }
    gl::PixelFormat& CGLPixelFormatObj() const noexcept { return *format_; }
    bool isOpenGL() const noexcept override { return true; }
    int virtualScreen() const noexcept { return 0; }
    /// BGRA8.
    const PixelFormat& renderingPixelFormat() const noexcept;
    /// Saves the GL state a patch may change (attributes, client attributes,
    /// the three matrix stacks); endLocalContext puts it back.
    void beginLocalContext();
    void endLocalContext();
    /// Logs and clears a pending GL error; YES when there was none.
    bool checkForGLError(const char* where = nullptr) const;

private:
    OpenGLContext() = default;
    fnd::Ref<gl::Context> context_;
    fnd::Ref<gl::PixelFormat> format_;
    int localDepth_ = 0;
};

} // namespace qc
