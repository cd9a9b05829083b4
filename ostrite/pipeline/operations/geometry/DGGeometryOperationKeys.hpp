/*
 * Names the inputs of the straighten, crop, flip, post-crop and post-rotate operations, so that
 * property registration, key lists and change announcements share one spelling.
 */
#pragma once
// Input keys of the geometry operations.

#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"

#include <string_view>

inline constexpr std::string_view kDGOperationStraighten_InputRotation = "inputRotation";
inline constexpr std::string_view kDGOperationCrop_InputXOrigin = "inputXOrigin";
inline constexpr std::string_view kDGOperationCrop_InputYOrigin = "inputYOrigin";
inline constexpr std::string_view kDGOperationCrop_InputWidth = "inputWidth";
inline constexpr std::string_view kDGOperationCrop_InputHeight = "inputHeight";
inline constexpr std::string_view kDGOperationFlip_InputFlipType = "inputFlipType";
// These strings equal those of the crop, and the post-rotate key equals the straighten one, so a
// key alone does not tell which operation it belongs to.
inline constexpr std::string_view kDGOperationPostCrop_InputXOrigin = "inputXOrigin";
inline constexpr std::string_view kDGOperationPostCrop_InputYOrigin = "inputYOrigin";
inline constexpr std::string_view kDGOperationPostCrop_InputWidth = "inputWidth";
inline constexpr std::string_view kDGOperationPostCrop_InputHeight = "inputHeight";
inline constexpr std::string_view kDGOperationPostRotate_InputRotation = "inputRotation";
