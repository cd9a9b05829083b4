#pragma once
// What both animated-set layouts share: their inputs (the layer's distinct
// presets from the style catalogue, its containers, the description table),
// the choice of each set's kind, the featuring attribute tables, the timing
// of a chain of sets and the log lines. Internal to the authoring's
// animation folder.
// Threads: the caller's; nothing here keeps state between calls.

#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"
#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <vector>

class TCMontage;
class TPDocument;
class TPLayer;
class TPLayerAnimatedSet;

namespace tpanimation {

/// A layout's inputs, read before the montage lock is taken (reading the
/// catalogue or the description resource may touch the disk).
struct LayoutInputs {
    TPLayerAnimatedSet* layer = nullptr; ///< not owned; the caller's layer
    /// The layer's presets without repeats, in first-occurrence order.
    std::vector<fnd::String> presets;
    fnd::Ref<fnd::Dictionary> descriptions; ///< the shared description table
};

/// The inputs of `layer`, or nullopt when it is no animated-set layer (one
/// log line) or when the options' style has no presets for its layerID.
std::optional<LayoutInputs> layoutInputs(TPLayer& layer, const fnd::Dictionary* options);

/// The identifiers under "layout" / the layer's identifier /
/// "animatedSetPresets" of `styleDescription`: strings only, each once.
std::vector<fnd::String> distinctPresets(
    const fnd::Dictionary* styleDescription, const fnd::String& layerID);

/// The montage whose lock guards the layer: its own, else the document's.
TCMontage* montageFor(const TPLayer& layer, const TPDocument* document);

/// One draw reduced modulo `bound`; 0 without drawing when `bound` is not positive.
inline int64_t drawBelow(TPRunGenerator& random, int64_t bound)
{
    return bound > 0 ? static_cast<int64_t>(random.nextDraw() % static_cast<uint64_t>(bound)) : 0;
}
inline bool drawIsOdd(TPRunGenerator& random) { return random.nextDraw() % 2 == 1; }

/// Draws the kind of the next set: the only preset, or one that differs
/// from the previous set's (the first set takes the first draw). Presets are
/// distinct, so a redraw succeeds with at least even odds; after
/// kMaxKindDraws draws the preset after the previous one is taken.
class KindChooser {
public:
    static constexpr int kMaxKindDraws = 64;
    explicit KindChooser(const std::vector<fnd::String>& presets)
        : mPresets(presets)
    {
    }
    fnd::String choose(TPRunGenerator& random, const fnd::String* previous) const;

private:
    const std::vector<fnd::String>& mPresets; // distinct, not empty
};

/// The featuring tables of the layouts (all "Zoom"): the flags 5, 6, 3, 7,
/// and none (an empty table: featured without animation).
enum class Featuring { InOnSet, OutOnSet, InAndOut, InAndOutOnSet, Plain };
fnd::Ref<fnd::Dictionary> featuringAttributes(Featuring featuring);

/// Each set starts where the one before ends in full; featuring 1.0 s,
/// featuring animations 0.5 s, 4 intervals per second; durations computed.
/// Answers the total. A set without featured positions lasts 0 s.
double timeAnimatedSets(const std::vector<fnd::Ref<TPAnimatedSet>>& sets);

/// "AnimatedSet %X will use '%@' and display a total of %d slides featuring %d assets\n"
void logSetPlan(const void* identity, const fnd::String& kind, int64_t positions, int64_t featured);
/// "AnimatedSet %X will feature asset %d at position %d\n"
void logFeaturedAsset(const void* identity, int64_t containerIndex, int64_t position);

} // namespace tpanimation
