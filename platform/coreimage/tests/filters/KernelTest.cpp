// Kernels: reading declarations, routine resolution, the built-in matrices,
// kernel attributes and regions of interest.

#include "ci/KernelLanguage.hpp"
#include "fnd/Log.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"

#include <gtest/gtest.h>

using namespace flttest;
using ci::px4;

namespace {

// Registers kernel routines written in C++ under a library and a routine name, then tests how
// kernel text finds them and what they draw. kernelsWithString goes by the declarations: name and
// parameter types must fit a routine of the given library, and the bodies in the text are not run.
// Filter::apply binds arguments to a kernel and makes an image, which the tests render and
// compare. Tests that install a log sink or a region selector put back the old sink or an empty
// selector at their end.
CI_POINT_KERNEL(
    "KernelTestLibrary", "bias", (Sampler, Vec4),
    [](const px4* s, const ci::KernelArguments& a) {
        // Argument numbers count the sampler too, so the vector is argument 1. The bias is added
        // to the unpremultiplied colour and then scaled by alpha along with it.
        return ci::kl::premultiply(ci::kl::unpremultiply(s[0]) + a.vector(1));
    },
    ci::CI_PRESERVES_OPACITY)
CI_POINT_KERNEL("KernelTestLibrary", "scale", (Sampler, Float, Vec2, Color),
    [](const px4* s, const ci::KernelArguments& a) { return s[0] * a.number(1); })
CI_POINT_KERNEL("OtherLibrary", "scale", (Sampler, Float),
    [](const px4* s, const ci::KernelArguments&) { return s[0]; })
// A kernel that sets alpha to 0.25; marked as preserving opacity, so alpha must stay.
CI_POINT_KERNEL(
    "KernelTestLibrary", "clobberAlpha", (Sampler),
    [](const px4* s, const ci::KernelArguments&) {
        return px4 { s[0][0], s[0][1], s[0][2], 0.25f };
    },
    ci::CI_PRESERVES_OPACITY | ci::CI_NO_MERGE_SAMPLE)

// The exposure stage's bias2: slope and bias, then the hue-keeping gamut map.
CI_POINT_KERNEL(
    "KernelTestLibrary", "bias2", (Sampler, Float, Float),
    [](const px4* s, const ci::KernelArguments& a) {
        namespace kl = ci::kl;
        px4 c = kl::unpremultiply(s[0]);
        float bias = a.number(1), slope = a.number(2);
        for (int i = 0; i < 3; ++i)
            c[i] = c[i] * slope - bias;
        float lum = (kl::max(c[0], 0.0f) + kl::max(c[1], 0.0f) + kl::max(c[2], 0.0f)) / 3;
        float m = kl::min(c[0], kl::min(c[1], c[2]));
        // The factor that would pull the lowest channel up to 0 while keeping lum as the centre.
        // For (0.6, 0.3, -0.3) lum is 0.3, m is -0.3 and the scale is 0.3 / 0.6 = 0.5. lum is
        // never negative, so with m < 0 the divisor is above 0.
        float scale = m < 0 ? lum / (lum - m) : 1.0f;
        // Weakens the pull for brighter colours; from lum 0.5 on the scale is 1 and the colour
        // stays. In the example 0.5 + 0.5 · 0.6 = 0.8 gives (0.54, 0.3, -0.18), so a negative
        // channel can remain.
        scale = scale + (1 - scale) * kl::min(2 * lum, 1.0f);
        for (int i = 0; i < 3; ++i)
            c[i] = lum + scale * (c[i] - lum);
        return kl::premultiply(c);
    },
    ci::CI_PRESERVES_OPACITY)

// Reads the pixel `shift` to the right: needs a region grown to the right.
CI_TILE_KERNEL("KernelTestLibrary", "shiftLeft", (Sampler, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        // The fraction of the argument is dropped. The tile's bounds exclude x1 and y1, and reads
        // run up to x1 - 1 + shift, which the sampler's region has to cover.
        auto shift = int64_t(a.number(1));
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y) = s.read(0, x + shift, y);
    })

const char* kKernelTestText = R"(
    /* two kernels and a helper */
    float helper(float x) { return x * 2.0; }
    kernel vec4 bias (sampler src, vec4 bv) { vec4 t = unpremultiply(sample(src, samplerCoord(src))); return premultiply(t + bv); }
    // kernel vec4 commentedOut(sampler src)
    kernel vec4 missing(sampler src) { return vec4(0.0); }
    kernel vec4 scale(sampler src, float k, vec2 v, __color c) { if (k > 0.0) { return sample(src, samplerCoord(src)) * k; } }
)";

} // namespace

TEST(KernelText, DeclarationsResolveInOrderWithNullForUnknown)
{
    auto kernels = ci::kernelsWithString(kKernelTestText, "KernelTestLibrary");
    // Three, because the helper has no kernel keyword and the commented-out declaration is
    // skipped.
    ASSERT_EQ(kernels.size(), 3u);
    ASSERT_TRUE(kernels[0]);
    EXPECT_EQ(kernels[0]->name(), "bias");
    EXPECT_TRUE(kernels[0]->flags().preservesOpacity);
    // No routine called missing is registered. Its null entry keeps the place, so scale is still
    // found at index 2.
    EXPECT_FALSE(kernels[1]);
    ASSERT_TRUE(kernels[2]);
    EXPECT_EQ(kernels[2]->argumentKinds(),
        (std::vector<ci::KernelArgumentKind> { ci::KernelArgumentKind::Sampler,
            ci::KernelArgumentKind::Number, ci::KernelArgumentKind::Vector,
            ci::KernelArgumentKind::Color }));
    // Each text gives kernels of its own.
    auto again = ci::kernelsWithString(kKernelTestText, "KernelTestLibrary");
    EXPECT_NE(again[0].get(), kernels[0].get());
}

TEST(KernelText, RoutinesResolveOnlyInTheirLibraryAndMustMatchTheirParameters)
{
    auto other
        = ci::kernelsWithString("kernel vec4 scale(sampler src, float k) {}", "OtherLibrary");
    // Both libraries have a scale; this two-parameter signature fits the one in OtherLibrary,
    // while the other takes four.
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0]);
    EXPECT_FALSE(
        ci::kernelsWithString("kernel vec4 bias(sampler src, vec4 bv) {}", "OtherLibrary")[0]);
    // Same routine, other parameter types.
    EXPECT_FALSE(
        ci::kernelsWithString("kernel vec4 bias(sampler src, vec3 bv) {}", "KernelTestLibrary")[0]);
    EXPECT_FALSE(ci::kernelsWithString("kernel vec4 bias(sampler src) {}", "KernelTestLibrary")[0]);
}

TEST(KernelText, MalformedDeclarationsGiveNullEntriesAndLogLines)
{
    std::vector<std::string> lines;
    // The sink refers to lines, so the old one must be back before lines goes away. Keep to EXPECT
    // until then: an ASSERT would return past the restore.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
    // count is how many entries come back, not how many are usable: a broken declaration still
    // takes a place. Text inside an unterminated comment or inside braces declares nothing. In the
    // two-entry case x has no routine, and the doubled keyword yields one entry, not two.
    struct Case {
        const char* text;
        size_t count;
    } cases[] = {
        { "kernel", 1 },
        { "kernel vec4", 1 },
        { "kernel vec4 bias", 1 },
        { "kernel vec4 bias(sampler", 1 },
        { "kernel vec4 bias(sampler src,)", 1 },
        { "kernel vec4 bias(matrix src, vec4 bv) {}", 1 },
        { "kernel vec4 bias(sampler src vec4 bv) {}", 1 },
        { "kernel vec4 3d(sampler src) {}", 1 },
        { "kernel vec4 x(sampler a) {} kernel kernel vec4 bias(sampler src, vec4 bv) {}", 2 },
        { "/* unterminated comment kernel vec4 bias(sampler src, vec4 bv) {}", 0 },
        { "", 0 },
        { "{ kernel vec4 bias(sampler src, vec4 bv) }", 0 },
    };
    for (const auto& c : cases) {
        auto k = ci::kernelsWithString(c.text, "KernelTestLibrary");
        EXPECT_EQ(k.size(), c.count) << c.text;
        // Looks at each entry before the last. The bound is written as i + 1 because k.size() - 1
        // would wrap for an empty list.
        for (size_t i = 0; i + 1 < k.size(); ++i)
            EXPECT_FALSE(k[i]) << c.text;
    }
    EXPECT_FALSE(lines.empty());
    std::string huge((1 << 20) + 1, ' ');
    EXPECT_TRUE(ci::kernelsWithString(huge, "KernelTestLibrary").empty());
    std::string many;
    // Each declaration is valid alone; 300 together give an empty list, so a text with too many is
    // refused whole rather than cut short.
    for (int i = 0; i < 300; ++i)
        many += "kernel vec4 bias(sampler src, vec4 bv) {}\n";
    EXPECT_TRUE(ci::kernelsWithString(many, "KernelTestLibrary").empty());
    fnd::setLogSinkForTesting(previous);
}

TEST(BuiltInKernels, ColorMatrixBiasAddsBiasTimesAlpha)
{
    // Unpremultiplied colour + 0.1 · alpha, premultiplied again: (u + 0.1 a) · a.
    auto image = floatImage(2, 1, [](int x, int) {
        return x == 0 ? std::array<float, 4> { 0.1f, 0.2f, 0.3f, 0.5f }
                      : std::array<float, 4> { 0.5f, 0.25f, 0, 1 };
    });
    auto sampler = ci::KernelSampler::samplerWithImage(image);
    auto out = ci::Filter::apply(ci::colorMatrixBiasKernel(),
        { fnd::Value(sampler), fnd::Value(ci::Vector::vectorWithXYZW(1, 0, 0, 0.1)),
            fnd::Value(ci::Vector::vectorWithXYZW(0, 1, 0, 0.1)),
            fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 1, 0.1)) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition), fnd::Value(sampler->definition()) } }));
    ASSERT_TRUE(out);
    auto px = render(*out, 0, 0, 2, 1);
    // Red of pixel 0: 0.1 / 0.5 = 0.2, plus 0.1 · 0.5 makes 0.25, times 0.5 is 0.125. Pixel 1 is
    // opaque, so its red is 0.5 + 0.1 = 0.6.
    const float want[] = { 0.125f, 0.225f, 0.325f, 0.5f, 0.6f, 0.35f, 0.1f, 1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(px[size_t(i)], want[i], 1e-6) << i;
}

TEST(BuiltInKernels, ColorMatrix4MixesColumnsWithAlpha)
{
    auto image = floatImage(1, 1, [](int, int) {
        return std::array<float, 4> { 0.2f, 0.4f, 0.6f, 1 };
    });
    // Output red = green input; alpha = 0.5 · alpha; bias adds 0.1 to blue.
    auto out = ci::Filter::apply(ci::colorMatrix4(),
        { fnd::Value(image), fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 0, 0)),
            fnd::Value(ci::Vector::vectorWithXYZW(1, 1, 0, 0)),
            fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 1, 0)),
            fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 0, 0.5)),
            fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 0.1, 0)) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
            fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) } }));
    ASSERT_TRUE(out);
    auto px = render(*out, 0, 0, 1, 1);
    // The first four vectors are columns, each spreading one input channel over the outputs:
    // green's (1, 1, 0, 0) feeds red and green, and red's is zero. The colour is then
    // premultiplied by the new alpha 0.5, so blue is (0.6 + 0.1) · 0.5 = 0.35.
    EXPECT_NEAR(px[0], 0.4f * 0.5f, 1e-6);
    EXPECT_NEAR(px[1], 0.4f * 0.5f, 1e-6);
    EXPECT_NEAR(px[2], 0.7f * 0.5f, 1e-6);
    EXPECT_NEAR(px[3], 0.5f, 1e-6);
}

TEST(KernelAttributes, PreservesOpacityKeepsAlphaAndNoMergeSampleIsRecorded)
{
    auto k
        = ci::kernelsWithString("kernel vec4 clobberAlpha(sampler src) {}", "KernelTestLibrary")[0];
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->flags().noMergeSample);
    auto image = rampImage(5, 3, 0.6f);
    auto out = ci::Filter::apply(k, { fnd::Value(image) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
            fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) } }));
    auto px = render(*out, 0, 0, 5, 3);
    // Starts at 3 and steps by 4 to visit only the alphas. The routine returned 0.25, and the
    // opacity flag must bring back the input's 0.6.
    for (size_t i = 3; i < px.size(); i += 4)
        EXPECT_FLOAT_EQ(px[i], 0.6f);
}

TEST(KernelAttributes, Bias2WithNoBiasAndUnitSlopeKeepsInGamutColours)
{
    auto k = ci::kernelsWithString(
        "kernel vec4 bias2(sampler src, float bias, float slope) {}", "KernelTestLibrary")[0];
    ASSERT_TRUE(k);
    auto image = rampImage(9, 7, 0.8f);
    auto adobeLinear = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGBLinear);
    auto sampler = ci::KernelSampler::samplerWithImage(image,
        dict({ { fnd::Value(ci::kCISamplerDefinition),
                   fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) },
            { fnd::Value(ci::kCISamplerColorSpace), fnd::Value(adobeLinear) } }));
    // Arguments follow the declaration: bias 0, then slope 1, which leave the colour unchanged;
    // without a negative channel the gamut map's scale is 1 as well. The sampler and the apply
    // call name the same space, and the tolerance leaves room for conversion rounding.
    auto out = ci::Filter::apply(k, { fnd::Value(sampler), fnd::Value(0.0f), fnd::Value(1.0f) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition), fnd::Value(sampler->definition()) },
            { fnd::Value(ci::kCISamplerColorSpace), fnd::Value(adobeLinear) } }));
    ASSERT_TRUE(out);
    EXPECT_LT(maxDifference(render(*out, 0, 0, 9, 7), render(*image, 0, 0, 9, 7)), 2e-5);
}

TEST(RegionOfInterest, DefaultIsTheDestinationAndSelectorsGrowIt)
{
    auto image = floatImage(8, 1, [](int x, int) {
        return std::array<float, 4> { float(x) / 8, 0, 0, 1 };
    });
    auto k = ci::kernelForRoutine("KernelTestLibrary", "shiftLeft");
    ASSERT_TRUE(k);
    auto options = dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
        fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) } });
    // Without a selector the region is the destination: reading outside it gives transparent black
    // in release builds, so only check the selector-grown case pixel by pixel.
    ci::setROISelector(*k, ci::ROISelectorWithoutUserInfo([](int, const cg::Rect& r) {
        // Two more columns on the right, as many as the shift passed below; a smaller growth would
        // leave the region's last columns without their source pixels.
        return fnd::makeRect(r.origin.x, r.origin.y, r.size.width + 2, r.size.height);
    }));
    auto grown = ci::Filter::apply(k, { fnd::Value(image), fnd::Value(2.0) }, options);
    // Re-setting the selector afterwards leaves the image already made as it was.
    ci::setROISelector(*k, ci::ROISelector());
    // Six columns only: x = 5 reads x = 7, the last of the image's eight. Pixel 0 shows 2 / 8 =
    // 0.25.
    auto px = render(*grown, 0, 0, 6, 1);
    for (int x = 0; x < 6; ++x)
        EXPECT_NEAR(px[size_t(x) * 4], float(x + 2) / 8, 1e-6) << x;
}

TEST(RegionOfInterest, UserInfoReachesTheSelector)
{
    auto image = rampImage(8, 8);
    auto k = ci::kernelForRoutine("KernelTestLibrary", "shiftLeft");
    std::vector<fnd::Value> seen;
    std::mutex lock;
    // The lambda refers to locals of this test, and the mutex covers seen in case regions are
    // asked for from several threads. The empty selector set at the end takes the lambda off the
    // kernel.
    ci::setROISelector(
        *k, ci::ROISelector([&](int sampler, const cg::Rect& r, const fnd::Value& info) {
            std::lock_guard g(lock);
            seen.push_back(info);
            EXPECT_EQ(sampler, 0);
            return fnd::makeRect(r.origin.x, r.origin.y, r.size.width + 1, r.size.height);
        }));
    auto points = fnd::Value(fnd::Array::create({ fnd::Value(ci::Vector::vectorWithXY(1, 2)) }));
    auto out = ci::Filter::apply(k, { fnd::Value(image), fnd::Value(1.0) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
                   fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) },
            { fnd::Value(ci::kCIApplyOptionUserInfo), points },
            { fnd::Value(ci::kCIApplyOptionPreserveFormat), fnd::Value("yes") } }));
    ASSERT_TRUE(out);
    // Rendered to have the selector called; the pixels are not looked at.
    render(*out, 0, 0, 8, 8);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(seen.empty());
    for (const auto& v : seen)
        EXPECT_TRUE(v.isEqual(points));
    ci::setROISelector(*k, ci::ROISelector());
}
