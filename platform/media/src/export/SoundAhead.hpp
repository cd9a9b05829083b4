#pragma once
// The final write's sound made ahead: a "Media Sound" thread mixes the
// movie's sound (TimelineMixer) block by block, encodes it with the opened
// sound encoder and keeps the packets in a bounded queue, ahead of the
// writer, which takes them in order and muxes them between its pictures.
// The encoder is flushed at the end of the sound.
// Threads: `next` from one thread, the writer's; the sound thread shares
// only the packet queue with it, under a lock never held while mixing,
// encoding or allocating.

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVPacket;

namespace media {
class Movie;
}

namespace media::detail {

class SoundAhead {
public:
    /// Starts mixing `movie`'s sound, `samples` of it, into `encoder` (opened;
    /// the caller keeps it, untouched, until this is destroyed). Null with an
    /// error when the thread cannot start.
    static std::unique_ptr<SoundAhead> start(Movie& movie, AVCodecContext& encoder, int64_t samples, const fnd::String& path,
        fnd::Ref<fnd::Error>* outError);
    ~SoundAhead(); ///< stops the thread, drops the packets not taken
    SoundAhead(const SoundAhead&) = delete;
    SoundAhead& operator=(const SoundAhead&) = delete;

    /// The next packet (its times in the encoder's time base) moved into
    /// `packet`, waiting for it while the sound thread is behind; false at
    /// the end (`*ended`) or with the sound thread's error (`*ended` false).
    bool next(AVPacket& packet, bool* ended, fnd::Ref<fnd::Error>* outError);

private:
    SoundAhead();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media::detail
