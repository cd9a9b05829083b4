/*
 * Pairs library names with kernel declarations, held as compile-time strings. A filter hands a
 * text and its library name to TRCIFilter::compileKernels and later applies the resulting kernels
 * with arguments in the declared parameter order. The texts carry signatures only, so a changed
 * routine name, parameter type or parameter order has to be matched by the registered function and
 * by the filter's argument list.
 */
#pragma once
// The kernel texts of the renderer's filters: the declarations the kernel
// library reads; each routine's body is the C++ function registered under
// the filter's library name and the routine (TRCI*Kernels.cpp).
// Errors: none (constant texts).

#include <string_view>

namespace tr_ci_kernels {

// Libraries: one per filter class.
inline constexpr std::string_view kSepiaLibrary = "TRCISepia";
inline constexpr std::string_view kBlackAndWhiteLibrary = "TRCIBlackAndWhite";
inline constexpr std::string_view kColorCorrectionLibrary = "TRCIFilterColorCorrection";
inline constexpr std::string_view kPointsLibrary = "TRCIFilterBlackAndWhitePoints";
inline constexpr std::string_view kSaturationLibrary = "TRCIFilterSaturation";
inline constexpr std::string_view kPalmtreeLibrary = "TRCIFilterTransitionPalmtree";
inline constexpr std::string_view kCirclesLibrary = "TRCIFilterTransitionCircles1";
inline constexpr std::string_view kEqualizerLibrary = "TRCIFilterTransitionEqualizer";
inline constexpr std::string_view kVignetteLibrary = "TRCIFilterVignetting";
inline constexpr std::string_view kLuminosityLibrary = "TRCIFilterLuminosityMap";
inline constexpr std::string_view kDepixelateLibrary = "TRCIFilterDepixelate";
inline constexpr std::string_view kShadowLibrary = "TRCIFilterShadow";

inline constexpr std::string_view kSepiaText = "kernel vec4 recalibrate(sampler src, float amount)";
// This text is identical to the sepia one; only the library name tells the two recalibrate
// routines apart.
inline constexpr std::string_view kBlackAndWhiteText = "kernel vec4 recalibrate(sampler src, float amount)";
inline constexpr std::string_view kColorCorrectionText
    = "kernel vec4 correctWarmer(sampler src, float power)\n"
      "kernel vec4 correctCooler(sampler src, float power)";
inline constexpr std::string_view kPointsText
    = "kernel vec4 linearAdjust(sampler src, float slope, float intercept)";
// The adjacent literals join into one text of five declarations, with a newline between one and
// the next. Reordering them would reorder the kernels a caller picks by index.
inline constexpr std::string_view kSaturationText
    = "kernel vec4 desaturate(sampler src, float saturation)\n"
      "kernel vec4 oversaturate0(sampler src, float power)\n"
      "kernel vec4 oversaturate1(sampler src, float power)\n"
      "kernel vec4 oversaturate2(sampler src, float power)\n"
      "kernel vec4 oversaturate3(sampler src, float power)";
inline constexpr std::string_view kPalmtreeText
    = "kernel vec4 popupTransition(sampler source, sampler target, float time)";
inline constexpr std::string_view kCirclesText
    = "kernel vec4 circles1Transition(sampler source, sampler target, float time)";
// One declaration split over two literals: the comma and space ending the first piece are what
// separate band1 from band2.
inline constexpr std::string_view kEqualizerText
    = "kernel vec4 equalizerTransition(sampler source, sampler target, float band0, float band1, "
      "float band2, float band3, float band4, float time)";
// TRCIFilterVignetting passes its six arguments in this order, with the radius already inverted.
inline constexpr std::string_view kVignetteText
    = "kernel vec4 multiplyEffect(sampler src, vec2 center, vec2 innerSize, vec2 inverseRadius, "
      "float drop, __color color)";
// Seven bucket values are packed as four plus three.
inline constexpr std::string_view kLuminosityText
    = "kernel vec4 TRLuminosityMap(sampler src, vec4 first4, vec3 last3)";
inline constexpr std::string_view kDepixelateText
    = "kernel vec4 depixelate(sampler src, sampler blurred)";
inline constexpr std::string_view kShadowText = "kernel vec4 shadowKernel(sampler src)";

} // namespace tr_ci_kernels
