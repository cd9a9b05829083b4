// The song analyzer's failures: every unit call that can fail, a source
// that fails or ends early, each giving its status to the caller, its one
// log line and no beats.
//
// The seam is the component registry: before any test runs, this file
// registers a beat detector of its own under the detector's description, so
// the analyzer opens it. Unarmed it is the detector itself; armed, it
// answers a status at one call.

#include "BeatsTestSupport.hpp"
#include "testing/LogCapture.hpp"

#include "TavoloProducer/catalogues/beats/AUBeatDetector.hpp"
#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace tavolo::beats;

enum class Call { None, Open, SetProperty, GetProperty, Reset, Initialize, Render };

// The armed failure: the `nth` time the unit sees `call` (for a property:
// `property` in `scope`) it answers `status`; `afterDetector` lets the
// detector do its work first.
struct Fault {
    Call call = Call::None;
    AudioUnitPropertyID property = 0;
    AudioUnitScope scope = kAudioUnitScope_Global;
    OSStatus status = noErr;
    int nth = 1;
    bool afterDetector = false;
};

Fault armed;
std::atomic<int> seen { 0 };     // matching calls since arming
std::atomic<int> instances { 0 }; // units of this file opened

class FaultyBeatDetector : public AUBeatDetector {
public:
    FaultyBeatDetector() { ++instances; }
    OSStatus Initialize() override { return fail(Call::Initialize, 0, 0, [&] { return AUBeatDetector::Initialize(); }); }
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override
    {
        return fail(Call::Reset, 0, 0, [&] { return AUBeatDetector::Reset(scope, element); });
    }
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
        UInt32 size) override
    {
        return fail(Call::SetProperty, id, scope, [&] { return AUBeatDetector::SetProperty(id, scope, element, data, size); });
    }
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
        UInt32 size) override
    {
        return fail(Call::GetProperty, id, scope, [&] { return AUBeatDetector::GetProperty(id, scope, element, data, size); });
    }
    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& stamp, UInt32 bus, UInt32 frames,
        AudioBufferList& data) override
    {
        return fail(Call::Render, 0, 0, [&] { return AUBeatDetector::Render(flags, stamp, bus, frames, data); });
    }

private:
    template<class F>
    static OSStatus fail(Call call, AudioUnitPropertyID id, AudioUnitScope scope, F&& detector)
    {
        const bool property = call == Call::SetProperty || call == Call::GetProperty;
        const bool matches = armed.call == call && (!property || (armed.property == id && armed.scope == scope));
        if (!matches || ++seen != armed.nth)
            return detector();
        if (armed.afterDetector)
            detector();
        return armed.status;
    }
};

OSStatus faultyEntry(fnd::Ref<AUBase>* outUnit)
{
    if (armed.call == Call::Open)
        return armed.status;
    return musicAnalysisEntry<FaultyBeatDetector>(outUnit);
}

// Registered at load, before the analyzer registers the detector: its
// registration then finds this one under the description.
const bool faultyRegistered = RegisterComponent(&kBeatDetectorDescription, &faultyEntry) != nullptr;

using LogCapture = lumtest::LogCapture;

struct Arm {
    explicit Arm(const Fault& fault)
    {
        armed = fault;
        seen = 0;
    }
    ~Arm() { armed = Fault {}; }
};

struct FailureCase {
    const char* name;
    Fault fault;
    int16_t result; ///< what analyzeForSensitivity answers (unused when opening fails)
    const char* line; ///< the one log line, "" for none
};

// A click track of 120 BPM; `seconds` past 23.2 needs two renders.
class AnalyzerFailures : public testing::TestWithParam<FailureCase> {
protected:
    static void SetUpTestSuite()
    {
        folder = beats_test::temporaryFolder();
        ASSERT_TRUE(beats_test::writeClickTrack(folder + "/short.wav", 120, 6));
        ASSERT_TRUE(beats_test::writeClickTrack(folder + "/long.wav", 120, 24));
    }
    static inline std::string folder;
};

// Nothing of an analysis is delivered: no onsets, no beat array, no phase.
void expectNothingDelivered(const TPAudioAnalyzer& analyzer)
{
    EXPECT_FALSE(analyzer.onsets());
    EXPECT_FALSE(analyzer.beatArray());
    const fnd::Ref<fnd::Dictionary> description = analyzer.audioDescription();
    EXPECT_EQ(description->objectForKey(fnd::Value("duration")).longLongValue(), 0);
    EXPECT_EQ(description->objectForKey(fnd::Value("delay")).doubleValue(), 0.0);
    EXPECT_EQ(description->objectForKey(fnd::Value("phases")).asArray()->count(), 0u);
}

constexpr OSStatus kFormatUnsupported = OSStatus(fourCC("fmt?"));

// Opening: the analyzer is nil and the unit it opened is closed (ASan's leak check).
const FailureCase kOpening[] = {
    { "Instantiation", { Call::Open, 0, 0, -4242 }, 0, "OpenAComponent=-4242\n" },
    { "RenderCallback", { Call::SetProperty, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, -10879 }, 0,
        "AudioUnitSetProperty=-10879\n" },
    { "StreamFormat", { Call::SetProperty, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, kFormatUnsupported }, 0,
        "AudioUnitSetProperty-SF=fmt?, 1718449215\n" },
    { "Reset", { Call::Reset, 0, 0, -10875 }, 0, "AudioUnitReset=-10875\n" },
    { "MaximumFramesPerSlice",
        { Call::SetProperty, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, -10851 }, 0,
        "AudioUnitSetProperty=-10851\n" },
    { "SongLength", { Call::SetProperty, kMusicAnalysisPropertySongLength, kAudioUnitScope_Global, -10865 }, 0,
        "AudioUnitSetProperty=-10865\n" },
    { "Initialize", { Call::Initialize, 0, 0, -10875 }, 0, "AudioUnitInitialize=-10875\n" },
};

// Analysing: the status (or -1 past 16 bits) and no beats.
const FailureCase kAnalysing[] = {
    { "RenderQuality", { Call::SetProperty, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, -10879 }, -10879,
        "mAU AudioUnitSetProperty=-10879\n" },
    { "GenreHint", { Call::SetProperty, kBeatDetectorPropertyGenreHint, kAudioUnitScope_Global, -10878 }, -10878,
        "mAU AudioUnitSetProperty=-10878\n" },
    { "ReadyAnalysis", { Call::SetProperty, kMusicAnalysisPropertyReadyAnalysis, kAudioUnitScope_Global, -10865 }, -10865,
        "mAU AudioUnitSetProperty=-10865\n" },
    { "FirstRender", { Call::Render, 0, 0, -10863 }, -10863, "AudioUnitRender=-10863\n" },
    { "SecondRender", { Call::Render, 0, 0, -10874, 2 }, -10874, "AudioUnitRender=-10874\n" },
    { "RenderBeyond16Bits", { Call::Render, 0, 0, kFormatUnsupported }, -1, "AudioUnitRender=1718449215\n" },
    { "FrameCount", { Call::GetProperty, kMusicAnalysisPropertyFrameCount, kAudioUnitScope_Global, -10877 }, -10877,
        "AudioUnitGetProperty=-10877\n" },
    { "BeatSearch", { Call::GetProperty, kBeatDetectorPropertyBeatLocations, kAudioUnitScope_Global, -10851, 1, true },
        -10851, "AudioUnitGetProperty=-10851\n" },
    { "TempoEstimate", { Call::GetProperty, kBeatDetectorPropertyTempoEstimate, kAudioUnitScope_Global, -10866 }, -10866,
        "AudioUnitGetProperty=-10866\n" },
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<FailureCase>& info) { return info.param.name; }

class OpeningFails : public AnalyzerFailures { };
class AnalysingFails : public AnalyzerFailures { };

TEST_P(OpeningFails, GivesNilAndItsLine)
{
    ASSERT_TRUE(faultyRegistered);
    const FailureCase c = GetParam();
    const fnd::String file(folder + "/short.wav");
    LogCapture log;
    {
        Arm arm(c.fault);
        EXPECT_EQ(TPAudioAnalyzer::initWithFilePath(&file), nullptr);
    }
    EXPECT_EQ(log.lines(), std::vector<std::string> { c.line });
    // The same file opens once nothing fails.
    EXPECT_TRUE(TPAudioAnalyzer::initWithFilePath(&file));
}

INSTANTIATE_TEST_SUITE_P(Calls, OpeningFails, testing::ValuesIn(kOpening), caseName);

TEST_P(AnalysingFails, GivesItsStatusItsLineAndNoBeats)
{
    ASSERT_TRUE(faultyRegistered);
    const FailureCase c = GetParam();
    const fnd::String file(folder + (c.fault.nth > 1 ? "/long.wav" : "/short.wav"));
    const int before = instances;
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
    ASSERT_TRUE(analyzer);
    ASSERT_GT(instances, before) << "the analyzer did not open the faulty unit";
    LogCapture log;
    Arm arm(c.fault);
    EXPECT_EQ(analyzer->analyzeForSensitivity(50), c.result);
    EXPECT_EQ(seen, c.fault.nth) << "the failing call was not reached";
    EXPECT_EQ(log.lines(), std::vector<std::string> { c.line });
    EXPECT_FALSE(analyzer->wasCanceled());
    expectNothingDelivered(*analyzer);
}

INSTANTIATE_TEST_SUITE_P(Calls, AnalysingFails, testing::ValuesIn(kAnalysing), caseName);

// The search's own answers: -1 (no tempo) and -2 (beats, some skipped) are
// not failures: 0, analysed. -1 delivers none of what it wrote: no beats,
// no tempo, no phase, and one line that says why.
TEST_F(AnalyzerFailures, SearchAnswersMinusOneAndMinusTwoAreNotFailures)
{
    ASSERT_TRUE(faultyRegistered);
    const fnd::String file(folder + "/short.wav");
    for (const OSStatus status : { -1, -2 }) {
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        ASSERT_TRUE(analyzer);
        LogCapture log;
        Arm arm({ Call::GetProperty, kBeatDetectorPropertyBeatLocations, kAudioUnitScope_Global, status, 1, true });
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0) << status;
        ASSERT_TRUE(analyzer->onsets()) << status;
        const auto phases = analyzer->audioDescription()->objectForKey(fnd::Value("phases")).asArray();
        if (status == -1) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find("no tempo and no beats in " + folder + "/short.wav"), std::string::npos);
            EXPECT_EQ(analyzer->onsets()->count(), 0u);
            EXPECT_EQ(analyzer->tempo(), 0.0f);
            EXPECT_EQ(phases->count(), 0u);
        } else {
            EXPECT_TRUE(log.lines().empty());
            EXPECT_GE(analyzer->onsets()->count(), 10u);
            EXPECT_NEAR(analyzer->tempo(), 120.0, 2.4) << status;
            EXPECT_EQ(phases->count(), 1u);
        }
    }
}

// A cancel, while reading (at most 50) or during the search: -128, silent.
TEST_F(AnalyzerFailures, ACancelIsSilent)
{
    const fnd::String file(folder + "/long.wav");
    for (const double at : { 10.0, 75.0 }) {
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        ASSERT_TRUE(analyzer);
        struct Stop {
            double at;
            static bool progress(void* self, double percentage) { return percentage < static_cast<Stop*>(self)->at; }
        } stop { at };
        analyzer->setProgressCallback(&Stop::progress);
        analyzer->setProgressCallbackContext(&stop);
        LogCapture log;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), -128) << at;
        EXPECT_TRUE(log.lines().empty()) << at;
        EXPECT_TRUE(analyzer->wasCanceled());
        expectNothingDelivered(*analyzer);
    }
}

// A movie's sound through the movie road: clicks at 120 BPM for `frames`,
// read at most `chunk` frames a call; it may fail with `failure` once
// `failAt` frames are read, or end early at `endAt` (a length that lies).
class ScriptedSource : public TPAudioSoundSource {
public:
    int64_t frames = 44100 * 6;
    au::UInt32 chunk = UINT32_MAX;
    int64_t failAt = -1;
    OSStatus failure = 0;
    int64_t endAt = -1;

    double sampleRate() const override { return 44100; }
    int64_t lengthFrames() const override { return frames; }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override
    {
        if (failAt >= 0 && position_ >= failAt)
            return failure;
        const int64_t end = endAt >= 0 ? endAt : frames;
        const au::UInt32 n = au::UInt32(std::min<int64_t>({ int64_t(*ioFrames), int64_t(chunk), end - position_ }));
        for (au::UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(list->mBuffers[c].mData);
            for (au::UInt32 i = 0; i < n; ++i) {
                const int64_t phase = (position_ + i) % 22050;
                out[i] = phase < 400 ? float(0.5 * std::sin(0.14 * double(phase))) : 0.0f;
            }
            list->mBuffers[c].mDataByteSize = n * 4;
        }
        position_ += n;
        *ioFrames = n;
        return 0;
    }

private:
    int64_t position_ = 0;
};

std::unique_ptr<TPAudioAnalyzer> analyzerOver(const std::string& folder, std::unique_ptr<ScriptedSource> source)
{
    const fnd::String path(folder + "/not-a-sound-file.mov");
    TPAudioAnalyzer::setMovieSoundSourceFactory(
        [&](const fnd::String&) -> std::unique_ptr<TPAudioSoundSource> { return std::move(source); });
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&path);
    TPAudioAnalyzer::setMovieSoundSourceFactory(nullptr);
    return analyzer;
}

std::vector<double> onsetTimes(const fnd::Ref<fnd::Array>& array)
{
    std::vector<double> v;
    for (size_t i = 0; array && i < array->count(); ++i)
        v.push_back(array->objectAtIndex(i).doubleValue());
    return v;
}

TEST_F(AnalyzerFailures, ASourceThatFailsGivesItsStatusThroughTheRender)
{
    // On the first read, and after a whole first slice.
    for (const int64_t failAt : { int64_t(0), int64_t(1024000) }) {
        auto source = std::make_unique<ScriptedSource>();
        source->frames = failAt > 0 ? 44100 * 24 : 44100 * 6;
        source->failAt = failAt;
        source->failure = -39;
        auto analyzer = analyzerOver(folder, std::move(source));
        ASSERT_TRUE(analyzer);
        LogCapture log;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), -39) << failAt;
        EXPECT_EQ(log.lines(), std::vector<std::string> { "AudioUnitRender=-39\n" }) << failAt;
        expectNothingDelivered(*analyzer);
    }
}

TEST_F(AnalyzerFailures, ShortReadsAreJoinedAndAShortSourceEndsTheReading)
{
    const auto beatsOf = [&](int64_t frames, au::UInt32 chunk, int64_t endAt, std::vector<std::string>* lines) {
        auto source = std::make_unique<ScriptedSource>();
        source->frames = frames;
        source->chunk = chunk;
        source->endAt = endAt;
        auto analyzer = analyzerOver(folder, std::move(source));
        EXPECT_TRUE(analyzer);
        if (!analyzer)
            return std::vector<double> {};
        LogCapture log;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0);
        *lines = log.lines();
        return onsetTimes(analyzer->onsets());
    };
    std::vector<std::string> lines;
    const std::vector<double> whole = beatsOf(44100 * 6, UINT32_MAX, -1, &lines);
    ASSERT_GE(whole.size(), 10u);
    EXPECT_TRUE(lines.empty());
    // Reads of 1000 frames (not a divisor of the slice) give the same beats bit for bit.
    EXPECT_EQ(beatsOf(44100 * 6, 1000, -1, &lines), whole);
    EXPECT_TRUE(lines.empty());
    // A 30-second length whose sound ends at 3 s: success after one render
    // (the rest of that slice is silence), no beat past the sound's end and
    // a duration of the sound, not of the claimed length.
    Arm countRenders({ Call::Render, 0, 0, -1, 1000 });
    const std::vector<double> early = beatsOf(44100 * 30, UINT32_MAX, 44100 * 3, &lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(seen, 1);
    ASSERT_FALSE(early.empty());
    EXPECT_LE(early.back(), 3.0);
    // The beats of the sound that came are those of a source of that length.
    const std::vector<double> honest = beatsOf(44100 * 3, UINT32_MAX, -1, &lines);
    ASSERT_FALSE(honest.empty());
    EXPECT_NEAR(early.front(), honest.front(), 1e-9);
}

} // namespace
