// NothingFilter and the "bias2" kernel of the RAW decode stage.

#include "ostrite/pipeline/operations/detail/RawStageKernels.hpp"

#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>

namespace dg::rawdetail {

// Supplies the pixel code for two point kernels and the filter that applies the first of them. The
// lambdas registered with CI_POINT_KERNEL do the pixel work, while the kernel source strings have
// empty bodies and repeat the same module names, function names and argument lists. Keep the two
// in step when renaming a kernel or changing its arguments. Each kernel is fetched through a
// function-local static slot, so later requests reuse it.
void rawBias2Pixel(float* c, float bias, float slope) noexcept
{
    for (int i = 0; i < 3; ++i)
        c[i] = c[i] * slope - bias;
    const float lum = (std::max(c[0], 0.0f) + std::max(c[1], 0.0f) + std::max(c[2], 0.0f)) / 3.0f;
    const float m = std::min({ c[0], c[1], c[2] });
    // The divisor is above zero here, as lum is at least 0 and m is negative. This scale alone
    // would lift the lowest component exactly to 0; three negative components give lum 0 and scale
    // 0, hence black.
    float scale = m < 0 ? lum / (lum - m) : 1.0f;
    // Eases the pull as lum rises and cancels it from 0.5 up, so negatives can remain. For (0.4,
    // 0.1, -0.1), lum is 0.167 and scale goes from 0.625 to 0.75, leaving the lowest component
    // near -0.033.
    scale = scale + (1.0f - scale) * std::min(2.0f * lum, 1.0f);
    for (int i = 0; i < 3; ++i)
        c[i] = lum + scale * (c[i] - lum);
}

} // namespace dg::rawdetail

namespace {

CI_POINT_KERNEL(
    "NothingFilter", "nothing", (Sampler), [](const ci::px4* s, const ci::KernelArguments&) {
        return s[0];
    },
    ci::CI_PRESERVES_OPACITY)

CI_POINT_KERNEL(
    "DGRawDecodeOperation", "bias2", (Sampler, Float, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        // The bias is an offset, so on premultiplied colour its effect would vary with opacity.
        ci::px4 c = ci::kl::unpremultiply(s[0]);
        float rgb[3] = { c[0], c[1], c[2] };
        // Argument 0 is the sampler, so the numbers start at 1.
        dg::rawdetail::rawBias2Pixel(rgb, a.number(1), a.number(2));
        c[0] = rgb[0];
        c[1] = rgb[1];
        c[2] = rgb[2];
        return ci::kl::premultiply(c);
    },
    ci::CI_PRESERVES_OPACITY)

ci::KernelSlot& rawStageNothingSlot()
{
    static ci::KernelSlot slot;
    return slot;
}

ci::KernelSlot& rawStageBias2Slot()
{
    static ci::KernelSlot slot;
    return slot;
}

void setUpRawNothingFilter(fnd::ClassBuilder<dg::rawdetail::NothingFilter>& builder)
{
    builder.member("inputImage", &dg::rawdetail::NothingFilter::inputImage);
}

// A rectangle usable as a definition (finite, not null).
bool rawStageFiniteRect(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height) && r.size.width >= 0 && r.size.height >= 0;
}

} // namespace

FND_DEFINE_CLASS_NAMED(dg::rawdetail::NothingFilter, "NothingFilter", setUpRawNothingFilter)

static const bool kRawNothingFilterRegistered = [] {
    ci::registerHiddenFilterName("NothingFilter",
        ci::filterConstructor<dg::rawdetail::NothingFilter>(), nullptr);
    return true;
}();

namespace dg::rawdetail {

fnd::Ref<ci::Image> NothingFilter::outputImage() const
{
    fnd::Ref<ci::Image> image = inputImage.as<ci::Image>();
    if (!image)
        return nullptr;
    fnd::Ref<ci::Kernel> kernel = rawStageNothingSlot().at(0, [] {
        return ci::kernelsWithString("kernel vec4 nothing(sampler src) {}", "NothingFilter");
    });
    if (!kernel)
        return image;
    const cg::Rect extent = image->extent();
    fnd::Value options;
    // With a non-finite extent the options stay empty and the kernel is applied without a
    // definition.
    if (rawStageFiniteRect(extent))
        options = fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIApplyOptionDefinition),
            fnd::Value(ci::Vector::vectorWithRect(extent)) } }));
    fnd::Ref<ci::Image> out = apply(kernel, { fnd::Value(image) }, options);
    return out ? out->imageByCroppingToRect(extent) : nullptr;
}

fnd::Ref<ci::Kernel> rawBias2Kernel()
{
    return rawStageBias2Slot().at(0, [] {
        return ci::kernelsWithString(
            "kernel vec4 bias2(sampler src, float bias, float slope) {}", "DGRawDecodeOperation");
    });
}

} // namespace dg::rawdetail
