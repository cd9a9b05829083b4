// The audio-unit framework: registration and opening, standard properties,
// parameters, the effect's in-place render through kernels, statuses of
// thrown exceptions, listeners, and the registry from two threads.

#include "au/AUBase.hpp"
#include "au/BufferList.hpp"
#include "au/ComponentRegistry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace au;

// A gain kernel: output = input × parameter 0.
class GainKernel : public AUKernelBase {
public:
    using AUKernelBase::AUKernelBase;
    // The gain is read once a call, so a parameter change cannot fall inside a slice. Each sample
    // is read before its own slot is written, so `in` and `out` may be the same memory.
    void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool&) override
    {
        const float gain = GetParameter(0);
        for (UInt32 i = 0; i < frames; ++i)
            out[i] = in[i] * gain;
    }
};

// What processing does next, set by the tests.
enum class Throw { Nothing, Integer, Memory, Other };

// Tests hold only an AudioUnit opened through the registry, so they steer and observe this class
// through static members, which all its instances share.
class GainEffect : public AUEffectBase {
public:
    // Gain starts at 1, so a unit whose parameter no test has set passes its input unchanged.
    GainEffect() { SetParameter(0, kAudioUnitScope_Global, 0, 1.0f, 0); }
    // Atomic because the two-thread test initialises units, and so makes kernels, on both threads
    // at once. It counts for all units together, so a test sets it to 0 before counting.
    static inline std::atomic<int> kernelsMade { 0 };
    // A plain variable: the render test writes it on the thread that renders, and the two-thread
    // test just reads it. Whoever sets it must put Nothing back, or later renders of other units
    // throw too.
    static inline Throw next = Throw::Nothing;
    // The render test expects two of these calls for a two-channel unit, both made inside
    // AudioUnitInitialize.
    AUKernelBase* NewKernel() override
    {
        ++kernelsMade;
        return new GainKernel(this);
    }
    OSStatus Version() override { return 257; }
    // Throws first if a test asked for it, so neither the kernels nor the listeners run in that
    // case. Otherwise the base class does the work through the kernels, and a property change is
    // announced after it.
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& in, AudioBufferList& out,
        UInt32 frames) override
    {
        // One case for each way an exception can become a status: an integer is the status itself,
        // bad_alloc gives -108, and a string literal, which is no std::exception, gives -1.
        switch (next) {
        case Throw::Integer:
            throw int32_t(-10863);
        case Throw::Memory:
            throw std::bad_alloc();
        case Throw::Other:
            throw "something else";
        default:
            break;
        }
        // Addresses are compared, not contents: the list to process must be input 0's own list and
        // not a copy of it.
        EXPECT_EQ(&GetInput(0)->GetBufferList(), &in);
        const OSStatus status = AUEffectBase::ProcessBufferLists(flags, in, out, frames);
        // Sent from within the render, so that the test can check on which thread a listener hears
        // it and that one render gives one call.
        PropertyChanged(67000, kAudioUnitScope_Global, 0);
        return status;
    }
    // A private record of variable length: 8 bytes of header, then n floats.
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
        bool& writable) override
    {
        // Just the fixed header is reported, since the full length depends on a count that this
        // call does not get.
        if (id == 60005 && scope == kAudioUnitScope_Global) {
            size = 8;
            writable = false;
            return noErr;
        }
        // Other ids must reach the base class, or the standard properties would stop working for
        // this unit.
        return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
    }
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
        UInt32 size) override
    {
        if (id == 60005 && scope == kAudioUnitScope_Global) {
            uint32_t n;
            // The record goes both ways: the caller puts the count in its first four bytes, and
            // the floats are written behind the header.
            std::memcpy(&n, data, 4);
            // With room for 24 bytes, a count of 4 needs 8 + 16 = 24 and fits; a count of 5 needs
            // 28 and is refused before a float is written.
            if (size < 8 + n * sizeof(float))
                return kAudioUnitErr_InvalidPropertyValue;
            for (uint32_t i = 0; i < n; ++i) {
                const float v = float(i);
                // Copied bytewise because `data` is an untyped pointer that promises no alignment
                // for floats.
                std::memcpy(static_cast<char*>(data) + 8 + i * 4, &v, 4);
            }
            return noErr;
        }
        return AUEffectBase::GetProperty(id, scope, element, data, size);
    }
};

OSStatus gainEntry(fnd::Ref<AUBase>* out) { return AUBaseFactory<GainEffect>(out); }
// Fails by status, without making a unit or touching the out parameter.
OSStatus memoryEntry(fnd::Ref<AUBase>*) { return -108; }
// Fails by exception, which the open has to turn into a status instead of letting it reach the
// caller.
OSStatus throwingEntry(fnd::Ref<AUBase>*) { throw std::runtime_error("no"); }

// What the render callback plays and what it saw of its last call. The unit gets a bare pointer to
// it, so it must outlive the unit's last render.
struct Source {
    float value = 0.25f;
    UInt32 lastFrames = 0;
    // No test renders at -1, so this value left in place means that the callback did not run.
    double lastSampleTime = -1;
    int calls = 0;
};

// Fills each buffer as one channel of floats and notes the call. The render test computes the same
// formula again, so the two must change together.
OSStatus fillSource(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* time, UInt32, UInt32 frames, AudioBufferList* data)
{
    auto* source = static_cast<Source*>(refCon);
    ++source->calls;
    source->lastFrames = frames;
    source->lastSampleTime = time->mSampleTime;
    // Buffer b is scaled by b + 1, so swapped channels show, and the small term repeats every 7
    // frames, so shifted frames show. Buffer 1, frame 8 gives 0.25 × 2 + 1 × 0.001 = 0.501.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<float*>(data->mBuffers[b].mData)[i] = source->value * float(b + 1) + float(i % 7) * 1e-3f;
    return noErr;
}

// The static registers the unit on the first call and hands out the same component afterwards. A
// second registration of the same description would be refused, and tests may run in any order or
// repeatedly.
Component gainComponent()
{
    static Component component = [] {
        ComponentDescription description { fourCC("aufx"), fourCC("beat"), fourCC("crvn"), 0, 0 };
        return RegisterComponent(&description, gainEntry);
    }();
    return component;
}

// A failed open is reported here, but the function still returns, with whatever the open left in
// `unit`; callers therefore assert on it before use.
AudioUnit openGain()
{
    AudioUnit unit = nullptr;
    EXPECT_EQ(OpenAComponent(gainComponent(), &unit), 0);
    return unit;
}

// Covers the life of a registration: a duplicate is refused, a search finds the first one, and the
// unit opens and closes. Then come the opens that must fail.
TEST(AudioUnit, RegisterFindAndOpen)
{
    ASSERT_TRUE(gainComponent());
    ComponentDescription same { fourCC("aufx"), fourCC("beat"), fourCC("crvn"), 0, 0 };
    EXPECT_FALSE(RegisterComponent(&same, gainEntry)); // taken
    // The refused duplicate must not have replaced or hidden the first registration.
    EXPECT_EQ(FindNextComponent(nullptr, &same), gainComponent());
    AudioUnit unit = openGain();
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->Version(), 257);
    EXPECT_EQ(CloseComponent(unit), 0);
    // Entries that fail make the open fail with their status. The registry is
    // the process's, so they are registered once however often the test runs.
    static const Component memory = [] {
        ComponentDescription d { fourCC("aufx"), fourCC("memy"), fourCC("crvn"), 0, 0 };
        return RegisterComponent(&d, memoryEntry);
    }();
    static const Component thrower = [] {
        ComponentDescription d { fourCC("aufx"), fourCC("thrw"), fourCC("crvn"), 0, 0 };
        return RegisterComponent(&d, throwingEntry);
    }();
    ASSERT_TRUE(memory && thrower);
    // Starts as a non-null value that is no unit, so the null seen after the failed open proves
    // that the open cleared it.
    AudioUnit none = reinterpret_cast<AudioUnit>(1);
    EXPECT_EQ(OpenAComponent(memory, &none), -108);
    EXPECT_EQ(none, nullptr);
    // The runtime_error thrown by the entry arrives as -1, while a null component is a bad
    // parameter, -50.
    EXPECT_EQ(OpenAComponent(thrower, &none), -1);
    EXPECT_EQ(OpenAComponent(nullptr, &none), -50);
}

// Sets a format on the output and reads it back on both sides, then walks through the refusals:
// short buffer, interleaved samples, wrong scope, unknown id and a variable record that does not
// fit.
TEST(AudioUnit, StreamFormatAndStandardProperties)
{
    AudioUnit unit = openGain();
    ASSERT_TRUE(unit);
    const AudioStreamBasicDescription canonical = canonicalFormat(48000, 2, false);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &canonical, 40), 0);
    AudioStreamBasicDescription back {};
    // The size goes both ways: room offered on the way in, bytes written on the way out. It is set
    // again before each get for that reason.
    UInt32 size = sizeof back;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &back, &size), 0);
    EXPECT_EQ(std::memcmp(&back, &canonical, 40), 0);
    EXPECT_EQ(size, 40u);
    // The effect's input follows its output.
    size = sizeof back;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &back, &size), 0);
    EXPECT_EQ(std::memcmp(&back, &canonical, 40), 0);
    // A buffer too small.
    size = 39;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &back, &size), -10851);
    // Formats a unit does not take.
    AudioStreamBasicDescription interleaved = canonicalFormat(48000, 2, true);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &interleaved, 40),
        kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &canonical, 40),
        kAudioUnitErr_InvalidScope);
    const UInt32 quality = 127;
    // Just the acceptance is checked; the value is not read back.
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &quality, 4), 0);
    UInt32 infoSize = 0;
    bool writable = false;
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &infoSize, &writable), 0);
    EXPECT_EQ(infoSize, 4u);
    EXPECT_TRUE(writable);
    // An id that neither the effect nor its base class knows.
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, 99999, kAudioUnitScope_Global, 0, &infoSize, &writable), -10879);
    // A record of variable length is checked against the caller's size.
    unsigned char record[8 + 16] = {};
    const uint32_t four = 4;
    std::memcpy(record, &four, 4);
    size = sizeof record;
    EXPECT_EQ(AudioUnitGetProperty(unit, 60005, kAudioUnitScope_Global, 0, record, &size), 0);
    const uint32_t five = 5;
    std::memcpy(record, &five, 4);
    size = sizeof record;
    EXPECT_EQ(AudioUnitGetProperty(unit, 60005, kAudioUnitScope_Global, 0, record, &size), -10851);
    CloseComponent(unit);
}

// Takes one unit through its whole life: set up, refused before initialising, rendered, made to
// throw, and refused again once uninitialised. The callback, format and largest slice are all set
// before AudioUnitInitialize.
TEST(AudioUnit, TheEffectPassesItsInputThroughItsKernels)
{
    AudioUnit unit = openGain();
    ASSERT_TRUE(unit);
    Source source;
    const AURenderCallbackStruct callback { fillSource, &source };
    // 16 is the size of the callback struct, two 8-byte pointers.
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, 16), 0);
    const AudioStreamBasicDescription canonical = canonicalFormat(44100, 2, false);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &canonical, 40), 0);
    const UInt32 slice = 1024000;
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input, 0, &slice, 4), 0);
    // One frame more than the largest slice, so the render of 1024001 frames below is refused for
    // the unit's limit and not for lack of room in the list.
    auto buffers = BufferList::create(2, 1024001);
    AudioTimeStamp time {};
    // Not zero, so the check of lastSampleTime shows that the caller's time stamp reached the
    // callback.
    time.mSampleTime = 2048000;
    time.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    // Not initialised: refused.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, 1000, &buffers->list()), kAudioUnitErr_Uninitialized);
    // The refusal must come before any input is pulled.
    EXPECT_EQ(source.calls, 0);
    GainEffect::kernelsMade = 0;
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    // One kernel for each of the two channels.
    EXPECT_EQ(GainEffect::kernelsMade.load(), 2);
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, 1024001, &buffers->list()), -10874);
    // Parameter 0 is the gain; the caller's value stays when a unit writes none.
    ASSERT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 0.5f, 0), 0);
    AudioUnitParameterValue gain = 0;
    EXPECT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &gain), 0);
    EXPECT_EQ(gain, 0.5f);
    AudioUnitParameterValue untouched = 7;
    EXPECT_EQ(AudioUnitGetParameter(unit, 3, kAudioUnitScope_Global, 0, &untouched), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(untouched, 7.0f);
    // The listener is a lambda without captures, passed as a plain function, so its results travel
    // through the refCon pointer to this struct.
    struct Heard {
        int count = 0;
        std::thread::id thread;
    } heard;
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, 67000,
                  [](void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
                      auto* h = static_cast<Heard*>(refCon);
                      EXPECT_EQ(id, 67000u);
                      ++h->count;
                      h->thread = std::this_thread::get_id();
                  },
                  &heard),
        0);
    ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, slice, &buffers->list()), 0);
    EXPECT_EQ(source.lastFrames, slice);
    EXPECT_EQ(source.lastSampleTime, 2048000.0);
    // One notification means that the whole slice went through ProcessBufferLists in one call and
    // was not cut into pieces.
    EXPECT_EQ(heard.count, 1);
    // Listeners are called synchronously, on the thread that renders.
    EXPECT_EQ(heard.thread, std::this_thread::get_id());
    for (UInt32 c = 0; c < 2; ++c) {
        // The list was made for 1024001 frames, so the byte size must have been set to what was
        // rendered: 1024000 × 4 = 4096000.
        EXPECT_EQ(buffers->list().mBuffers[c].mDataByteSize, slice * 4);
        // 4099 leaves 4 when divided by 7, so the 250 or so frames checked in each channel pass
        // through all seven values of the small term.
        for (UInt32 i = 0; i < slice; i += 4099) {
            // For channel 1, frame 4099, the input is 0.5 + 0.004 = 0.504, and half of it, 0.252,
            // is expected.
            const float in = source.value * float(c + 1) + float(i % 7) * 1e-3f;
            ASSERT_NEAR(buffers->channel(c)[i], in * 0.5f, 1e-6) << c << " " << i;
        }
    }
    // What processing throws is the render's status.
    for (auto [what, status] : { std::pair { Throw::Integer, -10863 }, std::pair { Throw::Memory, -108 }, std::pair { Throw::Other, -1 } }) {
        GainEffect::next = what;
        EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, 100, &buffers->list()), status);
    }
    // The member is static, so without this the renders of every later test would throw as well.
    GainEffect::next = Throw::Nothing;
    // A list short of channels.
    auto mono = BufferList::create(1, 100);
    // The unit has two channels to deliver and the list has one buffer, which counts as a bad
    // parameter.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, 100, &mono->list()), -50);
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
    EXPECT_EQ(AudioUnitUninitialize(unit), 0);
    // Uninitialising brings back the state of the first refusal, although the callback and format
    // had been set.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 0, 100, &buffers->list()), kAudioUnitErr_Uninitialized);
    CloseComponent(unit);
}

// Two threads open, render and close units of their own while both keep adding to the shared
// registry, so searches and registrations overlap.
TEST(AudioUnit, TwoThreadsOpenAndRenderTheirOwnUnits)
{
    // Registered before the threads start, so that the first search of either thread finds it.
    gainComponent();
    std::atomic<int> good { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // The maker is left 0 and the gain unit must still be found, so a 0 field matches
                // anything.
                ComponentDescription any { fourCC("aufx"), fourCC("beat"), 0, 0, 0 };
                AudioUnit unit = nullptr;
                if (OpenAComponent(FindNextComponent(nullptr, &any), &unit) != 0)
                    continue;
                ComponentDescription mine { fourCC("aufx"), 0, fourCC("crvn"), 0, 0 };
                // Gives each registration a subtype of its own: thread 0 adds 0 to 19, thread 1
                // adds 256 to 275. If the test is repeated in one process these are taken already,
                // which does no harm because the result is not used.
                mine.componentSubType = fourCC("tt00") + UInt32(t * 256 + i);
                RegisterComponent(&mine, gainEntry);
                Source source;
                const AURenderCallbackStruct callback { fillSource, &source };
                AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, 16);
                AudioUnitInitialize(unit);
                // No format or slice size is set here, so two channels and 512 frames rely on the
                // unit's defaults.
                auto buffers = BufferList::create(2, 512);
                AudioTimeStamp time {};
                AudioUnitRenderActionFlags flags = 0;
                // The statuses of the set-up calls are not looked at; what counts is a render that
                // succeeds.
                if (AudioUnitRender(unit, &flags, &time, 0, 512, &buffers->list()) == 0)
                    ++good;
                CloseComponent(unit);
            }
        });
    // Both threads use `good` by reference, so they must end before it is read or goes out of
    // scope.
    for (auto& thread : threads)
        thread.join();
    // 2 threads × 20 rounds; each failed open or render leaves the count one lower.
    EXPECT_EQ(good.load(), 40);
}

} // namespace
