// The dodge and burn filters: their inputs, attributes, kernels and
// registration. Both kernels run one procedure; only the sign of the
// exposure in their parameters differs.

#include "ostrite/filters/color/DGDodgeBurnFilters.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

#include <cmath>

namespace {

// Brightens or darkens an image under a mask, with one pixel procedure behind two kernels. Each
// concrete class fills its own slot when constructed and supplies its kernel and a sign;
// outputImage in the base class turns the exposure and that sign into the kernel's parameters.
// dodgeBurnPixel measures the saturation, scales the pixel, and then brings the saturation back to
// what it was.
constexpr const char* kDodgeCode = "kernel vec4 dodge_code(sampler image, sampler mask, vec4 parms)";
constexpr const char* kBurnCode = "kernel vec4 burn_code(sampler image, sampler mask, vec4 parms)";

using ci::px4;
namespace kl = ci::kl;

/// The largest of max((luma − c)/(luma − 1), (luma − c)/luma) over the colour channels.
float dodgeBurnSaturation(const px4& s, float luma)
{
    float sat = -INFINITY;
    for (int c = 0; c < 3; ++c)
        sat = kl::max(sat, kl::max((luma - s[c]) / (luma - 1), (luma - s[c]) / luma));
    return sat;
}

px4 dodgeBurnPixel(const px4* in, const ci::KernelArguments& a)
{
    px4 s = kl::unpremultiply(in[0]);
    px4 delta = s;
    // Keeps luma off 0 and 1, which the saturation divides by. An input of 1.2 becomes 0.9999, and
    // delta carries the other 0.2001 to the end.
    for (int c = 0; c < 3; ++c)
        s[c] = kl::clamp(s[c], 0.0001f, 0.9999f);
    delta = delta - s;
    px4 m = a.vector(2) * in[1][0];
    float luma = (s[0] + s[1] + s[2]) * 0.33333f;
    // A smooth step: hc weighs highlights and sc shadows. Both weights are applied here and again
    // below, so with equal exposures the exponent is mask × e × (hc² + sc²), half strength at luma
    // 0.5.
    const float hc = luma * luma * (3 - 2 * luma), sc = 1 - hc;
    m = m * px4 { hc, sc, hc, sc };
    float sat = dodgeBurnSaturation(s, luma);
    // outputImage sends zeros for these two parameters, so satadj is 0 and the measured saturation
    // stands.
    const float satadj = m[2] * hc + m[3] * sc;
    sat = sat + sat * satadj * kl::min(1.0f, 2 - 2 * sat * satadj);
    // With luma 0.5, a full mask and exposure 1, the power is 0.354 and the gain 1.478, taking
    // luma to 0.739; exposure -1 takes it to 0.261. A zero mask gives a gain of 1.
    const float mult = 1 / (luma + std::pow(0.125f, m[0] * hc + m[1] * sc) * (1 - luma));
    s = s * mult;
    luma = luma * mult;
    const float newsat = dodgeBurnSaturation(s, luma);
    // A grey has no saturation to keep (0/0): it stays grey.
    const float ratio = newsat != 0 ? sat / newsat : 1.0f;
    // Pulls the channels towards the new luma until the old saturation returns. In the same
    // example a channel of 0.8 was scaled to 1.182 and comes back to about 0.896, below 1 again.
    for (int c = 0; c < 3; ++c)
        s[c] = luma + (s[c] - luma) * ratio + delta[c];
    s[3] = 1;
    return s;
}

CI_POINT_KERNEL("DGDodgeFilter", "dodge_code", (Sampler, Sampler, Vec4), dodgeBurnPixel)
CI_POINT_KERNEL("DGBurnFilter", "burn_code", (Sampler, Sampler, Vec4), dodgeBurnPixel)

constinit DGKernelSlot dodgeSlotStorage;
DGKernelSlot& dodgeSlot() { return dodgeSlotStorage; }

constinit DGKernelSlot burnSlotStorage;
DGKernelSlot& burnSlot() { return burnSlotStorage; }

void setupDGDodgeBurnFilter(fnd::ClassBuilder<DGDodgeBurnFilter>& b)
{
    b.member("inputImage", &DGDodgeBurnFilter::inputImage);
    b.member("inputMaskImage", &DGDodgeBurnFilter::inputMaskImage);
    b.member("inputExposure", &DGDodgeBurnFilter::inputExposure);
}

} // namespace

fnd::Ref<ci::Image> DGDodgeBurnFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto mask = DGImageValue(inputMaskImage);
    auto k = kernel();
    // Without a kernel the image also passes through unchanged; without an image the result is
    // null.
    if (!image || !mask || !k)
        return image;
    auto imageSampler = DGSampler(image,
        { .filter = ci::SamplerFilter::Linear, .definition = ci::FilterShape::shapeWithRect(image->definition()) });
    auto maskSampler = DGSampler(mask,
        { .filter = ci::SamplerFilter::Linear, .definition = ci::FilterShape::shapeWithRect(mask->definition()) });
    // The sign decides whether 0.125 to the power e falls below 1, which brightens, or above 1,
    // which darkens.
    const float e = direction() * float(DGNumber(inputExposure, 1));
    return DGApply(k, { fnd::Value(imageSampler), fnd::Value(maskSampler), fnd::Value(ci::Vector::vectorWithXYZW(e, e, 0, 0)) },
        { .definition = imageSampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGDodgeBurnFilter::customAttributes() const
{
    // The identity is 0 because a zero exposure makes the power, and with it the gain, 1.
    return DGAttributeDictionary({ { "inputExposure",
        fnd::Value(DGInputAttributes({ .identity = 0, .def = 1, .min = 0, .sliderMin = 0, .sliderMax = 1 })) } });
}

DGDodgeFilter::DGDodgeFilter()
{
    dodgeSlot().fill([] { return DGCompileKernels(kDodgeCode, "DGDodgeFilter"); });
}

fnd::Ref<ci::Kernel> DGDodgeFilter::kernel() const { return dodgeSlot().kernel(0); }

DGBurnFilter::DGBurnFilter()
{
    burnSlot().fill([] { return DGCompileKernels(kBurnCode, "DGBurnFilter"); });
}

fnd::Ref<ci::Kernel> DGBurnFilter::kernel() const { return burnSlot().kernel(0); }

FND_DEFINE_CLASS(DGDodgeBurnFilter, setupDGDodgeBurnFilter)
FND_DEFINE_CLASS(DGDodgeFilter)
FND_DEFINE_CLASS(DGBurnFilter)
DG_REGISTER_FILTER(DGDodgeFilter, "DGDodge", "DGDodgeFilter", "Dodge", DGStandardCategories())
DG_REGISTER_FILTER(DGBurnFilter, "DGBurn", "DGBurnFilter", "Burn", DGStandardCategories())
