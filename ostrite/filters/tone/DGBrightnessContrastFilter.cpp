// The brightness/contrast filter: its inputs, attributes, kernels and
// registration.

#include "ostrite/filters/tone/DGBrightnessContrastFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/colormath/DGPowerTable.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <cmath>

namespace {

// Changes brightness with a power curve, then contrast around a mean measured in square roots. The
// constructor fills two shared slots with compiled kernels, and outputImage chains them: the gamma
// result, when there is one, becomes the source of the contrast kernel. The contrast kernels exist
// both as the text below and as C++ routines registered under the same names, so the two forms
// must keep the same maths and argument order.
constexpr const char* kBrightnessContrastText
    = "kernel vec4 brightnessContrast(sampler src, float brt, float contrast, float xmean)\n"
      "{\n"
      "  vec4 p = sample(src, samplerCoord(src));\n"
      "  p.rgb = sqrt(max(p.rgb, 0.0));\n"
      "  p.rgb = (1.0 + contrast) * p.rgb + brt - contrast * xmean;\n"
      "  p.rgb = max(p.rgb, 0.0);\n"
      "  p.rgb = p.rgb * p.rgb;\n"
      "  return p;\n"
      "}\n"
      "kernel vec4 brightnessContrastUnclamped(sampler src, float brt, float contrast, float xmean)\n"
      "{\n"
      "  vec4 p = sample(src, samplerCoord(src));\n"
      "  p.rgb = sign(p.rgb) * sqrt(abs(p.rgb));\n"
      "  vec3 m = min(p.rgb, 0.0);\n"
      "  p.rgb = (1.0 + contrast) * p.rgb + brt - contrast * xmean;\n"
      "  p.rgb = max(p.rgb, m);\n"
      "  p.rgb = sign(p.rgb) * p.rgb * p.rgb;\n"
      "  return p;\n"
      "}\n";

CI_POINT_KERNEL("DGBrightnessContrastFilter", "brightnessContrast", (Sampler, Float, Float, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        // Positions count the sampler as argument 0, so the three numbers start at 1.
        const float brt = a.number(1), contrast = a.number(2), xmean = a.number(3);
        const ci::px4 p = s[0];
        float out[3]; // plain floats: lanes written one by one stall on memory
        for (int c = 0; c < 3; ++c) {
            // Negative input is raised to 0 first, because the square root of a negative number is
            // NaN.
            float v = std::sqrt(ci::kl::max(p[c], 0.0f));
            // xmean is the fixed point of the line. With contrast 0.5 and mean 0.6, an input of
            // 0.25 has root 0.5, becomes 0.75 - 0.3 = 0.45 and leaves as 0.2025, while 0.36 (root
            // 0.6) stays put.
            v = (1 + contrast) * v + brt - contrast * xmean;
            // Without this floor a negative result would turn positive when squared: -0.15 would
            // come out as 0.0225.
            v = ci::kl::max(v, 0.0f);
            out[c] = v * v;
        }
        return ci::px4 { out[0], out[1], out[2], p[3] };
    },
    ci::CI_PRESERVES_OPACITY)

[[maybe_unused]] const bool contrastUnclampedRegistered = [] {
    using enum ci::KernelParam;
    // In this variant the kernel text floors the result at the smaller of the input's signed root
    // and 0. With contrast 0.5 and mean 0.6, a root of -0.5 would go to -1.05 but is held at -0.5,
    // so -0.25 stays -0.25; a positive input can fall no lower than 0.
    return ci::registerPointSpanRoutine("DGBrightnessContrastFilter", "brightnessContrastUnclamped",
        { Sampler, Float, Float, Float },
        [](const ci::PointSpan& span, const ci::KernelArguments& a) {
            DGContrastUnclampedSpan(span.samples[0], span.out, span.count, a.number(1), a.number(2), a.number(3));
        },
        ci::CI_PRESERVES_OPACITY);
}();

// The brightness step: each unpremultiplied colour channel raised to the power
// e^-brightness, the sign kept for negative values (as the platform's gamma
// filter does), through a table of the power (relative error below 1e-6 in
// the slider's range; see DGPowerTable.hpp) in place of a powf per channel.
constexpr const char* kBrightnessGammaText = "kernel vec4 gammaAdjust(sampler src, float power)\n";

[[maybe_unused]] const bool brightnessGammaRegistered = [] {
    using enum ci::KernelParam;
    return ci::registerPointSpanRoutine("DGBrightnessContrastFilter", "gammaAdjust", { Sampler, Float },
        [](const ci::PointSpan& span, const ci::KernelArguments& a) {
            // The kernel text for gammaAdjust is a bare signature, so the maths comes from this
            // span call; argument 1 is the finished power, not the brightness.
            DGGammaSpan(span.samples[0], span.out, span.count, DGPowerTable::forThread(a.number(1)));
        },
        ci::CI_PRESERVES_OPACITY);
}();

// constinit guarantees initialisation before any dynamic initialiser runs, so the slot is ready
// however early a filter is constructed.
constinit DGKernelSlot brightnessGammaSlotStorage;
DGKernelSlot& brightnessGammaSlot() { return brightnessGammaSlotStorage; }

constinit DGKernelSlot brightnessContrastSlotStorage;
DGKernelSlot& brightnessContrastSlot() { return brightnessContrastSlotStorage; }

// These strings are the names the inputs are known by; customAttributes uses the same ones as
// keys, so rename them together.
void setupDGBrightnessContrastFilter(fnd::ClassBuilder<DGBrightnessContrastFilter>& b)
{
    using F = DGBrightnessContrastFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputContrast", &F::inputContrast);
    b.member("inputBrightness", &F::inputBrightness);
    b.member("inputMean", &F::inputMean);
    b.member("inputClamp", &F::inputClamp);
}

} // namespace

DGBrightnessContrastFilter::DGBrightnessContrastFilter()
{
    // The kernels are numbered by their order in the text: 0 clamps, 1 does not. outputImage
    // relies on that order, and the 2 is the number of kernels in the text.
    brightnessContrastSlot().fill(
        [] { return DGCompileKernels(kBrightnessContrastText, "DGBrightnessContrastFilter", 2); });
    brightnessGammaSlot().fill([] { return DGCompileKernels(kBrightnessGammaText, "DGBrightnessContrastFilter", 1); });
}

fnd::Ref<ci::Image> DGBrightnessContrastFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    // Narrowed to float before the test, so a value too small for a float, such as 1e-50, also
    // counts as 0.
    const float brightness = float(DGNumber(inputBrightness));
    if (brightness != 0) {
        auto gamma = brightnessGammaSlot().kernel(0);
        if (!gamma)
            return nullptr;
        auto source = DGSampler(image);
        // Brightness 1 gives the power 0.368, which lifts 0.25 to about 0.60; brightness -1 gives
        // 2.718, which lowers it to about 0.023.
        image = DGApply(gamma, { fnd::Value(source), fnd::Value(float(std::exp(-double(brightness)))) },
            { .definition = source->definition() });
        if (!image)
            return nullptr;
    }
    const float contrast = float(DGNumber(inputContrast));
    // At this point the image is either the gamma result or the untouched input.
    if (contrast == 0)
        return image;
    auto sampler = DGSampler(image);
    auto kernel = brightnessContrastSlot().kernel(DGInteger(inputClamp) != 0 ? 0 : 1);
    // The kernel's own brightness offset is passed as 0, since brightness has already been applied
    // as a power. The fallback mean of 0.6 matches the default in customAttributes.
    return DGApply(kernel,
        { fnd::Value(sampler), fnd::Value(0.0f), fnd::Value(contrast), fnd::Value(float(DGNumber(inputMean, 0.6))) },
        { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGBrightnessContrastFilter::customAttributes() const
{
    // At the slider's lower end, contrast -1 makes the slope 0, so colour channels all land on the
    // mean: 0.6 squared, or 0.36.
    auto scalar = [](double def) {
        return fnd::Value(DGInputAttributes({ .identity = 0, .def = def, .sliderMin = -1, .sliderMax = 1 }));
    };
    return DGAttributeDictionary({
        { "inputContrast", scalar(0) },
        { "inputBrightness", scalar(0) },
        { "inputMean", scalar(0.6) },
        { "inputClamp", fnd::Value(DGInputAttributes({ .identity = 0, .def = 0 })) },
    });
}

FND_DEFINE_CLASS(DGBrightnessContrastFilter, setupDGBrightnessContrastFilter)
DG_REGISTER_FILTER(DGBrightnessContrastFilter, kDGFilter_BrightnessContrast, "DGBrightnessContrastFilter",
    "BrightnessContrast", DGStandardCategories())
