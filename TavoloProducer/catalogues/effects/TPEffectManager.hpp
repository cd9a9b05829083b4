#pragma once
// TPEffectManager: the producer's catalogue of the effects of the effect
// library (description lists with their compositions, and effect bundles),
// read once at creation, keyed by effect ID, with category names; presets
// resolved on demand; the preset selections over it.
// Roots: the given ones or the default two, read in order, the entry read
// last wins; within a root a bundle wins over a list entry. Each root's
// "Fonts" folder is activated for this process and the fonts the root's
// bundles require are checked against the available PostScript names.
// Ownership: reference counted; answers are the catalogue's values (copies
// where stated) or new containers.
// Threads: every operation is safe from any thread: the tables are read-only
// after creation and resolved presets live in a cache behind a mutex.

#include "TavoloProducer/catalogues/common/TPCatalogueShared.hpp"
#include "TavoloProducer/catalogues/common/TPImageReference.hpp"
#include "TavoloProducer/catalogues/common/TPPresetCache.hpp"
#include "appkit/Color.hpp"
#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"

#include <cstdint>
#include <optional>
#include <vector>

extern const char* const kTPEffectUIControlAttributeKey;
extern const char* const kTPEffectUIControlItemsKey;
extern const char* const kTPEffectUIControlTitleKey;
extern const char* const kTPEffectUIControlTypeKey;
extern const char* const kTPEffectUIControlSliderType;
extern const char* const kTPEffectUIControlTextPopUpType;
extern const char* const kTPEffectUIControlImagePopUpType;
extern const char* const kTPEffectUIControlCheckBoxType;
extern const char* const kTPEffectUIControlImageParameterKey;
extern const char* const kTPEffectUIControlTitleParameterKey;
extern const char* const kTPEffectUIControlValueParameterKey;
extern const char* const kTPEffectUIControlMaxParameterKey;
extern const char* const kTPEffectUIControlMinParameterKey;
extern const char* const kTPEffectUIControlAllowsFloatParameterKey;
extern const char* const kTPCriterionRhythmicStrength;
extern const char* const kTPCriterionHarmonicComplexity;

/// The not-found aspect ratio: the largest signed 64-bit integer as a double.
inline constexpr double kTPAspectRatioNotFound = 9.223372036854775807e18;

class TPEffectManager final : public fnd::Object {
    FND_CLASS(TPEffectManager, fnd::Object)

    static fnd::Ref<TPEffectManager> sharedManager();
    static void releaseSharedManager();
    static fnd::Ref<TPEffectManager> loadEffectManagerWithPaths(
        const std::optional<std::vector<fnd::String>>& roots);
    /// A catalogue of `roots` (nullopt: the default roots), not shared.
    static fnd::Ref<TPEffectManager> create(const std::optional<std::vector<fnd::String>>& roots);

    // Effect facts.
    fnd::Ref<fnd::Array> allEffectIDs() const;
    fnd::Value versionOfEffectID(const fnd::String& effectID) const;
    /// What numOfImagesForEffectID answers for "numberOfImages" = -1: an
    /// effect that takes any number of images (larger than any count).
    static constexpr uint64_t kAnyNumberOfImages = UINT64_MAX;
    /// The count of "imageInputInfo", else "numberOfImages" (-1 gives
    /// kAnyNumberOfImages, other negatives 0), else 0; a combined ID whose
    /// own lookup gives 0 answers its effect ID's count.
    uint64_t numOfImagesForEffectID(const fnd::String& effectID) const;
    /// The effects of exactly `count` images, and for a count of at least 1
    /// those that take any number.
    fnd::Ref<fnd::Set> effectsWithNumOfImages(uint64_t count) const;
    int64_t numOfTextsForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Array> imageInputInfoForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Array> presetIDsForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Array> slideSettingsForEffectID(
        const fnd::String& effectID, const fnd::String& presetID) const;
    fnd::Ref<TPImageReference> thumbnailForEffectID(const fnd::String& effectID) const;
    fnd::Ref<TPImageReference> imageResourceForEffectID(
        const fnd::String& effectID, const fnd::String& fileName) const;
    fnd::String localizedEffectNameForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Array> categoryIDsForEffectID(const fnd::String& effectID) const;
    fnd::Ref<fnd::Set> effectIDsForCategoryID(const fnd::String& categoryID) const;
    fnd::Ref<fnd::Array> allCategoryIDs() const;
    fnd::String localizedCategoryNameFromCategoryID(const fnd::String& categoryID) const;
    fnd::Ref<fnd::Array> settingsUIControlDescriptionsForEffect(const fnd::String& effectID) const;
    fnd::Ref<fnd::Dictionary> controlForAttribute(
        const fnd::String& attributeKey, const fnd::String& effectID) const;
    fnd::String localizedSettingsUITitleForTitleKey(
        const fnd::String& titleKey, const fnd::String& effectID) const;

    /// Resolved attributes of a preset (empty ID: "Default"); null for an effect not held.
    fnd::Ref<fnd::Dictionary> attributesForEffectID(
        const fnd::String& effectID, const fnd::String& presetID) const;
    fnd::Ref<fnd::AttributedString> defaultStringForTextInEffectID(
        const fnd::String& effectID, const fnd::String& presetID, size_t index) const;
    double maxFontSizeInEffectID(
        const fnd::String& effectID, const fnd::String& presetID, size_t index) const;
    bool canChangeFontForTextAtIndex(
        size_t index, const fnd::String& effectID, const fnd::String& presetID) const;

    double defaultPhaseInDurationForEffectID(const fnd::String& effectID) const;
    double defaultPhaseOutDurationForEffectID(const fnd::String& effectID) const;
    double defaultMainDurationForEffectID(const fnd::String& effectID) const;
    double defaultFullDurationForEffectID(const fnd::String& effectID) const;
    double minimumEffectDurationForEffectID(const fnd::String& effectID) const;
    double defaultPosterFrameTimeForEffectID(
        const fnd::String& effectID, const fnd::String& presetID) const;
    double defaultPosterFrameTimeForEffect(const fnd::String& effectID) const;

    fnd::Value showTimeScriptForEffectID(const fnd::String& effectID, size_t slideIndex) const;
    fnd::Value sizeScriptForEffectID(const fnd::String& effectID, size_t index) const;
    fnd::Ref<fnd::Dictionary> mediaAspectRatiosForEffectID(
        const fnd::String& effectID, const fnd::String& presetID) const;
    double mediaAspectRatioForEffectID(
        const fnd::String& effectID, const fnd::String& presetID, size_t index) const;
    double mediaAspectRatioForEffectID(const fnd::String& effectID,
        const fnd::Dictionary* attributes, size_t index, double defaultAspectRatio) const;

    // Preset selection.
    fnd::Ref<fnd::Array> effectPresetsMatchingCriteria(const fnd::Dictionary& criteria) const;
    fnd::Ref<fnd::Array> effectPresetsFromList(
        const fnd::Dictionary& list, const fnd::Dictionary* constraints) const;
    void divideOrderedEffectPresets(const fnd::Array& ordered, int64_t numberOfSlides,
        fnd::Ref<fnd::Array>* forMoreSlides, fnd::Ref<fnd::Array>* forExactSlides,
        fnd::Ref<fnd::Array>* forLessSlides) const;
    uint64_t numOfImagesForEffectPresetID(const fnd::String& presetID) const;
    uint64_t maxNumOfImagesPerEffectInList(const fnd::Array& list) const;
    uint64_t minNumOfImagesPerEffectInList(const fnd::Array& list) const;

    /// The description held under `effectID` (no combined IDs); null when none.
    fnd::Ref<fnd::Dictionary> descriptionForEffectID(const fnd::String& effectID) const;

private:
    explicit TPEffectManager(const std::vector<fnd::String>& roots);
    void loadRoot(const fnd::String& root);

    fnd::Ref<fnd::Dictionary> effects_; // ID -> description; read-only after creation
    fnd::Ref<fnd::Dictionary> categoryNames_; // read-only after creation
    mutable TPPresetCache presets_;
};

/// Comparison functions of the platform's sort form: two IDs and a context
/// pointing to a bool (true or no context: ascending); -1, 0 or 1.
int sortEffectsByNumberOfSupportedImages(
    const fnd::Value& first, const fnd::Value& second, void* context);
int sortEffectPresetsByNumberOfSupportedImages(
    const fnd::Value& first, const fnd::Value& second, void* context);
