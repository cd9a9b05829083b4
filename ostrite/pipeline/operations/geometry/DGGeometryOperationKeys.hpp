#pragma once
// Input keys of the geometry operations, and the attribute entry they share.

#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

inline constexpr std::string_view kDGOperationStraighten_InputRotation = "inputRotation";
inline constexpr std::string_view kDGOperationCrop_InputXOrigin = "inputXOrigin";
inline constexpr std::string_view kDGOperationCrop_InputYOrigin = "inputYOrigin";
inline constexpr std::string_view kDGOperationCrop_InputWidth = "inputWidth";
inline constexpr std::string_view kDGOperationCrop_InputHeight = "inputHeight";
inline constexpr std::string_view kDGOperationFlip_InputFlipType = "inputFlipType";
inline constexpr std::string_view kDGOperationPostCrop_InputXOrigin = "inputXOrigin";
inline constexpr std::string_view kDGOperationPostCrop_InputYOrigin = "inputYOrigin";
inline constexpr std::string_view kDGOperationPostCrop_InputWidth = "inputWidth";
inline constexpr std::string_view kDGOperationPostCrop_InputHeight = "inputHeight";
inline constexpr std::string_view kDGOperationPostRotate_InputRotation = "inputRotation";

/// A number input's attribute dictionary: class "NSNumber" and the entries given.
inline fnd::Value dgNumberAttributes(std::initializer_list<std::pair<std::string_view, fnd::Value>> entries)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value("NSNumber"), fnd::Value(kDGAttributeClass));
    for (const auto& [key, value] : entries)
        attributes->setObject(value, fnd::Value(key));
    return fnd::Value(attributes);
}
