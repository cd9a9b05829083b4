#pragma once
// What the effect choice's files share: the fit of a weighter's presets to a
// run of images together with the images the fit counted as landscape, and
// readers of the effect library's loosely typed values.
// Ownership: values only; the controller and the weighters are the caller's.
// Threads: the authoring thread (as the controller).

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tpeffectchoice {

/// The one-image preset used as filler and as the last resort.
inline constexpr const char* kJustASlide = "JustASlide/Default";
/// The outro that means "no outro".
inline constexpr const char* kTPFadeNone = "FadeNone";

/// The outcome of fitting presets to the images start ... start + count - 1.
struct LayoutFit {
    /// The preset of the item the weighter returned; none when no try matched.
    std::optional<fnd::String> preset;
    /// The try that succeeded, or 2^k (k switchable images) when none did;
    /// INT64_MAX where 63 bits cannot hold it.
    int64_t tries = 0;
    /// The switchable images of the range (numbered from 0 in range order)
    /// that the successful try counted as landscape; empty when none did.
    std::vector<size_t> flipped;
};

/// The tries of the drop-zone fit, made in the order of the try numbers and
/// stopping at the first that matches. A try only changes the counts it asks
/// the weighter for by the number of switchable portraits it flips, and a
/// try that matches nothing draws nothing and changes nothing, so each
/// distinct count is asked once, at its first try: 1 + k questions at most
/// for 2^k tries, with the same answer and the same draws.
LayoutFit fitPresetsToImages(const TPAuthoringController& controller, TPWeighter& weighter,
    const std::vector<fnd::String>& paths, int64_t start, int64_t count);

/// The first item of the weighter equal to `item`; fnd::kNotFound when none is.
size_t indexOfItem(const TPWeighter& weighter, const fnd::Value& item);
/// The item's "numOfImages" (0 when absent or not a number).
int64_t imagesOfItem(const TPWeighter& weighter, size_t index);
/// The catalogue's image count of a combined preset identifier, at most
/// INT64_MAX, for the image budget: an effect that takes any number of
/// images counts the one image it takes at least.
int64_t imagesOfPreset(const TPEffectManager& effects, const fnd::String& presetID);
/// The preset's effect takes any number of images.
bool takesAnyNumberOfImages(const TPEffectManager& effects, const fnd::String& presetID);

} // namespace tpeffectchoice
