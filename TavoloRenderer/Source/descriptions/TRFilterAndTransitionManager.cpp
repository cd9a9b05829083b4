/*
 * Answers questions about filters and transitions from two separate description tables, so one
 * identifier may exist in both. An identifier's prefix is checked before its table, and for Core
 * Image names it settles the type and filter name whatever the library says. The type then steers
 * the composition path and, for transitions, the 3D and glide zoom answers, so a change to a type
 * method reaches those as well. Presets bypass the type and go straight to the table's completion.
 */
#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <dlfcn.h>

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TRFilterAndTransitionManager)

namespace {

bool isCoreImageFilterID(const fnd::String& identifier)
{
    // Identifiers beginning with "TRCIFilterTransition" pass this test too, since it checks the
    // shorter prefix.
    return identifier.hasPrefix("CI") || identifier.hasPrefix("TRCIFilter");
}

bool isCoreImageTransitionID(const fnd::String& identifier)
{
    // Narrower than the filter test: "TRCIFilterBlur" is a Core Image filter by prefix but not a
    // Core Image transition.
    return identifier.hasPrefix("CI") || identifier.hasPrefix("TRCIFilterTransition");
}

// The renderer library's own resources: the bundle
// "WendlowSlideshowRenderer.bundle" next to the library file.
fnd::String simple3DTransitionPath()
{
    // The search runs once and its outcome is kept for the life of the process, including an empty
    // path when nothing was found.
    static std::once_flag once;
    static fnd::String* path = nullptr;
    std::call_once(once, [] {
        // Allocated before the early return, so the dereference at the end is valid when the
        // search fails.
        path = new fnd::String();
        Dl_info info {};
        // Passing the address of a function in this code makes dladdr report the binary that
        // contains it, which need not be the main executable. A result of 0 means no match.
        if (dladdr(reinterpret_cast<void*>(&simple3DTransitionPath), &info) == 0 || !info.dli_fname)
            return;
        // Links are resolved before the file name is cut off, so the bundle is sought beside the
        // real file and not beside a link to it.
        auto folder = fnd::path::deletingLastPathComponent(fnd::path::resolvingSymlinks(info.dli_fname));
        auto bundle = fnd::Bundle::bundleWithPath(fnd::path::appendingPathComponent(folder, "WendlowSlideshowRenderer.bundle"));
        if (bundle)
            *path = bundle->pathForResource("Simple3DTransition", "qtz");
    });
    return *path;
}

} // namespace

TRFilterAndTransitionManager::TRFilterAndTransitionManager(const std::vector<fnd::String>& folders)
{
    for (const auto& folder : folders) {
        // Only filters have a list file here; transitions come from bundles alone. Passing all the
        // folders lets a filter's "patchPath" point into any of them, not just the one being read.
        mFilters.addListFile(folder, "FilterDescriptions.plist", fnd::String(), trdescriptions::TRListEntryRule::AsItStands, folders);
        mFilters.addBundles(folder, TCEffectLibrary::kFilters);
        mTransitions.addBundles(folder, TCEffectLibrary::kTransitions);
    }
    // Each table has its own locks, so both must be finished after the loop and before presets are
    // requested.
    mFilters.finishLoading();
    mTransitions.finishLoading();
    if (mTransitions.isEmpty())
        fnd::log("Wendlow Slideshow: No Transitions Found\n");
}

TRFilterAndTransitionManager& TRFilterAndTransitionManager::sharedManager()
{
    static std::once_flag once;
    static TRFilterAndTransitionManager* shared = nullptr;
    std::call_once(once, [] { shared = new TRFilterAndTransitionManager(TCEffectLibrary::libraryFolders()); });
    return *shared;
}

fnd::Ref<TRFilterAndTransitionManager> TRFilterAndTransitionManager::createWithLibraryFolders(
    const std::vector<fnd::String>& folders)
{
    return fnd::Ref<TRFilterAndTransitionManager>::adopt(new TRFilterAndTransitionManager(folders));
}

int64_t TRFilterAndTransitionManager::typeForFilterID(const fnd::String& filterID) const
{
    // Returns before the table is read, so a "type" stored for such an identifier has no effect.
    // An unknown filter also gives 0, through the nil value.
    if (isCoreImageFilterID(filterID))
        return 0;
    return mFilters.value(filterID, "type").integerValue();
}

fnd::String TRFilterAndTransitionManager::filterNameForFilterID(const fnd::String& filterID) const
{
    if (isCoreImageFilterID(filterID))
        return filterID;
    return mFilters.value(filterID, "filterName").asString();
}

fnd::String TRFilterAndTransitionManager::patchPathForFilterID(const fnd::String& filterID) const
{
    // Uses the resolved type, so a Core Image identifier gives an empty path even if its
    // description has type 2 and a "patchPath".
    if (typeForFilterID(filterID) != 2)
        return fnd::String();
    return mFilters.value(filterID, "patchPath").asString();
}

fnd::Ref<fnd::Dictionary> TRFilterAndTransitionManager::attributesForFilterID(
    const fnd::String& filterID, const fnd::String& presetID) const
{
    // True selects the "attributes" inside the preset. Core Image identifiers get no special case,
    // so their defaults also come from the library's description, if there is one.
    return mFilters.completedPreset(filterID, presetID, true);
}

std::recursive_mutex* TRFilterAndTransitionManager::presetsLockForFilterID(const fnd::String& filterID) const
{
    // The same recursive lock that attributesForFilterID takes, so a caller may hold it across
    // that call.
    return mFilters.presetsLock(filterID);
}

fnd::Ref<fnd::Dictionary> TRFilterAndTransitionManager::descriptionForFilterID(const fnd::String& filterID) const
{
    return mFilters.description(filterID);
}

int64_t TRFilterAndTransitionManager::typeForTransitionID(const fnd::String& transitionID) const
{
    if (isCoreImageTransitionID(transitionID))
        return 1;
    return mTransitions.value(transitionID, "type").integerValue();
}

bool TRFilterAndTransitionManager::is3DForTransitionID(const fnd::String& transitionID) const
{
    auto type = typeForTransitionID(transitionID);
    // Example: an identifier with no description and no Core Image prefix has type 0 and so counts
    // as 3D, while "CI" names have type 1 and do not.
    return type == 0 || type == 3;
}

bool TRFilterAndTransitionManager::canHandleGlidezoomForTransitionID(const fnd::String& transitionID) const
{
    // The type alone decides for 0 and 1; a stored "canHandleGlidezoom" matters only for other
    // types.
    switch (typeForTransitionID(transitionID)) {
    case 0:
        return true;
    case 1:
        return false;
    default:
        return mTransitions.value(transitionID, "canHandleGlidezoom").boolValue();
    }
}

bool TRFilterAndTransitionManager::noContentsMotionForTransitionID(const fnd::String& transitionID) const
{
    // Read without regard to the type, so a description can set this flag for a Core Image
    // transition too.
    return mTransitions.value(transitionID, "noContentsMotion").boolValue();
}

bool TRFilterAndTransitionManager::needsSourceLayerImageForPrecomputingForTransitionID(
    const fnd::String& transitionID) const
{
    return mTransitions.value(transitionID, "needsSourceLayerImage").boolValue();
}

bool TRFilterAndTransitionManager::needsTargetLayerImageForPrecomputingForTransitionID(
    const fnd::String& transitionID) const
{
    return mTransitions.value(transitionID, "needsTargetLayerImage").boolValue();
}

bool TRFilterAndTransitionManager::needsSourceLayerToBeOpaqueForSimple3DTransitionSubtype(int subtype)
{
    // No subtype needs both layers opaque: 6 concerns the source here and 5 the target below.
    return subtype == 6;
}

bool TRFilterAndTransitionManager::needsTargetLayerToBeOpaqueForSimple3DTransitionSubtype(int subtype)
{
    return subtype == 5;
}

fnd::String TRFilterAndTransitionManager::filterNameForTransitionID(const fnd::String& transitionID) const
{
    // Tests the prefix, not the type: a transition whose description merely says type 1 takes its
    // name from "filterName".
    if (isCoreImageTransitionID(transitionID))
        return transitionID;
    return mTransitions.value(transitionID, "filterName").asString();
}

fnd::String TRFilterAndTransitionManager::patchPathForTransitionID(const fnd::String& transitionID) const
{
    // Type 0 ignores any "patchPath" in the description, and an unknown transition takes that
    // branch as well.
    switch (typeForTransitionID(transitionID)) {
    case 1:
        return fnd::String();
    case 0:
        return simple3DTransitionPath();
    default:
        return mTransitions.value(transitionID, "patchPath").asString();
    }
}

fnd::Ref<fnd::Dictionary> TRFilterAndTransitionManager::attributesForTransitionID(
    const fnd::String& transitionID, const fnd::String& presetID) const
{
    // False because a transition preset, like an effect preset, is itself the dictionary of
    // values.
    return mTransitions.completedPreset(transitionID, presetID, false);
}
