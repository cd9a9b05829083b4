/*
 * Builds the audio of an export in ordered steps: lay the top-level plugs' sound onto a movie in
 * show time, apply fades, ducking and the final fade-out, then trim to the requested span. The
 * envelopes travel between the steps as two dictionaries keyed by plug id, beside the movie they
 * belong to. Both entry points share layout and trimming and differ in who applies the envelopes:
 * one does it in process, the other hands a file to the export service and falls back to the
 * in-process call when no processed movie comes back.
 */
#include "TavoloExporter/Source/Exporter/TEExportSoundtrackMovie.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloExporter/Source/Exporter/service/TEExportService.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <cmath>
#include <unistd.h>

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
    // The two dictionaries already exist here, so a montage with no parallel root container yields
    // empty infos rather than null ones.
    if (!parallel)
        return infos;
    // Read once before the loop, so that all plugs of this layout are ranked by the same rule even
    // if the switch changes meanwhile.
    const bool automatic = gAutomaticFadeOutAndDucking.load();
    for (const auto& plug : parallel->plugs()) {
        const fnd::String id = plug->idInSupercontainer().value_or(fnd::String());
        // Under the automatic switch the plug's own priority is ignored: "backgroundAudio" gets 0
        // and any other id gets 1.
        const int64_t priority = automatic ? (id.utf8() == kBackgroundAudioPlug ? 0 : 1) : plug->audioPriority();
        TRSoundtrackBuild build;
        // Each top-level plug's sound starts at the plug's own start in the show.
        TRRendererAudioSupport::_addAudioPlaylistsFromPlug(*plug, movie, plug->timeIn(), totalDuration, id, true, build, delegate);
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
    // A NaN, infinite, zero or negative length from the montage becomes 0.0, so callers need no
    // check of their own.
    const double fade = montage.audioFadeOutDuration();
    return std::isfinite(fade) && fade > 0 ? fade : 0.0;
}

namespace {

// Cut at the end of the span, then drop what lies before its start.
void trimToSpan(media::Movie& movie, double start, double end)
{
    // The length is read once, before either deletion. The tail goes first because removing the
    // head would shift the later times. With scale 600, a 60 s movie and the span 10 to 40: 12000
    // units are deleted from 24000, then 6000 from 0, which leaves 18000 units, or 30 s.
    const media::MovieTime length = movie.duration();
    const double seconds = length.timeScale > 0 ? double(length.timeValue) / length.timeScale : 0;
    if (seconds > end) {
        const int64_t from = int64_t(std::floor(double(length.timeScale) * end));
        const int64_t cut = int64_t(std::floor((seconds - end) * length.timeScale));
        movie.deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(from, length.timeScale),
            media::makeMovieTime(cut, length.timeScale)));
    }
    // An empty movie, or one whose time scale is not positive, has seconds at 0 and is left alone.
    if (start > 0 && seconds > 0) {
        const int32_t scale = length.timeScale;
        movie.deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(0, scale),
            media::makeMovieTime(int64_t(std::floor(start * scale)), scale)));
    }
}

fnd::Ref<media::Movie> laidOutMovie()
{
    auto movie = media::Movie::createEditable(kSoundtrackScale);
    movie->setIdling(false);
    return movie;
}

} // namespace

fnd::Ref<media::Movie> TEAudioMovieForExport(TCMontage* montage, double start, double duration,
    const std::shared_ptr<MediaManagementProtocol>& delegate)
{
    if (!montage)
        return nullptr;
    auto movie = laidOutMovie();
    // Layout and envelopes run in show time from 0, so they need the end of the span and not its
    // duration; start matters only to the trim.
    const double end = start + duration;
    const auto infos = TELayOutSoundtrack(*montage, *movie, end, delegate.get());
    ApplyFadingAndDuckingToMovie(*movie, end, TEExportFadeOutDuration(*montage), infos.fading.get(), infos.ducking.get());
    // Trimming comes last: the envelopes are timed against the untrimmed show, and earlier
    // trimming would put them out of step with the sound.
    trimToSpan(*movie, start, end);
    return movie;
}

fnd::Ref<media::Movie> TEAudioMovieForExportThroughService(TCMontage* montage, double start, double duration,
    const std::shared_ptr<MediaManagementProtocol>& delegate, TEExportService& service, const fnd::String& folder,
    bool* usedService)
{
    // Cleared before any return, so the flag is true only when the processed movie was actually
    // read back.
    if (usedService)
        *usedService = false;
    if (!montage)
        return nullptr;
    auto movie = laidOutMovie();
    const double end = start + duration;
    const auto infos = TELayOutSoundtrack(*montage, *movie, end, delegate.get());
    const double fadeOut = TEExportFadeOutDuration(*montage);
    fnd::Ref<media::Movie> processed;
    // A movie without tracks skips the service and its log message and takes the in-process branch
    // below.
    if (!movie->trackObjects().empty()) {
        // The hand-off file: made exclusively in the private folder, then
        // replaced by the timeline file and read back only from there.
        auto file = fnd::fs::createUniqueFile(folder, fnd::String("soundtrack-XXXXXX.mov"));
        // The descriptor only proves that the file was created; it is closed at once because the
        // later steps work by path.
        if (file.fd >= 0) {
            ::close(file.fd);
            fnd::Ref<fnd::Error> error;
            // The short-circuit keeps the order: write, let the service edit, then read back. A
            // failure at any point leaves processed null and the laid-out movie still without
            // envelopes, so the fallback cannot apply them twice.
            if (movie->writeToFile(file.path, nullptr, &error)
                && service.applyFadingAndDucking(file.path, end, fadeOut, infos.fading.get(), infos.ducking.get()))
                processed = media::Movie::createWithFile(file.path, &error);
        }
        if (!processed)
            fnd::log("TEExporter: the export service could not apply the soundtrack's fades; they are applied in process\n");
    }
    if (processed) {
        if (usedService)
            *usedService = true;
        movie = processed;
    } else {
        ApplyFadingAndDuckingToMovie(*movie, end, fadeOut, infos.fading.get(), infos.ducking.get());
    }
    // Both branches arrive with a movie in full show time, since the service was also given the
    // untrimmed timeline and its end.
    trimToSpan(*movie, start, end);
    return movie;
}
