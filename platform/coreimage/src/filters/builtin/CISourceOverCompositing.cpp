// CISourceOverCompositing: the Porter-Duff over operator on premultiplied pixels.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

// Lays the source, sample 0, over the backdrop, sample 1, with one formula for colour and alpha.
CI_POINT_KERNEL("CISourceOverCompositing", "sourceOver", (Sampler, Sampler),
    [](const px4* s, const KernelArguments&) {
        const px4 src = s[0], dst = s[1];
        // Only the backdrop is weighted, since src already holds its own alpha. A source of 0.4 at
        // alpha 0.5 over an opaque 0.6 gives 0.4 + 0.3 = 0.7 with alpha 1. At source alpha 1 the
        // backdrop drops out.
        return src + dst * (1.0f - src[3]);
    })

class CISourceOverCompositing final : public CompositeFilter {
    FND_CLASS(CISourceOverCompositing, CompositeFilter)

protected:
    fnd::Ref<Kernel> kernel() const override
    {
        static const fnd::Ref<Kernel> k = kernelForRoutine("CISourceOverCompositing", "sourceOver");
        return k;
    }
};

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CISourceOverCompositing, "CISourceOverCompositing", nullptr)
CI_REGISTER_FILTER(ci::builtin::CISourceOverCompositing, "CISourceOverCompositing",
    "Source Over Compositing", ci::kCICategoryCompositeOperation, ci::kCICategoryVideo,
    ci::kCICategoryStillImage, ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels,
    ci::kCICategoryBuiltIn)
