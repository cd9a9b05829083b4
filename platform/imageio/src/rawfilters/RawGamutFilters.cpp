// RAWPreserveHueGamutMap, RAWGamutMapping and CIRAWGamutMapping.

#include "platform/imageio/src/rawfilters/RawFilterBase.hpp"
#include "platform/imageio/src/rawfilters/RawGamutSpans.hpp"

namespace iio::rawfilters {

// Hue-keeping compression into 0-1: negative channels pulled toward the luma
// (the scale that brings the smallest channel to 0, relaxed for bright
// colours), then colours above 1 scaled down by their largest channel; a span
// loop (RawGamutSpans.hpp).
[[maybe_unused]] const bool preserveHueRegistered = [] {
    using enum ci::KernelParam;
    // Runs during static initialisation; the constant exists only to trigger it. The routine name
    // must match the one outputImage() looks up below. The opacity flag holds because the span
    // loop writes back the alpha it read.
    return ci::registerPointSpanRoutine("RAWFilters", "rawPreserveHue", { Sampler },
        [](const ci::PointSpan& span, const ci::KernelArguments&) { preserveHueSpan(span.samples[0], span.out, span.count); },
        ci::CI_PRESERVES_OPACITY);
}();

// Soft clip of negative components: x < 0 → s·x / (s − x), bounded below by −s.
CI_POINT_KERNEL(
    "RAWFilters", "rawSoftClip", (Sampler, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        // The clip is not linear, so it needs straight colour: the same negative component would
        // otherwise be bent differently at different alphas.
        ci::px4 c = ci::kl::unpremultiply(s[0]);
        float k = a.number(1);
        // With k = 0.05, −0.05 becomes −0.025 and very large negatives approach −0.05. The slope
        // is 1 at 0, so the curve joins the untouched positive side smoothly. k must be above 0,
        // which keeps the divisor positive.
        for (int i = 0; i < 3; ++i)
            if (c[i] < 0)
                c[i] = k * c[i] / (k - c[i]);
        return ci::kl::premultiply(c);
    },
    ci::CI_PRESERVES_OPACITY)

class RAWPreserveHueGamutMapFilter final : public RawRoleFilter {
    FND_CLASS(RAWPreserveHueGamutMapFilter, RawRoleFilter)
    fnd::Value inputColorSpace, inputEnabled, inputShouldWarn;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // An unset inputEnabled counts as on; only an explicit false turns the mapping off.
        if (inputEnabled.hasValue() && !inputEnabled.boolValue())
            return inputImage.as<ci::Image>();
        static const auto k = ci::kernelForRoutine("RAWFilters", "rawPreserveHue");
        // The kernel takes no argument besides the sampler. If inputColorSpace is unset or holds
        // another type, the reference is null and applyOverInput leaves the colour space option
        // out.
        return applyOverInput(k, {}, inputColorSpace.as<cg::ColorSpace>());
    }
};

/// The soft clip; its width falls with the boost amount "bamt" of inputRAWDictionary.
class CIRAWGamutMappingFilter : public RawRoleFilter {
    FND_CLASS(CIRAWGamutMappingFilter, RawRoleFilter)
    fnd::Value inputRAWDictionary;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // Full boost is assumed when the dictionary is missing or its "bamt" is not a finite
        // number.
        double boost = 1;
        if (auto d = inputRAWDictionary.asDictionary()) {
            fnd::Value b = d->objectForKey(fnd::Value("bamt"));
            if (b.isNumber() && std::isfinite(b.doubleValue()))
                boost = std::clamp(b.doubleValue(), 0.0, 1.0);
        }
        static const auto k = ci::kernelForRoutine("RAWFilters", "rawSoftClip");
        // With boost clamped to 0-1, the width runs from 0.05 without boost to 0.025 at full
        // boost, so it is never zero and the kernel's division holds. A stronger boost therefore
        // leaves less negative range.
        return applyOverInput(k, { fnd::Value(0.05 / (1 + boost)) });
    }
};

// The same soft clip under the chain's role name. It inherits inputRAWDictionary and its binding,
// so it is defined without a setup function.
class RAWGamutMappingFilter final : public CIRAWGamutMappingFilter {
    FND_CLASS(RAWGamutMappingFilter, CIRAWGamutMappingFilter)
};

namespace {
void setupRAWPreserveHueGamutMapFilter(fnd::ClassBuilder<RAWPreserveHueGamutMapFilter>& b)
{
    b.member("inputColorSpace", &RAWPreserveHueGamutMapFilter::inputColorSpace);
    b.member("inputEnabled", &RAWPreserveHueGamutMapFilter::inputEnabled);
    b.member("inputShouldWarn", &RAWPreserveHueGamutMapFilter::inputShouldWarn);
}
void setupCIRAWGamutMappingFilter(fnd::ClassBuilder<CIRAWGamutMappingFilter>& b)
{
    // makeRAWFilters sets the dictionary through this name, on the derived RAWGamutMapping filter.
    b.member("inputRAWDictionary", &CIRAWGamutMappingFilter::inputRAWDictionary);
}
} // namespace

} // namespace iio::rawfilters

FND_DEFINE_CLASS_NAMED(iio::rawfilters::RAWPreserveHueGamutMapFilter,
    "RAWPreserveHueGamutMapFilter", iio::rawfilters::setupRAWPreserveHueGamutMapFilter)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::CIRAWGamutMappingFilter, "CIRAWGamutMappingFilter",
    iio::rawfilters::setupCIRAWGamutMappingFilter)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::RAWGamutMappingFilter, "RAWGamutMappingFilter", nullptr)
CI_REGISTER_HIDDEN_FILTER(iio::rawfilters::RAWPreserveHueGamutMapFilter, "RAWPreserveHueGamutMap",
    "RAW Preserve Hue Gamut Map")
CI_REGISTER_HIDDEN_FILTER(
    iio::rawfilters::RAWGamutMappingFilter, "RAWGamutMapping", "RAW Gamut Mapping")
CI_REGISTER_HIDDEN_FILTER(
    iio::rawfilters::CIRAWGamutMappingFilter, "CIRAWGamutMapping", "RAW Gamut Mapping")
