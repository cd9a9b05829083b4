// The bias filter: its inputs, attributes, kernels and registration.

#include "ostrite/filters/tone/DGBiasFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

namespace {

// Adds one number to red, green and blue of the unpremultiplied colour and, for a negative bias on
// request, draws the channels towards their average. Each kernel is written twice, as kernel text
// and as a C++ point function under the same class and kernel name, so a change to one belongs in
// the other too. The constructor fills a shared slot from the text, and outputImage picks from it
// by position: 0 is the plain bias, 1 the gamut map.
constexpr const char* kBiasKernelText
    = "kernel vec4 bias (sampler src, vec4 bv)\n"
      "{\n"
      "  vec4 t = unpremultiply(sample(src, samplerCoord(src)));\n"
      "  return premultiply(t + bv);\n"
      "}\n"
      "kernel vec4 biasGamutMap (sampler src, vec4 bv)\n"
      "{\n"
      "  vec4 t = unpremultiply(sample(src, samplerCoord(src))) + bv;\n"
      "  float lum = dot(max(t.rgb, 0.0), vec3(1.0/3.0));\n"
      "  float tmin = min(t.r, min(t.g, t.b));\n"
      "  float scale = tmin < 0.0 ? lum / (lum - tmin) : 1.0;\n"
      "  scale = scale + (1.0 - scale) * min(2.0 * lum, 1.0);\n"
      "  t.rgb = lum + scale * (t.rgb - lum);\n"
      "  return premultiply(t);\n"
      "}\n";

using ci::px4;
namespace kl = ci::kl;

// The bias vector arrives with a fourth component of 0, so alpha is unchanged, as the opacity flag
// requires.
CI_POINT_KERNEL("DGBiasFilter", "bias", (Sampler, Vec4),
    [](const px4* s, const ci::KernelArguments& a) { return kl::premultiply(kl::unpremultiply(s[0]) + a.vector(1)); },
    ci::CI_PRESERVES_OPACITY)

CI_POINT_KERNEL("DGBiasFilter", "biasGamutMap", (Sampler, Vec4),
    [](const px4* s, const ci::KernelArguments& a) {
        // For example { 0.5, 0.3, 0.1 } with bias -0.2 becomes { 0.3, 0.1, -0.1 }: lum is 0.133,
        // scale first 0.571, then 0.686, and the result is about { 0.248, 0.110, -0.027 }.
        px4 t = kl::unpremultiply(s[0]) + a.vector(1);
        const float third = 1.0f / 3.0f;
        const float lum = kl::max(t[0], 0.0f) * third + kl::max(t[1], 0.0f) * third + kl::max(t[2], 0.0f) * third;
        const float tmin = kl::min(t[0], kl::min(t[1], t[2]));
        // The divisor is positive here, since lum is at least 0 and tmin below it. With no channel
        // above zero lum is 0, so is scale, and the pixel turns black.
        float scale = tmin < 0 ? lum / (lum - tmin) : 1.0f;
        // Gives back part of the spread as lum rises; from 0.5 up the scale is 1 and the colour
        // stays as it is.
        scale = scale + (1 - scale) * kl::min(2 * lum, 1.0f);
        for (int c = 0; c < 3; ++c)
            t[c] = lum + scale * (t[c] - lum);
        return kl::premultiply(t);
    },
    ci::CI_PRESERVES_OPACITY)

constinit DGKernelSlot biasSlotStorage;
// One slot serves all instances of the filter.
DGKernelSlot& biasSlot() { return biasSlotStorage; }

void setupDGBiasFilter(fnd::ClassBuilder<DGBiasFilter>& b)
{
    b.member("inputImage", &DGBiasFilter::inputImage);
    b.member("inputBias", &DGBiasFilter::inputBias);
    b.member("inputBiasGamutMap", &DGBiasFilter::inputBiasGamutMap);
}

} // namespace

DGBiasFilter::DGBiasFilter()
{
    // The 2 matches the number of kernels in the text.
    biasSlot().fill([] { return DGCompileKernels(kBiasKernelText, "DGBiasFilter", 2); });
}

fnd::Ref<ci::Image> DGBiasFilter::outputImage() const
{
    auto sampler = DGSampler(DGImageValue(inputImage));
    if (!sampler)
        return nullptr;
    const double b = DGNumber(inputBias);
    // A positive bias cannot push a channel below zero that was not there already, so only a
    // negative one uses the gamut map.
    const bool gamutMap = b < 0 && DGInteger(inputBiasGamutMap) != 0;
    const float bf = float(b);
    // The result keeps the input's domain, because the bias moves no pixels.
    return DGApply(biasSlot().kernel(gamutMap ? 1 : 0),
        { fnd::Value(sampler), fnd::Value(ci::Vector::vectorWithXYZW(bf, bf, bf, 0)) }, { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGBiasFilter::customAttributes() const
{
    return DGAttributeDictionary({ { "inputBias", fnd::Value(DGInputAttributes({ .def = 0, .min = -5, .max = 50 })) } });
}

FND_DEFINE_CLASS(DGBiasFilter, setupDGBiasFilter)
DG_REGISTER_FILTER(DGBiasFilter, kDGFilter_Bias, "DGBiasFilter", "Bias", DGStandardCategories())
