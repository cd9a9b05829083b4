// RAWAdjustColorTRC, RAWTemperatureAdjust and CIRAWTemperatureAdjust.

#include "platform/imageio/src/rawfilters/RawFilterBase.hpp"

namespace iio::rawfilters {

/// The boost curve: 2x / (1 + x) for x ≥ 0 (0 → 0, 1 → 1, slope 2 at black), linear below 0.
inline float rawBoostCurve(float x) noexcept { return x <= 0 ? x : 2 * x / (1 + x); }

// Tone curve mixed from linear (amount 0) to full (1); hue preservation h mixes the
// per-channel curve (0) with the ratio-keeping curve of the largest channel (1).
CI_POINT_KERNEL(
    "RAWFilters", "rawToneCurve", (Sampler, Float, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        namespace kl = ci::kl;
        // The curve is not linear, so it must see straight colour, not values scaled by alpha.
        ci::px4 c = kl::unpremultiply(s[0]);
        float amount = a.number(1), h = a.number(2);
        float m = kl::max(c[0], kl::max(c[1], c[2]));
        // The curve's gain at the largest channel: 0.5 maps to 0.667, a ratio of 1.333. When no
        // channel is positive the ratio is 1, which avoids dividing by zero.
        float ratio = m > 0 ? rawBoostCurve(m) / m : 1.0f;
        ci::px4 o = c;
        for (int i = 0; i < 3; ++i) {
            // For (0.5, 0.25, 0), h = 0 curves each channel alone and gives (0.667, 0.4, 0), which
            // shifts the ratios; h = 1 multiplies all by 1.333 and gives (0.667, 0.333, 0), which
            // keeps them.
            float curved = rawBoostCurve(c[i]) * (1 - h) + c[i] * ratio * h;
            // Amount 0.5 goes half way from the input to the curve, so 0.5 becomes about 0.583.
            o[i] = c[i] + (curved - c[i]) * amount;
        }
        return kl::premultiply(o);
    },
    ci::CI_PRESERVES_OPACITY)

// A 3 × 3 matrix on linear colour, then a gain.
CI_POINT_KERNEL(
    "RAWFilters", "rawMatrixGain", (Sampler, Vec3, Vec3, Vec3, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        ci::px4 c = ci::kl::unpremultiply(s[0]);
        ci::px4 o = c;
        for (int i = 0; i < 3; ++i) {
            // Rows are arguments 1 to 3 and the gain is argument 4, the order in which
            // CIRAWTemperatureAdjustFilter builds its list.
            ci::px4 row = a.vector(size_t(i) + 1);
            o[i] = (row[0] * c[0] + row[1] * c[1] + row[2] * c[2]) * a.number(4);
        }
        return ci::kl::premultiply(o);
    },
    ci::CI_PRESERVES_OPACITY)

class RAWAdjustColorTRCFilter final : public RawRoleFilter {
    FND_CLASS(RAWAdjustColorTRCFilter, RawRoleFilter)
    fnd::Value inputBoostAmount, inputBoostPreserveHueAmount;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // An unset amount means the full curve and an unset hue value the plain per-channel one.
        // Clamping keeps both mixes between their end points.
        double amount = std::clamp(numberInput("inputBoostAmount", 1), 0.0, 1.0);
        double hue = std::clamp(numberInput("inputBoostPreserveHueAmount", 0), 0.0, 1.0);
        // At amount 0 the kernel would return its input whatever the hue value, so the pass is
        // skipped.
        if (amount == 0)
            return inputImage.as<ci::Image>();
        static const auto k = ci::kernelForRoutine("RAWFilters", "rawToneCurve");
        return applyOverInput(k, { fnd::Value(amount), fnd::Value(hue) });
    }
};

/// Adapts rendered linear data shot under inputWhitePoint to D65, with a gain of 2^inputEV.
class CIRAWTemperatureAdjustFilter : public RawRoleFilter {
    FND_CLASS(CIRAWTemperatureAdjustFilter, RawRoleFilter)
    fnd::Value inputEV, inputWhitePoint;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // D65 remains when inputWhitePoint is unset or unreadable. A pair outside the chromaticity
        // triangle gives the identity matrix, so just the gain is applied.
        double x = kRawD65x, y = kRawD65y;
        rawPairOf(inputWhitePoint, x, y);
        double gain = std::exp2(numberInput("inputEV", 0));
        Mat3 m = rawAdaptToD65InSRGB(x, y);
        // The comparison is exact. A rejected white returns the identity itself, but for D65 the
        // matrix is a computed product that may differ in its last bits, so the kernel may still
        // run with almost no effect.
        if (gain == 1 && m == kRawIdentity3)
            return inputImage.as<ci::Image>();
        static const auto k = ci::kernelForRoutine("RAWFilters", "rawMatrixGain");
        auto args = matrixRows(m);
        // Must come after the three rows: applyOverInput puts the sampler in front, which makes
        // the gain argument 4.
        args.emplace_back(gain);
        return applyOverInput(k, std::move(args));
    }
};

/// Method version 2 and later: the white balance is done by RAWConvert, so this is the identity;
/// version 1 adapts as CIRAWTemperatureAdjust.
class RAWTemperatureAdjustFilter final : public CIRAWTemperatureAdjustFilter {
    FND_CLASS(RAWTemperatureAdjustFilter, CIRAWTemperatureAdjustFilter)
    fnd::Value inputVersion;
    fnd::Ref<ci::Image> outputImage() const override
    {
        // An unset version counts as 2. Adapting here after RAWConvert has balanced the white
        // would correct it twice.
        if (numberInput("inputVersion", 2) >= 2)
            return inputImage.as<ci::Image>();
        // The base version reads inputEV and inputWhitePoint, so those two inputs have an effect
        // only on this path.
        return CIRAWTemperatureAdjustFilter::outputImage();
    }
};

namespace {
void setupRAWAdjustColorTRCFilter(fnd::ClassBuilder<RAWAdjustColorTRCFilter>& b)
{
    b.member("inputBoostAmount", &RAWAdjustColorTRCFilter::inputBoostAmount);
    b.member("inputBoostPreserveHueAmount", &RAWAdjustColorTRCFilter::inputBoostPreserveHueAmount);
}
void setupCIRAWTemperatureAdjustFilter(fnd::ClassBuilder<CIRAWTemperatureAdjustFilter>& b)
{
    b.member("inputEV", &CIRAWTemperatureAdjustFilter::inputEV);
    b.member("inputWhitePoint", &CIRAWTemperatureAdjustFilter::inputWhitePoint);
}
void setupRAWTemperatureAdjustFilter(fnd::ClassBuilder<RAWTemperatureAdjustFilter>& b)
{
    // inputEV and inputWhitePoint are bound by the base class's setup function and need no entry
    // here.
    b.member("inputVersion", &RAWTemperatureAdjustFilter::inputVersion);
}
} // namespace

} // namespace iio::rawfilters

// Both temperature filters are registered under their own names: makeRAWFilters asks for
// "RAWTemperatureAdjust", while "CIRAWTemperatureAdjust" adapts without looking at a version.
FND_DEFINE_CLASS_NAMED(iio::rawfilters::RAWAdjustColorTRCFilter, "RAWAdjustColorTRCFilter",
    iio::rawfilters::setupRAWAdjustColorTRCFilter)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::CIRAWTemperatureAdjustFilter,
    "CIRAWTemperatureAdjustFilter", iio::rawfilters::setupCIRAWTemperatureAdjustFilter)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::RAWTemperatureAdjustFilter, "RAWTemperatureAdjustFilter",
    iio::rawfilters::setupRAWTemperatureAdjustFilter)
CI_REGISTER_HIDDEN_FILTER(
    iio::rawfilters::RAWAdjustColorTRCFilter, "RAWAdjustColorTRC", "RAW Tone Curve")
CI_REGISTER_HIDDEN_FILTER(
    iio::rawfilters::RAWTemperatureAdjustFilter, "RAWTemperatureAdjust", "RAW Temperature")
CI_REGISTER_HIDDEN_FILTER(iio::rawfilters::CIRAWTemperatureAdjustFilter, "CIRAWTemperatureAdjust",
    "RAW Temperature Adjust")
