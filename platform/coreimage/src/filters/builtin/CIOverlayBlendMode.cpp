// CIOverlayBlendMode: the separable overlay blend mode, B(cb, cs) = hard-light(cs, cb), in the
// premultiplied source-over blend form.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Darkens or lightens by the backdrop's own value, then weights the result by the coverage of both
// images. The kernel works on straight colour for the blend and on premultiplied colour for the
// sum.
CI_POINT_KERNEL("CIOverlayBlendMode", "overlayBlend", (Sampler, Sampler),
    [](const px4* s, const KernelArguments&) {
        const px4 src = s[0], dst = s[1];
        px4 o = src * (1.0f - dst[3]) + dst * (1.0f - src[3]);
        px4 cs = kl::unpremultiply(src), cb = kl::unpremultiply(dst);
        for (int i = 0; i < 3; ++i) {
            // The test is on the backdrop, not the source. With cs = 0.8, a cb of 0.25 gives 0.4
            // and a cb of 0.75 gives 0.9; at cb = 0.5 both branches give cs, so there is no step.
            float b = cb[i] <= 0.5f ? 2.0f * cs[i] * cb[i]
                                    : 1.0f - 2.0f * (1.0f - cs[i]) * (1.0f - cb[i]);
            o[i] += src[3] * dst[3] * b;
        }
        // The loop skips alpha, so the union of the two coverages is written here.
        o[3] = src[3] + dst[3] - src[3] * dst[3];
        return o;
    })

class CIOverlayBlendMode final : public CompositeFilter {
    FND_CLASS(CIOverlayBlendMode, CompositeFilter)

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIOverlayBlendMode", "overlayBlend");
        return k;
    }
};

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIOverlayBlendMode, "CIOverlayBlendMode", nullptr)
CI_REGISTER_FILTER(ci::builtin::CIOverlayBlendMode, "CIOverlayBlendMode", "Overlay Blend Mode",
    ci::kCICategoryCompositeOperation, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
