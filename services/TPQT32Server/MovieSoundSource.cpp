/*
 * Turns a movie file's sound into a readable source for the song analyzer. open() sets up an
 * extraction in a fixed order: channel layout, then stream format, then duration, and gives null
 * as soon as a needed step fails. What it learns is kept in the source, so read() only has to pull
 * the next frames. install() hands open() to the analyzer as its factory for movies.
 */
#include "MovieSoundSource.hpp"

#include "media/Movie.hpp"

#include <cstring>

namespace services {

std::unique_ptr<MovieSoundSource> MovieSoundSource::open(const fnd::String& path)
{
    media::OpenOptions options;
    options.active = true;
    options.wantsVideo = false;
    options.wantsAudio = true;
    auto movie = media::Movie::createWithFile(path, options, nullptr);
    if (!movie)
        return nullptr;
    au::OSStatus status = au::noErr;
    auto extraction = au::MovieAudioExtraction::begin(movie, &status);
    if (!extraction || status != au::noErr)
        return nullptr;
    // Stereo: left and right.
    std::vector<uint8_t> layoutBytes(au::audioChannelLayoutSize(2));
    auto* layout = reinterpret_cast<au::AudioChannelLayout*>(layoutBytes.data());
    layout->mChannelLayoutTag = au::kAudioChannelLayoutTag_Stereo;
    // Bits 0 and 1 (1 + 2 = 3) stand for the same two channels that the labels 1 and 2 name below.
    layout->mChannelBitmap = 3;
    layout->mNumberChannelDescriptions = 2;
    layout->mChannelDescriptions[0].mChannelLabel = 1;
    reinterpret_cast<au::AudioChannelDescription*>(layout->mChannelDescriptions)[1].mChannelLabel = 2;
    if (extraction->setProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio, au::kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout,
            au::UInt32(layoutBytes.size()), layoutBytes.data()))
        return nullptr;
    // Two channels of the extraction's (non-interleaved float) format.
    au::AudioStreamBasicDescription format {};
    extraction->getProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio,
        au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, sizeof format, &format, nullptr);
    // The format starts zeroed, so a rate that was never filled in stops here; written as a
    // negation, the test also refuses NaN.
    if (!(format.mSampleRate > 0))
        return nullptr;
    // Only the sample rate is kept from the extraction's own format; the rest is replaced.
    format = au::canonicalFormat(format.mSampleRate, 2, false);
    if (extraction->setProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio,
            au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, sizeof format, &format))
        return nullptr;
    uint8_t duration[16] = {};
    if (extraction->getProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio, au::kQTMovieAudioExtractionAudioPropertyID_Duration,
            sizeof duration, duration, nullptr))
        return nullptr;
    int64_t frames = 0;
    // The frame count is the first eight of the sixteen bytes; memcpy avoids an alignment or
    // aliasing problem.
    std::memcpy(&frames, duration, sizeof frames);
    std::unique_ptr<MovieSoundSource> source(new MovieSoundSource());
    source->extraction_ = std::move(extraction);
    source->rate_ = format.mSampleRate;
    // A negative duration counts as an empty sound.
    source->frames_ = std::max<int64_t>(0, frames);
    return source;
}

void MovieSoundSource::install()
{
    tavolo::beats::TPAudioAnalyzer::setMovieSoundSourceFactory(
        [](const fnd::String& path) -> std::unique_ptr<tavolo::beats::TPAudioSoundSource> { return open(path); });
}

au::OSStatus MovieSoundSource::read(au::UInt32* ioFrames, au::AudioBufferList* list)
{
    au::UInt32 flags = 0;
    // The status goes back unchanged, and the flags are dropped.
    return extraction_->fillBuffer(ioFrames, list, &flags);
}

} // namespace services
