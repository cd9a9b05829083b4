// The decompression sessions of a track: the track's media read under the
// movie's lock, the session opened by the decode part (DecodeAccess.hpp)
// without it.

#include "media/VideoDecode.hpp"

#include "platform/media/src/decode/DecodeAccess.hpp"
#include "platform/media/src/movie/MediaState.hpp"

#include <algorithm>
#include <mutex>

namespace media {

int32_t DecompressionSession::outOfProcessStatus(const Track& track)
{
    const Track::State& t = detail::StateAccess::of(track);
    std::lock_guard guard(t.shared->lock);
    return detail::DecodeAccess::outOfProcessStatus(t.media.facts);
}

std::unique_ptr<DecompressionSession> DecompressionSession::create(const Track& track, fnd::Ref<VisualContext> context,
    fnd::Ref<fnd::Error>* outError, int decoderThreads)
{
    const Track::State& t = detail::StateAccess::of(track);
    detail::TrackMedia media;
    {
        std::lock_guard guard(t.shared->lock);
        media = t.media;
    }
    const fnd::String path = media.file ? media.file->path() : fnd::String();
    if (!media.file || media.facts.kind != MovieTrackKind::Video) {
        fnd::Error::fill(outError, detail::movieError(path, "has no video track to decode", kMovieErrorNoVisualTrack));
        return nullptr;
    }
    return detail::DecodeAccess::open(path, media.stream, media.facts, std::move(context), false, std::max(decoderThreads, 0), outError);
}

} // namespace media
