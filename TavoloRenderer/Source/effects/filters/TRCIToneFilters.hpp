#pragma once
// The tone filters: sepia and black and white (square-root space luminance),
// warm or cool colour correction, the black and white point stretch, the
// saturation filter with its five routines, and antique, which chains
// saturation, colour correction and black and white points made by name.
// Errors: as TRCIFilter: a null outputImage for unusable inputs or a kernel
// that did not compile.
// Threads: as TRCIFilter.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterFamily.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIKernelTexts.hpp"

#include "fnd/ClassInfo.hpp"

/// Sepia: the sepia ramp of the tone luminance, squared back and clamped.
/// "inputIntensity" is stored and described; the amount applied is always 1.
class TR_EXPORT TRCISepia final : public TRCIFilter {
    FND_CLASS(TRCISepia, TRCIFilter)
    explicit TRCISepia(std::string_view kernelText = tr_ci_kernels::kSepiaText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCISepia>& b);
    fnd::Value inputImage_, inputIntensity_;
    fnd::Ref<ci::Kernel> kernel_;
};

/// Black and white: the squared tone luminance in every channel, alpha kept.
class TR_EXPORT TRCIBlackAndWhite final : public TRCIFilter {
    FND_CLASS(TRCIBlackAndWhite, TRCIFilter)
    explicit TRCIBlackAndWhite(std::string_view kernelText = tr_ci_kernels::kBlackAndWhiteText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIBlackAndWhite>& b);
    fnd::Value inputImage_, inputIntensity_;
    fnd::Ref<ci::Kernel> kernel_;
};

/// Colour correction: warms with "inputPower" ≥ 0, cools with its negation
/// otherwise (a power that is not a number cools by 0).
class TR_EXPORT TRCIFilterColorCorrection final : public TRCIFilter {
    FND_CLASS(TRCIFilterColorCorrection, TRCIFilter)
    explicit TRCIFilterColorCorrection(std::string_view kernelText = tr_ci_kernels::kColorCorrectionText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterColorCorrection>& b);
    fnd::Value inputImage_, inputPower_;
    fnd::Ref<ci::Kernel> kernel0_, kernel1_;
};

/// Black and white points: square-root values mapped linearly so that black
/// goes to 0 and white to 1. White equal to black (or a slope that is not
/// finite) gives a step: 0 up to the black point, 1 above it.
class TR_EXPORT TRCIFilterBlackAndWhitePoints final : public TRCIFilter {
    FND_CLASS(TRCIFilterBlackAndWhitePoints, TRCIFilter)
    explicit TRCIFilterBlackAndWhitePoints(std::string_view kernelText = tr_ci_kernels::kPointsText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterBlackAndWhitePoints>& b);
    fnd::Value inputImage_, inputBlack_, inputWhite_;
    fnd::Ref<ci::Kernel> kernel_;
};

/// Saturation: below 0 towards the channel mean; from 0 up one of the four
/// oversaturation routines chosen by "inputAlgorithm" (others: routine 0).
class TR_EXPORT TRCIFilterSaturation final : public TRCIFilter {
    FND_CLASS(TRCIFilterSaturation, TRCIFilter)
    explicit TRCIFilterSaturation(std::string_view kernelText = tr_ci_kernels::kSaturationText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterSaturation>& b);
    fnd::Value inputImage_, inputSaturation_, inputAlgorithm_;
    fnd::Ref<ci::Kernel> kernelDesat_, kernel1_, kernel2_, kernel3_, kernel4_;
};

/// Antique: saturation, colour correction and black and white points by
/// name, set from the integer part of "inputLevel" (kept within ±1000 so
/// that huge levels stay finite).
class TR_EXPORT TRCIFilterAntique final : public TRCIFilter {
    FND_CLASS(TRCIFilterAntique, TRCIFilter)
    TRCIFilterAntique() = default;
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The building blocks' inputs at `level`.
    struct Settings {
        float saturation, power, white;
    };
    static Settings settingsForLevel(double level);

private:
    static void describe(fnd::ClassBuilder<TRCIFilterAntique>& b);
    fnd::Value inputImage_, inputLevel_;
};
