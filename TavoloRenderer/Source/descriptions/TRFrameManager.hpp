#pragma once
// TRFrameManager: the renderer's view of the frames of the effect library.
// The family's rules (shared instance, unknown identifiers, completed
// presets, threads) are written in TREffectManager.hpp.
// Errors: as TREffectManager.hpp: an unknown frame reads as an empty
// description.

#include "TavoloRenderer/Source/descriptions/TRDescriptionTable.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <vector>

class TR_EXPORT TRFrameManager final : public fnd::Object {
    FND_CLASS(TRFrameManager, fnd::Object)
public:
    static TRFrameManager& sharedManager();
    static fnd::Ref<TRFrameManager> createWithLibraryFolders(const std::vector<fnd::String>& folders);

    fnd::String patchPathForFrameID(const fnd::String& frameID) const;
    fnd::String sizeScriptForFrameID(const fnd::String& frameID) const;
    fnd::Ref<fnd::Dictionary> attributesForFrameID(const fnd::String& frameID, const fnd::String& presetID) const;

private:
    explicit TRFrameManager(const std::vector<fnd::String>& folders);
    trdescriptions::TRDescriptionTable mFrames;
};
