#pragma once
// TPFilterManager: the producer's catalogue of image filters: the filters the
// effect library describes (list files and filter bundles) and every
// registered image filter of the platform that the library does not
// describe, held as {"filterName": name, "type": 0}. Filter presets keep
// their values under "attributes" and are handed out unresolved.
// Threads: every operation is safe from any thread (read-only tables; the
// generator's own mutex).

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueShared.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <optional>
#include <vector>

class TPFilterManager final : public fnd::Object {
    FND_CLASS(TPFilterManager, fnd::Object)

    static fnd::Ref<TPFilterManager> sharedManager();
    static void releaseSharedManager();
    static fnd::Ref<TPFilterManager> loadFilterManagerWithPaths(
        const std::optional<std::vector<fnd::String>>& roots);
    static fnd::Ref<TPFilterManager> create(const std::optional<std::vector<fnd::String>>& roots);

    fnd::Ref<fnd::Array> allFilterIDs() const;
    fnd::Value versionOfFilterID(const fnd::String& filterID) const;
    fnd::Ref<fnd::Array> presetIDsForFilterID(const fnd::String& filterID) const;
    fnd::Ref<fnd::Dictionary> attributesForFilterID(
        const fnd::String& filterID, const fnd::String& presetID) const;
    fnd::Ref<fnd::Array> animationsForFilterID(
        const fnd::String& filterID, const fnd::String& presetID) const;
    fnd::Ref<fnd::Dictionary> filterIDsForCategoryID(const fnd::String& categoryID) const;
    /// Always null: the categories are those of the platform's image filters.
    fnd::Ref<fnd::Array> filterCategoryIDs() const { return nullptr; }
    fnd::Ref<fnd::Array> filterPresetsMatchingCriteria(const fnd::Dictionary& criteria) const;
    fnd::Ref<fnd::Dictionary> constraintsForFilterPresetsMatchingList(
        const fnd::Array* list, const fnd::Array* tags) const;
    fnd::Value randomFilterPresetFromList(const fnd::Dictionary* list,
        const fnd::Dictionary* constraints, TPRunGenerator* run = nullptr) const;
    /// A filter ID drawn among all held filters; nil when there are none.
    fnd::Value randomFilter(TPRunGenerator* run = nullptr) const;

    fnd::Ref<fnd::Dictionary> descriptionForFilterID(const fnd::String& filterID) const;

private:
    explicit TPFilterManager(const std::vector<fnd::String>& roots);
    fnd::Ref<fnd::Dictionary> presetOf(
        const fnd::String& filterID, const fnd::String& presetID) const;

    fnd::Ref<fnd::Dictionary> filters_; // read-only after creation
    mutable TPCatalogueGenerator random_;
};
