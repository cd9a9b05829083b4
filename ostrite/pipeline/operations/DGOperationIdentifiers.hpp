/*
 * Holds the string pairs that lead from a stored operation to the class that implements it. For a
 * built-in kind, the table in DGOperationMgr.cpp joins the identifier to the class name; an
 * identifier read from a stored dictionary selects the registry entry, and the entry's class name
 * goes to fnd::ClassRegistry to create the instance. The two strings of a pair may differ, so one
 * cannot stand in for the other. The constants are plain character pointers: compare them through
 * a string type, as isBuiltInIdentifier does with std::string_view, because == between two of them
 * compares addresses.
 */
#pragma once
// The identifiers and class names of the engine's operation kinds: the 36
// kinds of the registry's built-in table, and nine whose classes come from
// plug-ins or the host. Identifiers are part of the stored form; class names
// are the names the classes register under (fnd::ClassRegistry).
// Threads: constants.

// The built-in table's kinds, in table order.
inline constexpr const char* kDGOperationIdentifier_ChromaticAberration
    = "DGChromaticAberrationOperation";
inline constexpr const char* kDGOperationClassName_ChromaticAberration
    = "DGChromaticAberrationOperation";
// The identifier and the class name differ in prefix here. A stored "KMRawDecodeOperation" finds
// the registry entry, and that entry names "DGRawDecodeOperation" for creation. Legacy
// dictionaries are matched against the same identifiers without any translation, so a changed
// spelling would send such a dictionary to the placeholder.
inline constexpr const char* kDGOperationIdentifier_RawDecode = "KMRawDecodeOperation";
inline constexpr const char* kDGOperationClassName_RawDecode = "DGRawDecodeOperation";
inline constexpr const char* kDGOperationIdentifier_ColorSpaceTest = "DGColorSpaceTestOperation";
inline constexpr const char* kDGOperationClassName_ColorSpaceTest = "DGColorSpaceTestOperation";
inline constexpr const char* kDGOperationIdentifier_ExtendedRangeTest
    = "DGExtendedRangeTestOperation";
inline constexpr const char* kDGOperationClassName_ExtendedRangeTest
    = "DGExtendedRangeTestOperation";
inline constexpr const char* kDGOperationIdentifier_Crop = "KMCropOperation";
inline constexpr const char* kDGOperationClassName_Crop = "DGCropOperation";
inline constexpr const char* kDGOperationIdentifier_Devignette = "KMDevignetteOperation";
inline constexpr const char* kDGOperationClassName_Devignette = "DGDevignetteOperation";
inline constexpr const char* kDGOperationIdentifier_Flip = "KMFlipOperation";
inline constexpr const char* kDGOperationClassName_Flip = "DGFlipOperation";
inline constexpr const char* kDGOperationIdentifier_Gamma = "DGGammaOperation";
inline constexpr const char* kDGOperationClassName_Gamma = "DGGammaOperation";
inline constexpr const char* kDGOperationIdentifier_ImageCompositeScaled
    = "DGImageCompositeScaledOperation";
inline constexpr const char* kDGOperationClassName_ImageCompositeScaled
    = "DGImageCompositeScaledOperation";
inline constexpr const char* kDGOperationIdentifier_LinearVignette = "DGLinearVignetteOperation";
inline constexpr const char* kDGOperationClassName_LinearVignette = "DGLinearVignetteOperation";
// The identifier says channel mixer while the class says monochrome mixer. Searching stored data
// for the class name would miss this kind.
inline constexpr const char* kDGOperationIdentifier_MonochromeMixer = "KMChannelMixerOperation";
inline constexpr const char* kDGOperationClassName_MonochromeMixer = "DGMonochromeMixerOperation";
inline constexpr const char* kDGOperationIdentifier_NoiseReduction = "KMNoiseReductionOperation";
inline constexpr const char* kDGOperationClassName_NoiseReduction = "DGNoiseReductionOperation";
inline constexpr const char* kDGOperationIdentifier_PostCrop = "DGPostCropOperation";
inline constexpr const char* kDGOperationClassName_PostCrop = "DGPostCropOperation";
inline constexpr const char* kDGOperationIdentifier_PostRotate = "DGPostRotateOperation";
inline constexpr const char* kDGOperationClassName_PostRotate = "DGPostRotateOperation";
// Stored as "KMProSharpenOperation", without the "Edge" of the class name; it is a different kind
// from "KMSharpenOperation" below.
inline constexpr const char* kDGOperationIdentifier_ProEdgeSharpen = "KMProSharpenOperation";
inline constexpr const char* kDGOperationClassName_ProEdgeSharpen = "DGProEdgeSharpenOperation";
// This identifier and the next are spelled like Core Image filter names, yet here they are
// registry keys that lead to the engine's own operation classes.
inline constexpr const char* kDGOperationIdentifier_SepiaTone = "CISepiaTone";
inline constexpr const char* kDGOperationClassName_SepiaTone = "DGSepiaToneOperation";
inline constexpr const char* kDGOperationIdentifier_ColorMonochrome = "CIColorMonochrome";
inline constexpr const char* kDGOperationClassName_ColorMonochrome = "DGColorMonochromeOperation";
inline constexpr const char* kDGOperationIdentifier_ShadowHighlight = "KMShadowHighlightOperation";
inline constexpr const char* kDGOperationClassName_ShadowHighlight = "DGShadowHighlightOperation";
inline constexpr const char* kDGOperationIdentifier_Sharpen = "KMSharpenOperation";
inline constexpr const char* kDGOperationClassName_Sharpen = "DGSharpenOperation";
// The stored name contains "Crop", but this kind is separate from "KMCropOperation" and has its
// own row and its own entry in the set of kinds that cannot be reordered.
inline constexpr const char* kDGOperationIdentifier_Straighten = "KMStraightenCropOperation";
inline constexpr const char* kDGOperationClassName_Straighten = "DGStraightenOperation";
// There is no identifier constant for this kind; its table row uses the class name for both
// strings. The registry also creates this class directly, without a table lookup, when a requested
// operation cannot be made.
inline constexpr const char* kDGOperationClassName_Unavailable = "DGUnavailableOperation";
inline constexpr const char* kDGOperationIdentifier_Vignette = "KMVignetteOperation";
inline constexpr const char* kDGOperationClassName_Vignette = "DGVignetteOperation";
// From here to the end of the built-in kinds the identifier equals the class name, and the table
// marks these rows as quick brushes.
inline constexpr const char* kDGOperationIdentifier_Dodge = "DGVRXDodgeOperation";
inline constexpr const char* kDGVRXOperationClassName_Dodge = "DGVRXDodgeOperation";
inline constexpr const char* kDGOperationIdentifier_Burn = "DGVRXBurnOperation";
inline constexpr const char* kDGVRXOperationClassName_Burn = "DGVRXBurnOperation";
inline constexpr const char* kDGOperationIdentifier_Vibrancy = "DGVRXVibrancyOperation";
inline constexpr const char* kDGVRXOperationClassName_Vibrancy = "DGVRXVibrancyOperation";
inline constexpr const char* kDGOperationIdentifier_Blur = "DGVRXBlurOperation";
inline constexpr const char* kDGVRXOperationClassName_Blur = "DGVRXBlurOperation";
inline constexpr const char* kDGOperationIdentifier_Contrast = "DGVRXContrastOperation";
inline constexpr const char* kDGVRXOperationClassName_Contrast = "DGVRXContrastOperation";
inline constexpr const char* kDGOperationIdentifier_Definition = "DGVRXDefinitionOperation";
inline constexpr const char* kDGVRXOperationClassName_Definition = "DGVRXDefinitionOperation";
inline constexpr const char* kDGOperationIdentifier_Defringe = "DGVRXDefringeOperation";
inline constexpr const char* kDGVRXOperationClassName_Defringe = "DGVRXDefringeOperation";
inline constexpr const char* kDGOperationIdentifier_Multiply = "DGVRXMultiplyOperation";
inline constexpr const char* kDGVRXOperationClassName_Multiply = "DGVRXMultiplyOperation";
inline constexpr const char* kDGOperationIdentifier_Noise = "DGVRXNoiseOperation";
inline constexpr const char* kDGVRXOperationClassName_Noise = "DGVRXNoiseOperation";
inline constexpr const char* kDGOperationIdentifier_OverlayBlend = "DGVRXOverlayBlendOperation";
inline constexpr const char* kDGVRXOperationClassName_OverlayBlend = "DGVRXOverlayBlendOperation";
inline constexpr const char* kDGOperationIdentifier_Saturation = "DGVRXSaturationOperation";
inline constexpr const char* kDGVRXOperationClassName_Saturation = "DGVRXSaturationOperation";
// Not the same kind as kDGOperationIdentifier_Sharpen: this one is "DGVRXSharpenOperation", the
// other "KMSharpenOperation". Both are in the built-in table, so mixing up the constants compiles
// and picks the wrong class.
inline constexpr const char* kDGOperationIdentifier_SharpenBrush = "DGVRXSharpenOperation";
// The constant has the plain prefix, unlike its neighbours' kDGVRXOperationClassName_, although
// its value follows their pattern.
inline constexpr const char* kDGOperationClassName_SharpenBrush = "DGVRXSharpenOperation";
inline constexpr const char* kDGOperationIdentifier_SkinSmoothing = "DGVRXSkinSmoothingOperation";
inline constexpr const char* kDGVRXOperationClassName_SkinSmoothing = "DGVRXSkinSmoothingOperation";
inline constexpr const char* kDGOperationIdentifier_Tint = "DGVRXTintOperation";
inline constexpr const char* kDGVRXOperationClassName_Tint = "DGVRXTintOperation";

// Kinds outside the built-in table.
inline constexpr const char* kDGOperationIdentifier_Color = "KMColorOperation";
inline constexpr const char* kDGOperationClassName_Color = "DGColorOperation";
inline constexpr const char* kDGOperationIdentifier_Curves = "KMCurvesOperation";
inline constexpr const char* kDGOperationClassName_Curves = "DGCurvesOperation";
inline constexpr const char* kDGOperationIdentifier_Enhance = "KMEnhanceOperation";
inline constexpr const char* kDGOperationClassName_Enhance = "DGEnhanceOperation";
// The registry's list of kinds that cannot be reordered names this identifier, as it does those of
// red eye, retouch, spot patch and white balance. That answer does not depend on whether the kind
// is registered.
inline constexpr const char* kDGOperationIdentifier_Exposure = "KMExposureOperation";
inline constexpr const char* kDGOperationClassName_Exposure = "DGExposureOperation";
inline constexpr const char* kDGOperationIdentifier_Levels = "KMLevelsOperation";
inline constexpr const char* kDGOperationClassName_Levels = "DGLevelsOperation";
inline constexpr const char* kDGOperationIdentifier_RedEye = "KMRedEyeOperation";
inline constexpr const char* kDGOperationClassName_RedEye = "DGRedEyeOperation";
inline constexpr const char* kDGOperationIdentifier_Retouch = "KMRetouchOperation";
inline constexpr const char* kDGOperationClassName_Retouch = "DGRetouchOperation";
// The stored name speaks of dust removal, the constant and the class of a spot patch; the three
// must be kept together when searching for uses.
inline constexpr const char* kDGOperationIdentifier_SpotPatch = "KMDustRemovalOperation";
inline constexpr const char* kDGOperationClassName_SpotPatch = "DGSpotPatchOperation";
inline constexpr const char* kDGOperationIdentifier_WhiteBalance = "KMWhiteBalanceOperation";
inline constexpr const char* kDGOperationClassName_WhiteBalance = "DGWhiteBalanceOperation";
