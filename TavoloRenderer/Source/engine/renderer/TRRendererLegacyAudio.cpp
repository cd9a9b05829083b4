// The renderer's hand-off of the legacy export soundtrack.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRLegacySoundtrack.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "media/Movie.hpp"

fnd::Ref<media::Movie> TRRenderer::audioMovieForExportForDuration(double seconds)
{
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (mCleanedUp)
            return nullptr;
    }
    auto show = montage();
    auto root = show ? show->rootPlug() : nullptr;
    if (!root)
        return nullptr;
    auto delegate = assetManagementDelegate();
    return TRLegacySoundtrack::build(*root, seconds, volume(), delegate.get());
}
