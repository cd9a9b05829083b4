#pragma once
// TPAnimationManager: the named animation descriptions of the effect
// library's "AnimationDescriptions.plist" files, read once at creation; a
// later root's description replaces an earlier one of the same ID.
// Threads: read-only after creation; any thread.

#include "TavoloProducer/catalogues/common/TPCatalogueShared.hpp"
#include "fnd/Dictionary.hpp"

#include <optional>
#include <vector>

class TPAnimationManager final : public fnd::Object {
    FND_CLASS(TPAnimationManager, fnd::Object)

    static fnd::Ref<TPAnimationManager> sharedManager();
    static void releaseSharedManager();
    static fnd::Ref<TPAnimationManager> loadAnimationManagerWithPaths(
        const std::optional<std::vector<fnd::String>>& roots);
    static fnd::Ref<TPAnimationManager> create(
        const std::optional<std::vector<fnd::String>>& roots);

    /// The description, or null.
    fnd::Ref<fnd::Dictionary> animationDescriptionForAnimationID(
        const fnd::String& animationID) const;
    size_t count() const { return animations_->count(); }

private:
    explicit TPAnimationManager(const std::vector<fnd::String>& roots);
    fnd::Ref<fnd::Dictionary> animations_; // read-only after creation
};
