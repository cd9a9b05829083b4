// The tone filters' inputs, attributes and outputs.

#include "TavoloRenderer/Source/effects/filters/TRCIToneFilters.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <limits>

namespace attrs = tr_ci_attributes;
using namespace tr_ci_kernels;

namespace {

// Shared by the single-image filters here. It takes the arguments by value because it puts the
// sampler in front of them, and it limits the output to the sampler's definition. A null kernel or
// image ends in null, so callers pass both unchecked.
fnd::Ref<ci::Image> applyToSampler(const fnd::Ref<ci::Kernel>& kernel, const fnd::Ref<ci::Image>& image,
    std::vector<fnd::Value> arguments)
{
    if (!kernel || !image)
        return nullptr;
    auto sampler = ci::KernelSampler::samplerWithImage(image);
    if (!sampler)
        return nullptr;
    // The sampler must come first: the kernels read it as s[0] and their numbers from index 1, in
    // the order the caller listed them.
    arguments.insert(arguments.begin(), fnd::Value(sampler));
    auto options = fnd::Dictionary::create({ { fnd::Value(ci::kCIApplyOptionDefinition), fnd::Value(sampler->definition()) } });
    return ci::Filter::apply(kernel, arguments, fnd::Value(options));
}

fnd::Ref<fnd::Dictionary> intensityAttributes()
{
    return attrs::attributes({ { "inputImage", attrs::image() },
        { "inputIntensity", attrs::scalar({ .identity = 0, .defaultValue = 0, .sliderMin = -1, .sliderMax = 1 }) } });
}

} // namespace

// Sepia

TRCISepia::TRCISepia(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kSepiaLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCISepia::outputImage() const
{
    // The kernel returns s + amount * (u - s), so an amount of 1 replaces the pixel with the toned
    // one. Alpha survives because u carries the source's alpha.
    return applyToSampler(kernel_, usableImage("inputImage", true), { fnd::Value(1.0) });
}

void TRCISepia::setDefaults()
{
    setValue(fnd::Value(1.0), "inputIntensity");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCISepia::customAttributes() const { return intensityAttributes(); }

void TRCISepia::describe(fnd::ClassBuilder<TRCISepia>& b)
{
    // The string is the key by which the filter's inputs are set and read, so it must stay equal
    // to the one used in outputImage and customAttributes.
    b.member("inputImage", &TRCISepia::inputImage_);
    b.member("inputIntensity", &TRCISepia::inputIntensity_);
}

// Black and white

TRCIBlackAndWhite::TRCIBlackAndWhite(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kBlackAndWhiteLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIBlackAndWhite::outputImage() const
{
    // As in sepia, 1 means the full effect: the kernel's mix yields the grey value alone, with the
    // source's alpha.
    return applyToSampler(kernel_, usableImage("inputImage", true), { fnd::Value(1.0) });
}

void TRCIBlackAndWhite::setDefaults()
{
    setValue(fnd::Value(1.0), "inputIntensity");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCIBlackAndWhite::customAttributes() const { return intensityAttributes(); }

void TRCIBlackAndWhite::describe(fnd::ClassBuilder<TRCIBlackAndWhite>& b)
{
    b.member("inputImage", &TRCIBlackAndWhite::inputImage_);
    b.member("inputIntensity", &TRCIBlackAndWhite::inputIntensity_);
}

// Colour correction

TRCIFilterColorCorrection::TRCIFilterColorCorrection(std::string_view kernelText)
{
    // The order matters: outputImage uses the first kernel for powers from 0 up and the second for
    // the rest. Both entries are indexed without a check; a null kernel is caught later by
    // applyToSampler.
    auto kernels = compileKernels(kernelText, kColorCorrectionLibrary, 2);
    kernel0_ = kernels[0];
    kernel1_ = kernels[1];
}

fnd::Ref<ci::Image> TRCIFilterColorCorrection::outputImage() const
{
    // NaN stands for a missing power. It fails the p >= 0 test and so reaches the cooling branch
    // rather than the warming one.
    float p = floatInput("inputPower", std::nanf(""));
    // Powers beyond ±1000 change nothing visible and keep pow() finite.
    if (p >= 0)
        return applyToSampler(kernel0_, usableImage("inputImage", true), { fnd::Value(std::min(p, 1000.0f)) });
    // A power of -2.5 cools by 2.5, and -infinity is cut to 1000. For NaN the 0 makes the exponent
    // 1 and the correction term 0, so the kernel changes nothing beyond clamping the pixel to
    // 0..1.
    float cool = std::isnan(p) ? 0.0f : std::min(-p, 1000.0f);
    return applyToSampler(kernel1_, usableImage("inputImage", true), { fnd::Value(cool) });
}

void TRCIFilterColorCorrection::setDefaults()
{
    setValue(fnd::Value(0.75), "inputPower");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCIFilterColorCorrection::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() },
        { "inputPower", attrs::scalar({ .identity = 1, .defaultValue = 0.75, .sliderMin = 0.1, .sliderMax = 3 }) } });
}

void TRCIFilterColorCorrection::describe(fnd::ClassBuilder<TRCIFilterColorCorrection>& b)
{
    b.member("inputImage", &TRCIFilterColorCorrection::inputImage_);
    b.member("inputPower", &TRCIFilterColorCorrection::inputPower_);
}

// Black and white points

TRCIFilterBlackAndWhitePoints::TRCIFilterBlackAndWhitePoints(std::string_view kernelText)
    : kernel_(compileKernels(kernelText, kPointsLibrary, 1)[0])
{
}

fnd::Ref<ci::Image> TRCIFilterBlackAndWhitePoints::outputImage() const
{
    // Both points are in the square-root space of the kernel, not in the image's own values.
    // Missing ones count as 0.
    float black = floatInput("inputBlack", 0), white = floatInput("inputWhite", 0);
    if (!std::isfinite(black) || !std::isfinite(white))
        return nullptr;
    // Solves slope * black + intercept = 0 and slope * white + intercept = 1. Black 0.2 and white
    // 0.7 give slope 2 and intercept -0.4, so 0.2 maps to 0 and 0.7 to 1. A white below black
    // gives a negative slope, which inverts the tones.
    float slope = 1.0f / (white - black);
    float intercept = -black * slope;
    // The step form: the largest slope with the black point as the intercept.
    if (!std::isfinite(slope) || !std::isfinite(intercept)) {
        // The largest float is a signal to the linearAdjust kernel, which compares against the
        // same constant and then tests each channel against the intercept instead of scaling.
        // Change both places together. With black and white both 0, a channel at 0 stays 0 and one
        // above it becomes 1.
        slope = std::numeric_limits<float>::max();
        intercept = black;
    }
    return applyToSampler(kernel_, usableImage("inputImage", true), { fnd::Value(slope), fnd::Value(intercept) });
}

void TRCIFilterBlackAndWhitePoints::setDefaults()
{
    // Equal defaults select the step form, so an image run through untouched defaults comes out
    // with each colour channel at 0 or 1.
    setValue(fnd::Value(0.0), "inputBlack");
    setValue(fnd::Value(0.0), "inputWhite");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCIFilterBlackAndWhitePoints::customAttributes() const
{
    auto point = attrs::scalar({ .identity = 0, .defaultValue = 0, .sliderMin = -1, .sliderMax = 1 });
    return attrs::attributes(
        { { "inputImage", attrs::image() }, { "inputBlack", point }, { "inputWhite", point } }, "BlackAndWhitePoints");
}

void TRCIFilterBlackAndWhitePoints::describe(fnd::ClassBuilder<TRCIFilterBlackAndWhitePoints>& b)
{
    b.member("inputImage", &TRCIFilterBlackAndWhitePoints::inputImage_);
    b.member("inputBlack", &TRCIFilterBlackAndWhitePoints::inputBlack_);
    b.member("inputWhite", &TRCIFilterBlackAndWhitePoints::inputWhite_);
}

// Saturation

TRCIFilterSaturation::TRCIFilterSaturation(std::string_view kernelText)
{
    // The first kernel serves negative saturations, the other four serve inputAlgorithm 0 to 3 in
    // turn. The member numbers therefore run one ahead: algorithm 1 uses kernel2_.
    auto kernels = compileKernels(kernelText, kSaturationLibrary, 5);
    kernelDesat_ = kernels[0];
    kernel1_ = kernels[1];
    kernel2_ = kernels[2];
    kernel3_ = kernels[3];
    kernel4_ = kernels[4];
}

fnd::Ref<ci::Image> TRCIFilterSaturation::outputImage() const
{
    auto image = usableImage("inputImage", true);
    float v = floatInput("inputSaturation", 0);
    // NaN has to be caught before the clamp, which would let it through, and it would then fail v
    // < 0 and reach an oversaturation kernel. Infinities pass this test and are clamped.
    if (std::isnan(v))
        return nullptr;
    // Beyond these the results no longer change in 0..1 and pow() stays finite.
    v = std::clamp(v, -1e6f, 1e6f);
    // The desaturation kernel scales each channel's distance from the mean by 1 + v: -0.5 halves
    // it, -1 leaves grey, and anything lower pushes the channels past the mean to the other side.
    if (v < 0)
        return applyToSampler(kernelDesat_, image, { fnd::Value(v) });
    const fnd::Ref<ci::Kernel>* kernel = &kernel1_;
    // Read only for saturations from 0 up, so the algorithm has no effect on desaturation. Values
    // without a case keep kernel1_.
    switch (integerInput("inputAlgorithm", 0, -1, 1000)) {
    case 1: kernel = &kernel2_; break;
    case 2: kernel = &kernel3_; break;
    case 3: kernel = &kernel4_; break;
    default: break;
    }
    return applyToSampler(*kernel, image, { fnd::Value(v) });
}

void TRCIFilterSaturation::setDefaults()
{
    setValue(fnd::Value(1.0), "inputSaturation");
    setValue(fnd::Value(1.0), "inputAlgorithm");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCIFilterSaturation::customAttributes() const
{
    auto number = attrs::scalar({ .identity = 0, .defaultValue = 1, .minimum = -1, .sliderMin = -1, .sliderMax = 3 });
    return attrs::attributes(
        { { "inputImage", attrs::image() }, { "inputSaturation", number }, { "inputAlgorithm", number } }, "Saturation");
}

void TRCIFilterSaturation::describe(fnd::ClassBuilder<TRCIFilterSaturation>& b)
{
    b.member("inputImage", &TRCIFilterSaturation::inputImage_);
    b.member("inputSaturation", &TRCIFilterSaturation::inputSaturation_);
    b.member("inputAlgorithm", &TRCIFilterSaturation::inputAlgorithm_);
}

// Antique

TRCIFilterAntique::Settings TRCIFilterAntique::settingsForLevel(double level)
{
    // Level 1 is the base, n = 0. Level 3.7 truncates to 3, so n = 2 and the settings are
    // saturation -0.6, power 0.9 and white 0.9. A level that is not finite counts as 1.
    double n = std::clamp(std::isfinite(level) ? std::trunc(level) : 1.0, -1000.0, 1000.0) - 1;
    // Values fill Settings by position, so they must stay in the order saturation, power, white.
    // Saturation reaches -1, full grey, at level 7; power turns negative, and so cools, from level
    // -7 down.
    return { float(-0.1 * n - 0.4), float(0.7 + 0.1 * n), float(0.96 - 0.03 * n) };
}

fnd::Ref<ci::Image> TRCIFilterAntique::outputImage() const
{
    auto image = usableImage("inputImage", true);
    if (!image)
        return nullptr;
    // The three filters are made anew on each call, so no settings carry over from one render to
    // the next.
    auto saturation = ci::filterWithName("TRCIFilterSaturation");
    auto correction = ci::filterWithName("TRCIFilterColorCorrection");
    auto points = ci::filterWithName("TRCIFilterBlackAndWhitePoints");
    if (!saturation || !correction || !points) {
        fnd::log("Antique: its building blocks are not registered");
        return nullptr;
    }
    Settings s = settingsForLevel(finiteNumber("inputLevel").value_or(1));
    points->setValue(fnd::Value(0.0), "inputBlack");
    // Matters only from level -3 down, where the saturation is no longer negative; higher levels
    // desaturate and ignore the algorithm.
    saturation->setValue(fnd::Value(0.0), "inputAlgorithm");
    saturation->setValue(fnd::Value(double(s.saturation)), "inputSaturation");
    correction->setValue(fnd::Value(double(s.power)), "inputPower");
    points->setValue(fnd::Value(double(s.white)), "inputWhite");
    saturation->setValue(fnd::Value(image), "inputImage");
    // Each stage's outputImage is read at once, so its settings and input must be in place first.
    // The chain runs saturation, correction, points, and swapping stages changes the picture
    // because the steps are not linear.
    correction->setValue(fnd::Value(saturation->outputImage()), "inputImage");
    points->setValue(fnd::Value(correction->outputImage()), "inputImage");
    return points->outputImage();
}

void TRCIFilterAntique::setDefaults()
{
    setValue(fnd::Value(1), "inputLevel");
    TRCIFilter::setDefaults();
}

fnd::Ref<fnd::Dictionary> TRCIFilterAntique::customAttributes() const
{
    return attrs::attributes({ { "inputImage", attrs::image() },
        { "inputLevel", attrs::scalar({ .identity = 0, .defaultValue = 1, .sliderMin = 1, .sliderMax = 10 }) } });
}

void TRCIFilterAntique::describe(fnd::ClassBuilder<TRCIFilterAntique>& b)
{
    b.member("inputImage", &TRCIFilterAntique::inputImage_);
    b.member("inputLevel", &TRCIFilterAntique::inputLevel_);
}

// Antique looks up three of these classes by name, so the quoted names must match its
// filterWithName calls. If a lookup fails, it logs and returns null.
FND_DEFINE_CLASS_NAMED(TRCISepia, "TRCISepia", &TRCISepia::describe)
FND_DEFINE_CLASS_NAMED(TRCIBlackAndWhite, "TRCIBlackAndWhite", &TRCIBlackAndWhite::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterColorCorrection, "TRCIFilterColorCorrection", &TRCIFilterColorCorrection::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterBlackAndWhitePoints, "TRCIFilterBlackAndWhitePoints", &TRCIFilterBlackAndWhitePoints::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterSaturation, "TRCIFilterSaturation", &TRCIFilterSaturation::describe)
FND_DEFINE_CLASS_NAMED(TRCIFilterAntique, "TRCIFilterAntique", &TRCIFilterAntique::describe)
