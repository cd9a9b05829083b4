#pragma once
// The vocabulary of adjustment operations: the operation-level keys of an
// operation's attributes, the attribute keys of one input (the Core Image
// attribute keys under the engine's names, and the engine's own keys), the
// interface types, the process options every operation receives with a
// render, the keys of the stored form (settings and archive dictionaries, and
// the legacy form of earlier versions), the registry's information keys and
// the geometry and RAW operation types.
// Every key string is part of the stored form that the host keeps with each
// photo: they never change.
// Threads: constants.

#include "ci/FilterAttributes.hpp"

#include <cstdint>
#include <string_view>

// Operation-level keys of `DGOperation::attributes()`.
inline constexpr std::string_view kDGOperationClassName = "DGOperationClassName";
inline constexpr std::string_view kDGOperationIdentifier = "DGOperationIdentifier";
inline constexpr std::string_view kDGOperationDisplayName = "DGOperationDisplayName";
inline constexpr std::string_view kDGOperationLongDisplayName = "DGOperationDisplayNameLong";
/// True in the attributes of the placeholder of a missing operation.
inline constexpr std::string_view kDGOperationUnavailable = "DGOperationUnavailable";

// Attribute keys of one input: the Core Image attribute keys themselves.
inline constexpr std::string_view kDGAttributeClass = ci::kCIAttributeClass;
inline constexpr std::string_view kDGAttributeType = ci::kCIAttributeType;
inline constexpr std::string_view kDGAttributeTypeTime = ci::kCIAttributeTypeTime;
inline constexpr std::string_view kDGAttributeTypeScalar = ci::kCIAttributeTypeScalar;
inline constexpr std::string_view kDGAttributeTypeDistance = ci::kCIAttributeTypeDistance;
inline constexpr std::string_view kDGAttributeTypeAngle = ci::kCIAttributeTypeAngle;
inline constexpr std::string_view kDGAttributeTypeBoolean = ci::kCIAttributeTypeBoolean;
inline constexpr std::string_view kDGAttributeTypeOpaqueColor = ci::kCIAttributeTypeOpaqueColor;
inline constexpr std::string_view kDGAttributeDefault = ci::kCIAttributeDefault;
inline constexpr std::string_view kDGAttributeIdentity = ci::kCIAttributeIdentity;
/// The hard range: stored values outside it are clamped when read.
inline constexpr std::string_view kDGAttributeMin = ci::kCIAttributeMin;
inline constexpr std::string_view kDGAttributeMax = ci::kCIAttributeMax;
inline constexpr std::string_view kDGAttributeSliderMin = ci::kCIAttributeSliderMin;
inline constexpr std::string_view kDGAttributeSliderMax = ci::kCIAttributeSliderMax;

// The engine's own attribute keys.
inline constexpr std::string_view kDGAttributeTypeInteger = "DGAttributeTypeInteger";
inline constexpr std::string_view kDGAttributeTypeCount = "DGAttributeTypeCount";
inline constexpr std::string_view kDGAttributeInterfaceType = "DGAttributeInterfaceType";
/// Not shown, and left out of summaries.
inline constexpr std::string_view kDGAttributeHidden = "DGAttributeHidden";
inline constexpr std::string_view kDGAttributeAdvanced = "DGAttributeAdvanced";
inline constexpr std::string_view kDGAttributeAdvancedDisplayName
    = "DGAttributeAdvancedDisplayName";
inline constexpr std::string_view kDGAttributeEnabled = "DGAttributeEnabled";
inline constexpr std::string_view kDGAttributeDisableBrushSupport
    = "DGAttributeDisableBrushSupport";
inline constexpr std::string_view kDGAttributeIgnoreChanges = "DGAttributeIgnoreChanges";
inline constexpr std::string_view kDGAttributeOverlayType = "DGAttributeOverlayType";
inline constexpr std::string_view kDGAttributeSliderPowerScale = "DGAttributeSliderPowerScale";
inline constexpr std::string_view kDGAttributeSliderAltIncrement = "DGAttributeSliderAltIncrement";
inline constexpr std::string_view kDGAttributeSliderMinColor = "DGAttributeSliderMinColor";
inline constexpr std::string_view kDGAttributeSliderMaxColor = "DGAttributeSliderMaxColor";
/// An object whose description of a value is its text (a fnd::NumberFormatter).
inline constexpr std::string_view kDGAttributeFormatter = "DGAttributeFormatter";
/// Spelled without the second e, as stored.
inline constexpr std::string_view kDGAttributeActionName = "DGAttributActionName";
/// For a menu: the localisation keys of the labels, one per integer value.
inline constexpr std::string_view kDGAttributeMenuLabelKeys = "DGAttributeMenuLabelKeys";
inline constexpr std::string_view kDGAttributeCustomViewIdentifier
    = "DGAttributeCustomViewIdentifier";

// Interface types (values of kDGAttributeInterfaceType).
inline constexpr std::string_view kDGInterfaceSlider = "DGInterfaceSlider";
inline constexpr std::string_view kDGInterfaceMenu = "DGInterfaceMenu";
inline constexpr std::string_view kDGInterfaceCheckbox = "DGInterfaceCheckbox";
inline constexpr std::string_view kDGInterfaceButton = "DGInterfaceButton";
inline constexpr std::string_view kDGInterfaceTextField = "DGInterfaceTextField";
inline constexpr std::string_view kDGInterfaceColorWell = "DGInterfaceColorWell";
inline constexpr std::string_view kDGInterfaceCustomView = "DGInterfaceCustomView";

// Process options: the dictionary the pipeline builds once per render.
inline constexpr std::string_view kDGProcessOptionMasterIsRaw = "MasterIsRaw";
inline constexpr std::string_view kDGProcessOptionMasterIsPellumi = "MasterIsPellumi";
/// A boxed size (fnd::BoxedValue of a fnd::Size or of a DGSize_st).
inline constexpr std::string_view kDGProcessOptionMasterSize = "MasterSize";
inline constexpr std::string_view kDGProcessOptionProxySize = "ProxySize";
inline constexpr std::string_view kDGProcessOptionPostCropSize = "PostCropSize";
inline constexpr std::string_view kDGProcessOptionWorkingColorSpace = "WorkingColorSpace";
inline constexpr std::string_view kDGProcessOptionOutputColorSpace = "OutputColorSpace";
inline constexpr std::string_view kDGProcessOptionRenderPipelineVersion = "RenderPipelineVersion";
inline constexpr std::string_view kDGProcessOptionAcceleratedHistogram = "AcceleratedHistogram";

// The stored form.
/// The enabled flag (the platform's enabled-binding name).
inline constexpr std::string_view kDGOperationEnabledKey = "enabled";
inline constexpr std::string_view kDGOperationInputKeysKey = "inputKeys";
inline constexpr std::string_view kDGOperationInteractiveKey = "interactive";
inline constexpr std::string_view kDGInputImageKey = ci::kCIInputImageKey;
inline constexpr std::string_view kDGInputWaitingForAutoValuesKey = "inputWaitingForAutoValues";
inline constexpr std::string_view kDGInputUseAutoCalculatedValuesKey
    = "inputUseAutoCalculatedValues";
// The legacy form of earlier versions (a dictionary without "DGOperationIdentifier").
inline constexpr std::string_view kDGLegacyOperationClassNameKey = "KMImageOperationClassName";
/// The class-name value that sends the reader to kDGLegacyOperationNameKey.
inline constexpr std::string_view kDGLegacyGenericOperationClassName = "KMImageOperation";
inline constexpr std::string_view kDGLegacyOperationNameKey = "KMImageOperationName";

// The registry's information dictionary of one operation kind.
inline constexpr std::string_view kDGPrincipalClassKey = "NSPrincipalClass";
inline constexpr std::string_view kDGMultipleAdjustmentSupportKey = "DGMultipleAdjustmentSupport";
inline constexpr std::string_view kDGQuickBrushKey = "DGQuickBrush";
inline constexpr std::string_view kDGMultipleImageInputsKey = "DGMultipleImageInputs";
inline constexpr std::string_view kDGExcludeFromAdjustmentsMenuKey = "DGExcludeFromAdjustmentsMenu";
/// The extension of operation plug-in bundles.
inline constexpr std::string_view kDGOperationPlugInType = "brick";

// Framework strings of summaries (looked up in the engine's table).
inline constexpr std::string_view kDGSummaryTooLongKey = "summaryIsTooLongAlternateString";
inline constexpr std::string_view kDGSummaryBrushingKey = "summaryBrushing";
inline constexpr std::string_view kDGSummaryDefaultSettingsKey = "summaryDefaultSettings";

/// Geometry operation types (geometryOperationType).
enum : int32_t {
    kDGGeometryOperationNone = -1,
    kDGGeometryOperationCrop = 0,
    kDGGeometryOperationStraighten = 1,
    kDGGeometryOperationFlip = 2,
    kDGGeometryOperationPostCrop = 3,
    kDGGeometryOperationPostRotate = 4,
};

/// RAW operation types (rawOperationType).
enum : int32_t {
    kDGRawOperationNone = -1,
    kDGRawOperationDecode = 0,
    kDGRawOperationWhiteBalance = 1,
    kDGRawOperationExposure = 2,
};

/// The index of an operation in no description, and of searches that find nothing.
inline constexpr int32_t kDGNotFoundIndex = 2147483647;
