// The vignette and linear vignette filters: their inputs, attributes,
// kernels and registration. The kernels' maths is in MATHS.md ("Vignettes").

#include "ostrite/filters/tone/DGVignetteFilters.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <cmath>
#include <vector>

namespace {

// One text, two kernels: the vignette keeps the first, the linear vignette the second.
constexpr const char* kVignetteKernelText
    = "kernel vec4 vignette(sampler src, vec2 halfSize, vec2 centre, float radius, float intensity, float type)\n"
      "kernel vec4 linearVignette(sampler src, vec2 size, float offset, float ky, float kx)\n";

using ci::px4;
namespace kl = ci::kl;

/// Scales the colour of every pixel of the span by gain(x, y) at its centre,
/// keeping its opacity. Point routines: the span's pixels stay in the
/// evaluator's fused loop, with no plane of their own; the radial vignette's
/// spans take many pixels a vector (DGToneSpans.hpp).
template <class Gain>
void vignetteScaleSpan(const ci::PointSpan& span, Gain gain)
{
    const float* in = span.samples[0];
    // A span lies in one row, so the y of the pixel centres is worked out once.
    const float py = float(span.y) + 0.5f;
    for (size_t i = 0; i < span.count; ++i) {
        const float* p = in + i * 4;
        const float g = gain(float(span.x + int64_t(i)) + 0.5f, py);
        const px4 r = DGScaledColourPixel(px4 { p[0], p[1], p[2], p[3] }, g);
        // Copying the bytes avoids writing a vector through a float pointer, which would assume
        // vector alignment. The pixel was read whole before this, so the output may be the input.
        __builtin_memcpy(span.out + i * 4, &r, sizeof(r));
    }
}

// Turns the filter's radius into the distance where darkening starts. With a half size of (400,
// 300), d is 500, and a radius of 2 starts it at 500 / 2 = 250. From there the falloff rises to 1
// at distance d, the corners, where intensity 1 leaves a gain of 0.5.
void vignetteSpan(const ci::PointSpan& span, const ci::KernelArguments& a)
{
    const px4 half = a.vector(1), centre = a.vector(2);
    const float radius = a.number(3), intensity = a.number(4), type = a.number(5);
    const float d = std::sqrt(half[0] * half[0] + half[1] * half[1]);
    // The test keeps the divisor above 0. From radius 3 up to 4 the quotient is d or more and
    // clamps to d, which leaves a gain of 1 everywhere.
    const float start = radius < 4 ? kl::clamp(d / (4 - radius), 0.0f, d) : 0.0f;
    DGVignetteSpan(span.samples[0], span.out, span.count, span.x, span.y, { centre[0], centre[1], d, start, intensity, type });
}

// The level is a plane over the image, in stops: a level of 1 halves the colour and -1 doubles it.
// The filter folds angle and intensity into offset, ky and kx, so no trigonometry is done per
// pixel.
void linearVignetteSpan(const ci::PointSpan& span, const ci::KernelArguments& a)
{
    const px4 size = a.vector(1);
    const float offset = a.number(2), ky = a.number(3), kx = a.number(4);
    vignetteScaleSpan(span, [&](float px, float py) {
        const float level = offset + ky * py / size[1] + kx * px / size[0];
        // The clamp holds the gain between 2^-16 and 2^16, however steep the plane or far the
        // pixel.
        return std::exp2(-kl::clamp(level, -16.0f, 16.0f));
    });
}

// The bodies write every pixel's own alpha: no opacity copy by the evaluator.
#define DG_VIGNETTE_ROUTINES(library)                                                                                   \
    [[maybe_unused]] const bool library##Registered = [] {                                                           \
        using enum ci::KernelParam;                                                                                 \
        return ci::registerPointSpanRoutine(#library, "vignette", { Sampler, Vec2, Vec2, Float, Float, Float }, vignetteSpan) \
            && ci::registerPointSpanRoutine(#library, "linearVignette", { Sampler, Vec2, Float, Float, Float }, linearVignetteSpan); \
    }();
// Both filters compile the same two-kernel text, each under its own library name, so both routines
// are registered under each name. These names must stay equal to the ones given to
// DGCompileKernels.
DG_VIGNETTE_ROUTINES(DGVignetteFilter)
DG_VIGNETTE_ROUTINES(DGLinearVignetteFilter)
#undef DG_VIGNETTE_ROUTINES

constinit DGKernelSlot vignetteSlotStorage;
DGKernelSlot& vignetteSlot() { return vignetteSlotStorage; }

// Each filter has its own slot, since both look up their kernel at index 0.
constinit DGKernelSlot linearVignetteSlotStorage;
DGKernelSlot& linearVignetteSlot() { return linearVignetteSlotStorage; }

void setupDGVignetteFilter(fnd::ClassBuilder<DGVignetteFilter>& b)
{
    b.member("inputImage", &DGVignetteFilter::inputImage);
    b.member("inputRadius", &DGVignetteFilter::inputRadius);
    b.member("inputIntensity", &DGVignetteFilter::inputIntensity);
    b.member("inputType", &DGVignetteFilter::inputType);
    b.member("inputExtent", &DGVignetteFilter::inputExtent);
}

void setupDGLinearVignetteFilter(fnd::ClassBuilder<DGLinearVignetteFilter>& b)
{
    b.member("inputImage", &DGLinearVignetteFilter::inputImage);
    b.member("inputIntensity", &DGLinearVignetteFilter::inputIntensity);
    b.member("inputAngle", &DGLinearVignetteFilter::inputAngle);
    b.member("inputExtent", &DGLinearVignetteFilter::inputExtent);
}

// Mind the order: the minimum comes last here. So (0, 1, 0, 2, 0) means identity 0, default 1, a
// slider from 0 to 2 and minimum 0.
fnd::Value vignetteAttributes(double identity, double def, double sliderMin, double sliderMax, double min)
{
    return fnd::Value(DGInputAttributes({ .identity = identity, .def = def, .min = min, .sliderMin = sliderMin, .sliderMax = sliderMax }));
}

} // namespace

DGVignetteFilter::DGVignetteFilter()
{
    vignetteSlot().fill([] { return DGCompileKernels(kVignetteKernelText, "DGVignetteFilter", 1); });
}

fnd::Ref<ci::Image> DGVignetteFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    const auto extent = DGRectValue(inputExtent);
    if (!image || !extent)
        return image;
    const int64_t type = DGInteger(inputType);
    const float intensity = float(DGNumber(inputIntensity, 1));
    const double hw = extent->size.width / 2, hh = extent->size.height / 2;
    const double m = std::min(hw, hh), d = std::sqrt(hw * hw + hh * hh);
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones; d / m below relies on it.
    if (!(m > 0))
        return image; // no geometry to place a vignette on
    // With half sizes 400 and 300, d is 500 and m is 300. A radius of 3 would start at 500, so it
    // becomes 4 - 500 / 300, about 2.33, which starts at 300.
    const double r = DGNumber(inputRadius);
    // Keeps d / (4 − radius), where the vignette starts, within half the shorter side.
    const fnd::Value radius = d / (4 - r) > m ? fnd::Value(4 - d / m) : fnd::Value(r);
    auto sampler = DGSampler(image);
    // The centre includes the extent's origin because the routine measures from absolute pixel
    // positions. Type 2 negates the intensity, so the gain grows outwards and brightens: 1.5 in
    // the corners at intensity 1. Type 1 raises the gain to the power 2.2, which takes a corner
    // from 0.5 to about 0.22.
    return DGApply(vignetteSlot().kernel(0),
        { fnd::Value(sampler), fnd::Value(ci::Vector::vectorWithXY(hw, hh)),
            fnd::Value(ci::Vector::vectorWithXY(extent->origin.x + hw, extent->origin.y + hh)), radius,
            fnd::Value(type == 2 ? -intensity : intensity), fnd::Value(type == 1 ? 1.0 : 0.0) },
        { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGVignetteFilter::customAttributes() const
{
    // The default intensity of 1 matches the fallback in outputImage; change them together.
    return DGAttributeDictionary({
        { "inputType", vignetteAttributes(0, 0, 0, 1, 0) },
        { "inputIntensity", vignetteAttributes(0, 1, 0, 2, 0) },
        { "inputRadius", vignetteAttributes(0, 0, 0, 2, 0) },
    });
}

DGLinearVignetteFilter::DGLinearVignetteFilter()
{
    // The linear kernel is second in the shared text, so it is moved to index 0 of this slot. An
    // empty result is passed on as it is, since it has no element 1 to read.
    linearVignetteSlot().fill([] {
        auto kernels = DGCompileKernels(kVignetteKernelText, "DGLinearVignetteFilter", 2);
        return kernels.empty() ? kernels : DGKernelSlot::Kernels { kernels[1] };
    });
}

fnd::Ref<ci::Image> DGLinearVignetteFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    const auto extent = DGRectValue(inputExtent);
    // The kernel divides by width and height, so both must be above 0; the negated form also turns
    // away NaN.
    if (!image || !extent || !(extent->size.width > 0) || !(extent->size.height > 0))
        return image;
    const DGFloat intensity = DGNumber(inputIntensity, 0.25);
    // The angle input is in degrees, while sin and cos take radians.
    const DGFloat angle = DGNumber(inputAngle) * 0.017453292;
    auto sampler = DGSampler(image);
    // The offset makes the level 0, and so the gain 1, at half the width and half the height. At
    // angle 0 and intensity 0.25 it is -0.125 and kx is 0.25: the level runs from -0.125 at x = 0
    // (gain about 1.09) to 0.125 at the full width (about 0.92).
    return DGApply(linearVignetteSlot().kernel(0),
        { fnd::Value(sampler), fnd::Value(ci::Vector::vectorWithXY(extent->size.width, extent->size.height)),
            fnd::Value(-0.5 * intensity * (std::sin(angle) + std::cos(angle))), fnd::Value(intensity * std::sin(angle)),
            fnd::Value(intensity * std::cos(angle)) },
        { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGLinearVignetteFilter::customAttributes() const
{
    return DGAttributeDictionary({
        { "inputAngle", vignetteAttributes(0, 0, -180, 180, -180) },
        { "inputIntensity", vignetteAttributes(0, 0.25, -1, 1, -1) },
    });
}

FND_DEFINE_CLASS(DGVignetteFilter, setupDGVignetteFilter)
FND_DEFINE_CLASS(DGLinearVignetteFilter, setupDGLinearVignetteFilter)
DG_REGISTER_FILTER(DGVignetteFilter, "Vignette", "DGVignetteFilter", "DGVignetteFilter", DGStandardAndRasterCategories())
DG_REGISTER_FILTER(DGLinearVignetteFilter, "LinearVignette", "DGLinearVignetteFilter", "DGLinearVignetteFilter",
    DGStandardAndRasterCategories())
