// CIMultiplyBlendMode: the separable multiply blend mode, B(cb, cs) = cb·cs, in the premultiplied
// source-over blend form.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Multiplies source and backdrop colours where both cover a pixel and keeps each one alone
// elsewhere. The kernel takes the source as sample 0 and the backdrop as sample 1, and the class
// adds only the kernel lookup to CompositeFilter.
CI_POINT_KERNEL("CIMultiplyBlendMode", "multiplyBlend", (Sampler, Sampler),
    [](const px4* s, const KernelArguments&) {
        const px4 src = s[0], dst = s[1];
        px4 o = src * (1.0f - dst[3]) + dst * (1.0f - src[3]);
        px4 cs = kl::unpremultiply(src), cb = kl::unpremultiply(dst);
        // A source of 0.8 at alpha 0.5 over an opaque 0.5 gives 0.25 from the uncovered backdrop
        // plus 0.5 · 1 · 0.4, so 0.45.
        for (int i = 0; i < 3; ++i)
            o[i] += src[3] * dst[3] * (cb[i] * cs[i]);
        // The first sum leaves alpha one product short: for two alphas of 0.5 it holds 0.5, where
        // the union is 0.75.
        o[3] = src[3] + dst[3] - src[3] * dst[3];
        return o;
    })

class CIMultiplyBlendMode final : public CompositeFilter {
    FND_CLASS(CIMultiplyBlendMode, CompositeFilter)

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CIMultiplyBlendMode", "multiplyBlend");
        return k;
    }
};

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIMultiplyBlendMode, "CIMultiplyBlendMode", nullptr)
CI_REGISTER_FILTER(ci::builtin::CIMultiplyBlendMode, "CIMultiplyBlendMode", "Multiply Blend Mode",
    ci::kCICategoryCompositeOperation, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
