#pragma once
// Context: renders images into caller memory (render), into a CG bitmap
// context (drawImage, through its CTM and clip) or into the current OpenGL
// framebuffer (drawImage of a context made on an OpenGL context). Evaluation is float32
// premultiplied in the working space (default generic HDR); the output is
// converted into the output space (or the target's) and written through the
// pixel-format module: integer formats clamped and rounded, float formats
// keeping extended values. The working format and renderer options are
// recorded; they never change the pixels.
// Failure (null extent, empty or non-finite bounds, too few row bytes, an
// unsupported format) answers false with the target untouched. An aborted
// render or a provider that throws answers false; the target may then be
// partly written.
// OpenGL contexts evaluate on the processor exactly as the others; drawImage
// then uploads the result, on the calling thread with the OpenGL context
// current (made current for the call when it is not), into a scratch
// rectangle texture (RGBA8 when the bound draw framebuffer has at most 8 bits
// a channel, RGBA16F otherwise) and draws textured quads over inRect with the
// caller's viewport, matrices, blending, depth and scissor state, putting
// back every other piece of OpenGL state it changes. inRect is in the units
// of the caller's matrices. render() to memory never touches OpenGL.
// Ownership: reference counted; holds its colour spaces and, for CG
// contexts, the target context; OpenGL contexts hold the OpenGL context, its
// pixel format and a scratch texture (released by the OpenGL stand-in's
// deletion rule, so the context may go on any thread).
// Threads: confined to one thread at a time, except abort() (any thread).

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <memory>

namespace gl {
class Context;
class PixelFormat;
}

namespace ci {

namespace detail {
struct GLScratch;
class Plan;
}

/// Context option keys (values: a colour space; a format number; booleans).
inline constexpr std::string_view kCIContextWorkingColorSpace = "working_color_space";
inline constexpr std::string_view kCIContextOutputColorSpace = "output_color_space";
inline constexpr std::string_view kCIContextWorkingFormat = "working_format";
inline constexpr std::string_view kCIContextUseSoftwareRenderer = "software_renderer";
inline constexpr std::string_view kCIContextUseCLContext = "use_cl_context";

class Context final : public fnd::Object {
    FND_CLASS(Context, fnd::Object)
    /// A context rendering to memory; `options` is a dictionary of the keys above or nil.
    static fnd::Ref<Context> create(const fnd::Value& options = {});
    /// A context drawing into `target` (retained).
    static fnd::Ref<Context> contextWithCGContext(fnd::Ref<cg::Context> target, const fnd::Value& options = {});
    /// A context drawing into the framebuffers of `glContext` (retained);
    /// `pixelFormat` null takes the context's own. Null without a context.
    static fnd::Ref<Context> contextWithGLContext(fnd::Ref<gl::Context> glContext,
        fnd::Ref<gl::PixelFormat> pixelFormat, const fnd::Value& options = {});

    /// Renders `bounds` (made integral) of `image` into `bytes`: rows of
    /// `rowBytes`, memory row 0 the row of the largest y. `space` null writes
    /// working values as they are.
    bool render(const Image& image, void* bytes, size_t rowBytes, const cg::Rect& bounds, Format format,
        const cg::ColorSpace* space);
    /// Draws `fromRect` of `image` scaled into `inRect` (user space of the CG
    /// target, or the units of the current OpenGL matrices).
    bool drawImage(const Image& image, const cg::Rect& inRect, const cg::Rect& fromRect);
    bool drawImage(const Image& image, cg::Point atPoint, const cg::Rect& fromRect);
    /// `fromRect` (made integral) of `image` as a CG image with its own bytes:
    /// RGBA8 for memory contexts and 8-bit CG targets, RGBA16 for 16-bit
    /// targets, RGBAf for float targets; in the output space (or the target's,
    /// or the working space). Null where `render` would answer false.
    fnd::Ref<cg::Image> createCGImage(const Image& image, const cg::Rect& fromRect);
    /// Drops the colour transforms the context holds.
    void clearCaches();
    /// Makes the current render answer false; no further tile starts. Any thread.
    void abort() noexcept { aborted_.store(true, std::memory_order_release); }

    const fnd::Ref<cg::ColorSpace>& workingColorSpace() const noexcept { return working_; }
    /// The output space (null: the target's space, or values as they are).
    const fnd::Ref<cg::ColorSpace>& outputColorSpace() const noexcept { return output_; }
    Format workingFormat() const noexcept { return workingFormat_; }
    bool usesSoftwareRenderer() const noexcept { return software_; }
    bool usesCLContext() const noexcept { return useCL_; }
    /// The OpenGL context drawn into, or null.
    gl::Context* glContext() const noexcept { return glContext_.get(); }
    gl::PixelFormat* glPixelFormat() const noexcept { return glPixelFormat_.get(); }

    ~Context() override;

private:
    Context() = default;
    bool applyOptions(const fnd::Value& options);
    /// Checks the target of a render (false, logged, when it is unusable) and,
    /// with `plan` given, renders `bounds` of it into `bytes`; false without
    /// rendering when an abort is already requested.
    bool renderPlan(detail::Plan* plan, void* bytes, size_t rowBytes, const cg::Rect& bounds, Format format);
    bool drawImageIntoGL(const Image& image, const cg::Rect& inRect, const cg::Rect& fromRect);
    fnd::Ref<cg::ColorSpace> working_;
    fnd::Ref<cg::ColorSpace> output_;
    Format workingFormat_ = kCIFormatRGBAh;
    bool software_ = false;
    bool useCL_ = false;
    fnd::Ref<cg::Context> target_;
    fnd::Ref<gl::Context> glContext_;
    fnd::Ref<gl::PixelFormat> glPixelFormat_;
    std::unique_ptr<detail::GLScratch> glScratch_;
    std::atomic<bool> aborted_ { false };
};

} // namespace ci
