// The highlight recovery filter: its inputs, attributes, kernel and
// registration. The kernel's maths is in MATHS.md ("Recovery").

#include "ostrite/filters/tone/DGRecoveryFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/tone/DGRecoveryCurves.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The arguments are read by position: 1 is the EV and 2 to 5 are a3 down to a0, the order in which
// outputImage passes them.
constexpr const char* kRecoveryKernelText
    = "kernel vec4 recovery(sampler src, float ev, float a3, float a2, float a1, float a0)";

/// The cubic on [0, 2^ev], continued by its tangents below 0 and above 2^ev.
float recoveryCurve(float x, float xr, float a3, float a2, float a1, float a0)
{
    // The cubic's slope at 0 is a1, so this line joins it without a kink.
    if (x <= 0)
        return a0 + a1 * x;
    if (x >= xr) {
        // The derivative 3·a3·x² + 2·a2·x + a1 at the upper end, where the cubic has the value 1.
        // For EV 1 and breakpoint 0 the coefficients are about 0.0833, −0.4167, 1 and 0: x = 1
        // gives 0.667, the slope at 2 is 0.333, and x = 3 gives 1.333.
        float slope = (3 * a3 * xr + 2 * a2) * xr + a1;
        return 1 + slope * (x - xr);
    }
    return ((a3 * x + a2) * x + a1) * x + a0;
}

CI_POINT_KERNEL("DGRecoveryFilter", "recovery", (Sampler, Float, Float, Float, Float, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        // The curve is not linear, so it must see colour without alpha; alpha itself is not
        // changed.
        ci::px4 u = ci::kl::unpremultiply(s[0]);
        // Must be the same 2^EV that calculateQuadraticViaCubic used as the segment's end, or the
        // tangent would not meet the cubic.
        const float xr = std::exp2(a.number(1));
        for (int c = 0; c < 3; ++c)
            u[c] = recoveryCurve(u[c], xr, a.number(2), a.number(3), a.number(4), a.number(5));
        return ci::kl::premultiply(u);
    },
    ci::CI_PRESERVES_OPACITY)

constinit DGKernelSlot recoverySlotStorage;
DGKernelSlot& recoverySlot() { return recoverySlotStorage; }

void setupDGRecoveryFilter(fnd::ClassBuilder<DGRecoveryFilter>& b)
{
    b.member("inputImage", &DGRecoveryFilter::inputImage);
    b.member("inputColorSpace", &DGRecoveryFilter::inputColorSpace);
    b.member("inputRecoveryEV", &DGRecoveryFilter::inputRecoveryEV);
    b.member("inputRecoveryBreakpoint", &DGRecoveryFilter::inputRecoveryBreakpoint);
}

} // namespace

DGRecoveryFilter::DGRecoveryFilter()
{
    recoverySlot().fill([] { return DGCompileKernels(kRecoveryKernelText, "DGRecoveryFilter"); });
}

fnd::Ref<ci::Image> DGRecoveryFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    // A negative EV has no curve (the cubic divides by zero at −1): the attribute minimum holds.
    const double ev = std::max(0.0, DGNumber(inputRecoveryEV));
    // Leaves before any sampling when there is nothing to recover; a null image is returned as
    // null.
    if (ev == 0 || !image)
        return image;
    auto space = DGColorSpaceValue(inputColorSpace);
    // The same space goes to the sampler and to DGApply, so the curve's input and output are in
    // one space.
    auto sampler = DGSampler(image, { .colorSpace = space });
    double cubic[10];
    // The breakpoint is held at 0 or above as well. It sets the starting slope: 0 gives 1 and 1
    // gives 0.8. Only elements 6 to 9 of the record go to the kernel.
    calculateQuadraticViaCubic(float(ev), float(std::max(0.0, DGNumber(inputRecoveryBreakpoint))), cubic);
    return DGApply(recoverySlot().kernel(0),
        { fnd::Value(sampler), fnd::Value(ev), fnd::Value(cubic[6]), fnd::Value(cubic[7]), fnd::Value(cubic[8]), fnd::Value(cubic[9]) },
        { .definition = sampler->definition(), .colorSpace = space });
}

fnd::Ref<fnd::Dictionary> DGRecoveryFilter::customAttributes() const
{
    // The minimum of 0 matches the clamps in outputImage. There is only a slider maximum, so an EV
    // above 1.5 is still used as given.
    return DGAttributeDictionary({
        { kDGRecovery_InputRecoveryBreakpoint,
            fnd::Value(DGInputAttributes({ .identity = 0, .def = 0, .min = 0, .sliderMin = 0, .sliderMax = 1 })) },
        { kDGRecovery_InputRecoveryEV,
            fnd::Value(DGInputAttributes({ .identity = 0, .def = 0, .min = 0, .sliderMin = 0, .sliderMax = 1.5 })) },
        { "inputColorSpace",
            fnd::Value(ci::inputAttributes({ { ci::kCIAttributeDisplayName, fnd::Value("inputColorSpace") },
                { ci::kCIAttributeDefault, fnd::Value(DGLinearAdobeRGBSpace()) } })) },
    });
}

FND_DEFINE_CLASS(DGRecoveryFilter, setupDGRecoveryFilter)
DG_REGISTER_FILTER(DGRecoveryFilter, kDGFilter_Recovery, "DGRecoveryFilter", "Recovery", DGStandardAndRasterCategories())
