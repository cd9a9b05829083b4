// The hot and cold pixel filter: inputs, kernels and registration.

#include "ostrite/filters/diagnostics/DGHotColdPixelFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

#include <cmath>

namespace {

// Marks pixels near the top or bottom of the tonal range, or replaces the picture with a
// per-channel map of them. Constructing a filter fills two process-wide slots from the kernel
// texts; the bodies are the C++ functions registered here under the same library and kernel names,
// so text and registration have to change together. outputImage() reads the inputs, and the
// overlay type decides which slot's kernel runs or whether the input image comes back. The kernels
// test unpremultiplied colour, so transparency does not shift the thresholds.
constexpr const char* kTagHotPixelsText = "kernel vec4 kmTagHotPixels(sampler src, float hot, float cold, float show)";
// The order of these declarations matters: outputImage() uses overlay types 0 to 3 directly as the
// index into the compiled kernels.
constexpr const char* kOverlayText = "kernel vec4 colorHot(sampler src)\n"
                                     "kernel vec4 colorCold(sampler src)\n"
                                     "kernel vec4 blackAndWhiteHot(sampler src)\n"
                                     "kernel vec4 blackAndWhiteCold(sampler src)\n";

using ci::px4;
namespace kl = ci::kl;

CI_POINT_KERNEL("DGHotColdPixelFilter", "kmTagHotPixels", (Sampler, Float, Float, Float),
    [](const px4* s, const ci::KernelArguments& a) {
        const px4 pixel = kl::unpremultiply(s[0]);
        const float H = a.number(1), C = a.number(2), S = a.number(3);
        // The largest channel serves both tests, so one bright channel is enough for hot, while
        // cold needs all three channels low.
        const float m = kl::max(pixel[0], kl::max(pixel[1], pixel[2]));
        // With S at 2 the hot mark is the pixel itself, so the cold test below, which builds on
        // `hot`, leaves only blue marks.
        const px4 red = S == 2 ? pixel : px4 { 1, 0, 0, 1 };
        const px4 blue { 0, 0, 1, 1 };
        // The margins widen both tests a little: with H at 1 a maximum of 0.996 is marked hot, and
        // with C at 0 a maximum of 0.0004 is marked cold.
        const px4 hot = m >= H - 0.005f ? red : pixel;
        const px4 cold = m <= C + 0.0005f ? blue : hot;
        px4 result = S < 2 ? hot : pixel;
        if (S > 0)
            result = cold;
        return kl::premultiply(result);
    })

/// An overlay: each colour channel marked by `mark`, then the three set to their mean when `grey`.
template <bool Hot, bool Grey> px4 hotColdOverlay(const px4* s, const ci::KernelArguments&)
{
    px4 p = kl::unpremultiply(s[0]);
    // Here 1 means "at or above 0.995" for hot but "not cold" for cold, so a cold channel turns
    // black. The magnitude is tested for cold, so -0.2 counts as lit.
    for (int c = 0; c < 3; ++c)
        p[c] = (Hot ? p[c] >= 0.995f : std::fabs(p[c]) >= 0.0005f) ? 1.0f : 0.0f;
    // The mean shows how many channels were set: two of three give a grey of about 0.667.
    if constexpr (Grey) {
        const float mean = (p[0] + p[1] + p[2]) / 3;
        p[0] = p[1] = p[2] = mean;
    }
    return kl::premultiply(p);
}

CI_POINT_KERNEL("DGHotColdPixelFilter", "colorHot", (Sampler), hotColdOverlay<true, false>, ci::CI_PRESERVES_OPACITY)
CI_POINT_KERNEL("DGHotColdPixelFilter", "colorCold", (Sampler), hotColdOverlay<false, false>, ci::CI_PRESERVES_OPACITY)
CI_POINT_KERNEL("DGHotColdPixelFilter", "blackAndWhiteHot", (Sampler), hotColdOverlay<true, true>, ci::CI_PRESERVES_OPACITY)
CI_POINT_KERNEL("DGHotColdPixelFilter", "blackAndWhiteCold", (Sampler), hotColdOverlay<false, true>, ci::CI_PRESERVES_OPACITY)

constinit DGKernelSlot hotPixelSlotStorage;
DGKernelSlot& hotPixelSlot() { return hotPixelSlotStorage; }

constinit DGKernelSlot overlaySlotStorage;
DGKernelSlot& overlaySlot() { return overlaySlotStorage; }

void setupDGHotColdPixelFilter(fnd::ClassBuilder<DGHotColdPixelFilter>& b)
{
    b.member("inputImage", &DGHotColdPixelFilter::inputImage);
    b.member(kDGHotColdPixels_InputHotThreshold, &DGHotColdPixelFilter::inputHotThreshold);
    b.member(kDGHotColdPixels_InputColdThreshold, &DGHotColdPixelFilter::inputColdThreshold);
    b.member(kDGHotColdPixels_InputShowHotAndCold, &DGHotColdPixelFilter::inputShowHotAndCold);
    b.member(kDGHotColdPixels_InputOverlayType, &DGHotColdPixelFilter::inputOverlayType);
}

} // namespace

DGHotColdPixelFilter::DGHotColdPixelFilter()
{
    hotPixelSlot().fill([] { return DGCompileKernels(kTagHotPixelsText, "DGHotColdPixelFilter"); });
    overlaySlot().fill([] { return DGCompileKernels(kOverlayText, "DGHotColdPixelFilter", 4); });
}

fnd::Ref<ci::Image> DGHotColdPixelFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto sampler = DGSampler(image, { .wrap = ci::SamplerWrap::Clamp });
    if (!sampler)
        return nullptr;
    // A negative type falls through to the threshold kernel, so the sign has to be tested before
    // the cast to size_t.
    const int64_t t = DGInteger(inputOverlayType);
    if (t > 3)
        return image; // no overlay of that type
    const DGApplyFields options { .definition = ci::FilterShape::shapeWithRect(image->definition()) };
    if (t >= 0)
        return DGApply(overlaySlot().kernel(size_t(t)), { fnd::Value(sampler) }, options);
    return DGApply(hotPixelSlot().kernel(0),
        { fnd::Value(sampler), fnd::Value(DGNumber(inputHotThreshold)), fnd::Value(DGNumber(inputColdThreshold)),
            fnd::Value(DGNumber(inputShowHotAndCold)) },
        options);
}

FND_DEFINE_CLASS(DGHotColdPixelFilter, setupDGHotColdPixelFilter)
DG_REGISTER_FILTER(DGHotColdPixelFilter, kDGFilter_HotColdPixels, "DGHotColdPixelFilter", "Hot Cold Pixels",
    DGStandardCategories())
