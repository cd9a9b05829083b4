#pragma once
// MovieAudioExtraction: the sound of a movie's timeline, mixed and handed
// out in order: every enabled sound track's edits read through
// media::AudioReader at the extraction's rate and channel count, each track
// at its volume, times the movie's volume (gains clamped to [0, 4]), the
// mix limited to [-1, 1]. Properties of class 'xaud': 'asbd' (the stream
// description; by default canonical non-interleaved float at the highest
// sample rate and channel count of the sound tracks; any linear PCM may be
// set), 'clay' (the channel layout, stored; the stereo form asks for two
// channels) and 'dura' (16 bytes: the duration in frames as a signed
// 64-bit count, then the rate as a double, so that the first 32-bit word is
// the count for any sound under 2^32 frames). Property calls answer
// kQTPropertyNotSupportedErr for other ids and kQTPropertyBadValueSizeErr
// for wrong sizes.
// Ownership: the extraction holds the movie while it lives; the caller owns
// the extraction (MovieAudioExtractionEnd, or the unique_ptr).
// Threads: confined: one thread at a time (the movie's calls lock the movie).

#include "au/CoreAudioTypes.hpp"

#include "fnd/Ref.hpp"
#include "media/Movie.hpp"

#include <memory>

namespace au {

inline constexpr OSType kQTPropertyClass_MovieAudioExtraction_Audio = fourCC("xaud");
inline constexpr OSType kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription = fourCC("asbd");
inline constexpr OSType kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout = fourCC("clay");
inline constexpr OSType kQTMovieAudioExtractionAudioPropertyID_Duration = fourCC("dura");
inline constexpr OSStatus kQTPropertyNotSupportedErr = -2195;
inline constexpr OSStatus kQTPropertyBadValueSizeErr = -2196;
/// FillBuffer's flag once the whole duration was handed out.
inline constexpr UInt32 kQTMovieAudioExtractionComplete = 1;

class MovieAudioExtraction {
public:
    /// Null (and kAudio_ParamError) without a movie.
    static std::unique_ptr<MovieAudioExtraction> begin(fnd::Ref<media::Movie> movie, OSStatus* outStatus);
    ~MovieAudioExtraction();

    OSStatus getPropertyInfo(OSType propertyClass, OSType id, UInt32* outSize, bool* outWritable) const;
    OSStatus getProperty(OSType propertyClass, OSType id, UInt32 size, void* outData, UInt32* outSizeUsed) const;
    OSStatus setProperty(OSType propertyClass, OSType id, UInt32 size, const void* data);

    /// The extraction's frames of the movie's duration.
    int64_t durationFrames() const;
    /// Fills up to *ioFrames frames (at most what the list holds) from where
    /// the last fill ended; fewer at the end, with the complete flag set.
    OSStatus fillBuffer(UInt32* ioFrames, AudioBufferList* list, UInt32* outFlags);

private:
    MovieAudioExtraction();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

using MovieAudioExtractionRef = MovieAudioExtraction*;

OSStatus MovieAudioExtractionBegin(fnd::Ref<media::Movie> movie, UInt32 flags, MovieAudioExtractionRef* outExtraction);
OSStatus MovieAudioExtractionEnd(MovieAudioExtractionRef extraction);
OSStatus MovieAudioExtractionGetPropertyInfo(MovieAudioExtractionRef extraction, OSType propertyClass, OSType id,
    UInt32* outSize, bool* outWritable);
OSStatus MovieAudioExtractionGetProperty(MovieAudioExtractionRef extraction, OSType propertyClass, OSType id,
    UInt32 size, void* outData, UInt32* outSizeUsed);
OSStatus MovieAudioExtractionSetProperty(MovieAudioExtractionRef extraction, OSType propertyClass, OSType id,
    UInt32 size, const void* data);
OSStatus MovieAudioExtractionFillBuffer(MovieAudioExtractionRef extraction, UInt32* ioFrames, AudioBufferList* list,
    UInt32* outFlags);

} // namespace au
