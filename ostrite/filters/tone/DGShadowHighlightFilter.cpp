// The shadow and highlight filter: its inputs, attributes, kernels, image
// graph and registration.

#include "ostrite/filters/tone/DGShadowHighlightFilter.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/tone/DGShadowHighlightBlend.hpp"
#include "ostrite/filters/tone/DGShadowHighlightSettings.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <cmath>

namespace {

// Builds the image graph that lifts shadows and lowers highlights. The kernel text holds
// signatures without bodies; the span routines registered below under the same class and kernel
// names do the pixel work. The constructor fills a process-wide slot with the compiled kernels,
// which outputImage picks by their order in the text: 0 to YIQ, 1 back to RGB, 2 the blend, 3 the
// brightness. outputImage turns the inputs into coefficient pairs, blurs a half-size copy in a
// chain of three levels, joins the levels in one image and feeds that with the YIQ source to the
// blend.
constexpr const char* kShadowHighlightText
    = "kernel vec4 convertFromRGBToYIQ(sampler src)\n"
      "kernel vec4 convertFromYIQToRGB(sampler src)\n"
      "kernel vec4 shadowHighlight3(sampler src, sampler srcblum, vec2 coeff1, vec2 coeff2, vec2 coeff3,"
      " vec2 coeff4, vec2 coeff5, vec2 coeff6, vec2 coeff7, vec4 k)\n"
      "kernel vec4 luminize(sampler src1, sampler src2, sampler src3)\n";

using ci::px4;

// The conversions into the tone space and back, and the levels' tones, over
// each span, many pixels a vector.
[[maybe_unused]] const bool shConversionsRegistered = [] {
    using enum ci::KernelParam;
    return ci::registerPointSpanRoutine("DGShadowHighlightFilter", "convertFromRGBToYIQ", { Sampler },
               [](const ci::PointSpan& span, const ci::KernelArguments&) { DGToneYIQSpan(span.samples[0], span.out, span.count); },
               ci::CI_PRESERVES_OPACITY)
        && ci::registerPointSpanRoutine("DGShadowHighlightFilter", "convertFromYIQToRGB", { Sampler },
            [](const ci::PointSpan& span, const ci::KernelArguments&) { DGToneRGBSpan(span.samples[0], span.out, span.count); },
            ci::CI_PRESERVES_OPACITY);
}();
[[maybe_unused]] const bool shLuminizeRegistered = [] {
    using enum ci::KernelParam;
    // The samples are the blur levels b0, b1 and b2 in that order, and their tones become red,
    // green and blue of one opaque pixel.
    return ci::registerPointSpanRoutine("DGShadowHighlightFilter", "luminize", { Sampler, Sampler, Sampler },
        [](const ci::PointSpan& span, const ci::KernelArguments&) {
            DGLuminizeSpan(span.samples[0], span.samples[1], span.samples[2], span.out, span.count);
        },
        ci::CI_NO_MERGE_SAMPLE);
}();

// The blend over each span, as many pixels at a time as the vectors hold.
[[maybe_unused]] const bool shBlendRegistered = [] {
    using enum ci::KernelParam;
    return ci::registerPointSpanRoutine("DGShadowHighlightFilter", "shadowHighlight3",
        { Sampler, Sampler, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec4 },
        [](const ci::PointSpan& span, const ci::KernelArguments& a) {
            // c[0] stays zero so that c[n] holds the signature's coeff n: arguments 0 and 1 are
            // the samplers, coeff1 is argument 2, coeff7 is argument 8 and k is argument 9. A
            // change to the signature must move these indices too.
            px4 c[8] {};
            for (size_t i = 1; i <= 7; ++i)
                c[i] = a.vector(i + 1);
            DGShadowHighlightBlendSpan(span.samples[0], span.samples[1], span.out, span.count, c, a.vector(9));
        });
}();

// Constant-initialised, so the slot is ready whatever the order of static initialisation.
constinit DGKernelSlot shadowHighlightSlotStorage;
DGKernelSlot& shadowHighlightSlot() { return shadowHighlightSlotStorage; }

fnd::Ref<ci::Image> shScaleImage(const fnd::Ref<ci::Image>& image, double factor)
{
    if (!image || factor == 1)
        return image;
    return image->imageByApplyingTransform(fnd::affineMakeScale(factor, factor));
}

fnd::Ref<ci::Image> shBlurImage(const fnd::Ref<ci::Image>& image, double radius)
{
    // Written as !(radius > 0) so that NaN passes the image through along with zero and negative
    // radii.
    if (!image || !(radius > 0))
        return image;
    auto blur = ci::filterWithName("CIGaussianBlur");
    if (!blur)
        return nullptr;
    blur->setValue(fnd::Value(image), ci::kCIInputImageKey);
    blur->setValue(fnd::Value(radius), ci::kCIInputRadiusKey);
    return blur->outputImage();
}

/// The next blur level from `previous`: reduced by d, blurred by σ/d, enlarged again; d 0 passes it through.
fnd::Ref<ci::Image> shBlurLevel(const fnd::Ref<ci::Image>& previous, double sigma, double d)
{
    if (!(d > 0))
        return previous;
    // The enlargement by d stretches the blur as well, so σ/d on the scaled image ends as σ: with
    // σ 24.48 and d 2 the blur runs at 12.24.
    return shScaleImage(shBlurImage(shScaleImage(previous, 1 / d), sigma / d), d);
}

/// A tonal width or amount as the host set it (NaN stays NaN for the settings to mend).
DGFloat shRawNumber(const fnd::Value& v, DGFloat fallback)
{
    return v.isNumber() ? DGFloat(v.doubleValue()) : fallback;
}

fnd::Value shPair(double x, double y) { return fnd::Value(ci::Vector::vectorWithXY(float(x), float(y))); }

void setupDGShadowHighlightFilter(fnd::ClassBuilder<DGShadowHighlightFilter>& b)
{
    using F = DGShadowHighlightFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputShadowAmount", &F::inputShadowAmount);
    b.member("inputShadowTonalWidth", &F::inputShadowTonalWidth);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputHighlightAmount", &F::inputHighlightAmount);
    b.member("inputHighlightTonalWidth", &F::inputHighlightTonalWidth);
    b.member("inputColorCorrection", &F::inputColorCorrection);
    b.member("inputMidtoneContrast", &F::inputMidtoneContrast);
    b.member("inputBlackClip", &F::inputBlackClip);
    b.member("inputWhiteClip", &F::inputWhiteClip);
    b.member("inputVersion", &F::inputVersion);
}

} // namespace

DGShadowHighlightFilter::DGShadowHighlightFilter()
{
    shadowHighlightSlot().fill([] { return DGCompileKernels(kShadowHighlightText, "DGShadowHighlightFilter", 4); });
}

fnd::Ref<ci::Image> DGShadowHighlightFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    const DGFloat shadowAmount = shRawNumber(inputShadowAmount, 0);
    const DGFloat highlightAmount = shRawNumber(inputHighlightAmount, 0);
    // NaN does not equal 0, so a NaN amount goes on and counts as 0 further down. With both
    // amounts 0 the midtone contrast and colour correction have no effect, since this return comes
    // first.
    if (!image || (shadowAmount == 0 && highlightAmount == 0))
        return image;
    if (!shadowHighlightSlot().isFilled())
        return nullptr;
    // The fallback 40 repeats the default in customAttributes, so the two must change together.
    const DGToneSetting S = DGShadowHighlightSettings(shRawNumber(inputShadowTonalWidth, 40), shadowAmount);
    const DGToneSetting H = DGShadowHighlightSettings(shRawNumber(inputHighlightTonalWidth, 40), highlightAmount);
    // The amounts as the settings read them (clamped, NaN as 0).
    const DGFloat sa = std::isnan(shadowAmount) ? 0 : std::clamp(shadowAmount, DGFloat(0), DGFloat(100));
    // Without the clamp an amount of 150 would pair the table's record for 100 with a gain worked
    // out for 150.
    const DGFloat ha = std::isnan(highlightAmount) ? 0 : std::clamp(highlightAmount, DGFloat(0), DGFloat(100));

    // In each pair below x serves shadows and y highlights. The smallest falloff in the table is
    // 3.075209, so es and eh stay below 0.05 and 1 - es and 1 - eh cannot reach zero.
    const double es = std::exp(-S.falloff), eh = std::exp(-H.falloff);
    // Scale that goes with the offset coeff5: e · coeff1 + coeff5 is 1 at e = 1 and 0 at e = es.
    const fnd::Value coeff1 = shPair(1 / (1 - es), 1 / (1 - eh));
    const fnd::Value coeff2 = shPair(S.falloff / -0.693147, H.falloff / -0.693147);
    // Offset that goes with the scale coeff6: x · coeff6 + coeff3 is 0 at rampStart and 1 at
    // rampEnd. Each table record has rampEnd above rampStart, and interpolation keeps it so.
    const fnd::Value coeff3 = shPair(-S.rampStart / (S.rampEnd - S.rampStart), -H.rampStart / (H.rampEnd - H.rampStart));
    // coeff4 and coeff7 add up to -1 for every shape, so 1 + coeff4 · t² + coeff7 · t³ falls from
    // 1 at t = 0 to 0 at t = 1. Shape 0 gives -3 and 2.
    const fnd::Value coeff4 = shPair(-(S.rampShape + 3), -(H.rampShape + 3));
    const fnd::Value coeff5 = shPair(-es / (1 - es), -eh / (1 - eh));
    const fnd::Value coeff6 = shPair(1 / (S.rampEnd - S.rampStart), 1 / (H.rampEnd - H.rampStart));
    const fnd::Value coeff7 = shPair(2 + S.rampShape, 2 + H.rampShape);
    // At tonal width 40 and amount 50 the strength is 6.76282, so the gain is 1 + 0.5 · 6.76282 =
    // 4.38141. Midtone contrast -100, 0 and 100 give 0, 1 and 2; colour correction gives 0, 0.5
    // and 1.
    const fnd::Value k(ci::Vector::vectorWithXYZW(float(1 + sa * 0.01 * S.strength), float(1 + ha * 0.01 * H.strength),
        float(1 + 0.01 * DGNumber(inputMidtoneContrast)), float((DGNumber(inputColorCorrection) + 100) * 0.005)));

    const DGShadowHighlightBlurPlan plan = DGShadowHighlightBlurs(DGNumber(inputRadius, 200));
    // Plan sizes are in full-size pixels, hence the 0.5 on the half-size copy. Each later level
    // blurs the one before, so a null from a missing blur filter runs down the chain to the check
    // below.
    auto b0 = shBlurImage(shScaleImage(image, 0.5), 0.5 * double(plan.size[0]));
    auto b1 = shBlurLevel(b0, plan.sigma1, plan.d1);
    auto b2 = shBlurLevel(b1, plan.sigma2, plan.d2);
    if (!b0 || !b1 || !b2)
        return nullptr;

    const auto& kernels = shadowHighlightSlot().kernels();
    auto s2 = DGSampler(b2);
    auto lum = DGApply(kernels[3], { fnd::Value(DGSampler(b0)), fnd::Value(DGSampler(b1)), fnd::Value(s2) },
        { .definition = s2->definition() });
    // Doubling undoes the halving done before b0, so the blend finds the brightness at the
    // source's own coordinates.
    auto lumFull = shScaleImage(lum, 2);
    auto source = DGSampler(image, { .filter = ci::SamplerFilter::Nearest });
    auto yiq = DGApply(kernels[0], { fnd::Value(source) }, { .definition = source->definition() });
    auto yiqSampler = DGSampler(yiq, { .filter = ci::SamplerFilter::Nearest });
    auto sh = DGApply(kernels[2],
        { fnd::Value(yiqSampler), fnd::Value(DGSampler(lumFull)), coeff1, coeff2, coeff3, coeff4, coeff5, coeff6, coeff7, k },
        { .definition = yiqSampler ? yiqSampler->definition() : nullptr });
    auto shSampler = DGSampler(sh, { .filter = ci::SamplerFilter::Nearest });
    // The next line reads the sampler's definition, so a failed blend has to be caught here.
    if (!shSampler)
        return nullptr;
    return DGApply(kernels[1], { fnd::Value(shSampler) }, { .definition = shSampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGShadowHighlightFilter::customAttributes() const
{
    auto scalar = [](double identity, double def, double sliderMin, double sliderMax) {
        return fnd::Value(DGInputAttributes({ .identity = identity, .def = def, .sliderMin = sliderMin, .sliderMax = sliderMax }));
    };
    // The keys are member names registered in setupDGShadowHighlightFilter; inputImage and
    // inputVersion have no entry.
    return DGAttributeDictionary({
        { "inputShadowAmount", scalar(0, 0, 0, 100) },
        { "inputShadowTonalWidth", scalar(0, 40, 0, 100) },
        { "inputRadius",
            fnd::Value(DGInputAttributes(
                { .type = ci::kCIAttributeTypeDistance, .identity = 1, .def = 200, .sliderMin = 1, .sliderMax = 1000 })) },
        { "inputHighlightAmount", scalar(0, 0, 0, 100) },
        { "inputHighlightTonalWidth", scalar(0, 40, 0, 100) },
        { "inputColorCorrection", scalar(0, 0, -100, 100) },
        { "inputMidtoneContrast", scalar(0, 0, -100, 100) },
        { "inputBlackClip", scalar(0, 0, 0, 100) },
        { "inputWhiteClip", scalar(0, 0, 0, 100) },
    });
}

FND_DEFINE_CLASS(DGShadowHighlightFilter, setupDGShadowHighlightFilter)
DG_REGISTER_FILTER(DGShadowHighlightFilter, kDGFilter_ShadowHighlight, "DGShadowHighlightFilter", "Highlight/Shadow",
    DGStandardCategories())
