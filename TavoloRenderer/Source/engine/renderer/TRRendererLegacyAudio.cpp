// The renderer's hand-off of the legacy export soundtrack.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRLegacySoundtrack.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Log.hpp"
#include "media/Movie.hpp"

fnd::Ref<media::Movie> TRRenderer::audioMovieForExportForDuration(double seconds)
{
    {
        // The mutex covers only the torn-down check and is let go at the closing brace, so
        // montage(), the delegate and volume() are read without it held.
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (mCleanedUp) {
            fnd::log("TRRenderer: no export soundtrack: the renderer is torn down\n");
            return nullptr;
        }
    }
    auto show = montage();
    auto root = show ? show->rootPlug() : nullptr;
    if (!root) {
        fnd::log("TRRenderer: no export soundtrack: no montage with a root plug is set\n");
        return nullptr;
    }
    auto delegate = assetManagementDelegate();
    // The builder gets bare access to the plug and the delegate; the locals root and delegate hold
    // them until build() returns.
    return TRLegacySoundtrack::build(*root, seconds, volume(), delegate.get());
}
