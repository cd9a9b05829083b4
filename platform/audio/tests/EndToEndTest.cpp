// End to end with files made at test time: sox writes a tone, the ffmpeg
// tool an M4A and an H.264 + AAC movie; a looping timeline of three songs is
// laid, cut and measured; the M4A through the extended audio file and the
// movie's sound through the extraction are rendered in slices of 1,024,000
// frames through a registered effect unit with a gain kernel, the way the
// song analyzer drives its unit, and the output is the input times the gain.

#include "AudioFixtures.hpp"

#include "au/AUBase.hpp"
#include "au/BufferList.hpp"
#include "au/ComponentRegistry.hpp"
#include "au/ExtAudioFile.hpp"
#include "au/MovieAudioExtraction.hpp"

#include "media/AudioReader.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The unit's largest slice, the length of the output buffers and the step of the time stamp are
// all taken from this and have to agree.
constexpr au::UInt32 kSlice = 1024000;

class EndToEndGainKernel : public au::AUKernelBase {
public:
    using AUKernelBase::AUKernelBase;
    void Process(const au::Float32* in, au::Float32* out, au::UInt32 frames, au::UInt32, bool&) override
    {
        const float gain = GetParameter(0);
        for (au::UInt32 i = 0; i < frames; ++i)
            out[i] = in[i] * gain;
    }
};

// Sets no default for parameter 0, so the gain has to be set before the first render.
class EndToEndGainUnit : public au::AUEffectBase {
public:
    au::AUKernelBase* NewKernel() override { return new EndToEndGainKernel(this); }
};

au::OSStatus endToEndEntry(fnd::Ref<au::AUBase>* out) { return au::AUBaseFactory<EndToEndGainUnit>(out); }

// Registered once, on first use, and shared by the tests that render.
au::Component endToEndComponent()
{
    static au::Component component = [] {
        au::ComponentDescription description { au::kAudioUnitType_Effect, au::fourCC("gain"), au::fourCC("e2et"), 0, 0 };
        return au::RegisterComponent(&description, endToEndEntry);
    }();
    return component;
}

// Where the unit's input comes from: an audio file (seek to the time stamp,
// read) or a movie's extraction (in order).
struct Input {
    au::ExtAudioFile* file = nullptr;
    au::MovieAudioExtraction* extraction = nullptr;
    // Counts frames that the source really delivered, not the silence added behind them.
    int64_t pulled = 0;
};

// Reads straight into the unit's buffers, as planar floats, and pads what the source could not
// deliver.
au::OSStatus pullInput(void* refCon, au::AudioUnitRenderActionFlags*, const au::AudioTimeStamp* time, au::UInt32,
    au::UInt32 frames, au::AudioBufferList* data)
{
    auto* input = static_cast<Input*>(refCon);
    // Goes in as the frames wanted and comes back as the frames read.
    au::UInt32 count = frames;
    au::OSStatus status;
    if (input->file) {
        // Seeking to each time stamp makes a slice independent of the reads before it. If the seek
        // fails, the buffers stay as they were and the status goes to the unit.
        if ((status = input->file->seek(int64_t(time->mSampleTime))))
            return status;
        status = input->file->read(&count, data);
    } else {
        au::UInt32 flags = 0;
        // There is no time to pass here: the extraction continues where it stopped, so slices must
        // be rendered in order and without gaps.
        status = input->extraction->fillBuffer(&count, data, &flags);
    }
    // Frames past the end are silence.
    for (au::UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* samples = static_cast<float*>(data->mBuffers[b].mData);
        // If 600 of 1000 frames arrive, indices 600 to 999 are zeroed, so no old samples pass as
        // sound.
        std::fill(samples + count, samples + frames, 0.0f);
        // The size covers the added silence too, so the unit sees a full slice.
        data->mBuffers[b].mDataByteSize = frames * 4;
    }
    input->pulled += count;
    return status;
}

// Renders `total` frames through a fresh unit at `gain`, the analyzer's way,
// and checks each slice against `reference` (planar reads of the same sound).
void renderThroughUnit(Input& input, double rate, int64_t total, float gain, media::AudioReader& reference)
{
    au::AudioUnit unit = nullptr;
    ASSERT_EQ(au::OpenAComponent(endToEndComponent(), &unit), 0);
    const au::AURenderCallbackStruct callback { pullInput, &input };
    ASSERT_EQ(au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_SetRenderCallback, au::kAudioUnitScope_Input, 0, &callback, 16), 0);
    const au::AudioStreamBasicDescription format = au::canonicalFormat(rate, 2, false);
    ASSERT_EQ(au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_StreamFormat, au::kAudioUnitScope_Output, 0, &format, 40), 0);
    // Resetting has to work on a unit that is not initialised yet.
    ASSERT_EQ(au::AudioUnitReset(unit, au::kAudioUnitScope_Global, 0), 0);
    // Set before AudioUnitInitialize, and every render below stays within it.
    ASSERT_EQ(au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_MaximumFramesPerSlice, au::kAudioUnitScope_Input, 0, &kSlice, 4), 0);
    ASSERT_EQ(au::AudioUnitInitialize(unit), 0);
    const au::UInt32 quality = 127;
    ASSERT_EQ(au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_RenderQuality, au::kAudioUnitScope_Global, 0, &quality, 4), 0);
    ASSERT_EQ(au::AudioUnitSetParameter(unit, 0, au::kAudioUnitScope_Global, 0, gain, 0), 0);
    auto output = au::BufferList::create(2, kSlice);
    std::vector<float> left(kSlice), right(kSlice);
    float* planes[2] = { left.data(), right.data() };
    au::AudioTimeStamp time {};
    time.mFlags = au::kAudioTimeStampSampleTimeValid;
    // 50 s at 44100 make 2205000 frames: two slices and a rest of 157000. 30 s make 1323000: one
    // slice and 299000.
    const int64_t slices = total / kSlice;
    const int64_t rest = total % kSlice;
    int rendered = 0;
    // Runs one turn more than there are whole slices; that last turn is for the rest.
    for (int64_t s = 0; s <= slices; ++s) {
        const au::UInt32 frames = s < slices ? kSlice : au::UInt32(rest);
        // A rest below 1024 frames, zero included, is not rendered. The two checks after the loop
        // apply the same limit.
        if (s == slices && frames < 1024)
            break;
        au::AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(au::AudioUnitRender(unit, &flags, &time, 0, frames, &output->list()), 0);
        // The reference moves on by as many frames as the unit rendered, which keeps the two
        // aligned from slice to slice.
        const int64_t got = reference.read(planes, frames);
        ASSERT_EQ(got, int64_t(frames));
        double worst = 0;
        for (au::UInt32 i = 0; i < frames; ++i) {
            // Compared in double, so that the check adds no rounding of its own; the gains used,
            // 0.25 and 0.5, are exact.
            worst = std::max(worst, std::fabs(double(output->channel(0)[i]) - double(left[i]) * gain));
            worst = std::max(worst, std::fabs(double(output->channel(1)[i]) - double(right[i]) * gain));
        }
        EXPECT_LE(worst, 1e-6) << "slice " << s;
        time.mSampleTime += kSlice;
        ++rendered;
    }
    EXPECT_EQ(rendered, int(slices) + (rest >= 1024 ? 1 : 0));
    // Catches a source that ran dry early: its padding would fill the slice but is not counted
    // here.
    EXPECT_EQ(input.pulled, slices * kSlice + (rest >= 1024 ? rest : 0));
    EXPECT_EQ(au::CloseComponent(unit), 0);
}

// The long files are made once, before the first of these tests, and put in the shared folder so
// that they are removed with it.
class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string& f = audiotest::fixtureFolder();
        // Long enough for two whole slices and a rest.
        ASSERT_TRUE(mediatest::writeTone(f + "/long.wav", 50.0, 44100, 2, 330));
        ASSERT_TRUE(mediatest::convertWithTool(f + "/long.wav", f + "/long.m4a", "-c:a aac -b:a 160k"));
        // The movie gets 30 s although the WAV lasts 50, which gives one whole slice and a rest.
        ASSERT_TRUE(mediatest::writeToolMovie(f + "/long.mp4", f + "/long.wav", 30.0));
    }
};

// Lays three songs end to end, cuts the last two seconds off and checks the sound that remains
// against a separate decoder.
TEST_F(EndToEnd, ALoopingTimelineOfThreeSongsIsLaidCutAndMeasured)
{
    auto movie = media::Movie::createEditable(600);
    const char* songs[] = { "tone.wav", "tone.m4a", "movie.mp4" }; // 3 s each
    double cursor = 0;
    for (const char* song : songs) {
        media::OpenOptions soundOnly;
        // Without its picture the movie file has a single track, like the two sound files, so
        // taking track 0 is right for all three.
        soundOnly.wantsVideo = false;
        auto source = media::Movie::createWithFile(fnd::String(audiotest::fixture(song)), soundOnly, nullptr);
        ASSERT_TRUE(source) << song;
        ASSERT_EQ(source->trackObjects().size(), 1u);
        auto track = movie->addTrack(*source->trackObjects()[0]);
        ASSERT_TRUE(track);
        // The songs start at 0, 3 and 6 s, each cut to exactly 3 s whatever its file's own length.
        track->setRange(media::makeMovieTimeRange(media::movieTimeWithSeconds(cursor, 600), media::movieTimeWithSeconds(3.0, 600)));
        track->setDisplayName(fnd::String(song));
        cursor += 3.0;
    }
    // 9 s × 600 units a second.
    EXPECT_EQ(movie->duration(), media::makeMovieTime(5400, 600));
    // A 7-s loop: the third song keeps 1 s.
    movie->setLoops(true);
    // Removes 7 s to 9 s, given in whole seconds on a timeline of 600ths. What is left is 7 × 600
    // = 4200 units, and the third song keeps 3600 to 4200.
    movie->deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(7, 1), media::makeMovieTime(2, 1)));
    EXPECT_EQ(movie->duration(), media::makeMovieTime(4200, 600));
    EXPECT_EQ(movie->trackObjects()[2]->range(),
        media::makeMovieTimeRange(media::makeMovieTime(3600, 600), media::makeMovieTime(600, 600)));
    // Its sound: 7 s of frames, the third second from the movie's sound.
    auto extraction = au::MovieAudioExtraction::begin(movie, nullptr);
    ASSERT_TRUE(extraction);
    EXPECT_EQ(extraction->durationFrames(), 7 * 44100);
    auto buffers = au::BufferList::create(2, 7 * 44100);
    au::UInt32 frames = 7 * 44100;
    ASSERT_EQ(extraction->fillBuffer(&frames, &buffers->list(), nullptr), 0);
    EXPECT_EQ(frames, au::UInt32(7 * 44100));
    const std::vector<float> movieSound = mediatest::decodeWithTool(audiotest::fixture("movie.mp4"), 44100, 2);
    // Second 6 of the timeline is second 0 of the third song. The tool's samples are interleaved
    // stereo, so index i × 2 is the left channel, compared with channel 0 here.
    for (int i = 0; i < 44100; i += 101)
        ASSERT_NEAR(buffers->channel(0)[6 * 44100 + i], movieSound[size_t(i) * 2], 1e-4) << i;
}

// The file is read twice, by the extended audio file that feeds the unit and by an independent
// reader for reference, so neither moves the other's position.
TEST_F(EndToEnd, AnM4AThroughTheUnitIsItsSoundTimesTheGain)
{
    au::ExtAudioFileRef file = nullptr;
    ASSERT_EQ(au::ExtAudioFileOpenURL(fnd::String(audiotest::fixture("long.m4a")), &file), 0);
    au::AudioStreamBasicDescription fileFormat {};
    au::UInt32 size = 40;
    ASSERT_EQ(au::ExtAudioFileGetProperty(file, au::kExtAudioFileProperty_FileDataFormat, &size, &fileFormat), 0);
    // The client format keeps the file's own rate, so no rate conversion comes between the two
    // readings.
    const au::AudioStreamBasicDescription canonical = au::canonicalFormat(fileFormat.mSampleRate, 2, false);
    ASSERT_EQ(au::ExtAudioFileSetProperty(file, au::kExtAudioFileProperty_ClientDataFormat, 40, &canonical), 0);
    int64_t total = 0;
    size = 8;
    ASSERT_EQ(au::ExtAudioFileGetProperty(file, au::kExtAudioFileProperty_FileLengthFrames, &size, &total), 0);
    // 2205000 frames are not a whole number of 1024-frame AAC packets, so the length must leave
    // out the coder's padding.
    EXPECT_EQ(total, 50 * 44100);
    auto reference = media::AudioReader::open(fnd::String(audiotest::fixture("long.m4a")), {}, nullptr);
    ASSERT_TRUE(reference);
    Input input;
    input.file = file;
    renderThroughUnit(input, fileFormat.mSampleRate, total, 0.25f, *reference);
    EXPECT_EQ(au::ExtAudioFileDispose(file), 0);
}

// Same check for a movie: its sound comes from an extraction, in order, and the reference from a
// reader opened on the same file.
TEST_F(EndToEnd, AMoviesSoundThroughTheUnitIsItsSoundTimesTheGain)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(audiotest::fixture("long.mp4")), fnd::Value(media::QTMovieFileNameAttribute));
    attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieIsActiveAttribute));
    attributes->setObject(fnd::Value(false), fnd::Value(media::QTMovieHasVideoAttribute));
    attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieHasAudioAttribute));
    auto opened = media::Movie::createWithAttributes(*attributes, nullptr);
    ASSERT_TRUE(opened);
    // An audio file it is not.
    au::ExtAudioFileRef refused = nullptr;
    EXPECT_EQ(au::ExtAudioFileOpenURL(fnd::String(audiotest::fixture("long.mp4")), &refused), au::kAudioFileUnsupportedFileTypeError);
    // The extraction works on a copy of the movie's full range, not on the movie as opened.
    auto movie = opened->copyWithRange(media::makeMovieTimeRange(media::zeroMovieTime(), opened->duration()));
    movie->setIdling(false);
    au::MovieAudioExtractionRef extraction = nullptr;
    ASSERT_EQ(au::MovieAudioExtractionBegin(movie, 0, &extraction), 0);
    au::AudioStreamBasicDescription format {};
    au::UInt32 used = 0;
    ASSERT_EQ(au::MovieAudioExtractionGetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, 40, &format, &used),
        0);
    // The format that was read is set again with just the channel count changed, so its rate stays
    // the extraction's, and that rate is what the unit gets.
    format.mChannelsPerFrame = 2;
    ASSERT_EQ(au::MovieAudioExtractionSetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, 40, &format),
        0);
    unsigned char duration[16] = {};
    ASSERT_EQ(au::MovieAudioExtractionGetProperty(extraction, au::kQTPropertyClass_MovieAudioExtraction_Audio,
                  au::kQTMovieAudioExtractionAudioPropertyID_Duration, 16, duration, &used),
        0);
    uint32_t total = 0;
    // The frame count is in the first four bytes of the 16-byte duration: 30 × 44100 = 1323000.
    std::memcpy(&total, duration, 4);
    EXPECT_EQ(total, 30u * 44100);
    media::AudioReaderOptions options;
    auto reference = media::AudioReader::open(fnd::String(audiotest::fixture("long.mp4")), options, nullptr);
    ASSERT_TRUE(reference);
    Input input;
    input.extraction = extraction;
    renderThroughUnit(input, format.mSampleRate, total, 0.5f, *reference);
    // Ended after renderThroughUnit has closed the unit, whose callback holds a pointer to it.
    EXPECT_EQ(au::MovieAudioExtractionEnd(extraction), 0);
}

} // namespace
