// Vibrance (identity short-cut, saturation trends, range), definition
// (identity at intensity 0, gain bounds), the vignette's radius limit and
// arguments by type, the linear vignette's arguments, both vignettes'
// pixels against their formulas at each pixel's centre, effects on pixels,
// and the name pairs of both vignettes.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

// Makes filters by name, sets their inputs by key, and checks the result at two levels: the
// arguments the output image hands its kernel, read by index, and the pixels it renders. The
// vibrance and definition tests ask for trends and bounds, since they hold no copy of those
// formulas. The vignette tests check the arguments first, then rebuild the formula from them and
// compare pixel by pixel. Registration is checked last, through the same lookup by name that the
// other tests use.
float vibranceSaturation(const dgtest::Pixel& p)
{
    const float hi = std::max({ p[0], p[1], p[2] }), lo = std::min({ p[0], p[1], p[2] });
    // A maximum of zero or less counts as no saturation, so black does not divide by zero. { 0.5,
    // 0.45, 0.4 } gives 0.1 / 0.5 = 0.2.
    return hi > 0 ? (hi - lo) / hi : 0;
}

// The test below picks these by index, so keep the order: 0 muted, 1 vivid, 2 grey, 3 half
// transparent, 4 black, 5 out of range.
const std::vector<dgtest::Pixel> kToneMixPixels { { 0.5f, 0.45f, 0.4f, 1 }, { 0.9f, 0.1f, 0.2f, 1 }, { 0.3f, 0.3f, 0.3f, 1 },
    { 0.1f, 0.15f, 0.2f, 0.5f }, { 0, 0, 0, 1 }, { 1.4f, 0.2f, -0.1f, 1 } };

// One filter object serves the whole test, so each new amount has to show in the next outputImage
// call.
TEST(VibranceFilter, AmountZeroReturnsTheInputAndSaturationFollowsTheAmount)
{
    auto image = dgtest::rowOf(kToneMixPixels);
    auto f = dgtest::make(kDGFilter_Vibrance);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(0.0), "inputAmount");
    // Pointers are compared: amount 0 has to hand back the input object itself, not an equal
    // image.
    EXPECT_EQ(f->outputImage().get(), image.get());
    // A short-cut that accepted nearly zero would return the input here, and the kernel name would
    // not match.
    f->setValue(fnd::Value(1e-9), "inputAmount");
    EXPECT_EQ(dgtest::kernelName(f->outputImage()), "vibrance") << "any other amount runs the kernel";

    // The helper never returns less than 0, so -1 lets the first amount pass. After that each
    // amount is held against the one before it, which needs the amounts below in rising order.
    std::vector<float> last(kToneMixPixels.size(), -1);
    for (double amount : { -1.0, -0.5, 0.0, 0.5, 1.0 }) {
        f->setValue(fnd::Value(amount), "inputAmount");
        auto out = f->outputImage();
        auto px = dgtest::renderRow(*out, int(kToneMixPixels.size()));
        for (size_t i = 0; i < px.size(); ++i) {
            EXPECT_TRUE(dgtest::finite(px[i]));
            EXPECT_EQ(px[i][3], kToneMixPixels[i][3]);
            // The out-of-range pixel only has to stay finite and keep its alpha.
            if (i == 5)
                continue;
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_GE(px[i][c], -1e-6f) << "in-range colours stay in range";
                // Colours are premultiplied, so the ceiling is the pixel's alpha and not 1: pixel
                // 3 may reach 0.5 at most.
                EXPECT_LE(px[i][c], px[i][3] + 1e-6f);
            }
            const float sat = vibranceSaturation(px[i]);
            // Grey and black have no saturation to raise, so the trend is not asked of them.
            if (i != 2 && i != 4)
                EXPECT_GE(sat, last[i] - 1e-6f) << "amount " << amount << " pixel " << i;
            last[i] = sat;
        }
        if (amount == -1.0)
            EXPECT_NEAR(vibranceSaturation(px[1]), 0, 1e-5) << "amount −1 gives grey";
        if (amount == 0.5) {
            // Saturation after over saturation before is the gain. The inputs start at 0.2 and
            // about 0.89, so neither division is by zero.
            const float muted = vibranceSaturation(px[0]) / vibranceSaturation(kToneMixPixels[0]);
            const float vivid = vibranceSaturation(px[1]) / vibranceSaturation(kToneMixPixels[1]);
            EXPECT_GT(muted, vivid) << "less saturated colours gain more";
        }
    }
}

TEST(DefinitionFilter, IntensityZeroLeavesColoursAndGainStaysInItsBounds)
{
    std::vector<dgtest::Pixel> pixels;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // Integer division makes squares of 3 by 3 pixels. Pixel (2, 4) gives 0 + 1, odd and
            // bright; pixel (4, 4) gives 1 + 1, even and dark.
            const float v = (x / 3 + y / 3) % 2 ? 0.8f : 0.1f;
            // Column 0 has no blue, so a zero channel runs beside nonzero ones. The intensity 0
            // check covers it; the ratio check has to skip it.
            pixels.push_back({ v, v * 0.7f, x == 0 ? 0.0f : v * 0.5f, 1 });
        }
    // Fully black, so that a division by the pixel's own brightness would show up as a value that
    // is not finite.
    pixels[0] = { 0, 0, 0, 1 };
    auto image = dgtest::imageOf(12, 12, pixels);
    for (int64_t v0 : { 0, 1 })
        for (double intensity : { 0.0, 0.5, 1.0 }) {
            auto f = dgtest::make(kDGFilter_Definition);
            f->setValue(fnd::Value(image), "inputImage");
            f->setValue(fnd::Value(3.0), "inputRadius");
            f->setValue(fnd::Value(intensity), "inputIntensity");
            f->setValue(fnd::Value(v0), "inputClampv0");
            auto out = f->outputImage();
            ASSERT_TRUE(out);
            // A radius of 3 must not enlarge the image.
            EXPECT_EQ(out->extent(), image->extent());
            auto px = dgtest::render(*out, 0, 0, 12, 12);
            for (size_t i = 0; i < px.size(); ++i) {
                ASSERT_TRUE(dgtest::finite(px[i]));
                for (size_t c = 0; c < 3; ++c) {
                    const float in = pixels[i][c];
                    if (intensity == 0)
                        EXPECT_FLOAT_EQ(px[i][c], in);
                    else if (in > 0) {
                        // The gain may fall by half the intensity but rise by all of it: at 0.5
                        // the ratio stays within 0.75 and 1.5, at 1 within 0.5 and 2.
                        EXPECT_GE(px[i][c] / in, 1 - 0.5 * intensity - 1e-5);
                        EXPECT_LE(px[i][c] / in, 1 + intensity + 1e-5);
                    }
                }
            }
            if (intensity > 0) {
                // Index 4 * 12 + 2 is pixel (2, 4), on the edge of a bright square; the next check
                // takes (4, 4), the middle of the dark square to its right.
                EXPECT_GT(px[4 * 12 + 2][0], pixels[4 * 12 + 2][0]) << "bright beside dark gets brighter";
                EXPECT_LT(px[4 * 12 + 4][0], pixels[4 * 12 + 4][0]) << "dark beside bright gets darker";
            }
        }
}

// Boxes a rectangle for inputExtent. The type cases below pass a four-component vector instead, so
// both forms are exercised.
fnd::Value vignetteRect(double x, double y, double w, double h)
{
    return fnd::Value(fnd::BoxedValue::valueWithRect(fnd::makeRect(x, y, w, h)));
}

TEST(VignetteFilter, RadiusIsLimitedOnASquareAndTypeSetsIntensitySignAndTypeArgument)
{
    auto image = dgtest::imageOf(20, 20, std::vector<dgtest::Pixel>(400, { 0.5f, 0.5f, 0.5f, 1 }));
    // About 2.586. The ramp starts at the half diagonal over (4 - radius); for a square of half
    // side 50 that is 70.71 / 1.414 = 50 at this radius, so the ramp begins no further out than
    // the middle of each side.
    const float limit = float(4 - std::sqrt(2.0));
    struct Case {
        double radius;
        float passed;
    };
    // The limit holds up to and including 4; the radius of 5 passes through unchanged.
    for (const Case c : { Case { 3, limit }, Case { 2.5, 2.5f }, Case { 4, limit }, Case { 5, 5 }, Case { 0, 0 } }) {
        auto f = dgtest::make("Vignette");
        f->setValue(fnd::Value(image), "inputImage");
        f->setValue(vignetteRect(0, 0, 100, 100), "inputExtent");
        f->setValue(fnd::Value(c.radius), "inputRadius");
        // The kernel's arguments are 1 half size, 2 centre, 3 radius, 4 intensity and 5 type.
        EXPECT_NEAR(dgtest::argument(f->outputImage(), 3)[0], c.passed, 1e-6) << c.radius;
    }
    struct TypeCase {
        int64_t type;
        float intensity, typeArgument;
    };
    // Type 2 reaches the kernel as type 0 with the intensity negated, which turns the darkening
    // into a gain above 1.
    for (const TypeCase c : { TypeCase { 0, 0.8f, 0 }, TypeCase { 1, 0.8f, 1 }, TypeCase { 2, -0.8f, 0 } }) {
        auto f = dgtest::make(kDGFilter_Vignette);
        f->setValue(fnd::Value(image), "inputImage");
        f->setValue(fnd::Value(ci::Vector::vectorWithXYZW(10, 20, 60, 40)), "inputExtent");
        f->setValue(fnd::Value(c.type), "inputType");
        f->setValue(fnd::Value(0.8), "inputIntensity");
        auto out = f->outputImage();
        EXPECT_EQ(dgtest::argument(out, 4)[0], c.intensity);
        EXPECT_EQ(dgtest::argument(out, 5)[0], c.typeArgument);
        // Half of 60 by 40. The centre on the next line adds the origin, 10 + 30 and 20 + 20, so
        // an extent away from zero is covered.
        EXPECT_EQ(dgtest::argument(out, 1), (dgtest::Pixel { 30, 20, 0, 0 }));
        EXPECT_EQ(dgtest::argument(out, 2), (dgtest::Pixel { 40, 40, 0, 0 }));
    }
}

TEST(VignetteFilter, CornersDarkenWithIntensityAndBrightenForTypeTwo)
{
    auto image = dgtest::imageOf(20, 20, std::vector<dgtest::Pixel>(400, { 0.5f, 0.4f, 0.3f, 1 }));
    // Returns pixels (0, 0) and (10, 10). The defaults go in before the test's own values, which
    // they would otherwise replace; the radius stays at its default.
    auto cornerAndCentre = [&](int64_t type, double intensity) {
        auto f = dgtest::make("DGVignetteFilter");
        f->setDefaults();
        f->setValue(fnd::Value(image), "inputImage");
        f->setValue(vignetteRect(0, 0, 20, 20), "inputExtent");
        f->setValue(fnd::Value(type), "inputType");
        f->setValue(fnd::Value(intensity), "inputIntensity");
        auto px = dgtest::render(*f->outputImage(), 0, 0, 20, 20);
        return std::pair { px[0], px[10 * 20 + 10] };
    };
    // Starting from the input's red makes the first intensity darken the corner, and each later
    // one has to darken it further.
    float last = 0.5f;
    for (double intensity : { 0.5, 1.0, 2.0 }) {
        auto [corner, centre] = cornerAndCentre(0, intensity);
        EXPECT_LT(corner[0], last) << intensity;
        last = corner[0];
        dgtest::expectPixelNear(centre, { 0.5f, 0.4f, 0.3f, 1 }, 1e-6f, "the centre is untouched");
        EXPECT_EQ(corner[3], 1.0f);
    }
    // Type 1 raises the gain to the power 2.2, which lowers a gain between 0 and 1: 0.5 becomes
    // about 0.22.
    EXPECT_LT(cornerAndCentre(1, 1).first[0], cornerAndCentre(0, 1).first[0]) << "type 1 darkens more strongly";
    EXPECT_GT(cornerAndCentre(2, 1).first[0], 0.5f) << "type 2 brightens";
    // The tolerance is 0, so the gain has to be exactly 1.
    dgtest::expectPixelNear(cornerAndCentre(0, 0).first, { 0.5f, 0.4f, 0.3f, 1 }, 0, "intensity 0 leaves pixels");
}

// Both vignettes at every pixel of a window that starts inside the image
// (so spans start away from x = 0) against their formulas at the pixel's
// centre, from the arguments the filters hand their kernels.
TEST(VignetteFilter, EveryPixelFollowsItsFormulaAtItsCentre)
{
    // Odd sizes put the centre, (20.5, 14.5), on the centre of a pixel, so distance 0 is among the
    // cases.
    const int w = 41, h = 29;
    // Red varies with x and green with y, so a value taken from the wrong column or row shows.
    std::vector<dgtest::Pixel> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back({ 0.2f + 0.015f * float(x), 0.7f - 0.02f * float(y), 0.5f, 1 });
    auto image = dgtest::imageOf(w, h, pixels);
    // The window ends at x = 38, y = 26, inside the image, so each rendered pixel has an input
    // pixel to compare with.
    const int x0 = 3, y0 = 2, ww = 35, wh = 24;
    auto check = [&](const fnd::Ref<ci::Image>& out, const std::function<float(float, float)>& gain) {
        ASSERT_TRUE(out);
        const auto px = dgtest::render(*out, x0, y0, ww, wh);
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x) {
                // The render is indexed from the window's corner, the input from the image's:
                // window pixel (0, 0) is input index 2 * 41 + 3 = 85, with its gain taken at (3.5,
                // 2.5).
                const dgtest::Pixel& in = pixels[size_t((y0 + y) * w + x0 + x)];
                const float g = gain(float(x0 + x) + 0.5f, float(y0 + y) + 0.5f);
                dgtest::expectPixelNear(px[size_t(y * ww + x)], { in[0] * g, in[1] * g, in[2] * g, 1 }, 1e-6f,
                    "pixel " + std::to_string(x0 + x) + ", " + std::to_string(y0 + y));
            }
    };
    for (int64_t type : { 0, 1 }) {
        SCOPED_TRACE(testing::Message() << "vignette type " << type);
        auto f = dgtest::make("DGVignetteFilter");
        f->setDefaults();
        f->setValue(fnd::Value(image), "inputImage");
        f->setValue(vignetteRect(0, 0, w, h), "inputExtent");
        f->setValue(fnd::Value(type), "inputType");
        f->setValue(fnd::Value(1.5), "inputIntensity");
        f->setValue(fnd::Value(1.0), "inputRadius");
        auto out = f->outputImage();
        const auto half = dgtest::argument(out, 1), centre = dgtest::argument(out, 2);
        const float radius = dgtest::argument(out, 3)[0], intensity = dgtest::argument(out, 4)[0], t = dgtest::argument(out, 5)[0];
        const float d = std::sqrt(half[0] * half[0] + half[1] * half[1]);
        // The half diagonal d is about 25.11, so a radius of 1 starts the ramp at 25.11 / 3 =
        // 8.37. From 4 up the start is 0, which avoids dividing by zero.
        const float start = radius < 4 ? std::clamp(d / (4 - radius), 0.0f, d) : 0.0f;
        check(out, [&](float x, float y) {
            const float rho = std::hypot(x - centre[0], y - centre[1]);
            const float s = std::clamp((rho - start) / (d - start), 0.0f, 1.0f);
            // A smooth step from 0 at the start to 1 at the corner. Halfway, s = 0.5 gives 0.5,
            // and intensity 1.5 makes the gain 1 - 0.75 * 0.5 = 0.625. The floor of 0 keeps a
            // negative base out of the power below.
            const float g = std::max(0.0f, 1 - 0.5f * intensity * s * s * (3 - 2 * s));
            return t != 0 ? std::pow(g, 2.2f) : g;
        });
    }
    auto f = dgtest::make("LinearVignette");
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(vignetteRect(0, 0, w, h), "inputExtent");
    f->setValue(fnd::Value(40.0), "inputAngle");
    f->setValue(fnd::Value(0.8), "inputIntensity");
    auto out = f->outputImage();
    const auto size = dgtest::argument(out, 1);
    // The y factor comes before the x factor in the argument list.
    const float offset = dgtest::argument(out, 2)[0], ky = dgtest::argument(out, 3)[0], kx = dgtest::argument(out, 4)[0];
    SCOPED_TRACE("linear vignette");
    // The sum is in stops, so each whole unit halves the colour. At the centre both fractions are
    // 0.5 and the offset cancels them, which leaves a gain of 1.
    check(out, [&](float x, float y) { return std::exp2(-(offset + ky * y / size[1] + kx * x / size[0])); });
}

TEST(LinearVignetteFilter, ArgumentsFromIntensityAndAngleAndNoChangeAtTheCentre)
{
    auto image = dgtest::imageOf(20, 10, std::vector<dgtest::Pixel>(200, { 0.5f, 0.5f, 0.5f, 1 }));
    auto f = dgtest::make("LinearVignette");
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(vignetteRect(0, 0, 20, 10), "inputExtent");
    f->setValue(fnd::Value(30.0), "inputAngle");
    f->setValue(fnd::Value(0.5), "inputIntensity");
    auto out = f->outputImage();
    const double a = 30 * 0.017453292;
    EXPECT_EQ(dgtest::argument(out, 1), (dgtest::Pixel { 20, 10, 0, 0 }));
    // Minus half the sum of the two factors checked next: 0.25 and about 0.433 give about -0.342.
    EXPECT_FLOAT_EQ(dgtest::argument(out, 2)[0], float(-0.25 * (std::sin(a) + std::cos(a))));
    EXPECT_FLOAT_EQ(dgtest::argument(out, 3)[0], float(0.5 * std::sin(a)));
    EXPECT_FLOAT_EQ(dgtest::argument(out, 4)[0], float(0.5 * std::cos(a)));
    auto px = dgtest::render(*out, 0, 0, 20, 10);
    // Pixels (9, 4) and (10, 5) lie opposite each other about the centre (10, 5), some 0.023 stops
    // down and up. Their gains are reciprocals close to 1, so the two halves add up to nearly 1.
    EXPECT_NEAR(px[4 * 20 + 9][0] + px[5 * 20 + 10][0], 1.0f, 0.02f) << "about the centre, up and down in stops";
    // At 30 degrees both factors are positive, so the far corner darkens and the corner at the
    // origin brightens.
    EXPECT_LT(px[9 * 20 + 19][0], 0.5f);
    EXPECT_GT(px[0][0], 0.5f);
}

TEST(VignetteRegistration, BothNamesOfBothVignettesYieldTheirClass)
{
    for (auto pair : { std::pair { "Vignette", "DGVignetteFilter" }, std::pair { "LinearVignette", "DGLinearVignetteFilter" } }) {
        // Held as std::string so that the comparisons go by text; two char pointers would compare
        // by address.
        const std::string registered = pair.first, className = pair.second;
        for (const std::string& name : { registered, className })
            EXPECT_EQ(std::string(dgtest::make(name)->className()), className);
        auto attrs = ci::classAttributesForFilterName(registered);
        EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterDisplayName)).asString().utf8(), className);
        auto names = ci::filterNamesInCategory(ci::kCICategoryNonSquarePixels);
        // The category lists the registered name alone, although the class name also makes the
        // filter.
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const fnd::String& n) { return n.utf8() == registered; }));
        EXPECT_FALSE(std::any_of(names.begin(), names.end(), [&](const fnd::String& n) { return n.utf8() == className; }));
    }
}

} // namespace
