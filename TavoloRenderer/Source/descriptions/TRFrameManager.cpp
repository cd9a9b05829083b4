/*
 * Loads the frame descriptions and bundles of a list of library folders into one table when a
 * manager is built, then answers each query by looking the frame up in that table.
 */
#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"

#include <mutex>

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TRFrameManager)

TRFrameManager::TRFrameManager(const std::vector<fnd::String>& folders)
{
    for (const auto& folder : folders) {
        mFrames.addListFile(folder, "FrameDescriptions.plist", "Frames", trdescriptions::TRListEntryRule::Composition, folders);
        mFrames.addBundles(folder, TCEffectLibrary::kFrames);
    }
    // Runs once, after every folder has added its list file and bundles.
    mFrames.finishLoading();
}

TRFrameManager& TRFrameManager::sharedManager()
{
    static std::once_flag once;
    static TRFrameManager* shared = nullptr;
    // The library folders are read only on the first call. The instance is never deleted, so the
    // returned reference stays valid until the process ends.
    std::call_once(once, [] { shared = new TRFrameManager(TCEffectLibrary::libraryFolders()); });
    return *shared;
}

fnd::Ref<TRFrameManager> TRFrameManager::createWithLibraryFolders(const std::vector<fnd::String>& folders)
{
    return fnd::Ref<TRFrameManager>::adopt(new TRFrameManager(folders));
}

fnd::String TRFrameManager::patchPathForFrameID(const fnd::String& frameID) const
{
    return mFrames.value(frameID, "patchPath").asString();
}

fnd::String TRFrameManager::sizeScriptForFrameID(const fnd::String& frameID) const
{
    return mFrames.value(frameID, "sizeScript").asString();
}

fnd::Ref<fnd::Dictionary> TRFrameManager::attributesForFrameID(const fnd::String& frameID, const fnd::String& presetID) const
{
    return mFrames.completedPreset(frameID, presetID, false);
}
