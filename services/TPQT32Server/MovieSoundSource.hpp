#pragma once
// MovieSoundSource: the analyzer's movie road. The sound of a movie file,
// mixed by a movie audio extraction into two channels of non-interleaved
// float at the sound's own rate, read in order. Its length is the
// extraction's duration as a 64-bit frame count (the 32-bit build read
// only its first word). Installed by TPQT32Server alone (install()), so
// the producer's analyzer keeps answering nil for movies.
// Threads: one source is read by one thread at a time.
#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "au/MovieAudioExtraction.hpp"

#include <memory>

namespace services {

class MovieSoundSource final : public tavolo::beats::TPAudioSoundSource {
public:
    /// The sound of the movie at `path`; null when it has none or does not open.
    static std::unique_ptr<MovieSoundSource> open(const fnd::String& path);
    /// Makes it the analyzer's movie road.
    static void install();

    double sampleRate() const override { return rate_; }
    int64_t lengthFrames() const override { return frames_; }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override;

private:
    MovieSoundSource() = default;
    std::unique_ptr<au::MovieAudioExtraction> extraction_;
    double rate_ = 0;
    int64_t frames_ = 0;
};

} // namespace services
