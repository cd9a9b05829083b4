// A photo-shaped pipeline end to end: a tiled provider of 6 MP through a
// transform, an edge clamp, a Lanczos reduction, a blur and a chain of point
// kernels, into memory and into a CG bitmap context, at 1 and 8 threads; the
// bytes agree, and the render can be aborted.

#include "platform/coreimage/tests/TestSupport.hpp"

#include "cg/Context.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

using namespace citest;

namespace {

// 6 MP keeps the sanitizer build's run short; the benchmark renders 24 MP.
constexpr size_t kPipeW = 3000, kPipeH = 2000;
constexpr size_t kOutW = kPipeW / 4, kOutH = kPipeH / 4;
// Provider tiles of 256 pixels.
constexpr size_t kGridTiles = ((kPipeW + 255) / 256) * ((kPipeH + 255) / 256);

// RGBA8 tiles of a smooth pattern with some detail; counts its calls.
class PatternProvider final : public fnd::Object, public ci::ImageProvider {
public:
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&) override
    {
        calls.fetch_add(1);
        {
            std::lock_guard lock(lock_);
            tiles_.insert({ x, y });
        }
        auto* bytes = static_cast<uint8_t*>(data);
        for (size_t r = 0; r < h; ++r)
            for (size_t c = 0; c < w; ++c) {
                size_t gx = x + c, gy = y + r;
                uint8_t* p = bytes + r * rowBytes + c * 4;
                p[0] = uint8_t(gx * 255 / kPipeW);
                p[1] = uint8_t(gy * 255 / kPipeH);
                p[2] = uint8_t(((gx / 7) ^ (gy / 5)) & 0xFF);
                p[3] = 255;
            }
    }
    size_t distinctTiles() const
    {
        std::lock_guard lock(lock_);
        return tiles_.size();
    }
    void reset()
    {
        std::lock_guard lock(lock_);
        tiles_.clear();
        calls = 0;
    }
    std::atomic<size_t> calls { 0 };

private:
    mutable std::mutex lock_;
    std::set<std::pair<size_t, size_t>> tiles_;
};

fnd::Ref<ci::Image> pipelineImage(const fnd::Ref<PatternProvider>& provider, size_t srcW = kPipeW, size_t srcH = kPipeH)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto src = ci::Image::imageWithImageProvider(provider, srcW, srcH, ci::kCIFormatRGBA8, srgb, tileOptions(256));
    // A slight rotation and enlargement about the centre that still covers the frame, then a
    // clamp so the reduction sees no transparent edge.
    auto t = fnd::affineConcatenate(fnd::affineMakeTranslation(-double(srcW) / 2, -double(srcH) / 2),
        fnd::affineConcatenate(fnd::affineConcatenate(fnd::affineMakeRotation(0.02), fnd::affineMakeScale(1.05, 1.05)),
            fnd::affineMakeTranslation(double(srcW) / 2, double(srcH) / 2)));
    auto image = src->imageByApplyingTransform(t)
                     ->imageByCroppingToRect(fnd::makeRect(0, 0, double(srcW), double(srcH)))
                     ->imageByClampingToExtent()
                     ->imageByLanczosScale(0.25, 1)
                     ->imageByCroppingToRect(fnd::makeRect(0, 0, double(srcW / 4), double(srcH / 4)))
                     ->imageByGaussianBlur(5);
    auto bias = ci::Kernel::createPixelKernel("bias", { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Vector },
        [](const ci::px4* s, const ci::KernelArguments& a) { return s[0] + a.vector(1) * s[0][3]; });
    auto gain = ci::Kernel::createPixelKernel("gain", { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Number },
        [](const ci::px4* s, const ci::KernelArguments& a) {
            ci::px4 r = s[0] * a.number(1);
            r[3] = s[0][3];
            return r;
        });
    auto swap = ci::Kernel::createPointKernel("swap", { ci::KernelArgumentKind::Sampler },
        [](const ci::PointSpan& span, const ci::KernelArguments&) {
            for (size_t i = 0; i < span.count; ++i) {
                const float* s = span.samples[0] + i * 4;
                float* o = span.out + i * 4;
                o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3];
            }
        });
    using A = ci::KernelArgument;
    image = ci::Image::imageByApplyingKernel(bias, { A::fromImage(image), A::vector({ 0.05f, -0.02f, 0.01f, 0 }) });
    image = ci::Image::imageByApplyingKernel(gain, { A::fromImage(image), A::number(0.9f) });
    image = ci::Image::imageByApplyingKernel(swap, { A::fromImage(image) });
    return image->imageByCroppingToRect(fnd::makeRect(0, 0, double(srcW / 4), double(srcH / 4)));
}

} // namespace

TEST(Pipeline, PhotoGraphGivesTheSameBytesOnOneAndEightThreadsInMemoryAndCG)
{
    SettingsGuard guard;
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto provider = fnd::make<PatternProvider>();
    auto image = pipelineImage(provider);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->extent(), fnd::makeRect(0, 0, double(kOutW), double(kOutH)));
    const size_t w = kOutW, h = kOutH, rowBytes = w * 4;
    std::vector<uint8_t> memory[2], drawn[2];
    const size_t threads[2] = { 1, 8 };
    for (int i = 0; i < 2; ++i) {
        ci::setRenderThreadCount(threads[i]);
        provider->reset();
        memory[i].assign(rowBytes * h, 0);
        auto context = ci::Context::create();
        ASSERT_TRUE(context->render(*image, memory[i].data(), rowBytes, image->extent(), ci::kCIFormatRGBA8, srgb.get()));
        // Each needed tile of the grid is asked for once (the enlargement leaves out a few corners).
        EXPECT_EQ(provider->calls.load(), provider->distinctTiles());
        EXPECT_GT(provider->calls.load(), kGridTiles * 9 / 10);
        drawn[i].assign(rowBytes * h, 0);
        auto target = cg::Context::createBitmap(drawn[i].data(), w, h, 8, rowBytes, srgb, pixfmt::kAlphaPremultipliedLast);
        ASSERT_TRUE(target);
        auto cgContext = ci::Context::contextWithCGContext(target);
        ASSERT_TRUE(cgContext->drawImage(*image, fnd::Point { 0, 0 }, image->extent()));
    }
    EXPECT_TRUE(memory[0] == memory[1]) << "memory render depends on the thread count";
    EXPECT_TRUE(drawn[0] == drawn[1]) << "CG render depends on the thread count";
    size_t far = 0;
    for (size_t k = 0; k < memory[0].size(); ++k)
        far += std::abs(int(memory[0][k]) - int(drawn[0][k])) > 1;
    EXPECT_EQ(far, 0u);
    // The picture is there: opaque inside, the blur's falloff at the corner, and the
    // horizontal ramp (red, blue after the swap) rising.
    EXPECT_EQ(memory[0][(h / 2 * w + w * 7 / 15) * 4 + 3], 255);
    EXPECT_LT(memory[0][3], 128);
    EXPECT_LT(memory[0][(h / 2 * w + w / 15) * 4 + 2], memory[0][(h / 2 * w + w * 14 / 15) * 4 + 2]);
}

TEST(Pipeline, PhotoGraphRenderCanBeAborted)
{
    SettingsGuard guard;
    ci::setRenderThreadCount(8);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto provider = fnd::make<PatternProvider>();
    // A 24 MP source, so that the render is still running when the abort comes.
    constexpr size_t abortW = 6000, abortH = 4000;
    auto image = pipelineImage(provider, abortW, abortH);
    auto context = ci::Context::create();
    std::vector<uint8_t> out(abortW / 4 * abortH / 4 * 4);
    auto result = std::async(std::launch::async,
        [&] { return context->render(*image, out.data(), abortW / 4 * 4, image->extent(), ci::kCIFormatRGBA8, srgb.get()); });
    ASSERT_TRUE(lumtest::eventually([&] { return provider->calls.load() > 0; }, std::chrono::milliseconds(60000)));
    context->abort();
    size_t before = provider->calls.load();
    EXPECT_FALSE(result.get());
    EXPECT_LT(provider->calls.load(), before + 64); // only tiles already started finish
    EXPECT_LT(provider->calls.load(), ((abortW + 255) / 256) * ((abortH + 255) / 256));
}
