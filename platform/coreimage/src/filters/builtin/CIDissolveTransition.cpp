// CIDissolveTransition: the image fades into the target as time goes from 0
// to 1, out = image·(1 − t) + target·t on premultiplied pixels, over the union
// of both definitions (outside one image it is transparent). It declares
// that sum as its weighted-sum form, which a GPU layer may draw instead.

#include "fnd/Dictionary.hpp"
#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

#include <algorithm>
#include <cmath>

namespace ci::builtin {

CI_POINT_KERNEL("CIDissolveTransition", "dissolve", (Sampler, Sampler, Float),
    [](const px4* s, const KernelArguments& a) {
        float t = a.number(2);
        return s[0] * (1.0f - t) + s[1] * t;
    })

class CIDissolveTransition final : public Filter {
    FND_CLASS(CIDissolveTransition, Filter)
    fnd::Value inputImage;
    fnd::Value inputTargetImage;
    fnd::Value inputTime;

    fnd::Ref<Image> outputImage() const override
    {
        auto image = inputImage.as<Image>();
        if (!image)
            return nullptr;
        auto target = inputTargetImage.as<Image>();
        if (!target)
            target = Image::imageWithColor(0, 0, 0, 0)->imageByCroppingToRect(image->extent());
        auto s = KernelSampler::samplerWithImage(image),
             d = KernelSampler::samplerWithImage(target);
        auto options = fnd::Dictionary::create({ { fnd::Value(kCIApplyOptionDefinition),
            fnd::Value(s->definition()->unionWith(*d->definition())) } });
        return apply(
            kernel(), { fnd::Value(s), fnd::Value(d), fnd::Value(time()) }, fnd::Value(options));
    }
    // Both images present: the sum of image and target weighted by 1 − t
    // and t (without a target the CPU road fades to transparent).
    std::optional<WeightedSumForm> weightedSumForm() const override
    {
        if (!inputImage.as<Image>() || !inputTargetImage.as<Image>())
            return std::nullopt;
        const double t = time();
        return WeightedSumForm { std::string(kCIInputImageKey), std::string(kCIInputTargetImageKey), 1 - t, t };
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        return fnd::Dictionary::create(
            { { fnd::Value(kCIInputImageKey), fnd::Value(imageInputAttributes()) },
                { fnd::Value(kCIInputTargetImageKey), fnd::Value(imageInputAttributes()) },
                { fnd::Value(kCIInputTimeKey),
                    fnd::Value(scalarInputAttributes(kCIAttributeTypeTime, 0, 0, 0, 1, 0, 1)) } });
    }

private:
    /// inputTime clamped to 0-1; not a number (or none) is 0.
    double time() const
    {
        fnd::Value v = valueForKey(kCIInputTimeKey);
        double t = v.isNumber() ? v.doubleValue() : 0;
        return std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
    }
    fnd::Ref<Kernel> kernel() const
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIDissolveTransition", "dissolve");
        return k;
    }
};

namespace {
void setupCIDissolveTransition(fnd::ClassBuilder<CIDissolveTransition>& b)
{
    b.member("inputImage", &CIDissolveTransition::inputImage);
    b.member("inputTargetImage", &CIDissolveTransition::inputTargetImage);
    b.member("inputTime", &CIDissolveTransition::inputTime);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIDissolveTransition, "CIDissolveTransition",
    ci::builtin::setupCIDissolveTransition)
CI_REGISTER_FILTER(ci::builtin::CIDissolveTransition, "CIDissolveTransition", "Dissolve",
    ci::kCICategoryTransition, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
