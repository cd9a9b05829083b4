#pragma once
// What the movie and the export take of a decompression session beyond its
// public calls: sessions over any file stream (a track's own media or one
// an edit names), for every codec when asked, and the decoded frame itself.

#include "platform/media/src/container/FileMedia.hpp"

#include "media/VideoDecode.hpp"

#include <memory>

struct AVFrame;

namespace media::detail {

struct DecodeAccess {
    /// A session for video stream `stream` of `path`. `anyCodec`: codecs
    /// outside the in-process list decode here too (the frame images of
    /// movies, which have no server road). `libraryThreads`: the decoder's
    /// own threads (0: as many as it picks, 1: the caller's alone).
    static std::unique_ptr<DecompressionSession> open(const fnd::String& path, int stream, const StreamFacts& facts,
        fnd::Ref<VisualContext> context, bool anyCodec, int libraryThreads, fnd::Ref<fnd::Error>* outError);
    /// kMediaNotThreadSafeErr when a video stream of `facts` is decoded
    /// out of process (its codec is outside the in-process list), else 0.
    static int32_t outOfProcessStatus(const StreamFacts& facts);
    /// The decoded frame shown at `time` (media units from the stream's
    /// start), without converting it; valid until the next call. Null with
    /// an error.
    static const AVFrame* frameAt(DecompressionSession& session, int64_t time, fnd::Ref<fnd::Error>* outError);
};

} // namespace media::detail
