#pragma once
// The scripting form of an owner's animation paths: a map from each key to
// {"times": [double], "values": [...]}, the keyframes in time order. For the
// keys "size" and "position" a value is a 4-byte block of two signed 16-bit
// integers (x, then y, truncated toward zero, little-endian); for every other
// key a double. Reading takes the blocks as signed (-3 stays -3), skips a
// keyframe whose time is not a finite number or whose value is missing, not
// numeric or a block shorter than 4 bytes, and skips entries that are not maps.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

/// The map of `paths` (key -> path).
fnd::Ref<fnd::Dictionary> TPScriptingAnimationsOf(const std::map<std::string, fnd::Ref<TPAnimationPath>>& paths);

/// New, detached paths read from `map`, one per valid key, in the map's order.
std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> TPAnimationPathsFromScripting(const fnd::Dictionary* map);
