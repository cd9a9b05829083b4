#pragma once
// TPFrameManager: the producer's catalogue of slide frames (frame list files
// with their compositions, and frame bundles), read once at creation, with
// category names, resolved presets and the selections by tags and chance.
// Threads: every operation is safe from any thread (read-only tables; the
// preset cache and the generator behind their own mutexes).

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueShared.hpp"
#include "TavoloProducer/catalogues/common/TPImageReference.hpp"
#include "TavoloProducer/catalogues/common/TPPresetCache.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"

#include <optional>
#include <vector>

class TPFrameManager final : public fnd::Object {
    FND_CLASS(TPFrameManager, fnd::Object)

    static fnd::Ref<TPFrameManager> sharedManager();
    static void releaseSharedManager();
    static fnd::Ref<TPFrameManager> loadFrameManagerWithPaths(
        const std::optional<std::vector<fnd::String>>& roots);
    static fnd::Ref<TPFrameManager> create(const std::optional<std::vector<fnd::String>>& roots);

    fnd::Ref<fnd::Array> allFrameIDs() const;
    fnd::Value versionOfFrameID(const fnd::String& frameID) const;
    fnd::String localizedFrameNameForFrameID(const fnd::String& frameID) const;
    fnd::Ref<TPImageReference> thumbnailForFrameID(const fnd::String& frameID) const;
    fnd::Ref<fnd::Array> categoryIDsForFrameID(const fnd::String& frameID) const;
    fnd::Ref<fnd::Set> framesForCategoryID(const fnd::String& categoryID) const;
    fnd::Ref<fnd::Array> allCategoryIDs() const;
    fnd::String localizedCategoryNameFromCategoryID(const fnd::String& categoryID) const;
    fnd::Ref<fnd::Dictionary> attributesForFrameID(
        const fnd::String& frameID, const fnd::String& presetID) const;
    /// Null without tags or for an empty list; `list` null: all frame IDs.
    fnd::Ref<fnd::Dictionary> constraintsForFramesMatchingList(
        const fnd::Array* list, const fnd::Array* tags) const;
    fnd::Value randomFrameFromList(const fnd::Dictionary* list, const fnd::Dictionary* constraints,
        TPRunGenerator* run = nullptr) const;

    fnd::Ref<fnd::Dictionary> descriptionForFrameID(const fnd::String& frameID) const;

private:
    explicit TPFrameManager(const std::vector<fnd::String>& roots);

    fnd::Ref<fnd::Dictionary> frames_; // read-only after creation
    fnd::Ref<fnd::Dictionary> categoryNames_; // read-only after creation
    mutable TPPresetCache presets_;
    mutable TPCatalogueGenerator random_;
};
