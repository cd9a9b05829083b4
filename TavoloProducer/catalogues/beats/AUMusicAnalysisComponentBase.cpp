/*
 * Holds the settings shared by the music analysis units and keeps two helpers in step with them.
 * The generator gathers rendered audio and is made by the derived class; the processor works on
 * analysis records and holds the parameters. Both are built from the settings at construction, so
 * a changed setting means building a new helper, not adjusting the old one. Parameter and property
 * calls are passed to the helper concerned, and what is not known here goes to the platform's
 * effect base.
 */
#include "TavoloProducer/catalogues/beats/AUMusicAnalysisComponentBase.hpp"

#include "fnd/String.hpp"

#include <cmath>
#include <cstring>

namespace tavolo::beats {

namespace {

// These strings last as long as the program, which matters because GetParameterInfo hands out
// pointers to them.
const fnd::String kParameterDistanceThresholdName("Min Distance");
const fnd::String kParameterDifferenceThresholdName("Min Difference");
const fnd::String kParameterHeightThresholdName("Min Height");
const fnd::String kParameterSmoothingKernelWidthdName("Smoothing Kernel Width");
const fnd::String kParameterNoveltyKernelWidthName("Novelty Kernel Width");
// Indexed by parameter id, so the order must match the table behind analysisParameter.
const fnd::String* const kParameterNames[kAnalysisParameterCount] = { &kParameterDistanceThresholdName,
    &kParameterDifferenceThresholdName, &kParameterHeightThresholdName, &kParameterSmoothingKernelWidthdName,
    &kParameterNoveltyKernelWidthName };

} // namespace

// Copies one channel's samples unchanged. Nothing is done when the effect runs in place, and
// memmove allows buffers that partly overlap.
void AUMusicAnalysisComponentKernelBase::Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool&)
{
    if (in != out)
        std::memmove(out, in, size_t(frames) * sizeof(Float32));
}

// The settings come before MakeProcessor, which reads them: 1024 × 0.5 gives a hop of 512. No
// generator is made here, since a virtual call from a constructor does not reach the derived
// class. ready_ is set last, once the rest is in place.
AUMusicAnalysisComponentBase::AUMusicAnalysisComponentBase()
{
    frameSize_ = 1024;
    hopFraction_ = 0.5f;
    songLength_ = 1024;
    partialFetch_ = false;
    MakeProcessor();
    ready_.store(true, std::memory_order_release);
}

AUMusicAnalysisComponentBase::~AUMusicAnalysisComponentBase() = default;

void AUMusicAnalysisComponentBase::NullPointers()
{
    generator_.reset();
}

// Rounds down: 1024 × 0.3 = 307.2 gives 307. Below 1, or for a NaN, the answer is 0. The upper
// bound is the largest float under 2^32, and converting a float beyond the range of UInt32 would
// be undefined.
UInt32 AUMusicAnalysisComponentBase::hopSize() const noexcept
{
    const float hop = float(frameSize_) * hopFraction_;
    return hop >= 1.0f && hop < 4294967040.0f ? UInt32(hop) : 0;
}

// Parameter values live in the processor and are not carried over, so set parameters after the
// frame size and hop fraction.
void AUMusicAnalysisComponentBase::MakeProcessor()
{
    processor_.reset();
    processor_ = std::make_unique<ZBAnalysisProcessor>(GetSampleRate(), frameSize_, hopSize());
}

OSStatus AUMusicAnalysisComponentBase::Initialize() { return AUEffectBase::Initialize(); }

void AUMusicAnalysisComponentBase::Cleanup() { AUEffectBase::Cleanup(); }

// Another scope, no processor or an id the processor does not know all give noErr and leave
// outValue as it was.
OSStatus AUMusicAnalysisComponentBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
    AudioUnitParameterValue& outValue)
{
    if (scope != kAudioUnitScope_Global || !processor_)
        return noErr;
    // Read into a local first, so that a failed lookup cannot disturb the caller's value.
    float value = 0;
    if (processor_->GetParameter(id, value) == 0)
        outValue = value;
    return noErr;
}

OSStatus AUMusicAnalysisComponentBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
    AudioUnitParameterValue value, UInt32)
{
    if (scope == kAudioUnitScope_Global && processor_)
        processor_->SetParameter(id, value);
    return noErr;
}

OSStatus AUMusicAnalysisComponentBase::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
    AudioUnitParameterInfo& info)
{
    // Set before the check, so an unknown id still reports these flags; the other fields are then
    // left alone.
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    if (scope != kAudioUnitScope_Global || id >= kAnalysisParameterCount)
        return noErr;
    const AnalysisParameter& p = analysisParameter(id);
    // Clearing the field and copying at most one byte less than its size keeps the name
    // terminated, however long it is.
    std::memset(info.name, 0, sizeof info.name);
    std::strncpy(info.name, p.name, sizeof info.name - 1);
    info.cfNameString = kParameterNames[id];
    info.unit = p.unit;
    info.minValue = p.minimum;
    info.maxValue = p.maximum;
    info.defaultValue = p.defaultValue;
    // Tells the host that cfNameString is filled in and may be used besides the short name.
    info.flags |= kAudioUnitParameterFlag_HasCFNameString;
    return noErr;
}

// Announces sizes only. Several 8-byte values are in fact handled through their first 4 bytes, as
// GetProperty and SetProperty show.
OSStatus AUMusicAnalysisComponentBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& size, bool& writable)
{
    if (scope != kAudioUnitScope_Global)
        return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
    switch (id) {
    case kMusicAnalysisPropertyCapabilities:
    case kMusicAnalysisPropertyFrameCount:
    case kMusicAnalysisPropertyFunctionOverview:
        size = 8;
        writable = false;
        return noErr;
    case kSelfSimilarityProperty:
    case kNoveltyProperty:
    case kDistanceProperty:
    case kSmoothingProperty:
        // The record properties pass a pair of records through the caller's buffer, although they
        // are marked as not writable.
        size = sizeof(AnalysisRecordPair);
        writable = false;
        return noErr;
    case kPeakPickingProperty:
        size = sizeof(PeakPickingStruct);
        writable = false;
        return noErr;
    case kMusicAnalysisPropertyFrameSize:
    case kMusicAnalysisPropertyHopFraction:
    case kMusicAnalysisPropertySongLength:
    case kMusicAnalysisPropertyReserved:
        size = 8;
        writable = true;
        return noErr;
    case kMusicAnalysisPropertyReadyAnalysis:
    case kMusicAnalysisPropertyPartialFetch:
        size = 1;
        writable = true;
        return noErr;
    default:
        return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUMusicAnalysisComponentBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    void* data, UInt32 size)
{
    if (scope != kAudioUnitScope_Global)
        return AUEffectBase::GetProperty(id, scope, element, data, size);
    switch (id) {
    case kMusicAnalysisPropertyFrameCount: {
        if (!generator_)
            return noErr;
        const double stamp = generator_->GetSpectralTimeStamp();
        // The stamp is a double: 99.7 gives 99, while a negative value, a NaN or one of 2^32 and
        // above gives 0 instead of an undefined conversion.
        const uint32_t frames = stamp >= 0 && stamp < 4294967296.0 ? uint32_t(stamp) : 0;
        // Fills only the first 4 of the 8 bytes announced, so callers should clear the rest
        // beforehand.
        std::memcpy(data, &frames, sizeof frames);
        return noErr;
    }
    case kSelfSimilarityProperty:
    case kNoveltyProperty:
    case kPeakPickingProperty:
    case kDistanceProperty:
    case kSmoothingProperty:
        return processor_ ? processor_->GetProperty(id, data, size) : noErr;
    default:
        // Ids of this family without a case above are accepted and write nothing. The test relies
        // on the family's ids lying between these two constants.
        if (id >= kMusicAnalysisPropertyCapabilities && id <= kMusicAnalysisPropertyReserved)
            return noErr;
        return AUEffectBase::GetProperty(id, scope, element, data, size);
    }
}

// New settings are checked first, then stored, then the helpers are rebuilt from them, so a
// refused value leaves everything as it was. Each rebuild of the generator discards the audio
// gathered so far, which is why settings belong before rendering.
OSStatus AUMusicAnalysisComponentBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    const void* data, UInt32 size)
{
    if (scope != kAudioUnitScope_Global)
        return AUEffectBase::SetProperty(id, scope, element, data, size);
    switch (id) {
    case kMusicAnalysisPropertyFrameSize: {
        if (size < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        UInt32 frameSize;
        std::memcpy(&frameSize, data, 4);
        // A power of two the FFT takes (the front end needs one).
        if (frameSize < 2 || frameSize > (1u << 20) || (frameSize & (frameSize - 1)))
            return kAudioUnitErr_InvalidPropertyValue;
        frameSize_ = frameSize;
        MakeGenerator();
        MakeProcessor();
        return noErr;
    }
    case kMusicAnalysisPropertyHopFraction: {
        if (size < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        float fraction;
        std::memcpy(&fraction, data, 4);
        // Written as negated comparisons so that a NaN is refused too. The hop must reach one
        // whole frame: at 1024, a fraction of 0.0005 gives 0.512 and fails.
        if (!(fraction > 0.0f) || !(fraction <= 1.0f) || float(frameSize_) * fraction < 1.0f)
            return kAudioUnitErr_InvalidPropertyValue;
        hopFraction_ = fraction;
        MakeGenerator();
        MakeProcessor();
        return noErr;
    }
    case kMusicAnalysisPropertyReadyAnalysis:
        if (size < 1)
            return kAudioUnitErr_InvalidPropertyValue;
        // Writing the property is the trigger; the byte's value is not looked at.
        if (generator_)
            generator_->ReadyAnalysis();
        return noErr;
    case kMusicAnalysisPropertySongLength: {
        if (size < 4)
            return kAudioUnitErr_InvalidPropertyValue;
        // The first 32 bits of the (64-bit) value.
        UInt32 length;
        // On a little-endian machine these are the low 32 bits, so a length of 2^32 or more loses
        // its upper part.
        std::memcpy(&length, data, 4);
        songLength_ = length;
        // Only the generator is rebuilt, because the processor is not built from the song length.
        // The same holds for partial fetch.
        MakeGenerator();
        return noErr;
    }
    case kMusicAnalysisPropertyPartialFetch: {
        if (size < 1)
            return kAudioUnitErr_InvalidPropertyValue;
        // Any non-zero byte counts as true.
        partialFetch_ = *static_cast<const unsigned char*>(data) != 0;
        MakeGenerator();
        return noErr;
    }
    default:
        return AUEffectBase::SetProperty(id, scope, element, data, size);
    }
}

OSStatus AUMusicAnalysisComponentBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat)
{
    // The platform base first, so that the new generator is made for the new format.
    const OSStatus status = AUEffectBase::ChangeStreamFormat(scope, element, oldFormat, newFormat);
    // If the base refuses the format, the old generator stays, still matching the old format.
    if (status == noErr)
        MakeGenerator();
    return status;
}

OSStatus AUMusicAnalysisComponentBase::ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& in,
    AudioBufferList& out, UInt32 frames)
{
    // Adds no analysis of its own; a derived unit feeds its generator first and then calls this to
    // produce the output.
    return AUEffectBase::ProcessBufferLists(flags, in, out, frames);
}

} // namespace tavolo::beats
