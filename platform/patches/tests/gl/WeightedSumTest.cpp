// The dissolve drawn on the GPU from texture-buffer images, read back and
// held against the CPU evaluation of the same filter on the same pixels.

#include "platform/opengl/tests/GLTestSupport.hpp"

#include "cg/ColorSpace.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Scheduler.hpp"
#include "qc/TextureBuffer.hpp"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct SumFixture {
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    SumFixture()
    {
        context = gl::Context::create(*format);
        context->attach(gl::PBuffer::create(16, 16, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format));
        qcContext = qc::OpenGLContext::create(context, format);
    }
};

// Premultiplied BGRA8 pixels, bottom row first: random colours under random
// alpha (opaque, clear and in between all present), or all clear.
std::vector<uint8_t> sumPixels(int w, int h, unsigned seed, bool clear)
{
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4, 0);
    if (clear)
        return bytes;
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const int pick = int(random() % 4);
        const int a = pick == 0 ? 255 : pick == 1 ? 0 : int(random() % 256);
        for (int c = 0; c < 3; ++c)
            bytes[i + size_t(c)] = uint8_t(a == 0 ? 0 : random() % unsigned(a + 1));
        bytes[i + 3] = uint8_t(a);
    }
    return bytes;
}

// A finished texture buffer holding `bytes`, as an image.
fnd::Ref<qc::Image> sumTextureImage(SumFixture& f, int w, int h, const std::vector<uint8_t>& bytes)
{
    auto buffer = qc::TextureBuffer::create(w, h);
    if (!buffer || !buffer->beginRenderTexture(*f.qcContext, true, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB)))
        return nullptr;
    buffer->endRenderTexture();
    if (!gl::uploadTexture(buffer->texture(), bytes.data(), size_t(w) * 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV))
        return nullptr;
    return qc::Image::withTextureBuffer(buffer);
}

// The same pixels as a CPU image (the read-back content, rows top first).
fnd::Ref<qc::Image> sumCPUImage(const qc::Image& image)
{
    return qc::Image::withPixelBuffer(
        image.createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr));
}

struct FilterRun {
    fnd::Ref<qc::Image> output;
    std::vector<uint8_t> bytes; // rows top first
};

// One pass of "QCImageFilter:<name>" over the two images at `time`.
FilterRun runSumFilter(SumFixture& f, const char* name, fnd::Ref<qc::Image> image, fnd::Ref<qc::Image> target, double time,
    const char* targetKey = "inputTargetImage")
{
    auto patch = qc::PatchManager::shared().createPatchWithName(std::string("QCImageFilter:") + name);
    EXPECT_TRUE(patch);
    if (!patch)
        return {};
    patch->portForKey("inputImage")->setImageValue(std::move(image));
    qc::Port* targetPort = patch->portForKey(targetKey);
    EXPECT_TRUE(targetPort);
    if (!targetPort)
        return {};
    targetPort->setImageValue(std::move(target));
    if (auto* port = patch->portForKey("inputTime"))
        port->setDoubleValue(time);
    qc::Scheduler scheduler(f.qcContext, patch);
    EXPECT_TRUE(scheduler.runPass(0));
    FilterRun run;
    run.output = patch->portForKey("outputImage")->imageValue();
    if (run.output) {
        auto buffer = run.output->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
        EXPECT_TRUE(buffer);
        for (int y = 0; buffer && y < buffer->height(); ++y)
            run.bytes.insert(run.bytes.end(), buffer->row(y), buffer->row(y) + size_t(buffer->width()) * 4);
    }
    return run;
}

// Each channel within one level; the first miss is reported.
::testing::AssertionResult sumWithinOneLevel(const std::vector<uint8_t>& gpu, const std::vector<uint8_t>& cpu)
{
    if (gpu.size() != cpu.size())
        return ::testing::AssertionFailure() << gpu.size() << " bytes beside " << cpu.size();
    for (size_t i = 0; i < gpu.size(); ++i)
        if (std::abs(int(gpu[i]) - int(cpu[i])) > 1)
            return ::testing::AssertionFailure()
                << "pixel " << i / 4 << " channel " << i % 4 << ": " << int(gpu[i]) << " beside " << int(cpu[i]);
    return ::testing::AssertionSuccess();
}

TEST(WeightedSumDraw, DissolveOnTheGPUMatchesTheCPURoad)
{
    GL_REQUIRE_CONTEXT();
    SumFixture f;
    gl::ScopedCurrent current(*f.context);
    ASSERT_TRUE(current.ok());
    struct Case {
        double time;
        int w1, h1, w2, h2;
        bool clearFirst, clearSecond;
    };
    const Case cases[] = {
        { 0.0, 8, 6, 8, 6, false, false },
        { 1.0, 8, 6, 8, 6, false, false },
        { 0.5, 8, 6, 8, 6, false, false },
        { 0.3, 9, 5, 6, 11, false, false }, // different extents: the union, each transparent outside itself
        { 0.5, 5, 7, 10, 4, false, true }, // into a transparent image
        { 0.75, 7, 7, 7, 7, true, false }, // out of a transparent image
        { -2.0, 6, 6, 6, 6, false, false }, // clamped to 0
        { 3.0, 6, 6, 6, 6, false, false }, // clamped to 1
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("t " + std::to_string(c.time) + ", " + std::to_string(c.w1) + "x" + std::to_string(c.h1) + " and "
            + std::to_string(c.w2) + "x" + std::to_string(c.h2));
        auto first = sumTextureImage(f, c.w1, c.h1, sumPixels(c.w1, c.h1, seed++, c.clearFirst));
        auto second = sumTextureImage(f, c.w2, c.h2, sumPixels(c.w2, c.h2, seed++, c.clearSecond));
        ASSERT_TRUE(first && second);
        FilterRun gpu = runSumFilter(f, "CIDissolveTransition", first, second, c.time);
        FilterRun cpu = runSumFilter(f, "CIDissolveTransition", sumCPUImage(*first), sumCPUImage(*second), c.time);
        ASSERT_TRUE(gpu.output && cpu.output);
        // The texture inputs took the GPU road, the CPU images the evaluator's.
        EXPECT_TRUE(gpu.output->textureBuffer());
        EXPECT_FALSE(gpu.output->ciImage());
        EXPECT_TRUE(cpu.output->ciImage());
        EXPECT_EQ(gpu.output->bounds(), cpu.output->bounds());
        EXPECT_EQ(gpu.output->pixelsWide(), std::max(c.w1, c.w2));
        EXPECT_EQ(gpu.output->pixelsHigh(), std::max(c.h1, c.h2));
        EXPECT_TRUE(sumWithinOneLevel(gpu.bytes, cpu.bytes));
    }
}

// The texture's own bytes, bottom row first (not the image's cached read-back).
std::vector<uint8_t> sumTextureBytes(const qc::Image& image)
{
    const gl::Texture& texture = image.textureBuffer()->texture();
    std::vector<uint8_t> bytes(size_t(texture.width()) * size_t(texture.height()) * 4);
    EXPECT_TRUE(gl::readTexture(texture, bytes.data(), size_t(texture.width()) * 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV));
    return bytes;
}

TEST(WeightedSumDraw, AHeldResultKeepsItsPixelsWhileLaterFramesDraw)
{
    GL_REQUIRE_CONTEXT();
    SumFixture f;
    gl::ScopedCurrent current(*f.context);
    ASSERT_TRUE(current.ok());
    auto first = sumTextureImage(f, 7, 5, sumPixels(7, 5, 60, false));
    auto second = sumTextureImage(f, 7, 5, sumPixels(7, 5, 61, false));
    ASSERT_TRUE(first && second);
    auto patch = qc::PatchManager::shared().createPatchWithName("QCImageFilter:CIDissolveTransition");
    ASSERT_TRUE(patch);
    patch->portForKey("inputImage")->setImageValue(first);
    patch->portForKey("inputTargetImage")->setImageValue(second);
    qc::Scheduler scheduler(f.qcContext, patch);
    auto frame = [&](int pass, double time) {
        patch->portForKey("inputTime")->setDoubleValue(time);
        EXPECT_TRUE(scheduler.runPass(pass));
        auto out = patch->portForKey("outputImage")->imageValue();
        EXPECT_TRUE(out && out->textureBuffer());
        return out;
    };
    auto held = frame(0, 0.2);
    ASSERT_TRUE(held && held->textureBuffer());
    const std::vector<uint8_t> heldBytes = sumTextureBytes(*held);
    // Later frames, some dropped at once: the held image is never drawn into.
    std::vector<const qc::TextureBuffer*> buffers;
    for (int pass = 1; pass <= 4; ++pass) {
        auto out = frame(pass, 0.2 + 0.15 * pass);
        ASSERT_TRUE(out && out->textureBuffer());
        EXPECT_NE(out->textureBuffer(), held->textureBuffer());
        buffers.push_back(out->textureBuffer());
        EXPECT_EQ(sumTextureBytes(*held), heldBytes);
        EXPECT_NE(sumTextureBytes(*out), heldBytes);
    }
    // A buffer no image holds any more is drawn into again.
    EXPECT_EQ(buffers[0], buffers[2]);
    EXPECT_EQ(buffers[1], buffers[3]);
}

TEST(WeightedSumDraw, OtherFiltersAndMixedInputsStayOnTheCPU)
{
    GL_REQUIRE_CONTEXT();
    SumFixture f;
    gl::ScopedCurrent current(*f.context);
    ASSERT_TRUE(current.ok());
    auto texture = sumTextureImage(f, 6, 5, sumPixels(6, 5, 40, false));
    auto other = sumTextureImage(f, 6, 5, sumPixels(6, 5, 41, false));
    ASSERT_TRUE(texture && other);
    // One input not a texture: the evaluator, with the same pixels as two CPU images.
    FilterRun mixed = runSumFilter(f, "CIDissolveTransition", texture, sumCPUImage(*other), 0.4);
    FilterRun cpu = runSumFilter(f, "CIDissolveTransition", sumCPUImage(*texture), sumCPUImage(*other), 0.4);
    ASSERT_TRUE(mixed.output && cpu.output);
    EXPECT_TRUE(mixed.output->ciImage());
    EXPECT_EQ(mixed.bytes, cpu.bytes);
    // No target: the CPU road fades to transparent.
    FilterRun alone = runSumFilter(f, "CIDissolveTransition", texture, nullptr, 0.5);
    FilterRun aloneCPU = runSumFilter(f, "CIDissolveTransition", sumCPUImage(*texture), nullptr, 0.5);
    ASSERT_TRUE(alone.output && aloneCPU.output);
    EXPECT_TRUE(alone.output->ciImage());
    EXPECT_EQ(alone.bytes, aloneCPU.bytes);
    // A filter without a weighted-sum form over two textures reads them back
    // and gives what it gives over CPU images.
    FilterRun over = runSumFilter(f, "CISourceOverCompositing", texture, other, 0, "inputBackgroundImage");
    FilterRun overCPU
        = runSumFilter(f, "CISourceOverCompositing", sumCPUImage(*texture), sumCPUImage(*other), 0, "inputBackgroundImage");
    ASSERT_TRUE(over.output && overCPU.output);
    EXPECT_TRUE(over.output->ciImage());
    EXPECT_EQ(over.bytes, overCPU.bytes);
}

} // namespace
