// The vibrance filter: its inputs, attributes, kernel and registration. The
// kernel's maths is in MATHS.md ("Vibrance").

#include "ostrite/filters/tone/DGVibranceFilter.hpp"

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/colormath/DGFastExp2.hpp"

namespace {

constexpr const char* kVibranceKernelText = "kernel vec4 vibrance(sampler src, float amount)";

using ci::px4;
namespace kl = ci::kl;

CI_POINT_KERNEL("DGVibranceFilter", "vibrance", (Sampler, Float),
    [](const px4* s, const ci::KernelArguments& a) {
        const px4 u = DGUnpremultiply(s[0]);
        const float amount = a.number(1);
        const float hi = kl::max(u[0], kl::max(u[1], u[2])), lo = kl::min(u[0], kl::min(u[1], u[2]));
        const float saturation = hi > 0 ? kl::clamp((hi - lo) / hi, 0.0f, 1.0f) : 0.0f;
        const float gain = 1 + (amount > 0 ? amount * (1 - saturation) : amount);
        const float luma = kl::luma709(u);
        // In vector steps: the mix, then the clamp to [min(0, lowest), max(1, highest)] of the input.
        const px4 mixed = luma + (u - luma) * gain;
        const float floor = kl::min(0.0f, lo), ceiling = kl::max(1.0f, hi);
        px4 v = dgvec4::select(mixed < floor, px4 { floor, floor, floor, floor }, mixed);
        v = dgvec4::select(v > ceiling, px4 { ceiling, ceiling, ceiling, ceiling }, v);
        return kl::premultiply(px4 { v[0], v[1], v[2], u[3] });
    },
    ci::CI_PRESERVES_OPACITY)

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
    if (!image || amount == 0)
        return image;
    auto sampler = DGSampler(image);
    return DGApply(vibranceSlot().kernel(0), { fnd::Value(sampler), fnd::Value(amount) }, { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGVibranceFilter::customAttributes() const
{
    return DGAttributeDictionary(
        { { "inputAmount", fnd::Value(DGInputAttributes({ .identity = 0, .def = 0, .min = -1, .sliderMin = -1, .sliderMax = 1 })) } });
}

FND_DEFINE_CLASS(DGVibranceFilter, setupDGVibranceFilter)
DG_REGISTER_FILTER(DGVibranceFilter, kDGFilter_Vibrance, "DGVibranceFilter", "Vibrance", DGStandardCategories())
