// The vibrance filter: its inputs, attributes, kernel and registration. The
// kernel's maths is in MATHS.md ("Vibrance").

#include "ostrite/filters/tone/DGVibranceFilter.hpp"

#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

namespace {

constexpr const char* kVibranceKernelText = "kernel vec4 vibrance(sampler src, float amount)";

// The kernel name and the parameter list follow the signature in the kernel text. Argument numbers
// count the sampler as 0, so the amount is number 1.
[[maybe_unused]] const bool vibranceRegistered = [] {
    using enum ci::KernelParam;
    return ci::registerPointSpanRoutine("DGVibranceFilter", "vibrance", { Sampler, Float },
        [](const ci::PointSpan& span, const ci::KernelArguments& a) {
            DGVibranceSpan(span.samples[0], span.out, span.count, a.number(1));
        },
        ci::CI_PRESERVES_OPACITY);
}();

// Constant initialisation makes the slot ready before dynamic initialisers run anywhere in the
// program.
constinit DGKernelSlot vibranceSlotStorage;
DGKernelSlot& vibranceSlot() { return vibranceSlotStorage; }

void setupDGVibranceFilter(fnd::ClassBuilder<DGVibranceFilter>& b)
{
    b.member("inputImage", &DGVibranceFilter::inputImage);
    b.member("inputAmount", &DGVibranceFilter::inputAmount);
}

} // namespace

DGVibranceFilter::DGVibranceFilter()
{
    vibranceSlot().fill([] { return DGCompileKernels(kVibranceKernelText, "DGVibranceFilter"); });
}

fnd::Ref<ci::Image> DGVibranceFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    const double amount = DGNumber(inputAmount);
    // An amount of 0 gives a gain of 1, which mixes each colour back to itself, so the kernel is
    // skipped.
    if (!image || amount == 0)
        return image;
    auto sampler = DGSampler(image);
    return DGApply(vibranceSlot().kernel(0), { fnd::Value(sampler), fnd::Value(amount) }, { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGVibranceFilter::customAttributes() const
{
    // The minimum is -1 because the gain is then 0 and every colour becomes its own luma; lower
    // amounts would turn colours past gray. At amount 1, a colour of (0.8, 0.4, 0.4) has
    // saturation 0.5 and so a gain of 1.5.
    return DGAttributeDictionary(
        { { "inputAmount", fnd::Value(DGInputAttributes({ .identity = 0, .def = 0, .min = -1, .sliderMin = -1, .sliderMax = 1 })) } });
}

FND_DEFINE_CLASS(DGVibranceFilter, setupDGVibranceFilter)
DG_REGISTER_FILTER(DGVibranceFilter, kDGFilter_Vibrance, "DGVibranceFilter", "Vibrance", DGStandardCategories())
