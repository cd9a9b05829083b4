// The beat-detector unit through the host calls: registration and the
// entry's failure mapping, version, configuration properties, frame counts,
// record checks, parameters, the pass-through, renders refused during a
// search (also from another thread).

#include "BeatsTestSupport.hpp"

#include "TavoloProducer/catalogues/beats/AUBeatDetector.hpp"

#include "au/ComponentRegistry.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace tavolo::beats;

// An opened, configured, initialised unit fed from `source`.
class Unit {
public:
    explicit Unit(uint32_t songLength = 44100 * 4)
    {
        EXPECT_EQ(AUBeatDetectorEntry(&unit_), noErr);
        const AURenderCallbackStruct callback { &Unit::input, this };
        EXPECT_EQ(AudioUnitSetProperty(get(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                      sizeof callback),
            noErr);
        const AudioStreamBasicDescription format = canonicalFormat(44100, 2, false);
        EXPECT_EQ(AudioUnitSetProperty(get(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                      sizeof format),
            noErr);
        const UInt32 slice = 8192;
        EXPECT_EQ(AudioUnitSetProperty(get(), kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                      &slice, sizeof slice),
            noErr);
        const uint64_t length = songLength;
        EXPECT_EQ(setGlobal(kMusicAnalysisPropertySongLength, &length, 8), noErr);
        EXPECT_EQ(AudioUnitInitialize(get()), noErr);
    }
    AUBeatDetector* get() { return static_cast<AUBeatDetector*>(unit_.get()); }
    OSStatus setGlobal(AudioUnitPropertyID id, const void* data, UInt32 size)
    {
        return AudioUnitSetProperty(get(), id, kAudioUnitScope_Global, 0, data, size);
    }
    OSStatus getGlobal(AudioUnitPropertyID id, void* data, UInt32 size)
    {
        return AudioUnitGetProperty(get(), id, kAudioUnitScope_Global, 0, data, &size);
    }
    /// Renders `frames` frames of the test signal; the output into `out`.
    OSStatus render(UInt32 frames, std::vector<std::vector<float>>* out = nullptr)
    {
        std::vector<std::vector<float>> buffers(2, std::vector<float>(frames));
        beats_test::ListOver list(buffers);
        AudioTimeStamp stamp {};
        stamp.mSampleTime = double(rendered_);
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = AudioUnitRender(get(), &flags, &stamp, 0, frames, list.list());
        if (out)
            *out = buffers;
        return status;
    }
    /// The samples the input callback hands out: clicks every 0.5 s.
    static float sample(uint64_t i, UInt32 channel)
    {
        const uint64_t phase = i % 22050;
        return phase < 400 ? float((channel ? 0.3 : 0.5) * std::sin(0.2 * double(phase))) : float(1e-3 * std::sin(double(i)));
    }
private:
    static OSStatus input(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
        AudioBufferList* data)
    {
        auto* unit = static_cast<Unit*>(self);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                static_cast<float*>(data->mBuffers[c].mData)[i] = sample(unit->rendered_ + i, c);
        unit->rendered_ += frames;
        return noErr;
    }
    fnd::Ref<AUBase> unit_;
    uint64_t rendered_ = 0;
};

TEST(BeatDetector, RegistersAndOpensThroughTheRegistry)
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterComponent(&kBeatDetectorDescription, &AUBeatDetectorEntry); });
    const Component component = FindNextComponent(nullptr, &kBeatDetectorDescription);
    ASSERT_NE(component, nullptr);
    ComponentInstance instance = nullptr;
    ASSERT_EQ(OpenAComponent(component, &instance), noErr);
    EXPECT_EQ(instance->Version(), 257);
    EXPECT_EQ(CloseComponent(instance), noErr);
}

struct ThrowsMemory : AUBeatDetector {
    ThrowsMemory() { throw std::bad_alloc(); }
};
struct ThrowsInteger : AUBeatDetector {
    ThrowsInteger() { throw int32_t(-4242); }
};
struct ThrowsShort : AUBeatDetector {
    ThrowsShort() { throw int16_t(-77); }
};
struct ThrowsOther : AUBeatDetector {
    ThrowsOther() { throw "other"; }
};

TEST(BeatDetector, EntryMapsConstructionFailures)
{
    fnd::Ref<AUBase> unit;
    EXPECT_EQ(musicAnalysisEntry<ThrowsMemory>(&unit), -108);
    EXPECT_EQ(musicAnalysisEntry<ThrowsInteger>(&unit), -4242);
    EXPECT_EQ(musicAnalysisEntry<ThrowsShort>(&unit), -77);
    EXPECT_EQ(musicAnalysisEntry<ThrowsOther>(&unit), -1);
    EXPECT_FALSE(unit);
    EXPECT_EQ(AUBeatDetectorEntry(nullptr), kAudio_ParamError);
}

TEST(BeatDetector, SongLengthTakesTheFirst32BitsAndFramesAreCounted)
{
    Unit unit;
    const uint64_t length = (uint64_t(1) << 32) + 5;
    ASSERT_EQ(unit.setGlobal(kMusicAnalysisPropertySongLength, &length, 8), noErr);
    EXPECT_EQ(unit.get()->songLength(), 5u);
    const uint64_t huge = uint64_t(1) << 40;
    ASSERT_EQ(unit.setGlobal(kMusicAnalysisPropertySongLength, &huge, 8), noErr);
    EXPECT_EQ(unit.get()->songLength(), 0u);

    Unit counted;
    ASSERT_EQ(counted.render(1024 + 128 * 9), noErr);
    uint64_t frames = ~uint64_t(0) << 32; // the unit writes the low 32 bits
    frames = 0;
    ASSERT_EQ(counted.getGlobal(kMusicAnalysisPropertyFrameCount, &frames, 8), noErr);
    EXPECT_EQ(frames, 10u);
    // Setting 60010 (to 0 as well) readies a new analysis.
    const unsigned char zero = 0;
    ASSERT_EQ(counted.setGlobal(kMusicAnalysisPropertyReadyAnalysis, &zero, 1), noErr);
    ASSERT_EQ(counted.getGlobal(kMusicAnalysisPropertyFrameCount, &frames, 8), noErr);
    EXPECT_EQ(frames, 0u);
}

TEST(BeatDetector, PropertyInfoAndUnknownIds)
{
    Unit unit;
    const struct {
        AudioUnitPropertyID id;
        UInt32 size;
        bool writable;
    } cases[] = { { 60000, 8, false }, { 60001, 8, false }, { 60002, 8, false }, { 60008, 8, true }, { 60010, 1, true },
        { 60011, 8, true }, { 60012, 1, true }, { 67001, 8, false }, { 67002, 120, true }, { 67003, 16, true },
        { 67004, 4, true }, { 67005, 120, false }, { 67006, 16, false } };
    for (const auto& c : cases) {
        UInt32 size = 0;
        bool writable = !c.writable;
        ASSERT_EQ(AudioUnitGetPropertyInfo(unit.get(), c.id, kAudioUnitScope_Global, 0, &size, &writable), noErr) << c.id;
        EXPECT_EQ(size, c.size) << c.id;
        EXPECT_EQ(writable, c.writable) << c.id;
    }
    UInt32 size;
    bool writable;
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit.get(), 67000, kAudioUnitScope_Global, 0, &size, &writable), -10879);
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit.get(), 61234, kAudioUnitScope_Global, 0, &size, &writable), -10879);
}

TEST(BeatDetector, FunctionOverviewChecksTagAndSize)
{
    Unit unit;
    ASSERT_EQ(unit.render(8192), noErr);
    std::vector<unsigned char> bytes(kGenericOverviewHeaderSize + 4 * 20, 0);
    auto* record = reinterpret_cast<GenericOverview*>(bytes.data());
    record->frameCount = 20;
    record->channel = -1;
    EXPECT_EQ(unit.getGlobal(kMusicAnalysisPropertyFunctionOverview, record, UInt32(bytes.size())), -10879);
    record->tag = kBeatFunctionOverviewTag;
    const std::vector<unsigned char> before = bytes;
    EXPECT_EQ(unit.getGlobal(kMusicAnalysisPropertyFunctionOverview, record, UInt32(bytes.size() - 1)), -10851);
    EXPECT_EQ(bytes, before);
    ASSERT_EQ(unit.getGlobal(kMusicAnalysisPropertyFunctionOverview, record, UInt32(bytes.size())), noErr);
    EXPECT_EQ(record->valuesPerFrame, 1u);
}

TEST(BeatDetector, GenreHintStageNamesAndTempo)
{
    Unit unit;
    const UInt32 hint = 1;
    ASSERT_EQ(unit.setGlobal(kBeatDetectorPropertyGenreHint, &hint, 4), noErr);
    EXPECT_EQ(unit.get()->generator()->genreHint(), 1u);
    EXPECT_EQ(unit.get()->generator()->tempoMaximum(), 180.0f);
    fnd::Array* names = nullptr;
    ASSERT_EQ(unit.getGlobal(kBeatDetectorPropertyStageNames, &names, 8), noErr);
    ASSERT_NE(names, nullptr);
    const auto owned = fnd::Ref<fnd::Array>::adopt(names);
    EXPECT_EQ(owned->count(), 2u);
    TempoEstimate tempo { 77, -1, -1, -1 };
    ASSERT_EQ(unit.getGlobal(kBeatDetectorPropertyTempoEstimate, &tempo, sizeof tempo), noErr);
    EXPECT_EQ(tempo.unused, 77u);
    EXPECT_EQ(tempo.tempo1, 0.0f);
}

TEST(BeatDetector, ParametersCarryTheProcessorsDescriptions)
{
    Unit unit;
    const char* names[] = { "Min Distance", "Min Difference", "Min Height", "Smoothing Kernel Width", "Novelty Kernel Width" };
    const float minima[] = { 1, 0, 0, 2, 2 }, maxima[] = { 1024, 1, 1, 1024, 1024 }, defaults[] = { 20, 0, 0.1f, 11, 2 };
    const UInt32 units[] = { 8, 5, 5, 8, 8 };
    for (UInt32 id = 0; id < 5; ++id) {
        AudioUnitParameterInfo info {};
        ASSERT_EQ(unit.get()->GetParameterInfo(kAudioUnitScope_Global, id, info), noErr);
        EXPECT_STREQ(info.name, names[id]);
        ASSERT_NE(info.cfNameString, nullptr);
        EXPECT_EQ(*info.cfNameString, fnd::String(names[id]));
        EXPECT_EQ(info.unit, units[id]);
        EXPECT_EQ(info.minValue, minima[id]);
        EXPECT_EQ(info.maxValue, maxima[id]);
        EXPECT_EQ(info.defaultValue, defaults[id]);
        EXPECT_EQ(info.flags,
            kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable | kAudioUnitParameterFlag_HasCFNameString);
    }
    for (AudioUnitScope scope : { kAudioUnitScope_Global, kAudioUnitScope_Input }) {
        AudioUnitParameterInfo info {};
        ASSERT_EQ(unit.get()->GetParameterInfo(scope, scope == kAudioUnitScope_Global ? 5 : 0, info), noErr);
        EXPECT_EQ(info.flags, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
        EXPECT_EQ(info.name[0], '\0');
    }
    // Parameter 3 reads the processor's 11; a set reaches the processor.
    AudioUnitParameterValue value = -1;
    ASSERT_EQ(AudioUnitGetParameter(unit.get(), 3, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 11.0f);
    ASSERT_EQ(AudioUnitSetParameter(unit.get(), 3, kAudioUnitScope_Global, 0, 21.0f, 0), noErr);
    ASSERT_EQ(AudioUnitGetParameter(unit.get(), 3, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 21.0f);
    ASSERT_EQ(AudioUnitSetParameter(unit.get(), 3, kAudioUnitScope_Input, 0, 50.0f, 0), noErr);
    ASSERT_EQ(AudioUnitGetParameter(unit.get(), 3, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 21.0f);
}

TEST(BeatDetector, AudioPassesThroughBitExact)
{
    Unit unit;
    std::vector<std::vector<float>> out;
    ASSERT_EQ(unit.render(5000, &out), noErr);
    for (UInt32 c = 0; c < 2; ++c)
        for (uint64_t i = 0; i < 5000; ++i) {
            const float expected = Unit::sample(i, c);
            ASSERT_EQ(std::memcmp(&out[c][i], &expected, 4), 0) << c << " " << i;
        }
}

TEST(BeatDetector, ConfigurationRefusalsAndRebuilds)
{
    Unit unit;
    const UInt32 notPowerOfTwo = 1000, power = 2048;
    EXPECT_EQ(unit.setGlobal(kMusicAnalysisPropertyFrameSize, &notPowerOfTwo, 8), -10851);
    ASSERT_EQ(unit.setGlobal(kMusicAnalysisPropertyFrameSize, &power, 8), noErr);
    EXPECT_EQ(unit.get()->hopSize(), 256u);
    for (float bad : { 0.0f, -1.0f, NAN, 2.0f }) {
        EXPECT_EQ(unit.setGlobal(kMusicAnalysisPropertyHopFraction, &bad, 8), -10851) << bad;
    }
    const float quarter = 0.25f;
    ASSERT_EQ(unit.setGlobal(kMusicAnalysisPropertyHopFraction, &quarter, 8), noErr);
    EXPECT_EQ(unit.get()->generator()->hopSize(), 512u);
    EXPECT_EQ(unit.setGlobal(kMusicAnalysisPropertyFrameSize, &power, 2), -10851);
}

// A BeatsOverview record whose progress callback can act during the search.
struct Search {
    explicit Search(uint32_t frames) : bytes(size_t(beatsOverviewSize(frames)), 0)
    {
        record()->channel = -1;
        record()->frameCount = frames;
        record()->progressCallback = &Search::progress;
        record()->progressContext = this;
    }
    BeatsOverview* record() { return reinterpret_cast<BeatsOverview*>(bytes.data()); }
    static bool progress(void* self, float)
    {
        auto* search = static_cast<Search*>(self);
        if (search->during)
            search->during();
        search->during = nullptr;
        return true;
    }
    std::function<void()> during;
    std::vector<unsigned char> bytes;
};

TEST(BeatDetector, BeatSearchChecksTheRecordAndRefusesRenders)
{
    Unit unit(44100 * 6);
    const UInt32 hint = 1;
    ASSERT_EQ(unit.setGlobal(kBeatDetectorPropertyGenreHint, &hint, 4), noErr);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(unit.render(8192), noErr);
    uint64_t frames = 0;
    ASSERT_EQ(unit.getGlobal(kMusicAnalysisPropertyFrameCount, &frames, 8), noErr);
    ASSERT_GT(frames, 724u);
    {
        Search small { uint32_t(frames) };
        const std::vector<unsigned char> before = small.bytes;
        EXPECT_EQ(unit.getGlobal(kBeatDetectorPropertyBeatLocations, small.record(), UInt32(small.bytes.size() - 1)), -10851);
        EXPECT_EQ(small.bytes, before);
    }
    Search search { uint32_t(frames) };
    OSStatus during = 1;
    search.during = [&] { during = unit.render(512); };
    ASSERT_EQ(unit.getGlobal(kBeatDetectorPropertyBeatLocations, search.record(), UInt32(search.bytes.size())), noErr);
    EXPECT_EQ(during, -10863);
    // Clicks every half second: about 12 beats in six seconds.
    EXPECT_GE(search.record()->beatCount, 10u);
    EXPECT_LE(search.record()->beatCount, 13u);
    EXPECT_EQ(unit.render(512), noErr); // ready again
}

TEST(BeatDetector, ARenderFromAnotherThreadDuringASearchIsRefused)
{
    Unit unit(44100 * 6);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(unit.render(8192), noErr);
    uint64_t frames = 0;
    ASSERT_EQ(unit.getGlobal(kMusicAnalysisPropertyFrameCount, &frames, 8), noErr);
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false, answered = false;
    OSStatus status = 1;
    // The other thread renders once the search has begun; the search waits
    // for its answer (bounded) before going on.
    std::thread renderer([&] {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return asked; });
        hold.unlock();
        std::vector<std::vector<float>> buffers(2, std::vector<float>(256));
        beats_test::ListOver list(buffers);
        AudioTimeStamp stamp {};
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus result = AudioUnitRender(unit.get(), &flags, &stamp, 0, 256, list.list());
        hold.lock();
        status = result;
        answered = true;
        changed.notify_all();
    });
    Search search { uint32_t(frames) };
    search.during = [&] {
        std::unique_lock hold(lock);
        asked = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(60), [&] { return answered; });
    };
    ASSERT_EQ(unit.getGlobal(kBeatDetectorPropertyBeatLocations, search.record(), UInt32(search.bytes.size())), noErr);
    renderer.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(status, -10863);
}

} // namespace
