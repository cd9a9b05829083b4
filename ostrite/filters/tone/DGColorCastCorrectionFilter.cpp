// The colour cast correction filter: its inputs, attributes, kernel and
// registration. The kernel's maths is in MATHS.md ("Colour cast correction").

#include "ostrite/filters/tone/DGColorCastCorrectionFilter.hpp"

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

#include <cmath>

namespace {

// Splits each unpremultiplied pixel into a luma and two colour differences, shifts the differences
// by offsets weighted by tone, bends the luma and rebuilds RGB. outputImage packs the seven
// numbers into one float and three vectors in the order of the signature below, and the C++
// routine registered under the same name reads them back by position. The signature has no body;
// the maths is in that routine.
constexpr const char* kColorCastKernelText
    = "kernel vec4 colorCastCorrectionKernel(sampler src, float grayBrightness, vec2 black, vec2 gray, vec2 white)";

constexpr float kCastLumaR = ci::kl::kLuma601R, kCastLumaG = ci::kl::kLuma601G, kCastLumaB = ci::kl::kLuma601B;

CI_POINT_KERNEL("DGColorCastCorrectionFilter", "colorCastCorrectionKernel", (Sampler, Float, Vec2, Vec2, Vec2),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        // Offsets are added to straight colour, so their strength does not depend on the pixel's
        // alpha.
        ci::px4 p = ci::kl::unpremultiply(s[0]);
        const float y = kCastLumaR * p[0] + kCastLumaG * p[1] + kCastLumaB * p[2];
        float u = p[2] - y, v = p[0] - y;
        // The weights and the power below need a tone within 0 to 1; y itself keeps its full
        // range.
        const float t = ci::kl::clamp(y, 0.0f, 1.0f);
        // The three weights add up to 1 at any tone. At t = 0.5 they are 0.25, 0.5 and 0.25, so a
        // gray offset of 0.2 shifts a mid tone by 0.1; at t = 0 just the black offset counts, at t
        // = 1 just the white.
        const float wb = (1 - t) * (1 - t), wg = 2 * t * (1 - t), ww = t * t;
        const ci::px4 black = a.vector(2), gray = a.vector(3), white = a.vector(4);
        u += wb * black[0] + wg * gray[0] + ww * white[0];
        v += wb * black[1] + wg * gray[1] + ww * white[1];
        // The mid grey moves to the gray brightness through a power curve on the tone.
        const float target = ci::kl::clamp(a.number(1), 0.01f, 0.99f);
        // Solves 0.5^gamma = target: a target of 0.5 gives 1 (no change), and 0.25 gives 2.
        const float gamma = std::log(target) / std::log(0.5f);
        // Adding the change in t, rather than replacing y, carries values outside 0 to 1 through:
        // y = 1.3 has t = 1, which the power leaves at 1, so y2 is 1.3.
        const float y2 = y + (std::pow(t, gamma) - t);
        const float r = y2 + v, b = y2 + u;
        // Solves the luma sum for green, so the rebuilt colour has luma y2 whatever the chroma
        // offsets were.
        const float g = (y2 - kCastLumaR * r - kCastLumaB * b) / kCastLumaG;
        return ci::kl::premultiply(ci::px4 { r, g, b, p[3] });
    },
    ci::CI_PRESERVES_OPACITY)

constinit DGKernelSlot colorCastSlotStorage;
DGKernelSlot& colorCastSlot() { return colorCastSlotStorage; }

fnd::Value colorCastOffset(const fnd::Value& u, const fnd::Value& v)
{
    // The kernel reads component 0 as the u offset and component 1 as the v offset.
    return fnd::Value(ci::Vector::vectorWithXY(float(DGNumber(u)), float(DGNumber(v))));
}

fnd::Value colorCastAttributes(double def, double min, double sliderMin, double sliderMax)
{
    return fnd::Value(DGInputAttributes({ .def = def, .min = min, .sliderMin = sliderMin, .sliderMax = sliderMax }));
}

void setupDGColorCastCorrectionFilter(fnd::ClassBuilder<DGColorCastCorrectionFilter>& b)
{
    using F = DGColorCastCorrectionFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputBlackUOffset", &F::inputBlackUOffset);
    b.member("inputBlackVOffset", &F::inputBlackVOffset);
    b.member("inputGrayBrightness", &F::inputGrayBrightness);
    b.member("inputGrayUOffset", &F::inputGrayUOffset);
    b.member("inputGrayVOffset", &F::inputGrayVOffset);
    b.member("inputWhiteUOffset", &F::inputWhiteUOffset);
    b.member("inputWhiteVOffset", &F::inputWhiteVOffset);
}

} // namespace

DGColorCastCorrectionFilter::DGColorCastCorrectionFilter()
{
    colorCastSlot().fill([] { return DGCompileKernels(kColorCastKernelText, "DGColorCastCorrectionFilter"); });
}

fnd::Ref<ci::Image> DGColorCastCorrectionFilter::outputImage() const
{
    auto sampler = DGSampler(DGImageValue(inputImage));
    if (!sampler)
        return nullptr;
    // With zero offsets and gray brightness 0.5 the kernel gives back the input colour, apart from
    // rounding.
    return DGApply(colorCastSlot().kernel(0),
        { fnd::Value(sampler), fnd::Value(float(DGNumber(inputGrayBrightness, 0.5))),
            colorCastOffset(inputBlackUOffset, inputBlackVOffset), colorCastOffset(inputGrayUOffset, inputGrayVOffset),
            colorCastOffset(inputWhiteUOffset, inputWhiteVOffset) },
        { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGColorCastCorrectionFilter::customAttributes() const
{
    // Gray brightness may be set anywhere from 0 to 1, but the kernel limits it to 0.01 to 0.99.
    return DGAttributeDictionary({
        { "inputBlackUOffset", colorCastAttributes(0, -0.5, -0.5, 0.5) },
        { "inputBlackVOffset", colorCastAttributes(0, -0.5, -0.5, 0.5) },
        { "inputGrayBrightness", colorCastAttributes(0.5, 0, 0, 1) },
        { "inputGrayUOffset", colorCastAttributes(0, -0.5, -0.5, 0.5) },
        { "inputGrayVOffset", colorCastAttributes(0, -0.5, -0.5, 0.5) },
        { "inputWhiteUOffset", colorCastAttributes(0, -0.5, -0.5, 0.5) },
        { "inputWhiteVOffset", colorCastAttributes(0, -0.5, -0.5, 0.5) },
    });
}

FND_DEFINE_CLASS(DGColorCastCorrectionFilter, setupDGColorCastCorrectionFilter)
DG_REGISTER_FILTER(DGColorCastCorrectionFilter, kDGFilter_ColorCastCorrection, "DGColorCastCorrectionFilter",
    "Color Cast Correction", DGStandardCategories())
