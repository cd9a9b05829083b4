#pragma once
// TPStyleManager: the producer's catalogue of the style bundles of the effect
// library, read once at creation. Loading prepares each style's songs: paths
// under the root's "Audio" folder, known beats read from the beat files and
// handed to the song manager, known durations handed to the asset manager
// (TPStyleMediaServices). Answers the style's layers and their defaults,
// durations, machine requirements, and makes demo documents.
// Song and beat file names from a bundle must be plain names (no "/" or
// ".."): a song naming anything else is left out with one log line, so that
// a bundle cannot point the analyzer at a file outside the library.
// Random draws (title-effect layouts) come from the caller's run generator
// when one is given, else from the catalogue's own, seeded at creation with
// the seconds since 1 January 2001 and guarded by its mutex.
// Threads: every operation is safe from any thread (read-only tables; the
// generator's own mutex).

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueShared.hpp"
#include "TavoloProducer/catalogues/common/TPImageReference.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "appkit/Color.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Set.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

extern const char* const kTPStyleMediaPresentationOrderClusters;
extern const char* const kTPStyleMediaPresentationOrderChronological;
extern const char* const kTPStyleMediaPresentationOrderUserDefined;
extern const char* const kTPStyleMediaPresentationOrderByPerson;
extern const char* const kTPStyleMediaPresentationOrderByLocation;
extern const char* const kTPStyleMediaPresentationOrderByKeyword;
extern const char* const kTPStyleAutomaticGlidezoomModeCropAndZoom;
extern const char* const kTPStyleAutomaticGlidezoomModeScaleAndZoom;
extern const char* const kTPStyleAutomaticGlidezoomModeCropLandscape_ScalePortraitAndZoom;

/// The machine facts that requirements are tested against (tests give their own).
struct TPMachine {
    std::function<int()> isG4;
    std::function<int()> isG5;
    std::function<int32_t()> vramSize; ///< bytes
    std::function<uint32_t()> rendererID; ///< of the requirements' pixel format
    /// This machine: IsG4, isG5, vramSize, TPRequirementsRendererID.
    static TPMachine current();
};

class TPStyleManager final : public fnd::Object {
    FND_CLASS(TPStyleManager, fnd::Object)

    static fnd::Ref<TPStyleManager> sharedManager();
    static void releaseSharedManager();
    static fnd::Ref<TPStyleManager> loadStyleManagerWithPaths(
        const std::optional<std::vector<fnd::String>>& roots);
    static fnd::Ref<TPStyleManager> create(const std::optional<std::vector<fnd::String>>& roots);

    fnd::Ref<fnd::Array> allStyleIDs() const;
    fnd::Ref<fnd::Dictionary> descriptionForStyleID(const fnd::String& styleID) const;
    fnd::Value versionOfStyleID(const fnd::String& styleID) const;
    fnd::String localizedNameForStyleID(const fnd::String& styleID) const;
    fnd::Ref<TPImageReference> thumbnailForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Set> framesForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Set> effectPresetIDsForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Array> effectPresetsForLayerIndex(
        int64_t layerIndex, const fnd::String& styleID) const;
    fnd::Ref<fnd::Set> effectIDsForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Set> transitionsForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Array> songPathsForStyleID(const fnd::String& styleID) const;
    int64_t indexOfMainLayerForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Array> titleEffectLayoutsForStyleID(const fnd::String& styleID) const;
    fnd::Ref<fnd::Dictionary> titleEffectLayoutForStyleID(
        const fnd::String& styleID, TPRunGenerator* run = nullptr) const;
    int64_t indexOfTitleEffectLayerForStyleID(
        const fnd::String& styleID, TPRunGenerator* run = nullptr) const;
    fnd::Ref<appkit::Color> backgroundColorForStyleID(const fnd::String& styleID) const;
    fnd::Value backgroundColorLayerForStyleID(const fnd::String& styleID) const;
    bool supportsRandomTransitionForStyleID(const fnd::String& styleID) const;
    int mediaPresentationOrderForStyleID(const fnd::String& styleID) const;
    int automaticGlidezoomModeForStyleID(const fnd::String& styleID) const;
    double posterTimeForStyleID(const fnd::String& styleID) const;
    bool easeGlidezoomForStyleID(const fnd::String& styleID) const;

    // Layer defaults.
    fnd::Size defaultSizeForZIndex(int64_t index, const fnd::String& styleID) const;
    fnd::Value defaultPositionForZIndex(int64_t index, const fnd::String& styleID) const;
    double defaultFilterLikelihoodForZIndex(int64_t index, const fnd::String& styleID) const;
    double defaultAutoGlidezoomLikelihoodForZIndex(int64_t index, const fnd::String& styleID) const;
    int64_t defaultAutoGlidezoomLevelForZIndex(int64_t index, const fnd::String& styleID) const;
    bool supportPerSlideCustomizationForZIndex(int64_t index, const fnd::String& styleID) const;
    fnd::Ref<appkit::Color> defaultBackgroundColorForLayerAtZIndex(
        int64_t index, const fnd::String& styleID) const;
    fnd::Value effectSettingOverwritesForZIndex(int64_t index, const fnd::String& styleID) const;
    double gapLikelihoodForZIndex(int64_t index, const fnd::String& styleID) const;
    fnd::Value layerIDForLayerIndex(int64_t index, const fnd::String& styleID) const;
    double defaultEffectDurationForLayer(int64_t index, const fnd::String& styleID) const;
    double defaultTransitionDurationForLayer(int64_t index, const fnd::String& styleID) const;
    double basePeriodForLayerIndex(int64_t index, const fnd::String& styleID) const;
    double defaultAutoGlidezoomLikelihoodForEffect(
        const fnd::String& effectID, const fnd::String& presetID, const fnd::String& styleID) const;
    int64_t defaultAutoGlidezoomLevelForEffect(
        const fnd::String& effectID, const fnd::String& presetID, const fnd::String& styleID) const;

    // Durations (seconds); effect durations come from the shared effect catalogue.
    double minimumEffectDurationForStyleID(const fnd::String& styleID) const;
    double shortestEffectDurationForStyleID(const fnd::String& styleID) const;
    double shortestDurationForEffectID(
        const fnd::String& effectID, const fnd::String& styleID) const;
    double minimumDurationForEffectID(
        const fnd::String& effectID, const fnd::String& styleID) const;

    bool machineMeetsRequirementsForStyleID(const fnd::String& styleID) const;
    bool machineMeetsRequirementsForStyleID(
        const fnd::String& styleID, const TPMachine& machine) const;

    /// A new document of the options' style (or "Classic") with the demo's
    /// images and options, authored; null (with one log line) when no
    /// document can be made or authoring fails.
    std::shared_ptr<TPStyleDocument> demoDocumentWithImages(const fnd::Array& images,
        const fnd::Ref<fnd::Dictionary>& properties, int64_t count,
        const fnd::Dictionary* options) const;

private:
    explicit TPStyleManager(const std::vector<fnd::String>& roots);
    void loadRoot(const fnd::String& root);
    fnd::Ref<fnd::Dictionary> layoutEntryForIndex(
        int64_t index, const fnd::String& styleID, fnd::Value* layerID = nullptr) const;
    fnd::Ref<fnd::Dictionary> mainLayerEntry(const fnd::String& styleID) const;
    double shortestDuration(
        const fnd::String& styleID, const std::function<double()>& fullDuration) const;

    fnd::Ref<fnd::Dictionary> styles_; // read-only after creation
    mutable TPCatalogueGenerator random_;
};

/// Compares the display names of two style IDs of the shared catalogue
/// (localized, case-insensitive); context: a bool, true or none ascending.
int sortByLocalizedName(const fnd::Value& first, const fnd::Value& second, void* context);
