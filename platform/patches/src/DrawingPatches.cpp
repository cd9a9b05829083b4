// The runtime's patches that draw: QCClear, QCFPSDisplay, QCRenderInImage.

#include "BuiltinPatches.hpp"

#include "cg/ColorSpace.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Scheduler.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace qc {

namespace {

// "QCClear": clears colour (premultiplied) and depth.
class ClearPatch final : public Patch {
public:
    ClearPatch() = default;
    static constexpr PatchDescription kDescription {
        .executionMode = ExecutionMode::Consumer, .allowsSubpatches = false, .timeIndependent = true };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        color_ = createInput(PortType::Color, "inputColor");
        if (!color_)
            return false;
        color_->setColorValue(0, 0, 0, 0);
        return true;
    }
    bool setup(Context& context) override { return context.isOpenGL(); }
    bool execute(Context&, double, const fnd::Value&) override
    {
        clear();
        return true;
    }
    /// Clears the bound framebuffer as the patch's execution does.
    void clear() const
    {
        Color c = color_->colorValue();
        GLfloat saved[4];
        GLdouble depth = 1;
        glGetFloatv(GL_COLOR_CLEAR_VALUE, saved);
        glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
        glClearColor(c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(saved[0], saved[1], saved[2], saved[3]);
        glClearDepth(depth);
    }

private:
    Port* color_ = nullptr;
};

// "QCFPSDisplay": a consumer with its mode; it draws nothing yet.
class FPSDisplayPatch final : public Patch {
public:
    FPSDisplayPatch() = default;
    static constexpr PatchDescription kDescription {
        .executionMode = ExecutionMode::Consumer, .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(PortType::Index, "inputMode");
    }
};

void appendBits(std::vector<uint64_t>& out, const double* values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        out.push_back(bits);
    }
}

// The state a render into a buffer inherits from the pass around it: the
// context's flip, frame and bounds (its colour space is compared apart),
// the matrices and the drawing state that its patches may leave as they
// find it.
void appendInheritedState(const Context& context, std::vector<uint64_t>& out)
{
    out.push_back(context.isFlipped() ? 1 : 0);
    // The frame and bounds, which patches below may read (QCScreenInfo).
    const fnd::Rect frame = context.frame(), bounds = context.bounds();
    const double rects[8] = { frame.origin.x, frame.origin.y, frame.size.width, frame.size.height, bounds.origin.x,
        bounds.origin.y, bounds.size.width, bounds.size.height };
    appendBits(out, rects, 8);
    GLdouble matrix[16];
    for (GLenum which : { GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX, GL_TEXTURE_MATRIX }) {
        glGetDoublev(which, matrix);
        appendBits(out, matrix, 16);
    }
    GLdouble color[4];
    glGetDoublev(GL_CURRENT_COLOR, color);
    appendBits(out, color, 4);
    for (GLenum capability : { GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_LIGHTING,
             GL_STENCIL_TEST, GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE, GL_COLOR_LOGIC_OP })
        out.push_back(glIsEnabled(capability) ? 1 : 0);
    for (GLenum which : { GL_ACTIVE_TEXTURE, GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA,
             GL_BLEND_EQUATION_RGB, GL_DEPTH_FUNC, GL_DEPTH_WRITEMASK, GL_CURRENT_PROGRAM, GL_CULL_FACE_MODE,
             GL_FRONT_FACE, GL_ALPHA_TEST_FUNC }) {
        GLint value = 0;
        glGetIntegerv(which, &value);
        out.push_back(uint64_t(uint32_t(value)));
    }
    GLboolean mask[4] = { 0, 0, 0, 0 };
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    out.push_back(uint64_t(mask[0]) | uint64_t(mask[1]) << 8 | uint64_t(mask[2]) << 16 | uint64_t(mask[3]) << 24);
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    out.push_back(uint64_t(uint32_t(mode)));
    GLint more[8] = { 0, 0, 0, 0, 0, 0, 0, 0 };
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &more[0]);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &more[1]);
    glGetIntegerv(GL_POLYGON_MODE, &more[2]); // front and back
    glGetIntegerv(GL_SCISSOR_BOX, &more[4]);
    for (GLint value : more)
        out.push_back(uint64_t(uint32_t(value)));
    GLdouble width = 1;
    glGetDoublev(GL_LINE_WIDTH, &width);
    appendBits(out, &width, 1);
}

// "QCRenderInImage": renders its subpatches into a texture buffer and outputs
// it as an image. Two buffers alternate, so the previous output stays valid
// while the next one is drawn. A render is reused, and nothing below is
// executed, while everything it depended on stands: its size, the state it
// inherits, and a graph below whose patches all ignore the time and whose
// ports, connections, drawing order and pending work are as they were when
// it ended (detail::appendRenderSignature). The buffer is not cleared first
// when its first consumer is an enabled QCClear, which clears it whole.
class RenderInImagePatch final : public Patch {
public:
    RenderInImagePatch() = default;
    static constexpr PatchDescription kDescription {
        .executionMode = ExecutionMode::Processor, .allowsSubpatches = true, .timeIndependent = true };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        width_ = createInput(PortType::Index, "inputWidth");
        height_ = createInput(PortType::Index, "inputHeight");
        render_ = createInput(PortType::Boolean, "inputRender");
        output_ = createOutput(PortType::Image, "outputImage");
        if (!width_ || !height_ || !render_ || !output_)
            return false;
        render_->setBooleanValue(true);
        width_->setMaxIndexValue(16384);
        height_->setMaxIndexValue(16384);
        return true;
    }
    bool setup(Context& context) override { return context.isOpenGL(); }
    void cleanup(Context&) override
    {
        buffers_[0] = nullptr;
        buffers_[1] = nullptr;
        forgetRender();
    }
    void disable(Context& context) override
    {
        forgetRender();
        Patch::disable(context);
    }
    bool execute(Context& context, double time, const fnd::Value& arguments) override
    {
        auto* gl = dynamic_cast<OpenGLContext*>(&context);
        if (!gl)
            return false;
        if (!render_->booleanValue())
            return true;
        int w = int(width_->indexValue()), h = int(height_->indexValue());
        if (w == 0)
            w = int(std::lround(context.frame().size.width));
        if (h == 0)
            h = int(std::lround(context.frame().size.height));
        if (w <= 0 || h <= 0)
            return false;
        // The inherited state (some fifty queries) is sampled only where it
        // can decide: a reuse whose graph stands, or a render whose graph
        // could be signed last time.
        std::vector<uint64_t> inherited;
        const auto sampleInherited = [&] {
            inherited = { uint64_t(w), uint64_t(h) };
            appendInheritedState(context, inherited);
        };
        if (graphStands()) {
            sampleInherited();
            if (inherited == inherited_ && context.colorSpaceRef().get() == inheritedSpace_.get()) {
                detail::keepSubpatchesReached(context, *this);
                return true;
            }
        } else if (signable_) {
            sampleInherited();
        }
        forgetRender();
        next_ ^= 1;
        auto& buffer = buffers_[next_];
        if (!buffer || buffer->pixelsWide() != w || buffer->pixelsHigh() != h) {
            buffer = context.imageManager().createTextureBuffer(PixelFormat::get(PixelFormat::Kind::BGRA8),
                GL_TEXTURE_RECTANGLE, w, h);
            if (!buffer)
                return false;
        }
        if (!buffer->beginRenderTexture(*gl, true, context.colorSpaceRef()))
            return false;
        if (!startsWithClear())
            buffer->clearBuffer();
        bool ok = executeSubpatches(context, time, arguments);
        buffer->endRenderTexture();
        auto image = Image::withTextureBuffer(buffer);
        output_->setImageValue(image);
        signable_ = ok && detail::appendRenderSignature(*this, rendered_);
        if (signable_ && !inherited.empty()) {
            inherited_ = std::move(inherited);
            inheritedSpace_ = context.colorSpaceRef();
            reusableOutput_ = std::move(image);
        } else {
            forgetRender();
        }
        return ok;
    }

private:
    // Whether the last render may stand for this pass as far as its output
    // and the graph below tell.
    bool graphStands() const
    {
        if (!reusableOutput_ || output_->imageValue().get() != reusableOutput_.get())
            return false;
        std::vector<uint64_t> now;
        now.reserve(rendered_.size());
        return detail::appendRenderSignature(*this, now) && now == rendered_;
    }
    void forgetRender()
    {
        rendered_.clear();
        inherited_.clear();
        inheritedSpace_ = nullptr;
        reusableOutput_ = nullptr;
    }
    // Whether the first consumer to draw is an enabled QCClear, set by its
    // own "_enable" (not by a connection, whose value comes later).
    bool startsWithClear() const
    {
        std::vector<Patch*> consumers = consumerSubpatches();
        if (consumers.empty())
            return false;
        auto* clear = dynamic_cast<ClearPatch*>(consumers.front());
        if (!clear)
            return false;
        Port* enable = clear->portForKey("_enable");
        return clear->enabledByInput() && (!enable || !enable->connection());
    }

    Port* width_ = nullptr;
    Port* height_ = nullptr;
    Port* render_ = nullptr;
    Port* output_ = nullptr;
    fnd::Ref<TextureBuffer> buffers_[2];
    int next_ = 1;
    // The last render that may be reused: its output and colour space
    // (held, so that their identities cannot pass to new objects), the state
    // it inherited and the graph's signature when it ended.
    fnd::Ref<Image> reusableOutput_;
    fnd::Ref<cg::ColorSpace> inheritedSpace_;
    std::vector<uint64_t> inherited_;
    std::vector<uint64_t> rendered_;
    // Whether the last render's graph could be signed (true before the first).
    bool signable_ = true;
};

} // namespace

namespace detail {

void registerDrawingPatches(PatchManager& manager)
{
    manager.registerNodeWithClass<ClearPatch>("QCClear");
    manager.registerNodeWithClass<FPSDisplayPatch>("QCFPSDisplay");
    manager.registerNodeWithClass<RenderInImagePatch>("QCRenderInImage");
}

} // namespace detail

} // namespace qc
