// The exported filter names, input keys and spot and patch starting values.

#include "ostrite/filters/base/DGFilterNames.hpp"

extern "C" {
// Gives the constants declared in the header their single definition. Including that header is
// essential: a const at namespace scope has internal linkage in C++ unless an earlier declaration
// makes it extern, so without it other files could not link to these. All values come from
// literals and are set before any load-time code runs, so registration code may use them in any
// order.
const char* const kDGFilter_ColorCastCorrection = "DGColorCastCorrectionFilter";
const char* const kDGFilter_BrightnessContrast = "DGBrightnessContrastFilter";
const char* const kDGFilter_ShadowHighlight = "DGShadowHighlightFilter";
// The value has no "Filter" ending, and neither does the pyramid blur's below; the ending cannot
// be assumed when building a name.
const char* const kDGFilter_ColorMatrix = "DGColorMatrix";
const char* const kDGFilter_Defringe = "DGDefringeFilter";
const char* const kDGFilter_Levels = "DGLevelsFilter";
const char* const kDGFilter_Curves = "DGCurvesFilter";
const char* const kDGFilter_ColorCube = "DGColorCubeFilter";
// The constant says ProEdgeSharpen but the value does not contain "Edge".
const char* const kDGFilter_ProEdgeSharpen = "DGProSharpenFilter";
const char* const kDGFilter_Recovery = "DGRecoveryFilter";
const char* const kDGFilter_Bias = "DGBiasFilter";
const char* const kDGFilter_Bilateral = "DGBilateralFilter";
const char* const kDGFilter_SkinSmoothing = "DGSkinSmoothingFilter";
const char* const kDGFilter_GaussianPyramidBlur = "DGGaussianPyramidBlur";
const char* const kDGFilter_Vibrance = "DGVibranceFilter";
const char* const kDGFilter_Definition = "DGDefinitionFilter";
const char* const kDGFilter_LinearVignette = "DGLinearVignetteFilter";
const char* const kDGFilter_Vignette = "DGVignetteFilter";
const char* const kDGFilter_Spot = "DGSpotFilter";
const char* const kDGFilter_Patch = "DGPatchFilter";
const char* const kDGFilter_Pixelate = "DGPixelateFilter";
const char* const kDGFilter_ChromaticAberration = "DGChromaticAberrationFilter";
const char* const kDGFilter_ImageComposite = "DGImageCompositeFilter";
const char* const kDGFilter_ColorSpaceTest = "DGColorSpaceTestFilter";
// The value has the singular "Pixel", although the constant is plural.
const char* const kDGFilter_HotColdPixels = "DGHotColdPixelFilter";
const char* const kDGFilter_ExtendedRangeTest = "DGExtendedRangeTestFilter";
const char* const kDGFilter_Proofing = "DGProofingFilter";
const char* const kDGFilter_RedEye = "DGRedEyeFilter";

const char* const kDGHotColdPixels_InputHotThreshold = "inputHotThreshold";
const char* const kDGHotColdPixels_InputColdThreshold = "inputColdThreshold";
const char* const kDGHotColdPixels_InputShowHotAndCold = "inputShowHotAndCold";
const char* const kDGHotColdPixels_InputOverlayType = "inputOverlayType";
const char* const kDGImageComposite_InputOpacity = "inputOpacity";
const char* const kDGImageComposite_InputBackgroundImage = "inputBackgroundImage";
// This constant's name lacks the "Input" part, yet its value starts with "input" like the other
// keys.
const char* const kDGProofing_Profile = "inputProfile";
const char* const kDGRecovery_InputRecoveryEV = "inputRecoveryEV";
const char* const kDGRecovery_InputRecoveryBreakpoint = "inputRecoveryBreakpoint";

// Opacity and detail start at 100 and softness at 0 for both filters; only the patch filter has an
// angle.
const float DGSpotFilterInitialOpacityValue = 100;
const float DGSpotFilterInitialSoftnessValue = 0;
const float DGSpotFilterInitialDetailValue = 100;
const float DGPatchFilterInitialOpacityValue = 100;
const float DGPatchFilterInitialSoftnessValue = 0;
const float DGPatchFilterInitialAngleValue = 0;
const float DGPatchFilterInitialDetailValue = 100;
}
