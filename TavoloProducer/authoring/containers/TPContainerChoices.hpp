#pragma once
// What the container builder's files share: the draws from the layer
// description's pools, the weight scale of likelihoods, and the split of a
// "filter/preset" string.
// Kept as the system has it: the loop (or export) transition asked for while
// the layer description names none goes to the object model's transition
// factory with an absent ID (the empty ID here); the transition that makes
// is the model's.
// Threads: the caller's (the authoring thread); no state.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <utility>

namespace tpcontainers {

/// Catalogue likelihoods become the weighter's integer weights at this scale
/// (rounded), so that the 1/n likelihoods of plain-ID lists draw uniformly
/// and integer likelihoods keep their ratios.
inline constexpr double kLikelihoodWeightScale = 1000.0;

/// The weight of a likelihood: x 1000, rounded; 0 for a missing, negative or
/// non-finite likelihood, and at most 10^12 so that totals stay exact.
int64_t weightForLikelihood(const fnd::Value& likelihood);

/// The array under `key` in the description of the layer being authored
/// (null when absent or not an array).
fnd::Ref<fnd::Array> layerArray(const fnd::Dictionary* options, std::string_view key);

/// A "filter/preset" string split by path rules: the filter ID is the text
/// before the last "/", the preset its last component. A string without "/"
/// is a filter ID with the preset "Default" (as combined identifiers are).
std::pair<fnd::String, fnd::String> splitFilterPreset(const fnd::String& combined);

} // namespace tpcontainers
