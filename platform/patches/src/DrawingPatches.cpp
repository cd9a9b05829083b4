// The runtime's patches that draw: QCClear, QCFPSDisplay, QCRenderInImage.

#include "BuiltinPatches.hpp"

#include "cg/ColorSpace.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>

namespace qc {

namespace {

// "QCClear": clears colour (premultiplied) and depth.
class ClearPatch final : public Patch {
public:
    ClearPatch() = default;
    static constexpr PatchDescription kDescription {
        .executionMode = ExecutionMode::Consumer, .allowsSubpatches = false };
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
        return true;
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

// "QCRenderInImage": renders its subpatches into a texture buffer and outputs
// it as an image. Two buffers alternate, so the previous output stays valid
// while the next one is drawn.
class RenderInImagePatch final : public Patch {
public:
    RenderInImagePatch() = default;
    static constexpr PatchDescription kDescription {
        .executionMode = ExecutionMode::Processor, .allowsSubpatches = true };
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
        buffer->clearBuffer();
        bool ok = executeSubpatches(context, time, arguments);
        buffer->endRenderTexture();
        output_->setImageValue(Image::withTextureBuffer(buffer));
        return ok;
    }

private:
    Port* width_ = nullptr;
    Port* height_ = nullptr;
    Port* render_ = nullptr;
    Port* output_ = nullptr;
    fnd::Ref<TextureBuffer> buffers_[2];
    int next_ = 1;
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
