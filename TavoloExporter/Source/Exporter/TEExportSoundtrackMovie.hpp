#pragma once
// The soundtrack of an export run: every top-level plug's sound laid out by
// the renderer's export builder onto an editable movie, with its fades and
// the ducking of lower priorities written as volume tween tracks, and the
// final fade-out (1.0 s under the automatic fade-out switch, else the
// montage's). The movie covers show time [start, start + duration] and
// begins at 0, so it lines up with the rendered frames.
// Threads: the caller's (the export run holds gTEQTThreadingLock).

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"

#include <memory>

class MediaManagementProtocol;
class TCMontage;
namespace media {
class Movie;
}

/// The fading and ducking infos of a montage's top-level plugs, with the
/// sound laid onto `movie` up to `totalDuration`.
struct TESoundtrackInfos {
    fnd::Ref<fnd::Dictionary> fading;
    fnd::Ref<fnd::Dictionary> ducking;
    size_t warnings = 0;
};
TE_EXPORT TESoundtrackInfos TELayOutSoundtrack(TCMontage& montage, media::Movie& movie, double totalDuration,
    MediaManagementProtocol* delegate);
/// The fade-out length of the export: 1.0 s under the switch, else the montage's.
TE_EXPORT double TEExportFadeOutDuration(const TCMontage& montage);
class TEExportService;

/// The whole audio step; null for a montage without a root plug.
TE_EXPORT fnd::Ref<media::Movie> TEAudioMovieForExport(TCMontage* montage, double start, double duration,
    const std::shared_ptr<MediaManagementProtocol>& delegate);

/// The audio step with the fades and ducking applied by the export service:
/// the laid-out movie is written as a timeline file created exclusively in
/// `folder` (the run's private folder), the service writes its tween tracks
/// into it, and the movie is read back from there. When any of it fails the
/// envelopes are applied in process instead (`usedService` tells which).
TE_EXPORT fnd::Ref<media::Movie> TEAudioMovieForExportThroughService(TCMontage* montage, double start, double duration,
    const std::shared_ptr<MediaManagementProtocol>& delegate, TEExportService& service, const fnd::String& folder,
    bool* usedService);
