// The defringe filter: its input, kernel and registration. The kernel's
// maths is in MATHS.md ("Defringe").

#include "ostrite/filters/tone/DGDefringeFilter.hpp"

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

namespace {

constexpr const char* kDefringeKernelText = "kernel vec4 defringe(sampler src)";

CI_POINT_KERNEL("DGDefringeFilter", "defringe", (Sampler),
    [](const ci::px4* s, const ci::KernelArguments&) {
        // The purple test and the luma mix need straight colour, so alpha is divided out here and
        // multiplied back before the return.
        const ci::px4 u = ci::kl::unpremultiply(s[0]);
        const float top = ci::kl::max(u[0], ci::kl::max(u[1], u[2]));
        // Guards the division by top below. The negated test also catches a top that is not a
        // number, and the pixel then goes out as it came.
        if (!(top > 0))
            return s[0];
        // Purple is how far both red and blue stand above green, relative to the brightest
        // channel. For (0.5, 0.4, 0.5) that is 0.1 / 0.5 = 0.2, giving a weight of about 0.26; for
        // (0.8, 0.4, 0.9) it is 0.44, past the upper edge, so the pixel turns fully grey.
        const float purple = ci::kl::max(0.0f, ci::kl::min(u[0] - u[1], u[2] - u[1])) / top;
        const float weight = ci::kl::smoothstep(0.1f, 0.4f, purple);
        // Returning the source itself spares unaffected pixels the rounding of dividing and
        // multiplying by alpha.
        if (weight == 0)
            return s[0];
        const float luma = ci::kl::luma601(u);
        ci::px4 out = u;
        for (int c = 0; c < 3; ++c)
            out[c] = ci::kl::mix(u[c], luma, weight);
        return ci::kl::premultiply(out);
    },
    ci::CI_PRESERVES_OPACITY)

constinit DGKernelSlot defringeSlotStorage;
DGKernelSlot& defringeSlot() { return defringeSlotStorage; }

void setupDGDefringeFilter(fnd::ClassBuilder<DGDefringeFilter>& b)
{
    b.member("inputImage", &DGDefringeFilter::inputImage);
}

} // namespace

DGDefringeFilter::DGDefringeFilter()
{
    defringeSlot().fill([] { return DGCompileKernels(kDefringeKernelText, "DGDefringeFilter"); });
}

fnd::Ref<ci::Image> DGDefringeFilter::outputImage() const
{
    auto sampler = DGSampler(DGImageValue(inputImage));
    if (!sampler)
        return nullptr;
    return DGApply(defringeSlot().kernel(0), { fnd::Value(sampler) }, { .definition = sampler->definition() });
}

FND_DEFINE_CLASS(DGDefringeFilter, setupDGDefringeFilter)
DG_REGISTER_FILTER(DGDefringeFilter, kDGFilter_Defringe, "DGDefringeFilter", "Defringe", DGStandardCategories())
