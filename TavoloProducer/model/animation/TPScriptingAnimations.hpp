#pragma once
// The scripting form of an owner's animation paths, shared by every owner:
// key -> {"times": [double], "values": [...]}, in each path's keyframe
// order. Keys that animate a point give each value as a 4-byte block: x then
// y, each truncated toward zero to a signed 16-bit field, little-endian;
// other keys give the scalar as a double. Reading a map back makes new
// paths; a non-numeric or non-finite time, a block shorter than 4 bytes or a
// non-numeric scalar skips that keyframe.
// Threads: the caller's.

#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "fnd/Dictionary.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TPUsesPointValues = std::function<bool(std::string_view key)>;

fnd::Ref<fnd::Dictionary> TPScriptingAnimations(
    const std::map<std::string, fnd::Ref<TPAnimationPath>>& paths, const TPUsesPointValues& usesPoints);

/// New paths from such a map, in the map's order.
std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> TPAnimationPathsFromScripting(
    const fnd::Dictionary* map, const TPUsesPointValues& usesPoints);
