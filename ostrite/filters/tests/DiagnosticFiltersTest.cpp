// Diagnostic filters: the colour-space test, hot and cold tagging and
// overlays (types above 3 pass the input), the extended-range test, and the
// proofing filter (unknown profiles, the graph through a real profile, the
// kernel text and slot handed to hosts).

#include "ostrite/core/color/DGColorSyncProfile.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/diagnostics/DGProofingFilter.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include "ci/KernelLibrary.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks four diagnostic filters by their results on small hand-picked pixel rows. The helper
// makes a filter by name, feeds it the row as its image, sets further inputs and renders the row
// back, so result i belongs to input pixel i. The tests compare those results with values worked
// out beforehand. Where a filter must hand its input on untouched, the tests compare image
// addresses instead, because equal pixels would not show that no node was added. The last proofing
// test also inspects the kernel slot and compiles the source text on its own.
std::vector<dgtest::Pixel> diagnosticRender(const char* name, const std::vector<dgtest::Pixel>& pixels,
    std::initializer_list<std::pair<const char*, fnd::Value>> inputs = {})
{
    auto f = dgtest::make(name);
    f->setValue(fnd::Value(dgtest::rowOf(pixels)), "inputImage");
    for (const auto& [key, value] : inputs)
        f->setValue(value, key);
    auto out = f->outputImage();
    EXPECT_TRUE(out) << name;
    return out ? dgtest::renderRow(*out, int(pixels.size())) : std::vector<dgtest::Pixel> {};
}

TEST(ColorSpaceTestFilter, MagnifiesAHundredfoldUpToOne)
{
    // The gain is 100 with a ceiling of 1: 0.004 becomes 0.4, 0.0001 becomes 0.01, and 0.5 would
    // be 50 and stops at 1. The second pixel shows that the premultiplied value is used as it is:
    // 0.002 gives 0.2, whereas dividing by its alpha of 0.5 first would give 0.4.
    auto px = diagnosticRender(kDGFilter_ColorSpaceTest, { { 0.004f, 0.01f, 0, 1 }, { 0.002f, 0.5f, 0.0001f, 0.5f } });
    dgtest::expectPixelNear(px[0], { 0.4f, 1, 0, 1 }, 1e-6f);
    dgtest::expectPixelNear(px[1], { 0.2f, 1, 0.01f, 0.5f }, 1e-6f, "as sampled, alpha kept");
}

TEST(HotColdPixelFilter, TagsHotAndColdByShowMode)
{
    // One pixel per outcome: hot through red alone, cold with each component near zero, and
    // neither. With the thresholds at 1.0 and 0.0 below, 0.996 still counts as hot and 0.0004 as
    // cold, so the comparison leaves a small margin at both ends.
    const std::vector<dgtest::Pixel> pixels { { 0.996f, 0.2f, 0.1f, 1 }, { 0.0004f, 0.0001f, 0, 1 }, { 0.5f, 0.4f, 0.3f, 1 } };
    const dgtest::Pixel red { 1, 0, 0, 1 }, blue { 0, 0, 1, 1 };
    struct Case {
        double show;
        dgtest::Pixel hot, cold;
    };
    // Show mode 0 tags hot pixels only, 1 tags both kinds and 2 cold only; a kind that is not
    // shown keeps its original colour.
    for (const Case c : { Case { 0, red, pixels[1] }, Case { 1, red, blue }, Case { 2, pixels[0], blue } }) {
        // Overlay type -1 selects tagging; types 0 to 3 replace the picture with a mask, as the
        // next test shows.
        auto px = diagnosticRender(kDGFilter_HotColdPixels, pixels,
            { { kDGHotColdPixels_InputOverlayType, fnd::Value(int64_t(-1)) }, { kDGHotColdPixels_InputHotThreshold, fnd::Value(1.0) },
                { kDGHotColdPixels_InputColdThreshold, fnd::Value(0.0) }, { kDGHotColdPixels_InputShowHotAndCold, fnd::Value(c.show) } });
        dgtest::expectPixelNear(px[0], c.hot, 1e-6f, "hot, S " + std::to_string(c.show));
        dgtest::expectPixelNear(px[1], c.cold, 1e-6f, "cold, S " + std::to_string(c.show));
        dgtest::expectPixelNear(px[2], pixels[2], 1e-6f, "neither");
    }
}

TEST(HotColdPixelFilter, OverlaysByTypeAndTypesAboveThreeReturnTheInput)
{
    const std::vector<dgtest::Pixel> pixels { { 0.2f, 0, -0.3f, 1 }, { 0.996f, 0.5f, 1.2f, 1 } };
    struct Case {
        int64_t type;
        dgtest::Pixel first, second;
    };
    const float twoThirds = 2.0f / 3;
    // Types 0 and 1 work per component. Type 0 gives 1 where a component is hot, so 0.996, 0.5,
    // 1.2 becomes 1, 0, 1. Type 1 gives 0 only where a component is near zero, so 0.2, 0, -0.3
    // becomes 1, 0, 1 and the negative value is not cold. Types 2 and 3 show the mean of those
    // masks as a grey: two marked components of three give 2/3.
    for (const Case c : { Case { 0, { 0, 0, 0, 1 }, { 1, 0, 1, 1 } }, Case { 1, { 1, 0, 1, 1 }, { 1, 1, 1, 1 } },
             Case { 2, { 0, 0, 0, 1 }, { twoThirds, twoThirds, twoThirds, 1 } },
             Case { 3, { twoThirds, twoThirds, twoThirds, 1 }, { 1, 1, 1, 1 } } }) {
        auto px = diagnosticRender(kDGFilter_HotColdPixels, pixels, { { kDGHotColdPixels_InputOverlayType, fnd::Value(c.type) } });
        dgtest::expectPixelNear(px[0], c.first, 1e-6f, "type " + std::to_string(c.type));
        dgtest::expectPixelNear(px[1], c.second, 1e-6f, "type " + std::to_string(c.type));
    }
    auto image = dgtest::rowOf(pixels);
    // The value 1 << 40 has only zeros in its low 32 bits, so narrowing it to 32 bits would turn
    // it into the valid type 0 and draw an overlay.
    for (int64_t type : { int64_t(4), int64_t(7), int64_t(1) << 40 }) {
        auto f = dgtest::make("DGHotColdPixelFilter");
        f->setValue(fnd::Value(image), "inputImage");
        f->setValue(fnd::Value(type), "inputOverlayType");
        EXPECT_EQ(f->outputImage().get(), image.get()) << type;
    }
}

TEST(ExtendedRangeTestFilter, MarksValuesFarOutsideTheRange)
{
    // The upper limit is exclusive: 1.31 is marked while 1.3 stays. On the low side -0.2 is marked
    // and -0.05 is tolerated. The second pixel breaks both limits, which settles that the low mark
    // wins.
    auto px = diagnosticRender(kDGFilter_ExtendedRangeTest,
        { { 1.31f, 0.5f, 0.5f, 1 }, { 1.31f, 0.5f, -0.2f, 1 }, { 1.3f, 1.3f, 1.3f, 1 }, { -0.05f, 0.2f, 0.3f, 1 } });
    dgtest::expectPixelNear(px[0], { 1, 0, 0, 1 }, 0, "red");
    dgtest::expectPixelNear(px[1], { 0, 0, 1, 1 }, 0, "blue before red");
    dgtest::expectPixelNear(px[2], { 1.3f, 1.3f, 1.3f, 1 }, 1e-6f, "stays");
    dgtest::expectPixelNear(px[3], { -0.05f, 0.2f, 0.3f, 1 }, 1e-6f, "stays");
}

TEST(ProofingFilter, UnknownOrMissingProfileReturnsTheInput)
{
    auto image = dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } });
    // A name that matches no profile, a null value and a number all have to end in the same
    // fallback.
    for (const fnd::Value& name : { fnd::Value("No Such Profile Anywhere"), fnd::Value(), fnd::Value(3.0), fnd::Value("") }) {
        auto f = dgtest::make(kDGFilter_Proofing);
        f->setValue(fnd::Value(image), "inputImage");
        f->setValue(name, kDGProofing_Profile);
        EXPECT_EQ(f->outputImage().get(), image.get()) << name.description().utf8();
    }
}

TEST(ProofingFilter, ProofsThroughTheProfilesCubeAndHandsHostsItsKernelText)
{
    // The first of the engine's profiles is one of its built-ins, present in every process.
    const auto names = DGColorSyncProfile::availableColorSyncProfileNames();
    ASSERT_FALSE(names.empty());
    // The third pixel is neutral for the grey check below; the fourth lies outside 0 to 1 in red
    // and green, to see that the cube lookup still gives finite values.
    const std::vector<dgtest::Pixel> pixels { { 0.2f, 0.4f, 0.6f, 1 }, { 0.9f, 0.1f, 0.3f, 1 }, { 0.5f, 0.5f, 0.5f, 1 },
        { 1.5f, -0.2f, 0.5f, 1 } };
    auto image = dgtest::rowOf(pixels);
    auto f = dgtest::make(kDGFilter_Proofing);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(names[0]), "inputProfile");
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    // A different image object shows that the profile was found and the fallback of the previous
    // test was not taken.
    EXPECT_NE(out.get(), image.get()) << names[0].utf8();
    auto px = dgtest::renderRow(*out, int(pixels.size()));
    for (const auto& p : px) {
        EXPECT_TRUE(dgtest::finite(p));
        EXPECT_NEAR(p[3], 1, 1e-6);
    }
    EXPECT_LT(std::fabs(px[2][0] - px[2][2]), 0.05f) << "a grey stays about grey";

    // Three names are in play and must not be mixed up: ProofingKernel for the slot, kmProofing
    // for the kernel stored in it, and kmProofingClip for the kernel defined by the text given to
    // hosts.
    EXPECT_EQ(DGProofingFilter::kernelName(), "ProofingKernel");
    ASSERT_TRUE(DGProofingFilter::kernelStorage());
    EXPECT_TRUE(DGProofingFilter::kernelStorage()->isFilled());
    EXPECT_EQ(DGProofingFilter::kernelStorage()->kernel(0)->name().utf8(), "kmProofing");
    const std::string text = DGProofingFilter::kernelSourceCode();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("kernel vec4 kmProofingClip ( sampler src )\n{", 0), 0u) << text;
    // Compiling the text by itself proves that it needs no other source and defines exactly one
    // kernel.
    auto compiled = ci::kernelsWithString(text, "DGProofingFilter");
    ASSERT_EQ(compiled.size(), 1u);
    ASSERT_TRUE(compiled[0]);
    EXPECT_EQ(compiled[0]->name().utf8(), "kmProofingClip");
}

} // namespace
