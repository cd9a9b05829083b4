#include "TavoloExporter/Source/Exporter/TEExportSoundtrackMovie.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Plugs/TCPlugParallel.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <cmath>

namespace {

constexpr std::string_view kBackgroundAudioPlug = "backgroundAudio";
constexpr int32_t kSoundtrackScale = 600;

fnd::Value envelopeData(const TRVolumeEnvelope& envelope)
{
    const auto bytes = envelope.bytes();
    return fnd::Value(fnd::Data::create(bytes.data(), bytes.size()));
}

} // namespace

TESoundtrackInfos TELayOutSoundtrack(TCMontage& montage, media::Movie& movie, double totalDuration,
    MediaManagementProtocol* delegate)
{
    TESoundtrackInfos infos { fnd::Dictionary::createMutable(), fnd::Dictionary::createMutable() };
    const auto root = montage.rootPlug();
    const auto parallel = root ? fnd::dynamicRefCast<TCContainerParallelizer>(root->container()) : nullptr;
    if (!parallel)
        return infos;
    const bool automatic = gAutomaticFadeOutAndDucking.load();
    for (const auto& plug : parallel->plugs()) {
        const fnd::String id = plug->idInSupercontainer().value_or(fnd::String());
        const int64_t priority = automatic ? (id.utf8() == kBackgroundAudioPlug ? 0 : 1) : plug->audioPriority();
        TRSoundtrackBuild build;
        TRRendererAudioSupport::_addAudioPlaylistsFromPlug(*plug, movie, 0.0, totalDuration, id, true, build, delegate);
        auto fading = fnd::Dictionary::createMutable();
        for (const auto& [track, envelope] : build.fadingTimVols)
            fading->setObject(envelopeData(envelope), fnd::Value(track));
        auto ducks = fnd::Array::createMutable();
        for (const auto& envelope : build.duckingTimVols)
            ducks->addObject(envelopeData(envelope));
        infos.fading->setObject(fnd::Value(fading), fnd::Value(id));
        infos.ducking->setObject(fnd::Value(fnd::Dictionary::create({ { fnd::Value(kTEAudioPriorityKey), fnd::Value(priority) },
                                     { fnd::Value(kTETimeVolsKey), fnd::Value(ducks) } })),
            fnd::Value(id));
        infos.warnings += build.warnings.size();
    }
    return infos;
}

double TEExportFadeOutDuration(const TCMontage& montage)
{
    if (gAutomaticFadeOutAndDucking.load())
        return 1.0;
    const double fade = montage.audioFadeOutDuration();
    return std::isfinite(fade) && fade > 0 ? fade : 0.0;
}

fnd::Ref<media::Movie> TEAudioMovieForExport(TCMontage* montage, double start, double duration,
    const std::shared_ptr<MediaManagementProtocol>& delegate)
{
    if (!montage)
        return nullptr;
    auto movie = media::Movie::createEditable(kSoundtrackScale);
    movie->setIdling(false);
    const double end = start + duration;
    const auto infos = TELayOutSoundtrack(*montage, *movie, end, delegate.get());
    ApplyFadingAndDuckingToMovie(*movie, end, TEExportFadeOutDuration(*montage), infos.fading.get(), infos.ducking.get());
    // Cut at the end of the span, then drop what lies before its start.
    const media::MovieTime length = movie->duration();
    const double seconds = length.timeScale > 0 ? double(length.timeValue) / length.timeScale : 0;
    if (seconds > end) {
        const int64_t from = int64_t(std::floor(double(length.timeScale) * end));
        const int64_t cut = int64_t(std::floor((seconds - end) * length.timeScale));
        movie->deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(from, length.timeScale),
            media::makeMovieTime(cut, length.timeScale)));
    }
    if (start > 0 && seconds > 0) {
        const int32_t scale = length.timeScale;
        movie->deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(0, scale),
            media::makeMovieTime(int64_t(std::floor(start * scale)), scale)));
    }
    return movie;
}
