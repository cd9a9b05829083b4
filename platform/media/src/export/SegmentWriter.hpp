#pragma once
// The segment writer behind addImage on a writable file movie: frames
// (RGBA8 rows) are copied into pooled buffers and compressed to JPEG by a
// pool of "Media Encode" workers (one per core, at most 8; two frames per
// worker in flight, addImage waits when the pool is full); the caller's
// thread appends the compressed samples in order to a MOV file written
// beside the destination, which finish() completes, syncs and renames into
// place. A failure is kept and reported by the next call.
// Threads: addFrame and finish from one thread at a time (the movie's
// caller, outside the movie's lock); the workers share only the queue,
// guarded by its own mutex, which is never held across compression, I/O or
// a callback.

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media::detail {

class SegmentWriter {
public:
    static constexpr int kMaxWorkers = 8;
    static constexpr int kMaxSide = 16384;

    /// Creates the temporary file beside `path`; null with an error.
    static std::unique_ptr<SegmentWriter> create(const fnd::String& path, fnd::Ref<fnd::Error>* outError);
    ~SegmentWriter(); // an unfinished segment is removed

    /// Adds a frame lasting `duration` units of `timeScale` (the first
    /// frame fixes the scale and the size). `bottomUp`: the first row in
    /// memory is the picture's bottom row; `bgra`: pixels in B, G, R, A
    /// order, else R, G, B, A.
    bool addFrame(const uint8_t* rgba, int width, int height, size_t rowBytes, bool bottomUp, bool bgra, int64_t duration,
        int32_t timeScale, int jpegQuality, fnd::Ref<fnd::Error>* outError);
    /// Writes what is left, the trailer, syncs and renames; false with the
    /// first error met (the destination then is untouched).
    bool finish(fnd::Ref<fnd::Error>* outError);
    int64_t framesAdded() const noexcept;
    bool isFinished() const noexcept;
    int width() const noexcept;
    int height() const noexcept;

private:
    SegmentWriter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media::detail
