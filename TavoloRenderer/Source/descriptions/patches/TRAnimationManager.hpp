#pragma once
// TRAnimationManager: turns an attribute's course into an animation patch
// (TRQCAnimation.hpp): an animation reference of a filter preset (by
// "animationID" into the library's "AnimationDescriptions.plist" lists,
// mapped into the reference's "boxMin"/"boxMax" box once, when the patch is
// built; or inline with its own "keyTimes" and "values"), or a model
// animation path (typed by one of its keyframes).
// TRAnimationsForFilterID answers the animations of a filter preset.
// Errors: a course that gives no animation answers null (an unknown
// "animationID" with one log line); the caller leaves that attribute
// unanimated.
// Ownership: the manager owns its list for the life of the process; every
// answer is a new patch owned by the caller.
// Threads: thread-safe: the list is only read after loading; the preset
// lookup holds the filter's "presets" lock.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCAnimation.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <vector>

class TR_EXPORT TRAnimationManager final : public fnd::Object {
    FND_CLASS(TRAnimationManager, fnd::Object)
public:
    /// The process's manager over the library folders (loaded once, at first use).
    static TRAnimationManager& sharedManager();
    /// A manager over the given folders, in search order (tools and tests).
    static fnd::Ref<TRAnimationManager> createWithLibraryFolders(const std::vector<fnd::String>& folders);

    /// A new animation patch for an animation reference, or null (unknown
    /// "animationID" logged; missing bounds, key times or values, or an
    /// unknown value type give none silently).
    fnd::Ref<TRQCAnimation> animationWithDescription(const fnd::Dictionary& reference) const;
    /// A new animation patch for a model path, or null (no path, no
    /// keyframes, or function keyframes).
    fnd::Ref<TRQCAnimation> animationWithAnimationPath(const fnd::Ref<TCAnimationPath>& path) const;
    /// The prepared animation of a reference (what a patch is made from), or null.
    fnd::Ref<fnd::Dictionary> preparedAnimation(const fnd::Dictionary& reference) const;
    /// The description of an animation identifier, or null.
    fnd::Ref<fnd::Dictionary> descriptionForAnimationID(const fnd::String& animationID) const;

private:
    explicit TRAnimationManager(const std::vector<fnd::String>& folders);
    fnd::Ref<fnd::Dictionary> mAnimations;
};

/// The animations of a filter preset (the requested preset, else "Default"):
/// attribute key → a new animation patch made by `animations`; null when the
/// preset has no "animations" (or none that is a non-empty dictionary), an
/// empty dictionary when no reference gave a patch. Held under the filter's
/// "presets" lock. New patches on every call.
TR_EXPORT fnd::Ref<fnd::Dictionary> TRAnimationsForFilterID(const TRFilterAndTransitionManager& filters,
    const fnd::String& filterID, const fnd::String& presetID,
    const TRAnimationManager& animations = TRAnimationManager::sharedManager());
