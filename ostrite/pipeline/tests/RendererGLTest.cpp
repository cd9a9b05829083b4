// The renderer on the graphics card: texture jobs drawn through an OpenGL
// drawing context into the texture's framebuffer equal the processor's
// render; half-size jobs are stretched over the texture; undrawable jobs go
// unreported; and the copy of a rendered region between textures.

#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "gl/Context.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/contexts/DGOpenGLTextureCopy.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "ostrite/pipeline/session/DGRenderer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "testing/Eventually.hpp"

#include "fixtures/GateProvider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace {

// Texture jobs go through a DGRenderer on a real OpenGL context, and the outcome is checked in the
// target texture's memory and in the number of reports. The fixture gives each test a renderer and
// a context of its own. run() submits one job, waits for the renderer's loop to stop and returns
// how many reports that job added, so tests compare it with 0 or 1. Card results must pass through
// readback() before backing() is examined. The client below is called by the renderer and read by
// the test, so a mutex guards its list. The last test calls DGCopyTextureRect directly, without
// submitting a job.
class FinishedJobs final : public DGRendererClient {
public:
    void validateRenderingCondition() override { }
    void finishedJob(const fnd::Ref<DGJob>& job) override
    {
        std::lock_guard held(lock_);
        jobs_.push_back(job);
    }
    size_t count() const
    {
        std::lock_guard held(lock_);
        return jobs_.size();
    }

private:
    mutable std::mutex lock_;
    std::vector<fnd::Ref<DGJob>> jobs_;
};

// Textures are made and read on the test's thread with a context of the
// engine's share group; the renderer draws with its own on its thread.
class RendererGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        DGOpenGL& state = DGOpenGL::sharedInstance();
        // The processor setting sits in a process-wide singleton. Were it still forced on here,
        // the first test would compare the processor's render with itself and prove nothing about
        // the card.
        ASSERT_FALSE(state.isOnlyUseCpuForImageProcessing());
        context_ = state.newSharedCGLContextObj(state.sharedCGLPixelFormatObj());
        ASSERT_TRUE(context_);
        renderer_ = DGRenderer::create(&finished_);
        ASSERT_TRUE(renderer_);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so renderer_ may still be
    // null. The processor setting is put back here and not in the test that changes it, because a
    // failed ASSERT there returns early.
    void TearDown() override
    {
        if (renderer_)
            renderer_->shutdown();
        DGOpenGL::sharedInstance().forceCpuForImageProcessing(false);
    }

    fnd::Ref<DGOpenGLTexture> texture(DGSize_st size)
    {
        // Keeps the fixture's context current until the function returns, which covers the whole
        // creation of the texture. The result is handed on unchecked.
        gl::ScopedCurrent current(*context_);
        return DGOpenGLTexture::create(size, kDGFormatARGB8);
    }
    void readback(DGOpenGLTexture& texture)
    {
        gl::ScopedCurrent current(*context_);
        texture.readback();
    }
    // Runs one job to its report (or to the loop's end when it is not reported).
    size_t run(fnd::Ref<ci::Image> image, fnd::Ref<fnd::Object> target, cg::Rect inRect, cg::Rect fromRect,
        bool downsample = false)
    {
        // The client's list grows through the whole test, so only the difference belongs to this
        // job. The first test calls run() twice and expects 1 each time.
        const size_t before = finished_.count();
        DGJobParameters p;
        p.jobType = 1;
        p.image = std::move(image);
        p.target = std::move(target);
        p.inRect = inRect;
        p.fromRect = fromRect;
        p.downsample = downsample;
        p.workingColorSpace = DGColorSpace::newWorkingColorSpace();
        p.outputColorSpace = DGColorSpace::newAdobeRGB1998ColorSpace();
        renderer_->render(DGJob::create(std::move(p)));
        // Waits for the loop to stop and not for a report, since an undrawable job never adds one.
        // On a timeout the test is marked as failed, but the difference is still returned.
        EXPECT_TRUE(lumtest::eventually([&] { return !renderer_->running(); }));
        return finished_.count() - before;
    }

    // Declared before renderer_ and therefore destroyed after it: the renderer was given this
    // object's bare address.
    FinishedJobs finished_;
    fnd::Ref<gl::Context> context_;
    fnd::Ref<DGRenderer> renderer_;
};

// Opaque noise with a fixed seed, so each run of the test sees the same picture, smoothed by a
// small blur. Rows are packed: an 80 x 60 image has 320 bytes a row and 19200 bytes in total.
fnd::Ref<ci::Image> photo(size_t w, size_t h)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> bytes(w * h * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = uint8_t(rng()), bytes[i + 1] = uint8_t(rng()), bytes[i + 2] = uint8_t(rng());
        bytes[i + 3] = 255;
    }
    auto srgb = DGColorSpace::newsRGBColorSpace();
    return ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), w * 4,
        { double(w), double(h) }, ci::kCIFormatRGBA8, fnd::Ref<cg::ColorSpace>::retain(srgb->CGColorSpaceRef()))
        ->imageByGaussianBlur(1.5);
}

TEST_F(RendererGLTest, ATextureJobOnTheCardEqualsTheProcessorRender)
{
    // Part of a 72 x 50 texture, from a moved region of the image.
    const cg::Rect in = fnd::makeRect(6, 4, 60, 40), from = fnd::makeRect(10, 8, 60, 40);
    auto image = photo(80, 60);
    auto onCard = texture({ 72, 50 });
    ASSERT_TRUE(onCard);
    EXPECT_EQ(run(image, onCard, in, from), 1u);
    readback(*onCard);

    // Switched only after the card's result has been read back; the same renderer then takes the
    // second job. That texture's backing is compared without a readback, as the processor's result
    // is expected there directly.
    DGOpenGL::sharedInstance().forceCpuForImageProcessing(true);
    auto onProcessor = texture({ 72, 50 });
    EXPECT_EQ(run(image, onProcessor, in, from), 1u);

    // The texture's memory: BGRA, bottom row first, the untouched parts black.
    ASSERT_EQ(onCard->backingLength(), onProcessor->backingLength());
    int worst = 0;
    // Compares every byte, including those outside the in-rectangle, so a stray write on either
    // path counts too. The bytes are widened to int to let the difference go negative before abs.
    for (size_t i = 0; i < onCard->backingLength(); ++i)
        worst = std::max(worst, std::abs(int(onCard->backing()[i]) - int(onProcessor->backing()[i])));
    EXPECT_LE(worst, 2);
    // Row 10, column 20 lies inside the in-rectangle, which covers rows 4-43 and columns 6-65.
    // Adding 3 reaches the alpha byte of a BGRA texel.
    const size_t inside = size_t(10 * onCard->bpr() + 20 * 4);
    EXPECT_EQ(onCard->backing()[inside + 3], 255);
    EXPECT_EQ(onCard->backing()[3], 0); // (0, 0) lies outside the in-rectangle
}

TEST_F(RendererGLTest, HalfSizeJobsAreStretchedOverTheTexture)
{
    auto target = texture({ 64, 48 });
    auto blue = ci::Image::imageWithColor(0, 0, 1, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, 32, 24));
    // A half-resolution preview: from-rectangle at half size, in-rectangle in full texels.
    EXPECT_EQ(run(blue, target, fnd::makeRect(0, 0, 64, 48), fnd::makeRect(0, 0, 32, 24), true), 1u);
    readback(*target);
    // Blue (in Adobe RGB) everywhere: the same as the first texel, opaque.
    const uint8_t* first = target->backing();
    EXPECT_GT(first[0], 240);
    EXPECT_LT(first[2], 5);
    for (size_t y = 0; y < 48; ++y)
        for (size_t x = 0; x < 64; ++x) {
            const uint8_t* p = target->backing() + y * size_t(target->bpr()) + x * 4; // B G R A
            // Had the 32 x 24 image been drawn without stretching, the texels from column 32 or
            // row 24 on would lack the blue and the full alpha asked for here.
            ASSERT_TRUE(gltest::pixelNear(p, { first[0], first[1], first[2], 255 })) << x << ", " << y;
        }
}

TEST_F(RendererGLTest, CancelDuringADrawOnTheCardReportsNothingAndLeavesTheTexture)
{
    auto target = texture({ 16, 16 });
    auto gate = fnd::Ref<sessiontest::GateProvider>::adopt(new sessiontest::GateProvider(0x80));
    auto blocking = ci::Image::imageWithImageProvider(gate, 16, 16, ci::kCIFormatRGBA8, nullptr, fnd::Value());
    DGJobParameters p;
    p.jobType = 1;
    p.image = blocking;
    p.target = target;
    p.inRect = p.fromRect = fnd::makeRect(0, 0, 16, 16);
    renderer_->render(DGJob::create(std::move(p)));
    // Ensures that the draw has reached the image's provider and is held there. Without this wait
    // the cancel could arrive before the draw began and test a different case.
    ASSERT_TRUE(gate->waitUntilEntered());
    EXPECT_TRUE(renderer_->rendering());
    renderer_->cancel(); // aborts the Core Image draw from this thread
    // Must come after the cancel: opened earlier, the draw could run to its end and be reported.
    gate->open();
    ASSERT_TRUE(lumtest::eventually([&] { return !renderer_->running(); }));
    // Read only once the loop has stopped, so a late report cannot slip past the check.
    EXPECT_EQ(finished_.count(), 0u);
    // Fetches the texture's real content; without it the check below would see only the memory
    // left from creation.
    readback(*target);
    EXPECT_TRUE(std::all_of(target->backing(), target->backing() + target->backingLength(),
        [](uint8_t b) { return b == 0; }));
}

TEST_F(RendererGLTest, AJobOnATextureWithoutImageIsNotReported)
{
    fnd::Ref<DGOpenGLTexture> empty;
    {
        gl::ScopedCurrent current(*context_);
        // With a callback that returns false, creation still gives an object, but one of size 0 x
        // 0. A null check alone therefore does not tell whether a texture can be drawn into.
        empty = DGOpenGLTexture::create({ 4, 4 }, kDGFormatARGB8, [](int, int, unsigned) { return false; });
    }
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), (DGSize_st { 0, 0 }));
    EXPECT_EQ(run(photo(8, 8), empty, fnd::makeRect(0, 0, 4, 4), fnd::makeRect(0, 0, 4, 4)), 0u);
}

TEST_F(RendererGLTest, TheCopyMovesTheRenderedRegionIntoTheSamePlace)
{
    // Held for the whole test, because the test itself makes OpenGL calls up to the deletion of
    // the framebuffer.
    gl::ScopedCurrent current(*context_);
    auto source = DGOpenGLTexture::create({ 32, 16 }, kDGFormatARGB8);
    auto destination = DGOpenGLTexture::create({ 32, 16 }, kDGFormatARGB8);
    ASSERT_TRUE(source && destination);
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 32; ++x) {
            uint8_t* p = source->backing() + y * size_t(source->bpr()) + x * 4;
            // The largest values are 31 * 8 = 248 and 15 * 16 = 240, so nothing wraps and each
            // texel is unique. A copy that lands one texel off therefore fails the comparison.
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 16), p[2] = 7, p[3] = 255;
        }
    source->update();
    std::memset(destination->backing(), 0x40, destination->backingLength());
    destination->update();
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glEnable(GL_BLEND); // the copy replaces pixels whatever the caller's blending
    // These factors keep the destination and discard the source, so a copy that let blending apply
    // would change nothing and fail below.
    glBlendFunc(GL_ZERO, GL_ONE);
    // Corners truncated: (4.7, 2.2, 10.6, 5.9) copies x 4-14, y 2-7.
    ASSERT_TRUE(DGCopyTextureRect(fbo, source->textureId(), destination->textureId(), destination->size(),
        fnd::makeRect(4.7, 2.2, 10.6, 5.9)));
    // Starts at -1 so that a query that wrote nothing could not pass for the expected binding 0.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    destination->readback();
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 32; ++x) {
            // Origin and size are truncated separately: 4 + 10 = 14 and 2 + 5 = 7. Truncating the
            // far corner (15.3, 8.1) would give 15 and 8 instead.
            const bool copied = x >= 4 && x < 14 && y >= 2 && y < 7;
            const uint8_t* d = destination->backing() + y * size_t(destination->bpr()) + x * 4;
            const uint8_t* s = source->backing() + y * size_t(source->bpr()) + x * 4;
            if (copied)
                ASSERT_EQ(0, std::memcmp(d, s, 4)) << x << ", " << y;
            else
                ASSERT_EQ(d[0], 0x40) << x << ", " << y;
        }
    EXPECT_FALSE(DGCopyTextureRect(fbo, source->textureId(), destination->textureId(), destination->size(),
        fnd::makeRect(0, 0, NAN, 4)));
    // A width of 0.5 truncates to 0, which leaves nothing to copy and is refused like the NaN
    // above.
    EXPECT_FALSE(DGCopyTextureRect(fbo, source->textureId(), destination->textureId(), destination->size(),
        fnd::makeRect(3, 3, 0.5, 4)));
    // Framebuffer 0 is OpenGL's default framebuffer, not an object to which textures can be
    // attached, so the copy reports failure.
    EXPECT_FALSE(DGCopyTextureRect(0, source->textureId(), destination->textureId(), destination->size(),
        fnd::makeRect(0, 0, 4, 4)));
    glDisable(GL_BLEND);
    glDeleteFramebuffers(1, &fbo);
}

} // namespace
