#pragma once
// One animation description of a filter preset made into a path.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "fnd/Dictionary.hpp"

#include <optional>

/// A new path from `description` ("values", "keyTimes" of numbers or of
/// {"timeOffset", "timeOffsetKind"} tables, "valueType" of "scalar",
/// "2DPath" or "vector"; an absent type is scalar, any other makes no
/// keyframes): one keyframe per pair, up to the shorter list, each value
/// scaled into the preset's box. An empty path for a missing description.
fnd::Ref<TPAnimationPath> TPAnimationPathFromDescription(
    const fnd::Dictionary* description, const fnd::String& key, const fnd::String& filterID, const std::optional<fnd::String>& presetID);
