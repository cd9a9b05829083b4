// CIBlendWithMask: the mask's luma m (clamped to 0-1) mixes the image over
// the background: out = image·m + background·(1 − m), premultiplied.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Mixes two images by the brightness of a third. The point kernel does the arithmetic for one
// pixel, and outputImage prepares its three samplers, in the order image, background, mask, and
// the area over which it runs. Without an image there is no output; without a mask the base
// class's result is used.
CI_POINT_KERNEL("CIBlendWithMask", "blendWithMask", (Sampler, Sampler, Sampler),
    [](const px4* s, const KernelArguments&) {
        // Clamping keeps both weights within 0 to 1. With m = 0.25, an image value of 0.8 over a
        // background of 0.4 gives 0.2 + 0.3 = 0.5.
        float m = kl::clamp(luma(s[2]), 0.0f, 1.0f);
        return s[0] * m + s[1] * (1.0f - m);
    })

class CIBlendWithMask final : public CompositeFilter {
    FND_CLASS(CIBlendWithMask, CompositeFilter)
    fnd::Value inputMaskImage;

    fnd::Ref<Image> outputImage() const override
    {
        auto image = inputImage.as<Image>();
        auto mask = inputMaskImage.as<Image>();
        if (!image)
            return nullptr;
        if (!mask)
            return CompositeFilter::outputImage();
        auto background = inputBackgroundImage.as<Image>();
        // A missing background becomes transparent black, which reduces the mix to image times m.
        if (!background)
            background = Image::imageWithColor(0, 0, 0, 0);
        auto s = KernelSampler::samplerWithImage(image),
             b = KernelSampler::samplerWithImage(background),
             m = KernelSampler::samplerWithImage(mask);
        // The image can contribute only where the mask is defined too, hence the intersection; the
        // background shows wherever m is below 1, so its whole definition is added.
        auto domain = s->definition()->intersectWith(*m->definition())->unionWith(*b->definition());
        auto options = fnd::Dictionary::create(
            { { fnd::Value(kCIApplyOptionDefinition), fnd::Value(domain) } });
        // The sampler order fixes the kernel's s[0], s[1] and s[2]; swapping two here changes the
        // mix without any error.
        return apply(
            kernel(), { fnd::Value(s), fnd::Value(b), fnd::Value(m) }, fnd::Value(options));
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        // Works on a mutable copy, so the mask entry is added without altering the dictionary the
        // base class returned.
        auto d = fnd::dynamicRefCast<fnd::Dictionary>(
            CompositeFilter::customAttributes()->mutableCopy());
        d->setObject(fnd::Value(imageInputAttributes()), fnd::Value("inputMaskImage"));
        return d;
    }

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIBlendWithMask", "blendWithMask");
        return k;
    }
};

namespace {
void setupCIBlendWithMask(fnd::ClassBuilder<CIBlendWithMask>& b)
{
    b.member("inputMaskImage", &CIBlendWithMask::inputMaskImage);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(
    ci::builtin::CIBlendWithMask, "CIBlendWithMask", ci::builtin::setupCIBlendWithMask)
CI_REGISTER_FILTER(ci::builtin::CIBlendWithMask, "CIBlendWithMask", "Blend With Mask",
    ci::kCICategoryCompositeOperation, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
