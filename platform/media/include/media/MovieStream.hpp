#pragma once
// A final write fed with frames as they are made: the caller fills frame
// buffers (R, G, B, A or B, G, R, A bytes, rows of width × 4) one after
// the other while conversion threads turn each to the encoder's 4:2:0 and
// an encode thread ("Media Stream") encodes them in order with the movie's
// sound into one file of the export type, exactly as ExportSession::write
// would write a movie of those frames. At most four frames wait between the
// two sides: the caller waits for a free buffer while the encoder is
// behind; a repeat of the last frame takes no buffer.
// The file is written beside the destination under a temporary name and
// renamed over it by `finish` once complete and synced; a failure on either
// side, `cancel` or destruction before `finish` removes it and leaves the
// destination as it was.
// Threads: every call from one thread, the caller's; the encode and
// conversion threads share only the frame queue with it, under a lock of its
// own that is never held while converting, encoding or writing.

#include "media/Movie.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace media {

class MovieStream {
public:
    struct Frames {
        int width = 0, height = 0;
        /// Frames per second; the settings' rate must be the same (`canStream`).
        double frameRate = 30;
        /// How many frames are handed in.
        int64_t count = 0;
        /// The first row in memory is the picture's bottom row.
        bool bottomUp = true;
        /// B, G, R, A order, else R, G, B, A.
        bool bgra = false;
    };

    /// Whether frames at `frameRate` can be streamed into a write with these
    /// write attributes (the settings' frame rate is the same, in hundredths).
    static bool canStream(const fnd::Dictionary& attributes, double frameRate);

    /// Starts the encode thread writing `path` with the write attributes
    /// (QTMovieExportType, QTMovieExportSettings). `movie` gives the sound
    /// (every enabled sound track), the visual contrast and the metadata
    /// items; its pictures are not used. Null with an error when the
    /// attributes name no export or the thread cannot start.
    static std::unique_ptr<MovieStream> start(const fnd::String& path, const fnd::Dictionary& attributes,
        fnd::Ref<Movie> movie, const Frames& frames, fnd::Ref<fnd::Error>* outError);
    ~MovieStream(); ///< cancels an unfinished write
    MovieStream(const MovieStream&) = delete;
    MovieStream& operator=(const MovieStream&) = delete;

    /// A free frame buffer (height × width × 4 bytes) for the next frame,
    /// the same one until `submit`; waits while every buffer is queued.
    /// Null with the encode side's error once it has failed.
    uint8_t* acquire(fnd::Ref<fnd::Error>* outError);
    /// Queues the acquired buffer's frame.
    void submit();
    /// Queues the last submitted frame again without a buffer or a
    /// conversion (the encoder takes its converted picture once more); false
    /// when none was submitted yet. Never waits: a repeat holds no buffer.
    bool submitRepeat();
    /// The share of the movie written so far, 0 to 1 (any thread).
    float progress() const noexcept;
    /// Ends the input, waits for the encoder to finish the file and puts it
    /// in place; false with the first error met. While it waits,
    /// `shouldContinue`, when given, is called on this thread with the share
    /// written each time it moves by 1 % and with 1 before the file is put
    /// in place; a NO stops the write as cancel does (no file is left) and
    /// finish answers false with a cancel error.
    bool finish(fnd::Ref<fnd::Error>* outError, const std::function<bool(float)>& shouldContinue = {});
    /// Stops the write, waits for the encode thread and removes the partial
    /// file.
    void cancel();

private:
    MovieStream();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media
