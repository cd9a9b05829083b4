// The definition filter: its inputs, sub-filters, kernel and registration.

#include "ostrite/filters/tone/DGDefinitionFilter.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <cmath>

namespace {

// Raises local contrast by comparing each pixel's channel sum with that of a blurred copy and
// scaling the colour by a limited gain. The constructor compiles the kernel and prepares the clamp
// and blur sub-filters; outputImage then runs clamp, blur and kernel in that order. The
// sub-filters belong to the instance and are changed during a call, whereas the kernel slot is
// shared by all instances.
constexpr const char* kClarityText = "kernel vec4 clarity_new(sampler src, sampler blur, float pct)\n"
                                     "{\n"
                                     "  vec4 s = sample(src, samplerCoord(src));\n"
                                     "  vec4 b = sample(blur, samplerCoord(blur));\n"
                                     "  float sl = s.r + s.g + s.b;\n"
                                     "  float bl = b.r + b.g + b.b;\n"
                                     "  float dl = sl + (sl - bl) * pct;\n"
                                     "  float m = dl / max(sl, 0.0001);\n"
                                     "  m = 1.571 * (m - 1.0);\n"
                                     "  m = m / (1.0 + abs(m)) + 1.0;\n"
                                     "  m = clamp(m, 1.0 - 0.5 * pct, 1.0 + pct);\n"
                                     "  return vec4(s.rgb * m, s.a);\n"
                                     "}\n";

[[maybe_unused]] const bool clarityRegistered = [] {
    using enum ci::KernelParam;
    return ci::registerPointSpanRoutine("DGDefinitionFilter", "clarity_new", { Sampler, Sampler, Float },
        [](const ci::PointSpan& span, const ci::KernelArguments& a) {
            // In the kernel text, sums of 1.2 for the pixel and 1.0 for the blur at intensity 0.5
            // give dl = 1.3 and a ratio of 1.083, softened to a gain of about 1.116, inside the
            // limits 0.75 to 1.5. The 0.0001 floor avoids dividing by zero on black, and at
            // intensity 0 both limits are 1.
            DGClaritySpan(span.samples[0], span.samples[1], span.out, span.count, a.number(2));
        });
}();

constinit DGKernelSlot definitionSlotStorage;
DGKernelSlot& definitionSlot() { return definitionSlotStorage; }

fnd::Ref<ci::Filter> definitionSubFilter(std::string_view name, int version)
{
    // A negative version asks for the filter without naming a version; 0 asks for version 0
    // explicitly.
    auto f = version < 0 ? ci::filterWithName(name) : ci::filterWithName(name, version);
    if (f)
        f->setDefaults();
    return f;
}

void setupDGDefinitionFilter(fnd::ClassBuilder<DGDefinitionFilter>& b)
{
    b.member("inputImage", &DGDefinitionFilter::inputImage);
    b.member("inputRadius", &DGDefinitionFilter::inputRadius);
    b.member("inputIntensity", &DGDefinitionFilter::inputIntensity);
    b.member("inputClampv0", &DGDefinitionFilter::inputClampv0);
}

} // namespace

DGDefinitionFilter::DGDefinitionFilter()
{
    definitionSlot().fill([] { return DGCompileKernels(kClarityText, "DGDefinitionFilter"); });
    clamp_ = definitionSubFilter("CIAffineClamp", -1);
    clampVersion0_ = definitionSubFilter("CIAffineClamp", 0);
    blur_ = definitionSubFilter("CIGaussianBlur", -1);
    // An identity transform leaves the image in place, so the clamp does nothing but extend its
    // edges.
    const fnd::Value identity(fnd::BoxedValue::valueWithAffine(fnd::affineIdentity()));
    for (const auto& c : { clamp_, clampVersion0_ })
        if (c)
            c->setValue(identity, "inputTransform");
}

fnd::Ref<ci::Image> DGDefinitionFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto& clamp = DGInteger(inputClampv0) != 0 ? clampVersion0_ : clamp_;
    if (!image || !clamp || !blur_)
        return nullptr;
    // Clamping carries the edges on without end, so both samplers are limited to the input's own
    // extent.
    auto domain = ci::FilterShape::shapeWithRect(image->definition());
    auto source = DGSampler(image, { .definition = domain });
    // Extending the edges first keeps the blur from mixing in the transparent surroundings, which
    // would lower the blurred sums near the border and raise the gain there.
    auto clamped = runSubFilter(*clamp, image);
    // A radius that is not a finite number is not passed on, so the blur keeps the one it last
    // held, at first its default.
    if (inputRadius.isNumber() && std::isfinite(inputRadius.doubleValue()))
        blur_->setValue(inputRadius, ci::kCIInputRadiusKey);
    auto blurred = clamped ? runSubFilter(*blur_, clamped) : nullptr;
    if (!blurred)
        return nullptr;
    auto blurSampler = DGSampler(blurred, { .definition = domain });
    // The argument order follows the signature: source, blur, then intensity, which the routine
    // reads as number 2.
    return DGApply(definitionSlot().kernel(0), { fnd::Value(source), fnd::Value(blurSampler), fnd::Value(DGNumber(inputIntensity)) },
        { .definition = source->definition() });
}

FND_DEFINE_CLASS(DGDefinitionFilter, setupDGDefinitionFilter)
DG_REGISTER_FILTER(DGDefinitionFilter, kDGFilter_Definition, "DGDefinitionFilter", "Definition", DGStandardCategories())
