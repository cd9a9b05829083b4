#pragma once
// The animated-set authoring beside the controller's main layout
// (TPAuthoringController::createAnimatedSetsInLayer): a second layout with
// another placement rule, and the transition sets that can join two sets.
// Neither is called by the authoring run; hosts and tests may call them.
// Both layouts draw from a generator of their own seeded with 3 (the
// sequence rand() gives after srand(3)), never from the process-wide one.
// Threads: the caller's; a layout holds the layer's montage lock while it
// reads the layer and writes the sets.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

class TPAnimatedSet;
class TPAuthoringController;
class TPLayer;

/// The second layout: every set after the first shares a slide with the one
/// before, featured containers sit in chains of neighbouring positions. Sets
/// the layer's duration to the sets' total, then hands it the sets. Nothing
/// changes when the layer is no animated-set layer or its style names no
/// presets for it. `controller` names the run in the log (its identity).
void createAnimatedSetsInLayer2(
    TPAuthoringController& controller, TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options);

class TPAnimatedSetTransitions {
public:
    TPAnimatedSetTransitions() = delete;

    /// The identifiers of transition sets that can join `first` to `second`:
    /// "HorizontalToVerticalChain" from a horizontal to a vertical chain,
    /// "-HorizontalToVerticalChain" (played backwards) the other way; null
    /// for any other pair.
    static fnd::Ref<fnd::Array> transitionAnimatedSetsBetween(
        const TPAnimatedSet& first, const TPAnimatedSet& second);
};
