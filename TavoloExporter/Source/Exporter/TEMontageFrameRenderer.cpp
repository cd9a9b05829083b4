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
        renderer_->setSize(TRFloatSize { float(size.width), float(size.height) });
        renderer_->setAssetManagementDelegate(std::move(delegate));
        renderer_->setMode(kOffscreenMode);
        // Nothing else draws into the export's buffer: a frame that would be
        // the one drawn last stays (TE_EXPORT_REUSE=off draws every frame).
        const char* reuse = std::getenv("TE_EXPORT_REUSE");
        renderer_->setReusesUnchangedFrames(!(reuse && std::string_view(reuse) == "off"));
        renderer_->setMontage(std::move(montage));
        drawnOnce_ = false;
        return true;
    }
    void renderFrameAtTime(double time) override
    {
        const uint64_t drawn = renderer_->drawnPassCount(), passes = renderer_->passCount();
        renderer_->setTime(time);
        renderer_->requestRendering(true);
        // Repeated: a pass ran and none of the passes drew, after a first frame drawn.
        repeated_ = drawnOnce_ && renderer_->passCount() != passes && renderer_->drawnPassCount() == drawn;
        drawnOnce_ = drawnOnce_ || renderer_->drawnPassCount() != drawn;
    }
    bool lastFrameRepeated() const override { return repeated_; }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override
    {
        const auto context = renderer_->qcOpenGLContext();
        return context ? context->colorSpaceRef() : cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    }
    void cleanup() override
    {
        if (renderer_)
            renderer_->cleanup();
        renderer_ = nullptr;
    }

private:
    fnd::Ref<TRRenderer> renderer_;
    bool drawnOnce_ = false;
    bool repeated_ = false;
};

} // namespace

std::unique_ptr<TEFrameRenderer> TEMakeMontageFrameRenderer(const fnd::Dictionary& parameters)
{
    auto renderer = TRRenderer::createWithParameters(&parameters);
    if (!renderer)
        return nullptr;
    return std::make_unique<TEMontageFrameRenderer>(std::move(renderer));
}
