// CIMultiplyCompositing: premultiplied multiply, src·dst + src·(1 − dst.a) + dst·(1 − src.a), alpha
// included.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Multiplies two premultiplied images in one expression over all four channels, with the source as
// sample 0 and the backdrop as sample 1.
CI_POINT_KERNEL("CIMultiplyCompositing", "multiplyCompositing", (Sampler, Sampler),
    [](const px4* s, const KernelArguments&) {
        const px4 src = s[0], dst = s[1];
        // No unpremultiply is needed, as src · dst already carries both alphas. In the alpha
        // channel the terms reduce to the union: 0.5 and 0.5 give 0.25 + 0.25 + 0.25 = 0.75. A
        // fully transparent black dst returns src unchanged.
        return src * dst + src * (1.0f - dst[3]) + dst * (1.0f - src[3]);
    })

class CIMultiplyCompositing final : public CompositeFilter {
    FND_CLASS(CIMultiplyCompositing, CompositeFilter)

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k
            = kernelForRoutine("CIMultiplyCompositing", "multiplyCompositing");
        return k;
    }
};

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIMultiplyCompositing, "CIMultiplyCompositing", nullptr)
CI_REGISTER_FILTER(ci::builtin::CIMultiplyCompositing, "CIMultiplyCompositing",
    "Multiply Compositing", ci::kCICategoryCompositeOperation, ci::kCICategoryVideo,
    ci::kCICategoryStillImage, ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels,
    ci::kCICategoryBuiltIn)
