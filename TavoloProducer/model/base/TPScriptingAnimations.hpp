#pragma once
// The scripting form of an owner's animation paths: a map from each key to
// {"times": [double], "values": [...]}, the keyframes in time order. For the
// point keys (by default "size" and "position"; the owner may name its own)
// a value is a 4-byte block of two signed 16-bit
// integers (x, then y, truncated toward zero, little-endian); for every other
// key a double. Reading takes the blocks as signed (-3 stays -3), skips a
// keyframe whose time is not a finite number or whose value is missing, not
// numeric or a block shorter than 4 bytes, and skips entries that are not maps.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Whether a key's values are points (blocks) rather than scalars.
using TPScriptingPointKeys = bool (*)(std::string_view key);

/// "size" and "position".
bool TPScriptingSizeAndPositionArePoints(std::string_view key);

/// The map of `paths` (key -> path).
fnd::Ref<fnd::Dictionary> TPScriptingAnimationsOf(const std::map<std::string, fnd::Ref<TPAnimationPath>>& paths,
    TPScriptingPointKeys pointKeys = TPScriptingSizeAndPositionArePoints);

/// New, detached paths read from `map`, one per valid key, in the map's order.
std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> TPAnimationPathsFromScripting(
    const fnd::Dictionary* map, TPScriptingPointKeys pointKeys = TPScriptingSizeAndPositionArePoints);
