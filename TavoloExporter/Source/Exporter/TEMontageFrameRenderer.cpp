// The slideshow renderer behind TEFrameRenderer: set-up calls in the order
// the off-screen export needs them, and a synchronous frame per time.

#include "TavoloExporter/Source/Exporter/TEFrameRenderer.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "qc/OpenGLContext.hpp"

#include <cstdlib>
#include <string_view>

TEFrameRenderer::~TEFrameRenderer() = default;

namespace {

constexpr int kOffscreenMode = 1;

class TEMontageFrameRenderer final : public TEFrameRenderer {
public:
    explicit TEMontageFrameRenderer(fnd::Ref<TRRenderer> renderer) : renderer_(std::move(renderer)) { }
    ~TEMontageFrameRenderer() override { cleanup(); }

    bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, fnd::Size size,
        std::shared_ptr<MediaManagementProtocol> delegate, fnd::Ref<TCMontage> montage) override
    {
        renderer_->setOpenGLContext(std::move(context), std::move(format));
        // The context's own colour space, taken before any pass can run: a
        // render into an image sets another one on the context for its
        // duration, on the render thread.
        const auto qcContext = renderer_->qcOpenGLContext();
        workingSpace_ = qcContext ? qcContext->colorSpaceRef() : nullptr;
        renderer_->setSize(TRFloatSize { float(size.width), float(size.height) });
        renderer_->setAssetManagementDelegate(std::move(delegate));
        renderer_->setMode(kOffscreenMode);
        // Nothing else draws into the export's buffer, so a frame that would
        // be the one drawn last stays (TE_EXPORT_REUSE=off draws every frame).
        const char* reuse = std::getenv("TE_EXPORT_REUSE");
        renderer_->setReusesUnchangedFrames(!(reuse && std::string_view(reuse) == "off"));
        renderer_->setMontage(std::move(montage));
        drawnOnce_ = false;
        drawnAtLastFrame_ = renderer_->drawnPassCount();
        return true;
    }
    void renderFrameAtTime(double time) override
    {
        const uint64_t passes = renderer_->passCount();
        // The first frame, and one after passes of no frame's (which may
        // have drawn before the export's buffer was in place), is drawn.
        if (!drawnOnce_ || passes != passesAtLastFrame_)
            renderer_->forgetDrawnFrame();
        renderer_->setTime(time);
        renderer_->requestRendering(true);
        // Repeated: a pass ran and no pass drew since the last frame was
        // taken (a pass between two frames, say on a picture's arrival, may
        // have drawn), after a first frame drawn.
        const uint64_t drawn = renderer_->drawnPassCount();
        repeated_ = drawnOnce_ && renderer_->passCount() != passes && drawn == drawnAtLastFrame_;
        drawnOnce_ = drawnOnce_ || drawn != drawnAtLastFrame_;
        drawnAtLastFrame_ = drawn;
        passesAtLastFrame_ = renderer_->passCount();
    }
    bool lastFrameRepeated() const override { return repeated_; }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override
    {
        return workingSpace_ ? workingSpace_ : cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    }
    void cleanup() override
    {
        if (renderer_)
            renderer_->cleanup();
        renderer_ = nullptr;
    }

private:
    fnd::Ref<TRRenderer> renderer_;
    fnd::Ref<cg::ColorSpace> workingSpace_; // the context's, as attached
    bool drawnOnce_ = false;
    bool repeated_ = false;
    uint64_t drawnAtLastFrame_ = 0; // the renderer's drawn passes when the last frame was taken
    uint64_t passesAtLastFrame_ = 0; // and all its passes
};

} // namespace

std::unique_ptr<TEFrameRenderer> TEMakeMontageFrameRenderer(const fnd::Dictionary& parameters)
{
    auto renderer = TRRenderer::createWithParameters(&parameters);
    if (!renderer)
        return nullptr;
    return std::make_unique<TEMontageFrameRenderer>(std::move(renderer));
}
