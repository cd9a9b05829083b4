// RAWConvert, RAWAdjustExposureAndBias, RAWAdjustColorMatrix and RAWAdjustColors.

#include "ci/KernelColor.hpp"
#include "fnd/Array.hpp"
#include "platform/imageio/src/rawfilters/RawFilterBase.hpp"
#include "platform/imageio/src/rawfilters/RawFilters.hpp"

namespace iio::rawfilters {

// Camera RGB → linear working RGB through three rows; clipped highlights
// (largest camera channel from 0.9 to 1) fade toward their luma.
CI_POINT_KERNEL(
    "RAWFilters", "rawConvert", (Sampler, Vec3, Vec3, Vec3),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        namespace kl = ci::kl;
        // The highlight test and the matrix both work on straight colour, so the premultiplied
        // sample is divided by its alpha first and multiplied back at the end.
        ci::px4 c = kl::unpremultiply(s[0]);
        ci::px4 o = c;
        for (int i = 0; i < 3; ++i) {
            // Argument 0 is the sampler, so matrix row i sits at argument i + 1. The sums read c
            // and write o, because each row needs all three original camera channels.
            ci::px4 row = a.vector(size_t(i) + 1);
            o[i] = row[0] * c[0] + row[1] * c[1] + row[2] * c[2];
        }
        // Clipping is judged on the camera channels before the matrix, since that is where the
        // sensor saturates. A largest channel of 0.95 gives a weight of 0.5, and 1 or more gives
        // 1.
        float clip = kl::smoothstep(0.9f, 1.0f, kl::max(c[0], kl::max(c[1], c[2])));
        float y = kl::luma709(o);
        // At weight 1 each channel becomes y, so a fully clipped pixel turns neutral instead of
        // taking the false hue the matrix gives to saturated channels.
        for (int i = 0; i < 3; ++i)
            o[i] = o[i] + (y - o[i]) * clip;
        return kl::premultiply(o);
    },
    ci::CI_PRESERVES_OPACITY)

CI_POINT_KERNEL(
    "RAWFilters", "rawExposure", (Sampler, Float, Float),
    [](const ci::px4* s, const ci::KernelArguments& a) {
        // The offset is a constant, not a multiple of the colour, so it must be subtracted from
        // straight values; on premultiplied ones its effect would vary with alpha.
        ci::px4 c = ci::kl::unpremultiply(s[0]);
        for (int i = 0; i < 3; ++i)
            c[i] = c[i] * a.number(1) - a.number(2);
        return ci::kl::premultiply(c);
    },
    ci::CI_PRESERVES_OPACITY)

class RAWConvertFilter final : public RawRoleFilter {
    FND_CLASS(RAWConvertFilter, RawRoleFilter)
    fnd::Value inputNeutral; // [x, y]: the white to balance to
    fnd::Value inputCameraMatrix; // nine numbers, camera from XYZ, row-major
    fnd::Value
        inputCameraNeutral; // the as-shot neutral in camera coordinates (fallback without a matrix)

    /// The matrix from camera RGB to linear working RGB for the current inputs.
    Mat3 cameraToWorking() const
    {
        // Starts at zero and counts as a matrix only when the array holds exactly nine values and
        // all are finite; the loop stops at the first bad one and the neutral fallback takes over.
        Mat3 cam {};
        auto values = inputCameraMatrix.asArray();
        bool haveMatrix = values && values->count() == 9;
        for (size_t i = 0; haveMatrix && i < 9; ++i) {
            cam[i] = (*values)[i].doubleValue();
            haveMatrix = std::isfinite(cam[i]);
        }
        // D65 stays in place when inputNeutral is unset or not a pair of numbers. A numeric pair
        // outside the chromaticity triangle does overwrite it, and then the white test below fails
        // and the neutral fallback is used.
        double x = kRawD65x, y = kRawD65y;
        rawPairOf(inputNeutral, x, y);
        Vec3d white;
        Mat3 xyzFromCam;
        // The order matters: white and xyzFromCam are filled by the calls in this condition and
        // may be used only when both succeed. A singular camera matrix also leads to the fallback.
        if (haveMatrix && rawXYZOfWhite(x, y, white) && rawInvert(cam, xyzFromCam)) {
            // The camera's response to the white maps to grey: adapt the white to D65.
            Vec3d d65;
            rawXYZOfWhite(kRawD65x, kRawD65y, d65);
            // Read right to left: camera to XYZ, the chosen white to D65, then XYZ to linear sRGB.
            // The camera's response to the white thus becomes D65 in XYZ and, up to rounding,
            // equal red, green and blue.
            return rawMultiply(
                rawLinearSRGBFromXYZ(), rawMultiply(rawBradford(white, d65), xyzFromCam));
        }
        // No colorimetry: balance by the camera neutral alone.
        Mat3 m = kRawIdentity3;
        // Fewer than three neutral values leave the identity, so camera RGB passes through
        // unbalanced.
        if (auto n = inputCameraNeutral.asArray(); n && n->count() >= 3)
            for (size_t i = 0; i < 3; ++i) {
                double v = (*n)[i].doubleValue();
                // Index 4 * i walks the diagonal (0, 4, 8). A neutral of (0.5, 1, 0.625) gives
                // gains (2, 1, 1.6), which bring it to (1, 1, 1); a zero, negative or non-finite
                // entry keeps gain 1.
                m[4 * i] = v > 0 && std::isfinite(v) ? 1.0 / v : 1.0;
            }
        return m;
    }
    fnd::Ref<ci::Image> outputImage() const override
    {
        // The kernel is looked up on the first call and shared by all instances. The matrix is
        // rebuilt on each call, so changed inputs take effect.
        static const auto k = ci::kernelForRoutine("RAWFilters", "rawConvert");
        return applyOverInput(k, matrixRows(cameraToWorking()));
    }
};

class RAWAdjustExposureAndBiasFilter final : public RawRoleFilter {
    FND_CLASS(RAWAdjustExposureAndBiasFilter, RawRoleFilter)
    fnd::Value inputExposure, inputBias, inputBaselineExposure;
    fnd::Ref<ci::Image> outputImage() const override
    {
        double e = numberInput("inputExposure", 0), b = numberInput("inputBaselineExposure", 0);
        // Exposures add in stops. The bias is in thousandths and is scaled by the gain, so it acts
        // as if subtracted before it: exposure 1 and bias 10 give gain 2 and offset 0.02, that is
        // 2 · (c − 0.01).
        double gain = std::exp2(e + b), offset = 0.001 * numberInput("inputBias", 0) * gain;
        // Exposure and baseline that cancel, such as 0.5 and −0.5, also end here, and the input is
        // returned without a kernel pass.
        if (gain == 1 && offset == 0)
            return inputImage.as<ci::Image>();
        static const auto k = ci::kernelForRoutine("RAWFilters", "rawExposure");
        return applyOverInput(k, { fnd::Value(gain), fnd::Value(offset) });
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        // The declared default and identity of 0 agree with the value outputImage() falls back to,
        // at which the bias has no effect.
        return fnd::Dictionary::create({ { fnd::Value("inputBias"),
            fnd::Value(ci::inputAttributes({ { ci::kCIAttributeClass, fnd::Value("NSNumber") },
                { ci::kCIAttributeDefault, fnd::Value(0.0) },
                { ci::kCIAttributeIdentity, fnd::Value(0.0) } })) } });
    }
};

// Holds its slot in the chain without touching pixels; the camera matrix is already applied by
// RAWConvert.
class RAWAdjustColorMatrixFilter final : public RawIdentityFilter {
    FND_CLASS(RAWAdjustColorMatrixFilter, RawIdentityFilter)
};

class RAWAdjustColorsFilter final : public RawIdentityFilter {
    FND_CLASS(RAWAdjustColorsFilter, RawIdentityFilter)
};

namespace {
void setupRawRoleFilter(fnd::ClassBuilder<RawRoleFilter>& b)
{
    // Bound once on the base class, so the setup functions of the derived filters list just their
    // own inputs.
    b.member("inputImage", &RawRoleFilter::inputImage);
}
void setupRAWConvertFilter(fnd::ClassBuilder<RAWConvertFilter>& b)
{
    b.member("inputNeutral", &RAWConvertFilter::inputNeutral);
    b.member("inputCameraMatrix", &RAWConvertFilter::inputCameraMatrix);
    b.member("inputCameraNeutral", &RAWConvertFilter::inputCameraNeutral);
}
void setupRAWAdjustExposureAndBiasFilter(fnd::ClassBuilder<RAWAdjustExposureAndBiasFilter>& b)
{
    b.member("inputExposure", &RAWAdjustExposureAndBiasFilter::inputExposure);
    b.member("inputBias", &RAWAdjustExposureAndBiasFilter::inputBias);
    b.member("inputBaselineExposure", &RAWAdjustExposureAndBiasFilter::inputBaselineExposure);
}
} // namespace

} // namespace iio::rawfilters

// Classes that add no inputs pass nullptr for the setup function. The registered filter names
// further down must match kRAWRoleNames, because makeRAWFilters looks the filters up by them.
FND_DEFINE_CLASS_NAMED(
    iio::rawfilters::RawRoleFilter, "RAWRoleFilter", iio::rawfilters::setupRawRoleFilter)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::RawIdentityFilter, "RAWIdentityFilter", nullptr)
FND_DEFINE_CLASS_NAMED(
    iio::rawfilters::RAWConvertFilter, "RAWConvertFilter", iio::rawfilters::setupRAWConvertFilter)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::RAWAdjustExposureAndBiasFilter,
    "RAWAdjustExposureAndBiasFilter", iio::rawfilters::setupRAWAdjustExposureAndBiasFilter)
FND_DEFINE_CLASS_NAMED(
    iio::rawfilters::RAWAdjustColorMatrixFilter, "RAWAdjustColorMatrixFilter", nullptr)
FND_DEFINE_CLASS_NAMED(iio::rawfilters::RAWAdjustColorsFilter, "RAWAdjustColorsFilter", nullptr)
CI_REGISTER_HIDDEN_FILTER(iio::rawfilters::RAWConvertFilter, "RAWConvert", "RAW Convert")
CI_REGISTER_HIDDEN_FILTER(iio::rawfilters::RAWAdjustExposureAndBiasFilter,
    "RAWAdjustExposureAndBias", "RAW Exposure and Bias")
CI_REGISTER_HIDDEN_FILTER(
    iio::rawfilters::RAWAdjustColorMatrixFilter, "RAWAdjustColorMatrix", "RAW Color Matrix")
CI_REGISTER_HIDDEN_FILTER(iio::rawfilters::RAWAdjustColorsFilter, "RAWAdjustColors", "RAW Colors")
