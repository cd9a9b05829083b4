#pragma once
// AudioReader: the sound of one stream of a file, decoded to planar 32-bit
// float at a requested sample rate and channel count. It reports the
// stream's native rate, channels and length, seeks to a frame exactly and
// reads forward; it is the one decoder of sound in the system (the extended
// audio file, movie sound extraction, the mixer and the writer use it).
// Lengths are exact for PCM, FLAC and MOV/MP4/M4A (encoder priming and
// padding trimmed as the file's edit list says); for MP3 without a length
// header the length is the library's estimate, and a read near the end may
// give fewer frames than it promised.
// Ownership: the reader owns its open file; the caller owns the reader.
// Threads: confined: one thread at a time.

#include "media/MovieError.hpp"

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace media {

struct AudioReaderOptions {
    /// The stream to read; -1: the file's best sound stream.
    int streamIndex = -1;
    /// Refuse a file with a picture stream other than a cover picture
    /// (kMovieErrorNotAnAudioFile): only audio files open.
    bool audioFilesOnly = false;
};

/// How the file stores the sound, for descriptions of the file's format.
struct AudioNativeFormat {
    enum class Kind { PCM, AAC, MP3, FLAC, ALAC, Other };
    Kind kind = Kind::Other;
    int bitsPerSample = 0; ///< PCM: bits of a stored sample; others: 0
    bool isFloat = false; ///< PCM
    bool isBigEndian = false; ///< PCM
    int framesPerPacket = 0; ///< 0 when packets vary
};

class AudioReader {
public:
    /// The largest rate and channel count a file or a caller may ask for.
    static constexpr int kMaxSampleRate = 768000;
    static constexpr int kMaxChannels = 64;

    /// Opens the sound of `path`; null with an error naming the file when it
    /// cannot be read, has no usable sound stream, or (with audioFilesOnly)
    /// has pictures.
    static std::unique_ptr<AudioReader> open(const fnd::String& path, const AudioReaderOptions& options,
        fnd::Ref<fnd::Error>* outError);
    ~AudioReader();

    int nativeSampleRate() const noexcept;
    int nativeChannels() const noexcept;
    /// Frames at the native rate; -1 when the file does not say.
    int64_t nativeLength() const noexcept;
    /// Whether nativeLength is the count of frames a whole read gives.
    bool isLengthExact() const noexcept;
    /// The decoder's short name ("aac", "pcm_s16le", ...).
    std::string codecName() const;
    const AudioNativeFormat& nativeFormat() const noexcept;

    /// The output: planar float at `sampleRate` with `channels` channels
    /// (mixed down or up by the library's default matrix). Starts at the
    /// native rate and channels. Moves the read position to 0. False with an
    /// error for a rate or count out of range.
    bool setOutputFormat(int sampleRate, int channels, fnd::Ref<fnd::Error>* outError = nullptr);
    int outputSampleRate() const noexcept;
    int outputChannels() const noexcept;
    /// Frames at the output rate; -1 when unknown.
    int64_t outputLength() const noexcept;

    /// Next frame to read, at the output rate.
    int64_t position() const noexcept;
    /// Moves to `frame` (output rate) exactly: the frames read from there are
    /// those a read from the start gives there (at the native rate; after a
    /// rate change within the resampler's own error). A frame at or past the
    /// end is allowed and reads nothing.
    bool seek(int64_t frame, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Reads up to `frames` frames into `planes` (outputChannels() pointers
    /// of `frames` floats each). Answers the frames read: fewer at the end,
    /// 0 past it, -1 with an error when decoding failed.
    int64_t read(float* const* planes, int64_t frames, fnd::Ref<fnd::Error>* outError = nullptr);

private:
    AudioReader();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media
