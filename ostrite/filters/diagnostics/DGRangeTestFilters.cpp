// The colour-space test and extended-range test filters: inputs, kernels
// and registration.

#include "ostrite/filters/diagnostics/DGRangeTestFilters.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

namespace {

// Two test filters that make unusual pixel values visible: one amplifies very dark colour, the
// other flags colour well outside the 0 to 1 range. Each has its own process-wide slot, filled by
// the constructor and read by outputImage(), which returns null when no sampler can be made. The
// kernel texts spell out the same arithmetic as the C++ bodies registered under their names, so a
// changed limit or factor has to be changed in both places.
constexpr const char* kColorSpaceTestText = "kernel vec4 colorSpaceTest(sampler src)\n"
                                            "{\n"
                                            "  vec4 p = sample(src, samplerCoord(src));\n"
                                            "  return vec4(min(100.0 * p.rgb, 1.0), p.a);\n"
                                            "}\n";
constexpr const char* kExtendedRangeText = "kernel vec4 extendedRangeTestHotColdPixel(sampler src)\n"
                                           "{\n"
                                           "  vec4 p = unpremultiply(sample(src, samplerCoord(src)));\n"
                                           "  p = min(p.r, min(p.g, p.b)) < -0.1 ? vec4(0.0, 0.0, 1.0, 1.0)\n"
                                           "    : (max(p.r, max(p.g, p.b)) > 1.3 ? vec4(1.0, 0.0, 0.0, 1.0) : p);\n"
                                           "  return premultiply(p);\n"
                                           "}\n";

using ci::px4;
namespace kl = ci::kl;

CI_POINT_KERNEL("DGColorSpaceTestFilter", "colorSpaceTest", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    px4 p = s[0];
    // Anything from 0.01 up saturates at 1, while 0.004 becomes 0.4. There is no lower limit, so
    // -0.002 becomes -0.2. The values are scaled as sampled, still premultiplied: straight 0.02 at
    // alpha 0.25 is 0.005 here and comes out as 0.5.
    for (int c = 0; c < 3; ++c)
        p[c] = kl::min(100 * p[c], 1.0f);
    return p;
})

CI_POINT_KERNEL("DGExtendedRangeTestFilter", "extendedRangeTestHotColdPixel", (Sampler),
    [](const px4* s, const ci::KernelArguments&) {
        // Without this step alpha would hide bright colour: a premultiplied 0.7 at alpha 0.5 is
        // really 1.4 and has to be flagged.
        px4 p = kl::unpremultiply(s[0]);
        // The low test comes first and wins when both apply: (-0.2, 0.5, 1.5) turns blue, not red.
        // Both comparisons are strict, so values slightly outside 0 to 1, such as -0.05 or 1.2,
        // pass unchanged. A mark is opaque whatever the pixel's alpha was.
        if (kl::min(p[0], kl::min(p[1], p[2])) < -0.1f)
            p = px4 { 0, 0, 1, 1 };
        else if (kl::max(p[0], kl::max(p[1], p[2])) > 1.3f)
            p = px4 { 1, 0, 0, 1 };
        return kl::premultiply(p);
    })

constinit DGKernelSlot colorSpaceTestSlotStorage;
DGKernelSlot& colorSpaceTestSlot() { return colorSpaceTestSlotStorage; }

constinit DGKernelSlot extendedRangeSlotStorage;
DGKernelSlot& extendedRangeSlot() { return extendedRangeSlotStorage; }

void setupDGColorSpaceTestFilter(fnd::ClassBuilder<DGColorSpaceTestFilter>& b)
{
    b.member("inputImage", &DGColorSpaceTestFilter::inputImage);
}

void setupDGExtendedRangeTestFilter(fnd::ClassBuilder<DGExtendedRangeTestFilter>& b)
{
    b.member("inputImage", &DGExtendedRangeTestFilter::inputImage);
}

} // namespace

DGColorSpaceTestFilter::DGColorSpaceTestFilter()
{
    colorSpaceTestSlot().fill([] { return DGCompileKernels(kColorSpaceTestText, "DGColorSpaceTestFilter"); });
}

fnd::Ref<ci::Image> DGColorSpaceTestFilter::outputImage() const
{
    auto sampler = DGSampler(DGImageValue(inputImage));
    if (!sampler)
        return nullptr;
    // The output covers the sampler's own definition, whereas the extended-range filter below
    // clamps at the edges and uses the rectangle of the image's definition.
    return DGApply(colorSpaceTestSlot().kernel(0), { fnd::Value(sampler) }, { .definition = sampler->definition() });
}

DGExtendedRangeTestFilter::DGExtendedRangeTestFilter()
{
    extendedRangeSlot().fill([] { return DGCompileKernels(kExtendedRangeText, "DGExtendedRangeTestFilter"); });
}

fnd::Ref<ci::Image> DGExtendedRangeTestFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto sampler = DGSampler(image, { .wrap = ci::SamplerWrap::Clamp });
    if (!sampler)
        return nullptr;
    // The image is dereferenced only here, after the sampler check has returned for input that
    // gives no sampler.
    return DGApply(extendedRangeSlot().kernel(0), { fnd::Value(sampler) },
        { .definition = ci::FilterShape::shapeWithRect(image->definition()) });
}

FND_DEFINE_CLASS(DGColorSpaceTestFilter, setupDGColorSpaceTestFilter)
FND_DEFINE_CLASS(DGExtendedRangeTestFilter, setupDGExtendedRangeTestFilter)
DG_REGISTER_FILTER(DGColorSpaceTestFilter, kDGFilter_ColorSpaceTest, "DGColorSpaceTestFilter", "ColorSpaceTest",
    DGStandardCategories())
DG_REGISTER_FILTER(DGExtendedRangeTestFilter, kDGFilter_ExtendedRangeTest, "DGExtendedRangeTestFilter",
    "Extended Range Test", DGStandardCategories())
