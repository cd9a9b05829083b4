// Built-in filters by name: every one renders; the geometry and colour-space
// filters behave as their callers rely on.

#include "ci/Color.hpp"
#include "fnd/BoxedValue.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace flttest;

namespace {

// Makes built-in filters by name, sets their inputs by key and checks the extent and rendered
// floats of what outputImage returns. Most tests go through make, which applies the defaults first
// and then sets the image, but only on filters that list an input image key; inputs a test sets
// afterwards therefore replace defaults. An unknown name records a failure and gives null.
// Rendered pixels are premultiplied, four floats each, in rows of increasing y, so the tests find
// a channel by counting pixels from the rendered corner times 4.
fnd::Ref<ci::Filter> make(const char* name, fnd::Ref<ci::Image> input)
{
    auto f = ci::filterWithName(name);
    EXPECT_TRUE(f) << name;
    if (!f)
        return nullptr;
    f->setDefaults();
    auto keys = f->inputKeys();
    if (input
        && std::find(keys.begin(), keys.end(), fnd::String(ci::kCIInputImageKey)) != keys.end())
        f->setValue(fnd::Value(input), ci::kCIInputImageKey);
    return f;
}

// Builds an n × n × n colour table in which each entry holds its own coordinates, red varying
// fastest and blue slowest. With n = 4 that is 64 entries or 1024 bytes, the second being (1/3, 0,
// 0, 1). n must be at least 2, because the steps divide by n - 1, and at most 1290, because n * n
// * n is an int product before it is widened.
fnd::Ref<fnd::Data> identityCube(int n)
{
    std::vector<float> cube(size_t(n * n * n) * 4);
    size_t i = 0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                cube[i++] = float(r) / float(n - 1);
                cube[i++] = float(g) / float(n - 1);
                cube[i++] = float(b) / float(n - 1);
                cube[i++] = 1;
            }
    return fnd::Data::create(cube.data(), cube.size() * sizeof(float));
}

} // namespace

TEST(BuiltInFilters, EveryFilterMadeByNameRendersFromItsDefaults)
{
    auto image = rampImage(12, 10, 0.75f);
    auto background = rampImage(12, 10);
    for (const char* name : { "CIAffineClamp", "CICrop", "CIConstantColorGenerator",
             "CIBlendWithMask", "CISourceOverCompositing", "CIMultiplyCompositing",
             "CIMultiplyBlendMode", "CIOverlayBlendMode", "CIColorMatrix", "CIColorMonochrome",
             "CISepiaTone", "CIColorControls", "CIHueAdjust", "CIGammaAdjust", "CIGaussianBlur",
             "CIUnsharpMask", "CISharpenLuminance", "CILanczosScaleTransform", "CIColorCube",
             "CITagWithColorSpace", "CIDissolveTransition" }) {
        auto f = make(name, image);
        ASSERT_TRUE(f);
        // An input key without an attribute dictionary, or with one that names no class, fails
        // here even if the filter renders.
        for (const auto& key : f->inputKeys()) {
            auto attrs = f->attributes()->objectForKey(fnd::Value(key)).asDictionary();
            EXPECT_TRUE(attrs && attrs->containsKey(fnd::Value(ci::kCIAttributeClass)))
                << name << " " << key.utf8();
        }
        if (std::string_view(name) == "CIBlendWithMask"
            || std::string_view(name).ends_with("Compositing")
            || std::string_view(name).ends_with("BlendMode"))
            f->setValue(fnd::Value(background), ci::kCIInputBackgroundImageKey);
        if (std::string_view(name) == "CIBlendWithMask")
            f->setValue(fnd::Value(background), "inputMaskImage");
        if (std::string_view(name) == "CIDissolveTransition")
            f->setValue(fnd::Value(background), ci::kCIInputTargetImageKey);
        if (std::string_view(name) == "CIColorCube") {
            f->setValue(fnd::Value(4), "inputCubeDimension");
            f->setValue(fnd::Value(identityCube(4)), "inputCubeData");
        }
        auto out = f->outputImage();
        ASSERT_TRUE(out) << name;
        // A fixed area is read rather than out->extent(), since the clamp and the constant colour
        // have infinite extents. The loop below checks that no channel is NaN or infinite; exact
        // values are left to the other tests.
        auto px = render(*out, 0, 0, 12, 10);
        for (float v : px)
            ASSERT_TRUE(std::isfinite(v)) << name;
    }
}

TEST(BuiltInFilters, MissingImageGivesNoOutput)
{
    // No image is set, so the filter has only its defaults; the result must be null rather than an
    // empty image.
    for (const char* name : { "CIColorControls", "CIGaussianBlur", "CIAffineClamp", "CIColorCube",
             "CISourceOverCompositing" })
        EXPECT_FALSE(make(name, nullptr)->outputImage()) << name;
}

TEST(BuiltInFilters, AffineClampThenLanczosScalesEachAxis)
{
    // A 40 × 30 image scaled by sx = 0.5 and sy = 0.25 through the clamp and the Lanczos filter.
    auto image = rampImage(40, 30);
    auto clamp = make("CIAffineClamp", image);
    clamp->setValue(fnd::Value(fnd::BoxedValue::valueWithAffine({})), "inputTransform");
    auto clamped = clamp->outputImage();
    ASSERT_TRUE(clamped);
    EXPECT_TRUE(ci::rectIsInfinite(clamped->extent()));
    // The clamped image has no bounds, so it is cropped back to the source rectangle before
    // scaling; the finite sizes expected below come from that crop.
    auto lanczos = make("CILanczosScaleTransform", clamped->imageByCroppingToRect(image->extent()));
    const double sx = 0.5, sy = 0.25;
    // inputScale acts on the height, and the width gets inputScale times inputAspectRatio. The
    // ratio is 0.5 / 0.25 = 2, so the height is 30 · 0.25 = 7.5 and the width 40 · 0.25 · 2 = 20.
    lanczos->setValue(fnd::Value(sx / sy), "inputAspectRatio");
    lanczos->setValue(fnd::Value(sy), "inputScale");
    auto out = lanczos->outputImage();
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->extent().size.width, 40 * sx, 1.0);
    EXPECT_NEAR(out->extent().size.height, 30 * sy, 1.0);
    auto direct = image->imageByLanczosScale(sy, sx / sy);
    EXPECT_EQ(out->extent(), direct->extent());
}

TEST(BuiltInFilters, AffineClampRepeatsEdgesThenTransforms)
{
    auto image = floatImage(2, 1, [](int x, int) {
        return std::array<float, 4> { float(x), 0, 0, 1 };
    });
    auto clamp = make("CIAffineClamp", image);
    clamp->setValue(fnd::Value(fnd::BoxedValue::valueWithAffine(fnd::affineMakeTranslation(5, 0))),
        "inputTransform");
    // The two pixels now lie at x = 5 and x = 6. Row y = -2 misses the image's single row, so the
    // edges must repeat downwards too. x = 0 repeats the left pixel's red 0; x = 9 repeats the
    // right pixel's red 1 and alpha 1, where an unclamped image would be transparent.
    auto px = render(*clamp->outputImage(), 0, -2, 10, 1);
    EXPECT_FLOAT_EQ(px[0], 0.0f);
    EXPECT_FLOAT_EQ(px[4 * 9], 1.0f);
    EXPECT_FLOAT_EQ(px[4 * 9 + 3], 1.0f);
}

TEST(BuiltInFilters, GaussianBlurRadiusIsSigmaAndExtentGrowsByThreeSigma)
{
    auto image = rampImage(20, 20);
    for (double sigma : { 1.5, 4.0, 10.0 }) {
        auto f = make("CIGaussianBlur", image);
        f->setValue(fnd::Value(sigma), ci::kCIInputRadiusKey);
        auto out = f->outputImage();
        // Rounded up to whole pixels on each side: sigma 1.5 gives ceil(4.5) = 5 and the rectangle
        // (-5, -5, 30, 30).
        double grow = std::ceil(3 * sigma);
        EXPECT_EQ(out->extent(), fnd::makeRect(-grow, -grow, 20 + 2 * grow, 20 + 2 * grow))
            << sigma;
        EXPECT_EQ(maxDifference(render(*out, 0, 0, 20, 20),
                      render(*image->imageByGaussianBlur(sigma), 0, 0, 20, 20)),
            0.0f);
    }
}

TEST(BuiltInFilters, CropAndConstantColour)
{
    auto crop = make("CICrop", rampImage(10, 10));
    // The vector is read as x, y, width, height. Height 100 reaches past the image and is cut to
    // the 10 - 3 = 7 rows that exist from y = 3.
    crop->setValue(fnd::Value(ci::Vector::vectorWithXYZW(2, 3, 4, 100)), "inputRectangle");
    EXPECT_EQ(crop->outputImage()->extent(), fnd::makeRect(2, 3, 4, 7));
    auto colour = make("CIConstantColorGenerator", nullptr);
    colour->setValue(fnd::Value(ci::Color::colorWithRed(0.25, 0.5, 1, 1)), ci::kCIInputColorKey);
    auto out = colour->outputImage();
    EXPECT_TRUE(ci::rectIsInfinite(out->extent()));
    auto px = render(*out, -1000, 5000, 1, 1);
    EXPECT_FLOAT_EQ(px[1], 0.5f);
}

TEST(BuiltInFilters, CompositingOperatorsOnKnownPixels)
{
    auto src = floatImage(1, 1, [](int, int) {
        return std::array<float, 4> { 0.25f, 0, 0, 0.5f };
    });
    auto dst = floatImage(1, 1, [](int, int) { return std::array<float, 4> { 0, 0.5f, 0.5f, 1 }; });
    auto run = [&](const char* name) {
        auto f = make(name, src);
        f->setValue(fnd::Value(dst), ci::kCIInputBackgroundImageKey);
        return render(*f->outputImage(), 0, 0, 1, 1);
    };
    // Source over is src + dst · (1 - 0.5): red 0.25 + 0, green 0 + 0.5 · 0.5 = 0.25, alpha 0.5 +
    // 1 · 0.5 = 1.
    auto over = run("CISourceOverCompositing");
    EXPECT_FLOAT_EQ(over[0], 0.25f);
    EXPECT_FLOAT_EQ(over[1], 0.25f);
    EXPECT_FLOAT_EQ(over[3], 1.0f);
    auto multiply = run("CIMultiplyCompositing");
    auto multiplyBlend = run("CIMultiplyBlendMode");
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(multiply[size_t(i)], multiplyBlend[size_t(i)], 1e-6) << i;
    EXPECT_FLOAT_EQ(multiply[1], 0.25f); // src 0 · dst + dst · (1 − 0.5)
    // Overlay over a dark backdrop (cb ≤ 0.5) is 2·cs·cb: green 0 → the backdrop keeps half.
    auto overlay = run("CIOverlayBlendMode");
    // The first term is the backdrop's green weighted by 1 - source alpha, the second the blend
    // result 0 weighted by both alphas. The sum is 0.25.
    EXPECT_NEAR(overlay[1], 0.5f * 0.5f + 0.5f * 1.0f * 0.0f, 1e-6);
    EXPECT_NEAR(overlay[3], 1.0f, 1e-6);
}

TEST(BuiltInFilters, BlendWithMaskMixesByTheMaskLuma)
{
    auto image = floatImage(2, 1, [](int, int) { return std::array<float, 4> { 1, 0, 0, 1 }; });
    auto background = floatImage(2, 1, [](int, int) {
        return std::array<float, 4> { 0, 0, 1, 1 };
    });
    // Both mask pixels are opaque and differ only in colour. A mix by the mask's alpha would show
    // the image in both places and fail at the second pixel.
    auto mask = floatImage(2, 1, [](int x, int) {
        return x == 0 ? std::array<float, 4> { 1, 1, 1, 1 } : std::array<float, 4> { 0, 0, 0, 1 };
    });
    auto f = make("CIBlendWithMask", image);
    f->setValue(fnd::Value(background), ci::kCIInputBackgroundImageKey);
    f->setValue(fnd::Value(mask), "inputMaskImage");
    auto px = render(*f->outputImage(), 0, 0, 2, 1);
    EXPECT_NEAR(px[0], 1.0f, 1e-6);
    EXPECT_NEAR(px[2], 0.0f, 1e-6);
    EXPECT_NEAR(px[4], 0.0f, 1e-6);
    EXPECT_NEAR(px[6], 1.0f, 1e-6);
}

TEST(BuiltInFilters, DissolveMixesByTheClampedTimeOverTheUnionOfBothExtents)
{
    // The image covers (0, 0, 2, 2), the target (1, 1, 2, 2): the union is (0, 0, 3, 3), with
    // pixel (0, 0) in the image only, (1, 1) in both, (2, 2) in the target only, (2, 0) in none.
    const std::array<float, 4> a { 0.8f, 0.2f, 0, 0.8f }, b { 0, 0.3f, 0.6f, 0.6f };
    auto image = floatImage(2, 2, [&](int, int) { return a; });
    auto target = floatImage(2, 2, [&](int, int) {
        return b;
    })->imageByApplyingTransform(fnd::affineMakeTranslation(1, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Pairs each time with the mix it must act as: values are clamped to 0-1, infinities included,
    // and NaN counts as 0. NaN needs its own case because every ordered comparison with it is
    // false, so a clamp built from comparisons can let it through.
    const struct {
        double time, effective;
    } cases[] = { { 0, 0 }, { 0.25, 0.25 }, { 0.5, 0.5 }, { 1, 1 }, { -1, 0 }, { 2, 1 }, { nan, 0 },
        { inf, 1 }, { -inf, 0 } };
    for (const auto& c : cases) {
        auto f = make("CIDissolveTransition", image);
        f->setValue(fnd::Value(target), ci::kCIInputTargetImageKey);
        f->setValue(fnd::Value(c.time), ci::kCIInputTimeKey);
        auto out = f->outputImage();
        ASSERT_TRUE(out) << c.time;
        EXPECT_EQ(out->extent(), fnd::makeRect(0, 0, 3, 3)) << c.time;
        auto px = render(*out, 0, 0, 3, 3);
        auto at = [&](int x, int y, int i) { return px[size_t((y * 3 + x) * 4 + i)]; };
        const float t = float(c.effective);
        for (int i = 0; i < 4; ++i) {
            const size_t k = size_t(i);
            EXPECT_NEAR(at(0, 0, i), a[k] * (1 - t), 1.0 / 255) << c.time << " " << i;
            // The mix is on premultiplied values. At time 0.25 red is 0.8 · 0.75 + 0 = 0.6, and
            // alpha is 0.8 · 0.75 + 0.6 · 0.25 = 0.75.
            EXPECT_NEAR(at(1, 1, i), a[k] * (1 - t) + b[k] * t, 1.0 / 255) << c.time << " " << i;
            EXPECT_NEAR(at(2, 2, i), b[k] * t, 1.0 / 255) << c.time << " " << i;
            EXPECT_EQ(at(2, 0, i), 0.0f) << c.time << " " << i;
        }
    }
}

TEST(BuiltInFilters, DissolveDefaultsToTheImageFadesOutAloneAndIsListedAsATransition)
{
    auto transitions = ci::filterNamesInCategory(ci::kCICategoryTransition);
    EXPECT_NE(
        std::find(transitions.begin(), transitions.end(), fnd::String("CIDissolveTransition")),
        transitions.end());
    auto image = rampImage(4, 3);
    auto f = make("CIDissolveTransition", image);
    EXPECT_EQ(f->valueForKey(ci::kCIInputTimeKey).doubleValue(), 0.0);
    f->setValue(fnd::Value(rampImage(4, 3, 0.5f)), ci::kCIInputTargetImageKey);
    // At time 0 the half-transparent target must have no weight at all, so the difference is
    // exactly 0.
    EXPECT_EQ(
        maxDifference(render(*f->outputImage(), 0, 0, 4, 3), render(*image, 0, 0, 4, 3)), 0.0f);
    EXPECT_FALSE(make("CIDissolveTransition", nullptr)->outputImage());
    // Without a target the image fades out over its own extent.
    auto fading = make("CIDissolveTransition", image);
    fading->setValue(fnd::Value(0.5), ci::kCIInputTimeKey);
    auto out = fading->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), image->extent());
    // Alpha is halved with the colours because the values are premultiplied: fading lowers the
    // coverage and keeps the unpremultiplied colour.
    auto half = render(*image, 0, 0, 4, 3);
    for (float& v : half)
        v *= 0.5f;
    EXPECT_LT(maxDifference(render(*out, 0, 0, 4, 3), half), 1e-6f);
}

TEST(BuiltInFilters, ProofingGraphWithAnIdentityCubeReturnsItsInput)
{
    // A sampler in the main space, a pass-through kernel applied with "no matching", an
    // identity cube of 64, and the result tagged with the main space again.
    auto main = cg::ColorSpace::createWithName(cg::kCGColorSpaceMainDisplay);
    auto image = rampImage(16, 12, 0.9f);
    auto sampler = ci::KernelSampler::samplerWithImage(
        image, dict({ { fnd::Value(ci::kCISamplerColorSpace), fnd::Value(main) } }));
    // The declaration's name and parameters pick the routine from the library; the empty body is
    // not run. An entry is null when no routine fits.
    auto pass = ci::kernelsWithString("kernel vec4 copy(sampler src) {}", "ApplyTestLibrary")[0];
    ASSERT_TRUE(pass);
    auto passed = ci::Filter::apply(pass, { fnd::Value(sampler) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
                   fnd::Value(ci::FilterShape::shapeWithRect(image->definition())) },
            { fnd::Value(ci::kCIApplyOptionColorSpace), fnd::Value::null() } }));
    ASSERT_TRUE(passed);
    // Made without make and so without setDefaults; dimension, data and image are all set by hand.
    auto cube = ci::filterWithName("CIColorCube", 0);
    cube->setValue(fnd::Value(64), "inputCubeDimension");
    cube->setValue(fnd::Value(identityCube(64)), "inputCubeData");
    cube->setValue(fnd::Value(passed), ci::kCIInputImageKey);
    auto cubed = cube->outputImage();
    // The input is cleared once the output exists. cubed is still rendered below, so it must hold
    // all it needs and not look back at the filter.
    cube->setValue(fnd::Value(), ci::kCIInputImageKey);
    ASSERT_TRUE(cubed);
    auto tag = make("CITagWithColorSpace", cubed);
    tag->setValue(fnd::Value(main), "inputColorSpace");
    auto out = tag->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), image->extent());
    // Linear interpolation between identity entries gives the same colour back, so the tolerance
    // only has to cover rounding in the conversions and the lookup.
    EXPECT_LT(maxDifference(render(*out, 0, 0, 16, 12), render(*image, 0, 0, 16, 12)), 1e-4);
}

TEST(BuiltInFilters, ColorCubeRefusesMismatchedData)
{
    auto f = make("CIColorCube", rampImage(2, 2));
    // Dimension 4 needs 64 · 16 = 1024 bytes, while identityCube(3) supplies 27 · 16 = 432. The
    // mismatch must give no image.
    f->setValue(fnd::Value(4), "inputCubeDimension");
    f->setValue(fnd::Value(identityCube(3)), "inputCubeData");
    EXPECT_FALSE(f->outputImage());
    // A million cubed times 16 bytes is 1.6e19, more than a signed 64-bit integer holds, so the
    // size check must not rest on a wrapped product.
    f->setValue(fnd::Value(1000000), "inputCubeDimension");
    EXPECT_FALSE(f->outputImage());
    // The data is still the cube of 3; once the dimension fits, the same filter works again.
    f->setValue(fnd::Value(3), "inputCubeDimension");
    EXPECT_TRUE(f->outputImage());
}

TEST(BuiltInFilters, ColorMatrixByKeyMatchesItsMatrix)
{
    auto image = rampImage(6, 5, 0.5f);
    auto f = make("CIColorMatrix", image);
    f->setValue(fnd::Value(ci::Vector::vectorWithXYZW(0, 1, 0, 0)), "inputRVector");
    f->setValue(fnd::Value(ci::Vector::vectorWithXYZW(0.1, 0.2, 0, 0)), "inputBiasVector");
    auto px = render(*f->outputImage(), 0, 0, 6, 5), in = render(*image, 0, 0, 6, 5);
    for (size_t i = 0; i < px.size(); i += 4) {
        // The bias is added to the unpremultiplied colour, so it appears times the alpha 0.5.
        // Where premultiplied green is 0.5, red becomes 0.5 + 0.05 = 0.55 and green 0.5 + 0.1 =
        // 0.6. Green and blue otherwise pass through by the default vectors that make applied.
        EXPECT_NEAR(px[i], in[i + 1] + 0.1f * 0.5f, 1e-6);
        EXPECT_NEAR(px[i + 1], in[i + 1] + 0.2f * 0.5f, 1e-6);
        EXPECT_NEAR(px[i + 2], in[i + 2], 1e-6);
    }
}
