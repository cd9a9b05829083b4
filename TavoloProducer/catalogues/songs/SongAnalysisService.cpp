/*
 * Analyses a movie's sound in this process by giving TPAudioAnalyzer a source that pulls samples
 * from the movie's audio extraction. The analyzer gets the source through a process-wide factory,
 * which is set only while the analyzer is created. The analysis itself then runs outside the lock,
 * and results are handed out only after it has fully succeeded.
 */
#include "TavoloProducer/catalogues/songs/SongAnalysisService.hpp"

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"
#include "au/MovieAudioExtraction.hpp"
#include "media/Movie.hpp"

#include <mutex>

namespace tp {
namespace {

using tavolo::beats::TPAudioAnalyzer;
using tavolo::beats::TPAudioSoundSource;

// The movie's sound as two channels of non-interleaved float at its own rate.
class MovieSoundSource final : public TPAudioSoundSource {
public:
    static std::unique_ptr<MovieSoundSource> open(const fnd::String& path)
    {
        auto movie = media::Movie::createWithFile(path);
        if (!movie || !movie->hasAudio())
            return nullptr;
        au::OSStatus status = 0;
        auto extraction = au::MovieAudioExtraction::begin(movie, &status);
        if (!extraction || status != 0)
            return nullptr;
        au::AudioStreamBasicDescription format {};
        au::UInt32 used = 0;
        if (extraction->getProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio,
                au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                sizeof format, &format, &used)
            != 0)
            return nullptr;
        // The format was read first so that the movie's sample rate survives; the other fields set
        // here describe the wanted layout. In non-interleaved sound the byte counts are for one
        // channel, so 32 bits give 4 bytes per frame although there are two channels.
        format.mChannelsPerFrame = 2;
        format.mFormatFlags
            = au::kAudioFormatFlagsNativeFloatPacked | au::kAudioFormatFlagIsNonInterleaved;
        format.mBitsPerChannel = 32;
        format.mBytesPerFrame = format.mBytesPerPacket = 4;
        format.mFramesPerPacket = 1;
        if (extraction->setProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio,
                au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                sizeof format, &format)
            != 0)
            return nullptr;
        // The constructor is private, so std::make_unique could not reach it.
        auto source = std::unique_ptr<MovieSoundSource>(new MovieSoundSource());
        source->rate_ = format.mSampleRate;
        source->extraction_ = std::move(extraction);
        return source;
    }
    double sampleRate() const override { return rate_; }
    int64_t lengthFrames() const override { return extraction_->durationFrames(); }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override
    {
        au::UInt32 flags = 0;
        return extraction_->fillBuffer(ioFrames, list, &flags);
    }

private:
    MovieSoundSource() = default;
    double rate_ = 0;
    std::unique_ptr<au::MovieAudioExtraction> extraction_;
};

// The analyzer reads movies through a process-wide factory: install it only
// for the one analyzer made here.
std::mutex gFactoryMutex;

} // namespace

int16_t InProcessMovieAnalysisService::analyzeAudioAtPath(
    const fnd::String& path, fnd::Ref<fnd::Dictionary>* description, fnd::Ref<fnd::Array>* beats)
{
    std::unique_ptr<TPAudioAnalyzer> analyzer;
    {
        // Setting, using and clearing the factory must stay under one lock, or a second call could
        // clear it before this analyzer has opened its movie.
        std::lock_guard lock(gFactoryMutex);
        TPAudioAnalyzer::setMovieSoundSourceFactory(
            [](const fnd::String& moviePath) -> std::unique_ptr<TPAudioSoundSource> {
                return MovieSoundSource::open(moviePath);
            });
        analyzer = TPAudioAnalyzer::initWithFilePath(&path);
        TPAudioAnalyzer::setMovieSoundSourceFactory(nullptr);
    }
    if (!analyzer)
        return -43; // fnfErr: no sound to read
    const int16_t status = analyzer->analyzeForSensitivity(50.0f);
    // Cancelling is tested before the status, so a cancelled run gives -128 whatever
    // analyzeForSensitivity returned.
    if (analyzer->wasCanceled())
        return -128;
    if (status != 0)
        return status;
    // A status of 0 without onsets still counts as a failure, and the caller's references are left
    // alone.
    if (!analyzer->onsets())
        return -1;
    if (description)
        *description = analyzer->audioDescription();
    if (beats)
        *beats = analyzer->beatArray();
    return 0;
}

} // namespace tp
