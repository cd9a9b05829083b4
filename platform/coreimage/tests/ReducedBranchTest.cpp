// A branch at reduced resolution (an image scaled down, blurred widely and
// scaled up again) is computed once per render, not once per region over
// the reach of its blur: the pixels above it are evaluated about once each
// however small the regions, and the picture is the same at every region size.
// A chain read both by such a branch and by the full-resolution pixels beside
// it runs once per pixel too, with the bits of the road that runs it twice.

#include "platform/coreimage/tests/TestSupport.hpp"

#include "ci/Kernel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

using namespace citest;

namespace {

constexpr size_t kSide = 512;

std::atomic<size_t> gEvaluated { 0 };

// A point kernel that counts the pixels it is asked for.
fnd::Ref<ci::Kernel> countingKernel()
{
    static auto kernel = ci::Kernel::createPointKernel("countPixels", { ci::KernelArgumentKind::Sampler },
        [](const ci::PointSpan& s, const ci::KernelArguments&) {
            gEvaluated.fetch_add(s.count, std::memory_order_relaxed);
            std::copy_n(s.samples[0], s.count * 4, s.out);
        });
    return kernel;
}

fnd::Ref<ci::Image> randomSource()
{
    std::mt19937 rng(3);
    return ci::Image::imageWithBitmapData(randomRGBA8(rng, kSide, kSide), kSide * 4, { double(kSide), double(kSide) },
        ci::kCIFormatRGBA8, nullptr);
}

// The counting kernel, then a colour matrix (fused into spans with what reads it).
fnd::Ref<ci::Image> countedChain(const fnd::Ref<ci::Image>& source)
{
    static auto matrix = ci::Kernel::createColorMatrixKernel("tint", { ci::KernelArgumentKind::Sampler },
        [](const ci::KernelArguments&) {
            return ci::ColorMatrix { { { 0.9f, 0.1f, 0, 0, 0.02f }, { 0, 0.8f, 0.15f, 0, 0 }, { 0.05f, 0, 1.1f, 0, -0.01f },
                { 0, 0, 0, 1, 0 } } };
        });
    auto counted = ci::Image::imageByApplyingKernel(countingKernel(), { ci::KernelArgument::fromImage(source) });
    // A point kernel's output reaches everywhere; the crop bounds it to the photo.
    return ci::Image::imageByApplyingKernel(matrix, { ci::KernelArgument::fromImage(counted) })
        ->imageByCroppingToRect(source->extent());
}

fnd::Ref<ci::Image> reducedOf(const fnd::Ref<ci::Image>& counted)
{
    return counted->imageByApplyingTransform(fnd::affineMakeScale(0.25, 0.25))
        ->imageByGaussianBlur(8)
        ->imageByApplyingTransform(fnd::affineMakeScale(4, 4))
        ->imageByCroppingToRect(counted->extent());
}

fnd::Ref<ci::Image> reducedBranch() { return reducedOf(countedChain(randomSource())); }

// The chain blended with its own reduced branch (as a shadow and highlight
// filter reads its input); `shared` false builds the chain twice, as two
// graphs that share nothing, which evaluates it once for each reader.
fnd::Ref<ci::Image> blendWithBranch(bool shared)
{
    static auto blend = ci::Kernel::createPointKernel("blendBranch",
        { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Sampler }, [](const ci::PointSpan& s, const ci::KernelArguments&) {
            for (size_t i = 0; i < s.count * 4; ++i)
                s.out[i] = s.samples[0][i] * (1.5f - s.samples[1][i]);
        });
    auto source = randomSource();
    auto chain = countedChain(source);
    auto branch = reducedOf(shared ? chain : countedChain(source));
    return ci::Image::imageByApplyingKernel(blend, { ci::KernelArgument::fromImage(chain), ci::KernelArgument::fromImage(branch) });
}

} // namespace

TEST(ReducedBranch, IsComputedOncePerRenderAtEveryRegionSize)
{
    SettingsGuard guard;
    auto image = reducedBranch();
    auto context = ci::Context::create();
    std::vector<float> whole;
    for (size_t region : { size_t(4096), size_t(64) }) {
        SCOPED_TRACE(region);
        ci::setRenderRegionSize(region);
        gEvaluated = 0;
        bool ok = false;
        std::vector<float> pixels = renderFloats(*context, *image, 0, 0, kSide, kSide, &ok);
        ASSERT_TRUE(ok);
        // Each source pixel once, and the border rows where the branch's own
        // regions meet (per region of 64, the blur's reach would read it ~20 times).
        EXPECT_GE(gEvaluated.load(), kSide * kSide);
        EXPECT_LE(gEvaluated.load(), kSide * kSide * 51 / 50);
        if (whole.empty())
            whole = pixels;
        else
            EXPECT_EQ(pixels, whole);
    }
}

TEST(ReducedBranch, ChainItSharesWithTheRegionsRunsOncePerPixelWithTheSameBits)
{
    SettingsGuard guard;
    auto context = ci::Context::create();
    bool ok = false;
    gEvaluated = 0;
    const std::vector<float> apart = renderFloats(*context, *blendWithBranch(false), 0, 0, kSide, kSide, &ok);
    ASSERT_TRUE(ok);
    EXPECT_GE(gEvaluated.load(), 2 * kSide * kSide);
    auto image = blendWithBranch(true);
    for (size_t threads : { size_t(1), size_t(4) })
        for (size_t region : { size_t(4096), size_t(200), size_t(64) }) {
            SCOPED_TRACE(testing::Message() << threads << " threads, regions of " << region);
            ci::setRenderThreadCount(threads);
            ci::setRenderRegionSize(region);
            gEvaluated = 0;
            const std::vector<float> pixels = renderFloats(*context, *image, 0, 0, kSide, kSide, &ok);
            ASSERT_TRUE(ok);
            EXPECT_GE(gEvaluated.load(), kSide * kSide);
            EXPECT_LE(gEvaluated.load(), kSide * kSide * 51 / 50);
            EXPECT_EQ(pixels, apart);
        }
}
