#pragma once
// TEUnreadableAssets: the media of a montage that an export cannot read.
// Every photograph, movie and song in use is looked at through its working
// path: a still must open and read as an image (its header, complete or
// truncated), a movie or a song must open as a movie with a track. What
// fails is listed by its working path (the stored path when it has none),
// each once, sorted. The renderer draws the empty
// picture for such a slide and the soundtrack leaves such a song out; the
// export run reports the list (the log and its error information) or, with
// its strict option, refuses to export.
// Threads: the caller's; the montage's registries lock themselves and the
// delegate is thread-safe (MediaManagementProtocol).

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include "fnd/String.hpp"

#include <vector>

class MediaManagementProtocol;
class TCMontage;

/// The paths of the montage's assets in use that cannot be read. `delegate`
/// (may be null) tells movies from stills.
TE_EXPORT std::vector<fnd::String> TEUnreadableAssets(TCMontage& montage, MediaManagementProtocol* delegate);
