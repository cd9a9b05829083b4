#pragma once
// TRFilterAndTransitionManager: the renderer's view of the filters and
// transitions of the effect library. Identifiers beginning with "CI" or
// "TRCIFilter" are Core Image filters (type 0, named by the identifier), and
// those beginning with "CI" or "TRCIFilterTransition" Core Image transitions
// (type 1), whether the library defines them or not. An unknown transition
// is the built-in 3D transition (type 0). The family's rules (shared
// instance, unknown identifiers, completed presets, threads) are written in
// TREffectManager.hpp.
// Errors: as TREffectManager.hpp: an unknown identifier reads as an empty
// description (nil, null or 0).

#include "TavoloRenderer/Source/descriptions/TRDescriptionTable.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

class TR_EXPORT TRFilterAndTransitionManager final : public fnd::Object {
    FND_CLASS(TRFilterAndTransitionManager, fnd::Object)
public:
    static TRFilterAndTransitionManager& sharedManager();
    static fnd::Ref<TRFilterAndTransitionManager> createWithLibraryFolders(const std::vector<fnd::String>& folders);

    // Filters.
    int64_t typeForFilterID(const fnd::String& filterID) const;
    fnd::String filterNameForFilterID(const fnd::String& filterID) const;
    /// "patchPath" of a type 2 filter; nil for every other type.
    fnd::String patchPathForFilterID(const fnd::String& filterID) const;
    /// The completed "attributes" of the preset.
    fnd::Ref<fnd::Dictionary> attributesForFilterID(const fnd::String& filterID, const fnd::String& presetID) const;
    /// The lock of a filter's "presets" dictionary (for the animation lookup
    /// of a filter preset); null when the filter has no presets.
    std::recursive_mutex* presetsLockForFilterID(const fnd::String& filterID) const;
    /// The filter's description, or null.
    fnd::Ref<fnd::Dictionary> descriptionForFilterID(const fnd::String& filterID) const;

    // Transitions.
    int64_t typeForTransitionID(const fnd::String& transitionID) const;
    bool is3DForTransitionID(const fnd::String& transitionID) const;
    bool canHandleGlidezoomForTransitionID(const fnd::String& transitionID) const;
    bool noContentsMotionForTransitionID(const fnd::String& transitionID) const;
    bool needsSourceLayerImageForPrecomputingForTransitionID(const fnd::String& transitionID) const;
    bool needsTargetLayerImageForPrecomputingForTransitionID(const fnd::String& transitionID) const;
    static bool needsSourceLayerToBeOpaqueForSimple3DTransitionSubtype(int subtype);
    static bool needsTargetLayerToBeOpaqueForSimple3DTransitionSubtype(int subtype);
    fnd::String filterNameForTransitionID(const fnd::String& transitionID) const;
    /// Type 1: nil; type 0: the renderer's own "Simple3DTransition.qtz" (nil
    /// while the renderer's resources lack it); others: "patchPath".
    fnd::String patchPathForTransitionID(const fnd::String& transitionID) const;
    fnd::Ref<fnd::Dictionary> attributesForTransitionID(const fnd::String& transitionID, const fnd::String& presetID) const;

private:
    explicit TRFilterAndTransitionManager(const std::vector<fnd::String>& folders);
    trdescriptions::TRDescriptionTable mFilters;
    trdescriptions::TRDescriptionTable mTransitions;
};
