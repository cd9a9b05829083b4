// The failure paths of the frame queue between rendering and encoding: a
// frame that cannot be read back half-way stops the encoder; an encoder
// that refuses the pictures stops the rendering within the queue's few
// frames; both reach the caller as errors and leave the old destination and
// no partial movie.

// GL's prototypes before any other header that may include GL.
#include "platform/opengl/GL.h"

#include "ExportFixture.hpp"
#include "PatternRenderer.hpp"

#include "TavoloExporter/Source/Exporter/TEExporterConstants.hpp"

#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"

#include <fstream>

namespace {

namespace fs = std::filesystem;
using extest::ExportFixture;

// Draws the pattern, and from frame `breakAt` on leaves a framebuffer with
// no attachment bound, so that the exporter's read of the frame fails.
class BreakingRenderer final : public TEFrameRenderer {
public:
    BreakingRenderer(std::unique_ptr<TEFrameRenderer> inner, int breakAt) : inner_(std::move(inner)), breakAt_(breakAt) { }
    bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, fnd::Size size,
        std::shared_ptr<MediaManagementProtocol> delegate, fnd::Ref<TCMontage> montage) override
    {
        context_ = context;
        return inner_->attach(std::move(context), std::move(format), size, std::move(delegate), std::move(montage));
    }
    void renderFrameAtTime(double time) override
    {
        inner_->renderFrameAtTime(time);
        if (++frames_ < breakAt_)
            return;
        gl::ScopedCurrent current(*context_);
        if (!broken_)
            glGenFramebuffers(1, &broken_);
        glBindFramebuffer(GL_FRAMEBUFFER, broken_);
    }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override { return inner_->workingColorSpace(); }
    void cleanup() override
    {
        if (broken_) {
            gl::ScopedCurrent current(*context_);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &broken_);
        }
        inner_->cleanup();
        context_ = nullptr;
    }

private:
    std::unique_ptr<TEFrameRenderer> inner_;
    const int breakAt_;
    int frames_ = 0;
    GLuint broken_ = 0;
    fnd::Ref<gl::Context> context_;
};

class ExportPipelineFailure : public ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ExportFixture::SetUp();
    }
    static std::string contents(const std::string& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Nothing but the destination in its folder.
    std::vector<std::string> besideDestination() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(ExportPipelineFailure, AFrameUnreadHalfWayStopsTheEncoderAndIsReported)
{
    const std::string out = path("broken.mp4");
    std::ofstream(out) << "the old movie";
    auto pattern = extest::patternRendererFactory(counters_);
    exporter_->setFrameRendererFactory([pattern](const fnd::Dictionary& parameters) -> std::unique_ptr<TEFrameRenderer> {
        return std::make_unique<BreakingRenderer>(pattern(parameters), 15);
    });
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(exportTo(out, { 64, 48 }, 0, 2, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain().utf8(), std::string(kTEExporterErrorDomain));
    EXPECT_EQ(error->code(), 3) << "the frame could not be rendered";
    EXPECT_EQ(counters_->frames, 15) << "nothing renders after the failed frame";
    EXPECT_EQ(contents(out), "the old movie");
    EXPECT_EQ(besideDestination(), std::vector<std::string> { "broken.mp4" });
    EXPECT_TRUE(leftovers(out).empty());
}

// Pictures of one pixel cannot be encoded (4:2:0 needs two): the encode
// side fails at its start, and the render side stops once the queue's
// three buffers are taken, with the encoder's error.
TEST_F(ExportPipelineFailure, AnEncoderThatRefusesThePicturesStopsTheRenderingAndIsReported)
{
    const std::string out = path("tiny.mp4");
    std::ofstream(out) << "the old movie";
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(exportTo(out, { 1, 1 }, 0, 5, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().utf8().find("size"), std::string::npos) << error->localizedDescription().utf8();
    EXPECT_LE(counters_->frames, 3) << "of 151 frames";
    EXPECT_EQ(contents(out), "the old movie");
    EXPECT_EQ(besideDestination(), std::vector<std::string> { "tiny.mp4" });
    EXPECT_TRUE(leftovers(out).empty());
}

} // namespace
