#pragma once
// TREffectManager: the renderer's view of the effects of the effect library
// (compositions, scripts, flags, default phase durations and completed
// presets). Managers of this family (this one, TRFilterAndTransitionManager,
// TRFrameManager) share these rules:
// - sharedManager() makes the process's one instance at first use (once,
//   under std::call_once), which reads the library folders synchronously; it
//   is never freed and never reloads.
// - An identifier the library lacks reads as an empty description: nil, NO
//   or 0, unless a method says otherwise; a string answer of nil is "".
// - Completed presets: the preset (or "Default" when it is unknown) with
//   colour texts of "color" attributes turned into ci::Color and the
//   attribute defaults it lacks, marked "processed" and stored back, so a
//   second request answers the identical dictionary.
// Errors: none raised: an unknown identifier reads as the empty description
// above; a library that gives no effects is logged ("No Effects Found").
// Ownership: the manager owns its descriptions; answers are the stored
// objects, read-only for callers.
// Threads: thread-safe; lookups take no lock, preset completion holds the
// lock of the description's "presets" dictionary.

#include "TavoloRenderer/Source/descriptions/TRDescriptionTable.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <vector>

class TR_EXPORT TREffectManager final : public fnd::Object {
    FND_CLASS(TREffectManager, fnd::Object)
public:
    static TREffectManager& sharedManager();
    /// A manager over the given library folders, in search order (tools and tests).
    static fnd::Ref<TREffectManager> createWithLibraryFolders(const std::vector<fnd::String>& folders);

    /// "patchPath", or nil (the engine then plays its own "Default" composition).
    fnd::String patchPathForEffectID(const fnd::String& effectID) const;
    /// The string under key + "SizeScript", or nil.
    fnd::String sizeScriptForEffectID(const fnd::String& effectID, const fnd::String& key) const;
    bool hasMultiImageInputForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Array> imageInputInfosForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Dictionary> imageProviderInfosForEffectID(const fnd::String& effectID) const;
    bool supportsAccumulationForEffectID(const fnd::String& effectID) const;
    /// YES when "isOpaque" is absent, unknown effects included.
    bool isOpaqueForEffectID(const fnd::String& effectID) const;
    double defaultPhaseInDurationForEffectID(const fnd::String& effectID) const;
    double defaultMainDurationForEffectID(const fnd::String& effectID) const;
    double defaultPhaseOutDurationForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Dictionary> attributeDescriptionForEffectID(const fnd::String& effectID, const fnd::String& key) const;
    fnd::Ref<fnd::Dictionary> attributesForEffectID(const fnd::String& effectID, const fnd::String& presetID) const;

private:
    explicit TREffectManager(const std::vector<fnd::String>& folders);
    trdescriptions::TRDescriptionTable mEffects;
};
