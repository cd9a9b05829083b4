// A branch at reduced resolution (an image scaled down, blurred widely and
// scaled up again) is computed once per render, not once per region over
// the reach of its blur: the pixels above it are evaluated about once each
// however small the regions, and the picture is the same at every region size.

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

fnd::Ref<ci::Image> reducedBranch()
{
    std::mt19937 rng(3);
    auto source = ci::Image::imageWithBitmapData(randomRGBA8(rng, kSide, kSide), kSide * 4, { double(kSide), double(kSide) },
        ci::kCIFormatRGBA8, nullptr);
    // A point kernel's output reaches everywhere; the crop bounds it to the photo.
    auto counted = ci::Image::imageByApplyingKernel(countingKernel(), { ci::KernelArgument::fromImage(source) })
                       ->imageByCroppingToRect(source->extent());
    return counted->imageByApplyingTransform(fnd::affineMakeScale(0.25, 0.25))
        ->imageByGaussianBlur(8)
        ->imageByApplyingTransform(fnd::affineMakeScale(4, 4))
        ->imageByCroppingToRect(source->extent());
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
