// Movie sound extraction from an H.264 + AAC movie made by the ffmpeg tool,
// and from an editable timeline: layout, description, duration, and buffers
// against the tool's decode.

#include "AudioFixtures.hpp"

#include "au/BufferList.hpp"
#include "au/MovieAudioExtraction.hpp"

#include "media/Movie.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// 16.102's steps: begin; stereo layout; description with 2 channels; duration.
au::MovieAudioExtractionRef beginStereo(fnd::Ref<media::Movie> movie, int64_t* frames, double* rate)
{
    // Starting from null lets the check below tell a failed begin from a usable session. A session
    // that is returned belongs to the caller, who ends it.
    au::MovieAudioExtractionRef extraction = nullptr;
    EXPECT_EQ(au::MovieAudioExtractionBegin(movie, 0, &extraction), 0);
    if (!extraction)
        return nullptr;
    // A channel layout has a 12-byte head and 20 bytes for each channel description, so two
    // channels need 12 + 2 * 20 = 52.
    unsigned char layoutBytes[52] = {};
    auto* layout = reinterpret_cast<au::AudioChannelLayout*>(layoutBytes);
    layout->mChannelLayoutTag = au::kAudioChannelLayoutTag_Stereo;
    layout->mChannelBitmap = 3;
    layout->mNumberChannelDescriptions = 2;
    layout->mChannelDescriptions[0].mChannelLabel = au::kAudioChannelLabel_Left;
    // The second description starts after the head and the first one, at 12 + 20 = 32.
    reinterpret_cast<au::AudioChannelDescription*>(layoutBytes + 32)->mChannelLabel = au::kAudioChannelLabel_Right;
    EXPECT_EQ(au::MovieAudioExtractionSetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout, 52, layoutBytes),
        0);
    // The description is read after the layout is set, then written back with only the channel
    // count changed, so the rate and sample format stay as the extraction chose them.
    au::AudioStreamBasicDescription format {};
    au::UInt32 used = 0;
    EXPECT_EQ(au::MovieAudioExtractionGetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, 40, &format, &used),
        0);
    EXPECT_EQ(used, 40u);
    format.mChannelsPerFrame = 2;
    EXPECT_EQ(au::MovieAudioExtractionSetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, 40, &format),
        0);
    unsigned char duration[16] = {};
    EXPECT_EQ(au::MovieAudioExtractionGetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_Duration, 16, duration, &used),
        0);
    // The duration record is 16 bytes, of which the first four are taken as the frame count.
    // memcpy avoids reading a byte array through an integer pointer.
    uint32_t first;
    std::memcpy(&first, duration, 4);
    *frames = first;
    *rate = format.mSampleRate;
    return extraction;
}

TEST(MovieAudioExtraction, TheSoundOfAMovieIsTheToolsDecode)
{
    media::OpenOptions options;
    options.active = true;
    options.wantsVideo = false;
    auto opened = media::Movie::createWithFile(fnd::String(audiotest::fixture("movie.mp4")), options, nullptr);
    ASSERT_TRUE(opened);
    // Extraction runs on a copy that spans the whole duration, so the frame count expected below
    // is still that of the full movie.
    auto movie = opened->copyWithRange(media::makeMovieTimeRange(media::zeroMovieTime(), opened->duration()));
    movie->setIdling(false);
    int64_t frames = 0;
    double rate = 0;
    au::MovieAudioExtractionRef extraction = beginStereo(movie, &frames, &rate);
    ASSERT_TRUE(extraction);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(frames, 3 * 44100);
    const std::vector<float> tool = mediatest::decodeWithTool(audiotest::fixture("movie.mp4"), 44100, 2);
    auto buffers = au::BufferList::create(2, 10000);
    int64_t at = 0;
    double worst = 0;
    au::UInt32 flags = 0;
    // The loop normally ends on the complete flag; the zero-count break keeps it from spinning if
    // a fill delivers nothing without setting the flag.
    while (!(flags & au::kQTMovieAudioExtractionComplete)) {
        // A fill leaves the byte sizes at what it delivered, so the list is reset before it is
        // offered again with room for 10000 frames.
        buffers->reset();
        au::UInt32 count = 10000;
        ASSERT_EQ(au::MovieAudioExtractionFillBuffer(extraction, &count, &buffers->list(), &flags), 0);
        if (count == 0)
            break;
        EXPECT_EQ(buffers->list().mBuffers[0].mDataByteSize, count * 4);
        // Our buffers hold one channel each while the tool's samples are interleaved. With at =
        // 10000, i = 5 and c = 1 the match is tool[20011].
        for (au::UInt32 i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(double(buffers->channel(c)[i]) - tool[size_t(at + i) * 2 + size_t(c)]));
        at += count;
    }
    // The fills have to add up to the announced duration, so frames lost or repeated between calls
    // show here even where the samples agree.
    EXPECT_EQ(at, frames);
    EXPECT_LE(worst, 1e-4);
    EXPECT_EQ(au::MovieAudioExtractionEnd(extraction), 0);
}

TEST(MovieAudioExtraction, ATimelinePlaysItsEditsInPlace)
{
    auto song = media::Movie::createWithFile(fnd::String(audiotest::fixture("tone.wav")));
    ASSERT_TRUE(song);
    auto movie = media::Movie::createEditable(600);
    auto track = movie->addTrack(*song->trackObjects().at(0));
    ASSERT_TRUE(track);
    // At 600 units a second this removes the first second of the track; the next line places one
    // second of what is left at 0.5 s. The result is half a second of silence, then source audio
    // from 1 s on.
    track->deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(0, 600), media::makeMovieTime(600, 600)));
    track->setRange(media::makeMovieTimeRange(media::makeMovieTime(300, 600), media::makeMovieTime(600, 600)));
    track->setVolume(0.5f);
    auto extraction = au::MovieAudioExtraction::begin(movie, nullptr);
    ASSERT_TRUE(extraction);
    // 22050 frames of silence and 44100 of sound make 66150, so the gap before the track counts
    // towards the duration.
    EXPECT_EQ(extraction->durationFrames(), 44100 + 22050);
    auto buffers = au::BufferList::create(2, 70000);
    // 70000 is more than the 66150 frames there are, so a single fill must deliver everything and
    // raise the complete flag in the same call.
    au::UInt32 count = 70000;
    au::UInt32 flags = 0;
    ASSERT_EQ(extraction->fillBuffer(&count, &buffers->list(), &flags), 0);
    EXPECT_EQ(count, 44100u + 22050u);
    EXPECT_EQ(flags, au::kQTMovieAudioExtractionComplete);
    const std::vector<float> tool = mediatest::decodeWithTool(audiotest::fixture("tone.wav"), 44100, 2);
    // Stepping by 97 samples the gap instead of checking each frame. The silence must be exactly
    // zero.
    for (int i = 0; i < 22050; i += 97)
        ASSERT_EQ(buffers->channel(0)[i], 0.0f);
    // Output frame 22050 is source frame 44100, so the first comparison is with half of
    // tool[88201], the second channel at the track's volume of 0.5.
    for (int i = 0; i < 44100; i += 97)
        ASSERT_FLOAT_EQ(buffers->channel(1)[22050 + i], 0.5f * tool[size_t(44100 + i) * 2 + 1]) << i;
    // Wrong sizes and ids.
    au::AudioStreamBasicDescription f {};
    // The size is one byte short of the 40-byte description. The call after it has the right size
    // but a foreign property class, so each refusal has a single cause.
    EXPECT_EQ(extraction->getProperty(au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, 39, &f, nullptr),
        au::kQTPropertyBadValueSizeErr);
    EXPECT_EQ(extraction->getProperty(au::fourCC("xmov"), au::fourCC("asbd"), 40, &f, nullptr), au::kQTPropertyNotSupportedErr);
}

} // namespace
