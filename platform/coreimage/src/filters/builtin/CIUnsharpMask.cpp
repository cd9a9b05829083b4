// CIUnsharpMask: c + intensity · (c − blur_σ(c)) on premultiplied colour,
// σ = inputRadius; alpha kept; range-clamped.

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"
#include "platform/coreimage/src/filters/builtin/UnsharpSpans.hpp"

namespace ci::builtin {

// The colour channels sharpened and clamped to [min(0, c), max(alpha, c)]
// (premultiplied), as a span loop (UnsharpSpans.hpp).
[[maybe_unused]] const bool unsharpMaskRegistered = [] {
    using enum KernelParam;
    // Registered during static initialisation, so the routine is in place before operate() looks
    // it up by the same two names. It handles a run of pixels per call instead of one.
    return registerPointSpanRoutine("CIUnsharpMask", "unsharpMask", { Sampler, Sampler, Float },
        [](const PointSpan& span, const KernelArguments& a) {
            // Sample 0 is the original and sample 1 its blur, as operate() passes them. At
            // intensity 0.5, a channel of 0.6 against a blurred 0.5 becomes 0.65; 0.98 against 0.6
            // would reach 1.17 and stops at an alpha of 1.
            unsharpMaskSpan(span.samples[0], span.samples[1], span.out, span.count, float(a.number(2)));
        },
        CI_PRESERVES_OPACITY);
}();

class CIUnsharpMask final : public ImageOperationFilter {
    FND_CLASS(CIUnsharpMask, ImageOperationFilter)
    fnd::Value inputRadius, inputIntensity;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        double sigma = numberInput(kCIInputRadiusKey, 2.5),
               amount = numberInput(kCIInputIntensityKey, 0.5);
        // A zero sigma would leave no difference to add, and a zero amount would add none of it,
        // so either one returns the input without a blur pass.
        if (sigma <= 0 || amount == 0)
            return image;
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIUnsharpMask", "unsharpMask");
        auto s = KernelSampler::samplerWithImage(image);
        auto blurred = KernelSampler::samplerWithImage(image->imageByGaussianBlur(sigma));
        // Taking the definition from the original sampler alone keeps the blur's spread from
        // widening the output.
        auto options = fnd::Dictionary::create(
            { { fnd::Value(kCIApplyOptionDefinition), fnd::Value(s->definition()) } });
        return apply(
            k, { fnd::Value(s), fnd::Value(blurred), fnd::Value(amount) }, fnd::Value(options));
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        // The leading 2.5 here and 0.5 below repeat the fallbacks in operate() and should move
        // with them.
        d.setObject(
            fnd::Value(scalarInputAttributes(kCIAttributeTypeDistance, 2.5, 0, 0, 500, 0, 100)),
            fnd::Value(kCIInputRadiusKey));
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 0.5, 0, 0, 100, 0, 1)),
            fnd::Value(kCIInputIntensityKey));
    }
};

namespace {
void setupCIUnsharpMask(fnd::ClassBuilder<CIUnsharpMask>& b)
{
    b.member("inputRadius", &CIUnsharpMask::inputRadius);
    b.member("inputIntensity", &CIUnsharpMask::inputIntensity);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIUnsharpMask, "CIUnsharpMask", ci::builtin::setupCIUnsharpMask)
CI_REGISTER_FILTER(ci::builtin::CIUnsharpMask, "CIUnsharpMask", "Unsharp Mask",
    ci::kCICategorySharpen, ci::kCICategoryVideo, ci::kCICategoryStillImage, ci::kCICategoryBuiltIn)
