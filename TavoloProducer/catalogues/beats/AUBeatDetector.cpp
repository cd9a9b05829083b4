/*
 * Feeds rendered audio to a beat function generator and hands out its results as audio unit
 * properties, while the sound itself passes through. The base class asks for a new generator
 * whenever a setting it depends on changes; each render then adds audio, and a beat search reads
 * what has been gathered. Sounding beats and tempo sections describe the last search, so that
 * search has to come first. While it runs, an atomic flag turns renders away. Properties and
 * scopes not handled here go to the base.
 */
#include "TavoloProducer/catalogues/beats/AUBeatDetector.hpp"

#include <cstring>

namespace tavolo::beats {

// Runs after the base constructor and replaces its hop of one half: 1024 × 0.125 gives a hop of
// 128 frames.
AUBeatDetector::AUBeatDetector()
{
    frameSize_ = 1024;
    hopFraction_ = 0.125f;
}

AUBeatDetector::~AUBeatDetector() = default;

OSStatus AUBeatDetectorEntry(fnd::Ref<AUBase>* outUnit) { return musicAnalysisEntry<AUBeatDetector>(outUnit); }

void AUBeatDetector::NullPointers() { generator_.reset(); }

// Afterwards renders only pass audio through and the beat queries leave the caller's data as it
// was, until MakeGenerator runs again.
void AUBeatDetector::Cleanup()
{
    generator_.reset();
    AUMusicAnalysisComponentBase::Cleanup();
}

// Starts the analysis afresh: audio gathered by the old generator is gone. generator() casts
// without a check, so nothing but a ZBBeatFunctionGenerator may ever be stored in generator_.
void AUBeatDetector::MakeGenerator()
{
    // The old generator is freed before the new one is built, so an exception in between leaves
    // none at all, a state the other methods test for.
    generator_.reset();
    const AUInputElement* input = GetInput(0);
    // Two channels are assumed while there is no input element.
    const UInt32 channels = input ? input->NumberChannels() : 2;
    auto generator = std::make_unique<ZBBeatFunctionGenerator>(channels, GetSampleRate(), frameSize_, hopSize(),
        GetMaxFramesPerSlice(), songLength_, partialFetch_, 40);
    generator_ = std::move(generator);
}

OSStatus AUBeatDetector::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32& size, bool& writable)
{
    if (scope == kAudioUnitScope_Global) {
        switch (id) {
        case kBeatDetectorPropertyStageNames:
            // The value is a pointer to an array, 8 bytes on a 64-bit platform.
            size = 8;
            writable = false;
            return noErr;
        case kBeatDetectorPropertyBeatLocations:
            // The size of the bare struct; the room a search needs depends on the counts in the
            // caller's record and is checked in GetProperty.
            size = sizeof(BeatsOverview);
            writable = true;
            return noErr;
        case kBeatDetectorPropertyTempoEstimate:
            size = sizeof(TempoEstimate);
            writable = true;
            return noErr;
        case kBeatDetectorPropertyGenreHint:
            size = 4;
            writable = true;
            return noErr;
        case kBeatDetectorPropertySoundingBeats:
            size = sizeof(BeatsOverview);
            writable = false;
            return noErr;
        case kBeatDetectorPropertyTempoSections:
            // The size for a capacity of zero. The caller adds room for the sections it wants and
            // states it in capacity.
            size = UInt32(tempoSectionsSize(0));
            writable = false;
            return noErr;
        default:
            break;
        }
    }
    return AUMusicAnalysisComponentBase::GetPropertyInfo(id, scope, element, size, writable);
}

// Several of these properties are in-out: the caller fills in a tag, counts or a capacity, which
// are checked against the size before the generator writes. With no generator the answer is noErr
// and the data stays untouched, so callers should set their record up beforehand.
OSStatus AUBeatDetector::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
    UInt32 size)
{
    if (scope != kAudioUnitScope_Global)
        return AUMusicAnalysisComponentBase::GetProperty(id, scope, element, data, size);
    ZBBeatFunctionGenerator* g = generator();
    switch (id) {
    case kMusicAnalysisPropertyFunctionOverview: {
        if (size < sizeof(uint32_t))
            return kAudioUnitErr_InvalidPropertyValue;
        // The tag chooses the function wanted. It is checked before the generator, so a wrong tag
        // is refused even when there is none.
        uint32_t tag;
        std::memcpy(&tag, data, sizeof tag);
        if (tag != kBeatFunctionOverviewTag)
            return kAudioUnitErr_InvalidProperty;
        if (!g)
            return noErr;
        if (size < kGenericOverviewHeaderSize)
            return kAudioUnitErr_InvalidPropertyValue;
        auto* record = static_cast<GenericOverview*>(data);
        // Computed in 64 bits, because 4 × 0x40000000 frames would wrap to 0 in 32 bits and pass
        // the check.
        if (kGenericOverviewHeaderSize + 4 * uint64_t(record->frameCount) > size)
            return kAudioUnitErr_InvalidPropertyValue;
        return g->GetFunctionOverview(*record);
    }
    case kBeatDetectorPropertyStageNames: {
        if (!g)
            return noErr;
        fnd::Ref<fnd::Array> names;
        if (const int32_t status = g->GetBeatStageNames(names))
            return status;
        fnd::Array* handed = names.leak(); // the caller releases it
        std::memcpy(data, &handed, sizeof handed);
        return noErr;
    }
    case kBeatDetectorPropertyBeatLocations: {
        if (!g)
            return noErr;
        auto* record = static_cast<BeatsOverview*>(data);
        // New beats go after those already counted, so both counts need room: 500 frames and 20
        // beats take 120 + 16 × 520 = 8440 bytes.
        if (beatsOverviewSize(uint64_t(record->frameCount) + record->beatCount) > size)
            return kAudioUnitErr_InvalidPropertyValue;
        // No render may feed the generator while the search reads it.
        ready_.store(false, std::memory_order_release);
        // Sets the flag again on every way out, exceptions included; otherwise all later renders
        // would be refused.
        struct Ready {
            std::atomic<bool>& flag;
            ~Ready() { flag.store(true, std::memory_order_release); }
        } ready { ready_ };
        return g->FindBeatLocations(*record);
    }
    case kBeatDetectorPropertyTempoEstimate:
        if (!g)
            return noErr;
        return g->GetTempoEstimates(*static_cast<TempoEstimate*>(data));
    case kBeatDetectorPropertyGenreHint:
        // Answers noErr and writes nothing; the hint can be set but not read back.
        return noErr;
    case kBeatDetectorPropertySoundingBeats: {
        if (!g)
            return noErr;
        if (size < sizeof(BeatsOverview))
            return kAudioUnitErr_InvalidPropertyValue;
        auto* record = static_cast<BeatsOverview*>(data);
        if (beatsOverviewSize(uint64_t(record->frameCount) + record->beatCount) > size)
            return kAudioUnitErr_InvalidPropertyValue;
        // Passes on the size the record's counts call for, which may be less than the caller's
        // buffer.
        return g->GetSoundingBeats(*record, beatsOverviewSize(uint64_t(record->frameCount) + record->beatCount));
    }
    case kBeatDetectorPropertyTempoSections: {
        if (!g)
            return noErr;
        // The fixed part must fit before capacity can be read from it.
        if (size < tempoSectionsSize(0))
            return kAudioUnitErr_InvalidPropertyValue;
        auto* record = static_cast<TempoSections*>(data);
        if (tempoSectionsSize(record->capacity) > size)
            return kAudioUnitErr_InvalidPropertyValue;
        return g->GetTempoSections(*record);
    }
    default:
        return AUMusicAnalysisComponentBase::GetProperty(id, scope, element, data, size);
    }
}

OSStatus AUBeatDetector::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    const void* data, UInt32 size)
{
    if (scope == kAudioUnitScope_Global && id == kBeatDetectorPropertyGenreHint) {
        if (size < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        UInt32 hint;
        std::memcpy(&hint, data, 4);
        // The hint is kept by the present generator only. MakeGenerator does not pass it on, so
        // set it after the stream format, frame size, hop, song length and partial fetch.
        if (ZBBeatFunctionGenerator* g = generator())
            g->SetGenreHint(hint);
        return noErr;
    }
    return AUMusicAnalysisComponentBase::SetProperty(id, scope, element, data, size);
}

OSStatus AUBeatDetector::ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& in,
    AudioBufferList& out, UInt32 frames)
{
    // Refuses at once instead of waiting, so a long search does not hold up the rendering thread.
    // The acquire pairs with the release stores around the search.
    if (!ready_.load(std::memory_order_acquire))
        return kAudioUnitErr_CannotDoInCurrentContext;
    AUInputElement* input = GetInput(0);
    // Failures from here on leave as thrown integers, unlike the returned status above.
    if (!input)
        throw int32_t(kAudioUnitErr_InvalidElement);
    if (!input->GetBufferListPointer())
        throw int32_t(-1);
    // The generator listens to the input element's own buffers, not to the list passed in.
    const AudioBufferList& list = input->GetBufferList();
    // Before any generator exists the audio only passes through.
    if (ZBBeatFunctionGenerator* g = generator())
        g->Process(&list, frames);
    const OSStatus status = AUMusicAnalysisComponentBase::ProcessBufferLists(flags, in, out, frames);
    // Sent after each render that gets this far, whatever its status, so listeners can follow the
    // progress of the analysis.
    PropertyChanged(kMusicAnalysisChangeNotification, kAudioUnitScope_Global, 0);
    return status;
}

} // namespace tavolo::beats
