#pragma once
// What the two reconfiguration steps share: the delegate's optional
// questions, the per-layer options, the reconfigure range and the
// retained copies of the document's lists that the steps walk.
// A question counts as implemented from its first answer: a delegate's
// default (an empty optional) means "not implemented", and the step does not
// ask that question again within the call.
// Ownership: the copies retain what they list, so a delegate that edits the
// document while it is asked cannot pull a list from under the walk.
// Threads: the caller's; the copies are taken under the montage lock.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPDelegateAnswers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class TPDocument;
class TPEffect;
class TPEffectContainer;
class TPLayer;
class TPSlide;

namespace tpreconfigure {

using Implemented = TPDelegateImplemented;

/// A mutable copy of the caller's options whose kTPAuthoringLayerIndex names
/// the layer being walked.
class LayerOptions {
public:
    explicit LayerOptions(const fnd::Dictionary* options);
    /// The options for layer `index` (valid until the next call).
    const fnd::Dictionary* forLayer(size_t index);

private:
    fnd::Ref<fnd::Dictionary> options_;
};

/// While an option cache is active it fixes no layer for the scope, so that
/// the per-layer options decide; the fixed layer is put back at the end.
class UnfixedCacheLayer {
public:
    UnfixedCacheLayer();
    ~UnfixedCacheLayer();
    UnfixedCacheLayer(const UnfixedCacheLayer&) = delete;
    UnfixedCacheLayer& operator=(const UnfixedCacheLayer&) = delete;

private:
    std::optional<int64_t> fixed_;
};

/// Whether `index` lies in `range`; every index does when its length is 0.
bool rangeHolds(const fnd::Range& range, size_t index) noexcept;
/// Whether `range` and the span of `count` indexes from `start` share an
/// index; every span does when the range's length is 0.
bool rangeMeets(const fnd::Range& range, size_t start, size_t count) noexcept;

struct EffectSlides {
    fnd::Ref<TPEffect> effect;
    std::vector<fnd::Ref<TPSlide>> slides;
};
using ContainerEffects = std::vector<EffectSlides>;

/// The document's layers, taken under its montage lock.
std::vector<fnd::Ref<TPLayer>> layersOf(TPDocument& document);
/// The layer's containers, taken under the document's montage lock.
std::vector<fnd::Ref<TPEffectContainer>> containersOf(TPDocument& document, const TPLayer& layer);
/// The effects and slides of each container of the layer, taken under the lock.
std::vector<ContainerEffects> slidesOf(TPDocument& document, const TPLayer& layer);

/// Sets `transition` on `container` under the montage lock; a transition that
/// already belongs to another container goes there as a copy.
void putTransition(
    TPDocument& document, TPEffectContainer& container, fnd::Ref<TPTransition> transition);
/// Appends `filters` to `slide` under the montage lock, nulls left out; a
/// filter that already has a parent (or comes twice) is appended as a copy.
void appendFilters(
    TPDocument& document, TPSlide& slide, const std::vector<fnd::Ref<TPFilter>>& filters);

} // namespace tpreconfigure
