#pragma once
// TPTransitionManager: the producer's catalogue of the transition bundles of
// the effect library, read once at creation, with category names, resolved
// presets, beat facts and the selections by criteria, tags and chance. The
// reserved ID "Random" is never looked up: it lasts 1 s and has no attributes.
// Random draws come from the caller's run generator when given, else from
// the catalogue's own (seeded at creation, behind its mutex).
// Threads: every operation is safe from any thread.

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueShared.hpp"
#include "TavoloProducer/catalogues/common/TPImageReference.hpp"
#include "TavoloProducer/catalogues/common/TPPresetCache.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"

#include <optional>
#include <vector>

extern const char* const kTPTransitionRandomID; ///< "Random"
extern const char* const kTPTransitionUIControlAttributeKey;
extern const char* const kTPTransitionUIControlItemsKey;
extern const char* const kTPTransitionUIControlDirectionItemsKey;
extern const char* const kTPTransitionUIControlTitleKey;
extern const char* const kTPTransitionUIControlTypeKey;
extern const char* const kTPTransitionUIControlSliderType;
extern const char* const kTPTransitionUIControlTextPopUpType;
extern const char* const kTPTransitionUIControlImagePopUpType;
extern const char* const kTPTransitionUIControlCheckBoxType;
extern const char* const kTPTransitionUIControlDirectionType;
extern const char* const kTPTransitionUIControlColorWellType;
extern const char* const kTPTransitionUIControlImageParameterKey;
extern const char* const kTPTransitionUIControlTitleParameterKey;
extern const char* const kTPTransitionUIControlValueParameterKey;
extern const char* const kTPTransitionUIControlMaxParameterKey;
extern const char* const kTPTransitionUIControlMinParameterKey;
extern const char* const kTPTransitionUIControlIsEnabledKey;
extern const char* const kTPTransitionUIControlDirectionUpKey;
extern const char* const kTPTransitionUIControlDirectionDownKey;
extern const char* const kTPTransitionUIControlDirectionLeftKey;
extern const char* const kTPTransitionUIControlDirectionRightKey;
extern const char* const kTPTransitionUIControlAllowsFloatParameterKey;

class TPTransitionManager final : public fnd::Object {
    FND_CLASS(TPTransitionManager, fnd::Object)

    static fnd::Ref<TPTransitionManager> sharedManager();
    static void releaseSharedManager();
    static fnd::Ref<TPTransitionManager> loadTransitionManagerWithPaths(
        const std::optional<std::vector<fnd::String>>& roots);
    static fnd::Ref<TPTransitionManager> create(
        const std::optional<std::vector<fnd::String>>& roots);

    fnd::Ref<fnd::Array> allTransitionIDs() const;
    fnd::Value versionOfTransitionID(const fnd::String& transitionID) const;
    fnd::Ref<fnd::Array> presetsForTransitionID(const fnd::String& transitionID) const;
    fnd::Ref<fnd::Dictionary> attributesForTransitionID(
        const fnd::String& transitionID, const fnd::String& presetID) const;
    double defaultDurationForTransitionID(const fnd::String& transitionID) const;
    double beatStrengthForTransitionID(const fnd::String& transitionID) const;
    double bestBeatTimeForTransitionID(const fnd::String& transitionID) const;
    fnd::Ref<fnd::Array> categoryIDsForTransitionID(const fnd::String& transitionID) const;
    fnd::Ref<fnd::Set> transitionsForCategoryID(const fnd::String& categoryID) const;
    fnd::Ref<fnd::Array> allCategoryIDs() const;
    fnd::String localizedCategoryNameFromCategoryID(const fnd::String& categoryID) const;
    fnd::String localizedTransitionNameForTransitionID(const fnd::String& transitionID) const;
    fnd::String localizedTransitionNameForTransitionID(
        const fnd::String& transitionID, const fnd::String& presetID) const;
    fnd::String localizedSettingsUITitleForTitleKey(
        const fnd::String& titleKey, const fnd::String& transitionID) const;
    fnd::Ref<fnd::Array> settingsUIControlDescriptionsForTransition(
        const fnd::String& transitionID) const;
    fnd::Ref<fnd::Dictionary> controlForAttribute(
        const fnd::String& attributeKey, const fnd::String& transitionID) const;
    fnd::Ref<TPImageReference> imageResourceForTransitionID(
        const fnd::String& transitionID, const fnd::String& fileName) const;

    fnd::Ref<fnd::Array> transitionPresetsMatchingCriteria(const fnd::Dictionary& criteria) const;
    /// `list` null: all transition IDs; `tags` null or empty: no tag required.
    fnd::Ref<fnd::Dictionary> constraintsForTransitionPresetsMatchingList(
        const fnd::Array* list, const fnd::Array* tags) const;
    fnd::Value randomTransitionPresetFromList(const fnd::Dictionary* list,
        const fnd::Dictionary* constraints, TPRunGenerator* run = nullptr) const;

    fnd::Ref<fnd::Dictionary> descriptionForTransitionID(const fnd::String& transitionID) const;

private:
    explicit TPTransitionManager(const std::vector<fnd::String>& roots);

    fnd::Ref<fnd::Dictionary> transitions_; // read-only after creation
    fnd::Ref<fnd::Dictionary> categoryNames_; // read-only after creation
    mutable TPPresetCache presets_;
    mutable TPCatalogueGenerator random_;
};
