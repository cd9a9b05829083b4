#pragma once
// The names filters and their callers share: attribute keys and types,
// categories, input and output keys, and apply options. Each constant's text
// is its name without the leading "k" unless the platform fixes another.
// Threads: constants.

#include <string_view>

namespace ci {

// Class attributes and the attribute dictionary of each input.
inline constexpr std::string_view kCIAttributeFilterName = "CIAttributeFilterName";
inline constexpr std::string_view kCIAttributeFilterDisplayName = "CIAttributeFilterDisplayName";
inline constexpr std::string_view kCIAttributeFilterCategories = "CIAttributeFilterCategories";
inline constexpr std::string_view kCIAttributeClass = "CIAttributeClass";
inline constexpr std::string_view kCIAttributeType = "CIAttributeType";
inline constexpr std::string_view kCIAttributeDefault = "CIAttributeDefault";
inline constexpr std::string_view kCIAttributeIdentity = "CIAttributeIdentity";
inline constexpr std::string_view kCIAttributeMin = "CIAttributeMin";
inline constexpr std::string_view kCIAttributeMax = "CIAttributeMax";
inline constexpr std::string_view kCIAttributeSliderMin = "CIAttributeSliderMin";
inline constexpr std::string_view kCIAttributeSliderMax = "CIAttributeSliderMax";
inline constexpr std::string_view kCIAttributeDisplayName = "CIAttributeDisplayName";

// Attribute types.
inline constexpr std::string_view kCIAttributeTypeScalar = "CIAttributeTypeScalar";
inline constexpr std::string_view kCIAttributeTypeDistance = "CIAttributeTypeDistance";
inline constexpr std::string_view kCIAttributeTypeAngle = "CIAttributeTypeAngle";
inline constexpr std::string_view kCIAttributeTypeBoolean = "CIAttributeTypeBoolean";
inline constexpr std::string_view kCIAttributeTypeTime = "CIAttributeTypeTime";
inline constexpr std::string_view kCIAttributeTypePosition = "CIAttributeTypePosition";
inline constexpr std::string_view kCIAttributeTypePosition3 = "CIAttributeTypePosition3";
inline constexpr std::string_view kCIAttributeTypeOffset = "CIAttributeTypeOffset";
inline constexpr std::string_view kCIAttributeTypeRectangle = "CIAttributeTypeRectangle";
inline constexpr std::string_view kCIAttributeTypeOpaqueColor = "CIAttributeTypeOpaqueColor";

// Categories.
inline constexpr std::string_view kCICategoryColorAdjustment = "CICategoryColorAdjustment";
inline constexpr std::string_view kCICategoryColorEffect = "CICategoryColorEffect";
inline constexpr std::string_view kCICategoryGenerator = "CICategoryGenerator";
inline constexpr std::string_view kCICategoryInterlaced = "CICategoryInterlaced";
inline constexpr std::string_view kCICategoryNonSquarePixels = "CICategoryNonSquarePixels";
inline constexpr std::string_view kCICategorySharpen = "CICategorySharpen";
inline constexpr std::string_view kCICategoryStillImage = "CICategoryStillImage";
inline constexpr std::string_view kCICategoryTransition = "CICategoryTransition";
inline constexpr std::string_view kCICategoryVideo = "CICategoryVideo";
inline constexpr std::string_view kCICategoryBlur = "CICategoryBlur";
inline constexpr std::string_view kCICategoryGeometryAdjustment = "CICategoryGeometryAdjustment";
inline constexpr std::string_view kCICategoryCompositeOperation = "CICategoryCompositeOperation";
inline constexpr std::string_view kCICategoryBuiltIn = "CICategoryBuiltIn";

// Input and output keys.
inline constexpr std::string_view kCIInputImageKey = "inputImage";
inline constexpr std::string_view kCIOutputImageKey = "outputImage";
inline constexpr std::string_view kCIInputTargetImageKey = "inputTargetImage";
inline constexpr std::string_view kCIInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr std::string_view kCIInputExtentKey = "inputExtent";
inline constexpr std::string_view kCIInputTimeKey = "inputTime";
inline constexpr std::string_view kCIInputRadiusKey = "inputRadius";
inline constexpr std::string_view kCIInputIntensityKey = "inputIntensity";
inline constexpr std::string_view kCIInputColorKey = "inputColor";
/// Default size of generators without an extent.
inline constexpr double kCIFilterDefaultWidth = 300;
inline constexpr double kCIFilterDefaultHeight = 300;

// Apply options.
/// A FilterShape (or a Vector x, y, w, h): the output's domain; absent: unbounded.
inline constexpr std::string_view kCIApplyOptionDefinition = "CIApplyOptionDefinition";
/// Any value, handed to the kernel's region of interest.
inline constexpr std::string_view kCIApplyOptionUserInfo = "CIApplyOptionUserInfo";
/// A colour space, or the null marker: no colour matching (the result is taken as working values).
inline constexpr std::string_view kCIApplyOptionColorSpace = "CIApplyOptionColorSpace";
/// "yes": keep the input's format; accepted (evaluation is float32 throughout).
inline constexpr std::string_view kCIApplyOptionPreserveFormat = "preserve_format";

} // namespace ci
