// Contexts on OpenGL: the image is evaluated on the processor, uploaded into
// a scratch rectangle texture and drawn as textured quads into the current
// framebuffer under the caller's matrices, blending and scissor.

#include "ci/Context.hpp"

#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/coreimage/src/evaluator/Plan.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ci {

namespace detail {

/// The texture and memory one draw chunk goes through, kept between draws.
struct GLScratch {
    gl::Texture texture;
    std::vector<uint8_t> pixels;
};

} // namespace detail

namespace {

// Chunks of at most this many pixels a side bound the memory of one upload
// (16 MB either way) and stay below every renderer's texture limit.
constexpr int64_t kGLChunkSide8Bit = 2048;
constexpr int64_t kGLChunkSideFloat = 1024;
constexpr double kGLMaxSide = double(int64_t(1) << 20);

bool glDrawRefuse(const char* why)
{
    fnd::log("ci::Context: %s", why);
    return false;
}

bool glRectFinite(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

// The state a draw changes besides what the caller keeps (viewport,
// matrices, blending, depth, scissor, alpha test): the program, the active
// texture unit and its texture matrix, the fixed-function stages that would
// alter the texels, current values and the matrix mode. Set for a plain
// textured draw on unit 0 and put back when the scope ends.
class GLDrawStateScope {
public:
    GLDrawStateScope()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT | GL_TEXTURE_BIT | GL_FOG_BIT);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        for (GLenum capability : { GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP,
                 GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q, GL_FOG, GL_LIGHTING,
                 GL_COLOR_SUM, GL_CULL_FACE, GL_POLYGON_STIPPLE })
            glDisable(capability);
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        glLoadIdentity();
    }
    ~GLDrawStateScope()
    {
        glMatrixMode(GL_TEXTURE); // unit 0 is still active
        glPopMatrix();
        glPopAttrib();
        glActiveTexture(static_cast<GLenum>(activeTexture_));
        glUseProgram(static_cast<GLuint>(program_));
    }
    GLDrawStateScope(const GLDrawStateScope&) = delete;
    GLDrawStateScope& operator=(const GLDrawStateScope&) = delete;

private:
    GLint program_ = 0;
    GLint activeTexture_ = GL_TEXTURE0;
};

} // namespace

Context::~Context() = default;

fnd::Ref<Context> Context::contextWithGLContext(
    fnd::Ref<gl::Context> glContext, fnd::Ref<gl::PixelFormat> pixelFormat, const fnd::Value& options)
{
    if (!glContext)
        return nullptr;
    auto c = create(options);
    if (!c)
        return nullptr;
    c->glPixelFormat_
        = pixelFormat ? std::move(pixelFormat) : fnd::Ref<gl::PixelFormat>::retain(
                                                     const_cast<gl::PixelFormat*>(&glContext->pixelFormat()));
    c->glContext_ = std::move(glContext);
    return c;
}

bool Context::drawImageIntoGL(const Image& image, const cg::Rect& inRect, const cg::Rect& fromRect)
{
    const cg::Rect from = cg::rectStandardize(fromRect), in = cg::rectStandardize(inRect);
    if (cg::rectIsEmpty(from) || cg::rectIsEmpty(in) || rectIsInfinite(from) || !glRectFinite(from)
        || !glRectFinite(in))
        return glDrawRefuse("drawImage with an empty or non-finite rectangle");
    const cg::Rect whole = rectIntegral(from);
    if (whole.size.width > kGLMaxSide || whole.size.height > kGLMaxSide)
        return glDrawRefuse("drawImage rectangle out of range");

    // The draw goes to this context; it is made current for the call when it is not.
    std::optional<gl::ScopedCurrent> madeCurrent;
    if (gl::Context::current() != glContext_.get()) {
        madeCurrent.emplace(*glContext_);
        if (!madeCurrent->ok())
            return glDrawRefuse("drawImage: the OpenGL context cannot be made current");
    }
    gl::Context& current = *gl::Context::current();

    // 8-bit targets take 8-bit texels; deeper ones half floats.
    GLint redBits = 0;
    glGetIntegerv(GL_RED_BITS, &redBits);
    const bool eightBit = redBits <= 8;
    const Format format = eightBit ? kCIFormatRGBA8 : kCIFormatRGBAf;
    const unsigned internalFormat = eightBit ? GL_RGBA8 : GL_RGBA16F;
    const unsigned type = eightBit ? GL_UNSIGNED_BYTE : GL_FLOAT;
    const size_t bytesPerPixel = eightBit ? 4 : 16;
    const int64_t chunkSide = eightBit ? kGLChunkSide8Bit : kGLChunkSideFloat;

    if (!glScratch_)
        glScratch_ = std::make_unique<detail::GLScratch>();
    detail::GLScratch& scratch = *glScratch_;

    aborted_.store(false, std::memory_order_release);
    if (cg::rectIsEmpty(image.extent()))
        return glDrawRefuse("render of an image with a null extent");
    // One plan for all the chunks: the graph is lowered, and its textures
    // read back, once per draw.
    detail::Plan plan(image, working_, output_.get());
    const double sx = in.size.width / from.size.width, sy = in.size.height / from.size.height;
    const int64_t x0 = int64_t(whole.origin.x), y0 = int64_t(whole.origin.y);
    const int64_t x1 = x0 + int64_t(whole.size.width), y1 = y0 + int64_t(whole.size.height);
    for (int64_t cy = y0; cy < y1; cy += chunkSide) {
        for (int64_t cx = x0; cx < x1; cx += chunkSide) {
            const int64_t cw = std::min(chunkSide, x1 - cx), ch = std::min(chunkSide, y1 - cy);
            // One texel of the neighbours around each chunk, so that stretched
            // draws filter across the seams as one texture would.
            const int64_t px0 = std::max(cx - 1, x0), py0 = std::max(cy - 1, y0);
            const int64_t px1 = std::min(cx + cw + 1, x1), py1 = std::min(cy + ch + 1, y1);
            const int pw = int(px1 - px0), ph = int(py1 - py0);
            const size_t rowBytes = size_t(pw) * bytesPerPixel;
            scratch.pixels.resize(rowBytes * size_t(ph));
            if (!renderPlan(&plan, scratch.pixels.data(), rowBytes,
                    fnd::makeRect(double(px0), double(py0), double(pw), double(ph)), format))
                return false;
            // Evaluation runs outside the draw's state.
            GLDrawStateScope state;
            gl::Texture& texture = scratch.texture;
            if (!texture || texture.width() != pw || texture.height() != ph
                || texture.internalFormat() != internalFormat || texture.shareGroup() != &current.shareGroup())
                texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, pw, ph, internalFormat);
            if (!texture)
                return glDrawRefuse("drawImage: no scratch texture");
            if (!gl::uploadTexture(texture, scratch.pixels.data(), rowBytes, GL_RGBA, type))
                return false;
            // Memory row 0 (the top row) is texture row 0: texel rows count down from the top.
            const gl::QuadRect destination { in.origin.x + (double(cx) - from.origin.x) * sx,
                in.origin.y + (double(cy) - from.origin.y) * sy, double(cw) * sx, double(ch) * sy };
            const gl::QuadRect source { double(cx - px0), double(py1 - cy), double(cw), -double(ch) };
            if (!gl::drawTexturedQuad(texture, destination, source))
                return false;
        }
    }
    return true;
}

} // namespace ci
