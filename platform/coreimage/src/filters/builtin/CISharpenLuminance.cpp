// CISharpenLuminance: the luma of unpremultiplied colour sharpened against
// its Gaussian blur (σ 1), y' = y + sharpness · (y − y_blur), added to every
// colour channel so chroma is kept; range-clamped; alpha kept.

#include "platform/coreimage/src/filters/builtin/GeometryFilters.hpp"

namespace ci::builtin {

/// σ of the blur the luma is sharpened against.
inline constexpr double kSharpenLuminanceSigma = 1.0;

// Works on two samples of the same place, the image at 0 and its blurred copy at 1, with the
// sharpness as argument 2; operate() builds the argument list in that order.
CI_POINT_KERNEL(
    "CISharpenLuminance", "sharpenLuminance", (Sampler, Sampler, Float),
    [](const px4* s, const KernelArguments& a) {
        px4 c = kl::unpremultiply(s[0]);
        // A blurred pixel with no alpha has no colour to recover, so its luma is taken as 0
        // instead of being unpremultiplied.
        float blurredLuma = s[1][3] > 0 ? luma(kl::unpremultiply(s[1])) : 0.0f;
        float delta = a.number(2) * (luma(c) - blurredLuma);
        px4 o = c;
        // One shared delta keeps the differences between channels: a luma of 0.6 against a blurred
        // 0.5 at sharpness 0.4 adds 0.04 to all three.
        for (int i = 0; i < 3; ++i)
            o[i] = c[i] + delta;
        return kl::premultiply(clampToRangeOf(o, c));
    },
    CI_PRESERVES_OPACITY)

class CISharpenLuminance final : public ImageOperationFilter {
    FND_CLASS(CISharpenLuminance, ImageOperationFilter)
    fnd::Value inputSharpness;

protected:
    fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const override
    {
        double amount = numberInput("inputSharpness", 0.4);
        // With no sharpness the delta is 0 everywhere, so the blur and the kernel pass are
        // skipped.
        if (amount == 0)
            return image;
        // The lookup runs once, on the first call that gets past the zero test, and later calls
        // share the kernel.
        static const fnd::Ref<Kernel> k
            = kernelForRoutine("CISharpenLuminance", "sharpenLuminance");
        auto s = KernelSampler::samplerWithImage(image);
        auto blurred
            = KernelSampler::samplerWithImage(image->imageByGaussianBlur(kSharpenLuminanceSigma));
        // The result is defined only where the original is; the blurred copy's wider area must not
        // enlarge it.
        auto options = fnd::Dictionary::create(
            { { fnd::Value(kCIApplyOptionDefinition), fnd::Value(s->definition()) } });
        return apply(
            k, { fnd::Value(s), fnd::Value(blurred), fnd::Value(amount) }, fnd::Value(options));
    }
    void addAttributes(fnd::Dictionary& d) const override
    {
        d.setObject(fnd::Value(scalarInputAttributes(kCIAttributeTypeScalar, 0.4, 0, 0, 20, 0, 2)),
            fnd::Value("inputSharpness"));
    }
};

namespace {
void setupCISharpenLuminance(fnd::ClassBuilder<CISharpenLuminance>& b)
{
    b.member("inputSharpness", &CISharpenLuminance::inputSharpness);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(
    ci::builtin::CISharpenLuminance, "CISharpenLuminance", ci::builtin::setupCISharpenLuminance)
CI_REGISTER_FILTER(ci::builtin::CISharpenLuminance, "CISharpenLuminance", "Sharpen Luminance",
    ci::kCICategorySharpen, ci::kCICategoryVideo, ci::kCICategoryStillImage, ci::kCICategoryBuiltIn)
