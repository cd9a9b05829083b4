#pragma once
// The exported names of the engine's filters: one name constant per filter
// that callers make by name (its value is the filter's class name), the input
// keys the host sets by name, and the first input values of the spot and
// patch filters.
// Threads: constants.

/// Filter names (each the class name of its filter).
extern "C" {
extern const char* const kDGFilter_ColorCastCorrection;   ///< "DGColorCastCorrectionFilter"
extern const char* const kDGFilter_BrightnessContrast;    ///< "DGBrightnessContrastFilter"
extern const char* const kDGFilter_ShadowHighlight;       ///< "DGShadowHighlightFilter"
extern const char* const kDGFilter_ColorMatrix;           ///< "DGColorMatrix"
extern const char* const kDGFilter_Defringe;              ///< "DGDefringeFilter"
extern const char* const kDGFilter_Levels;                ///< "DGLevelsFilter"
extern const char* const kDGFilter_Curves;                ///< "DGCurvesFilter"
extern const char* const kDGFilter_ColorCube;             ///< "DGColorCubeFilter"
extern const char* const kDGFilter_ProEdgeSharpen;        ///< "DGProSharpenFilter"
extern const char* const kDGFilter_Recovery;              ///< "DGRecoveryFilter"
extern const char* const kDGFilter_Bias;                  ///< "DGBiasFilter"
extern const char* const kDGFilter_Bilateral;             ///< "DGBilateralFilter"
extern const char* const kDGFilter_SkinSmoothing;         ///< "DGSkinSmoothingFilter"
extern const char* const kDGFilter_GaussianPyramidBlur;   ///< "DGGaussianPyramidBlur"
extern const char* const kDGFilter_Vibrance;              ///< "DGVibranceFilter"
extern const char* const kDGFilter_Definition;            ///< "DGDefinitionFilter"
extern const char* const kDGFilter_LinearVignette;        ///< "DGLinearVignetteFilter"
extern const char* const kDGFilter_Vignette;              ///< "DGVignetteFilter"
extern const char* const kDGFilter_Spot;                  ///< "DGSpotFilter"
extern const char* const kDGFilter_Patch;                 ///< "DGPatchFilter"
extern const char* const kDGFilter_Pixelate;              ///< "DGPixelateFilter"
extern const char* const kDGFilter_ChromaticAberration;   ///< "DGChromaticAberrationFilter"
extern const char* const kDGFilter_ImageComposite;        ///< "DGImageCompositeFilter"
extern const char* const kDGFilter_ColorSpaceTest;        ///< "DGColorSpaceTestFilter"
extern const char* const kDGFilter_HotColdPixels;         ///< "DGHotColdPixelFilter"
extern const char* const kDGFilter_ExtendedRangeTest;     ///< "DGExtendedRangeTestFilter"
extern const char* const kDGFilter_Proofing;              ///< "DGProofingFilter"
extern const char* const kDGFilter_RedEye;                ///< "DGRedEyeFilter"

/// Input keys.
extern const char* const kDGHotColdPixels_InputHotThreshold;     ///< "inputHotThreshold"
extern const char* const kDGHotColdPixels_InputColdThreshold;    ///< "inputColdThreshold"
extern const char* const kDGHotColdPixels_InputShowHotAndCold;   ///< "inputShowHotAndCold"
extern const char* const kDGHotColdPixels_InputOverlayType;      ///< "inputOverlayType"
extern const char* const kDGImageComposite_InputOpacity;         ///< "inputOpacity"
extern const char* const kDGImageComposite_InputBackgroundImage; ///< "inputBackgroundImage"
extern const char* const kDGProofing_Profile;                    ///< "inputProfile"
extern const char* const kDGRecovery_InputRecoveryEV;            ///< "inputRecoveryEV"
extern const char* const kDGRecovery_InputRecoveryBreakpoint;    ///< "inputRecoveryBreakpoint"

/// First input values of the spot and patch filters.
extern const float DGSpotFilterInitialOpacityValue;   ///< 100
extern const float DGSpotFilterInitialSoftnessValue;  ///< 0
extern const float DGSpotFilterInitialDetailValue;    ///< 100
extern const float DGPatchFilterInitialOpacityValue;  ///< 100
extern const float DGPatchFilterInitialSoftnessValue; ///< 0
extern const float DGPatchFilterInitialAngleValue;    ///< 0
extern const float DGPatchFilterInitialDetailValue;   ///< 100
}
