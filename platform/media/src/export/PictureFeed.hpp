#pragma once
// Pictures handed to the final write from outside the movie: a source that
// is told the encoder's format once, then gives output frame 0, 1, 2, ...
// in turn. The streamed export (MovieStream.cpp) is one; the write of a
// movie's own visual track (ExportPictures) plays the same part inside it.
// Threads: `start` and `take` from the writing thread.

#include "platform/media/src/export/ExportPictures.hpp"

#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"

#include "fnd/Error.hpp"

#include <cstdint>

struct AVFrame;

namespace media::detail {

class PictureFeed {
public:
    virtual ~PictureFeed() = default;
    /// The pictures' size, format, matrix and contrast tables (the media
    /// and edits of `setup` are empty); false with an error.
    virtual bool start(const PictureSetup& setup, fnd::Ref<fnd::Error>* outError) = 0;
    /// The picture of output frame `index`, owned by the caller; null with an error.
    virtual AVFrame* take(int64_t index, fnd::Ref<fnd::Error>* outError) = 0;
};

/// Frames of `width` × `height`, `frames` of them at the settings' rate,
/// given by `feed` in place of the movie's visual track.
struct FedPictures {
    PictureFeed* feed = nullptr;
    int width = 0, height = 0;
    int64_t frames = 0;
};

/// The export type and settings that the write attributes name; false with
/// an error for an unknown type or settings that do not parse.
bool exportTypeAndSettings(const fnd::String& path, const fnd::Dictionary& attributes, uint32_t* type,
    ExportSettings* settings, fnd::Ref<fnd::Error>* outError);

/// The final write of ExportSession::write, with the pictures of `fed` when
/// given (the movie then gives only its sound, contrast and metadata).
bool writeMovieExport(Movie& movie, const fnd::String& path, uint32_t type, const ExportSettings& settings,
    ProgressDelegate* delegate, const FedPictures* fed, fnd::Ref<fnd::Error>* outError);

} // namespace media::detail
