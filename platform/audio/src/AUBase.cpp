// The audio-unit base classes: elements, standard properties, parameters,
// listeners, and the effect's in-place render over per-channel kernels.

#include "au/AUBase.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

// Takes an audio unit from format setup through initialization to rendering, with status codes
// outside and exceptions allowed within. The Do and Dispatch methods run the virtual ones inside
// guarded, after checks of state or size where these matter. Formats and callbacks live in the
// input and output elements, parameters in one map keyed by scope, element and id. The effect adds
// one kernel a channel, made in Initialize from the formats set before it. Its Render pulls input
// into the caller's buffers and has the kernels work on it there.
FND_DEFINE_CLASS(au::AUBase)

namespace au {
namespace {

// Formats units take: packed 32-bit float, one buffer a channel.
bool usableUnitFormat(const AudioStreamBasicDescription& f)
{
    // Byte counts are those of a single channel, since each channel has its own buffer: a stereo
    // format passes with 4 bytes a frame, and the interleaved figure of 8 is refused. Both limits
    // are inclusive, so 64 channels and 768000 Hz still pass.
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat)
        && (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian)
        && f.mBitsPerChannel == 32 && f.mBytesPerFrame == 4 && f.mFramesPerPacket == 1 && f.mBytesPerPacket == 4
        && f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= 64 && std::isfinite(f.mSampleRate) && f.mSampleRate > 0
        && f.mSampleRate <= 768000;
}

// Runs a unit's code, turning what it throws into a status.
template<class F>
OSStatus guarded(F&& f)
{
    // The status has to be worked out inside the handler, where the exception is still the current
    // one.
    try {
        return f();
    } catch (...) {
        return statusOfCurrentException();
    }
}

} // namespace

// GetInput and GetOutput hand out pointers into these two containers, so code that resized them
// later could leave earlier pointers dangling.
AUBase::AUBase(UInt32 numInputs, UInt32 numOutputs) : inputs_(numInputs), outputs_(numOutputs) { }
AUBase::~AUBase() = default;

// An element past the end gives null rather than an exception, and the property code turns that
// null into kAudioUnitErr_InvalidElement.
AUInputElement* AUBase::GetInput(UInt32 element) noexcept { return element < inputs_.size() ? &inputs_[element] : nullptr; }
AUOutputElement* AUBase::GetOutput(UInt32 element) noexcept { return element < outputs_.size() ? &outputs_[element] : nullptr; }

// Throws for an unknown element, because a reference has no null to return; callers outside
// guarded must pass an element that exists.
const AudioStreamBasicDescription& AUBase::GetStreamFormat(AudioUnitScope scope, AudioUnitElement element)
{
    // A scope other than input is looked up among the outputs, so a caller that must refuse the
    // global scope has to test for it first.
    AUIOElement* e = scope == kAudioUnitScope_Input ? static_cast<AUIOElement*>(GetInput(element)) : GetOutput(element);
    if (!e)
        throwStatus(kAudioUnitErr_InvalidElement);
    return e->GetStreamFormat();
}

Float64 AUBase::GetSampleRate() const noexcept
{
    // Output 0 decides the rate, then input 0 for a unit without outputs, then 44100 for a unit
    // with neither.
    return !outputs_.empty() ? outputs_[0].GetStreamFormat().mSampleRate
        : !inputs_.empty()   ? inputs_[0].GetStreamFormat().mSampleRate
                             : 44100.0;
}

// Runs Initialize once: a repeated call returns noErr without reaching the override. A failure or
// exception leaves initialized_ false, so formats stay writable and the call can be tried again.
OSStatus AUBase::DoInitialize()
{
    if (initialized_)
        return noErr;
    const OSStatus status = guarded([&] { return Initialize(); });
    if (status == noErr)
        initialized_ = true;
    return status;
}

void AUBase::DoCleanup()
{
    if (!initialized_)
        return;
    // What Cleanup throws is dropped, and the flag below is cleared in either case, so the unit
    // does not stay marked as initialized.
    guarded([&] {
        Cleanup();
        return noErr;
    });
    initialized_ = false;
}

OSStatus AUBase::DoReset(AudioUnitScope scope, AudioUnitElement element)
{
    return guarded([&] { return Reset(scope, element); });
}

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32& outDataSize, bool& outWritable)
{
    // The outputs start as 0 and false, so an override that fails before writing them leaves no
    // stale values for the caller.
    outDataSize = 0;
    outWritable = false;
    return guarded([&] { return GetPropertyInfo(id, scope, element, outDataSize, outWritable); });
}

// Asks GetPropertyInfo first, then GetProperty. An unknown property, scope or element is therefore
// reported before a null buffer or a short one, and GetProperty can rely on those checks having
// been made.
OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData,
    UInt32& ioDataSize)
{
    UInt32 size = 0;
    bool writable = false;
    if (const OSStatus status = DispatchGetPropertyInfo(id, scope, element, size, writable))
        return status;
    if (!outData)
        return kAudio_ParamError;
    // A record the unit would write past the caller's buffer is refused.
    if (ioDataSize < size)
        return kAudioUnitErr_InvalidPropertyValue;
    // The override gets the caller's full size, while ioDataSize itself changes only on success. A
    // caller offering 64 bytes for a UInt32 property gets 4 back, and still has 64 there after a
    // failure.
    const UInt32 callerSize = ioDataSize;
    const OSStatus status = guarded([&] { return GetProperty(id, scope, element, outData, callerSize); });
    if (status == noErr)
        ioDataSize = size;
    return status;
}

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    const void* data, UInt32 dataSize)
{
    if (!data)
        return kAudio_ParamError;
    return guarded([&] { return SetProperty(id, scope, element, data, dataSize); });
}

// Tells the size and writability of a property and decides whether it exists for this scope and
// element. DispatchGetProperty depends on these answers, so a property added to GetProperty needs
// a case here too, with the exact size written there.
OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32& outDataSize, bool& outWritable)
{
    switch (id) {
    case kAudioUnitProperty_StreamFormat:
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        if ((scope == kAudioUnitScope_Input ? static_cast<AUIOElement*>(GetInput(element)) : GetOutput(element)) == nullptr)
            return kAudioUnitErr_InvalidElement;
        outDataSize = sizeof(AudioStreamBasicDescription);
        // Writability is asked of the unit at this moment, so the answer changes once the unit is
        // initialized.
        outWritable = StreamFormatWritable(scope, element);
        return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_RenderQuality:
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        if (!GetInput(element))
            return kAudioUnitErr_InvalidElement;
        outDataSize = sizeof(AURenderCallbackStruct);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ElementCount:
        outDataSize = sizeof(UInt32);
        outWritable = false;
        return noErr;
    case kAudioUnitProperty_TailTime:
        if (!SupportsTail())
            return kAudioUnitErr_InvalidProperty;
        outDataSize = sizeof(Float64);
        outWritable = false;
        return noErr;
    // The size is given for whatever element is passed; an unknown parameter is refused later,
    // when GetProperty calls GetParameterInfo.
    case kAudioUnitProperty_ParameterInfo:
        outDataSize = sizeof(AudioUnitParameterInfo);
        outWritable = false;
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Writes the value without looking at the buffer size, as DispatchGetProperty has compared it
// already. The copies use memcpy because outData is untyped and need not be aligned for the
// record.
OSStatus AUBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData, UInt32)
{
    switch (id) {
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription& f = GetStreamFormat(scope, element);
        std::memcpy(outData, &f, sizeof f);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        std::memcpy(outData, &maxFramesPerSlice_, sizeof(UInt32));
        return noErr;
    case kAudioUnitProperty_RenderQuality:
        std::memcpy(outData, &renderQuality_, sizeof(UInt32));
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        // GetPropertyInfo has refused an element without an input by now, so the pointer is used
        // without a test; a direct caller must make that check itself.
        const AURenderCallbackStruct callback = GetInput(element)->GetCallback();
        std::memcpy(outData, &callback, sizeof callback);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
        // A scope that is neither input nor output counts as one element.
        const UInt32 count = scope == kAudioUnitScope_Input ? NumberInputs() : scope == kAudioUnitScope_Output ? NumberOutputs() : 1;
        std::memcpy(outData, &count, sizeof count);
        return noErr;
    }
    case kAudioUnitProperty_TailTime: {
        const Float64 tail = GetTailTime();
        std::memcpy(outData, &tail, sizeof tail);
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
        AudioUnitParameterInfo info {};
        // For this property the element argument carries the parameter id, which is why it lands
        // in the id position of GetParameterInfo.
        if (const OSStatus status = GetParameterInfo(scope, element, info))
            return status;
        std::memcpy(outData, &info, sizeof info);
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Formats are locked while the unit is initialized, since state such as the effect's kernels was
// sized from them. An override that allows changes then must bring that state up to date itself.
bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement) { return !initialized_; }

// Checks scope, element, size and state before reading the data, and stores nothing until the
// value has passed. The size must match exactly here, unlike in a get, where a larger buffer will
// do.
OSStatus AUBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
    UInt32 inDataSize)
{
    switch (id) {
    case kAudioUnitProperty_StreamFormat: {
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        AUIOElement* e = scope == kAudioUnitScope_Input ? static_cast<AUIOElement*>(GetInput(element)) : GetOutput(element);
        if (!e)
            return kAudioUnitErr_InvalidElement;
        if (inDataSize != sizeof(AudioStreamBasicDescription))
            return kAudioUnitErr_InvalidPropertyValue;
        if (!StreamFormatWritable(scope, element))
            return kAudioUnitErr_Initialized;
        AudioStreamBasicDescription format;
        std::memcpy(&format, inData, sizeof format);
        if (!usableUnitFormat(format))
            return kAudioUnitErr_FormatNotSupported;
        // Goes through the virtual call, so a subclass can refuse the format or carry it to other
        // elements, as the effect does.
        return ChangeStreamFormat(scope, element, e->GetStreamFormat(), format);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (inDataSize != sizeof(UInt32))
            return kAudioUnitErr_InvalidPropertyValue;
        UInt32 frames;
        std::memcpy(&frames, inData, sizeof frames);
        // Zero would make DoRender refuse a render of even one frame.
        if (frames == 0)
            return kAudioUnitErr_InvalidPropertyValue;
        maxFramesPerSlice_ = frames;
        // Listeners are told the global scope and element 0, whatever scope and element the caller
        // passed, because the unit holds a single limit.
        PropertyChanged(id, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_RenderQuality:
        if (inDataSize != sizeof(UInt32))
            return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(&renderQuality_, inData, sizeof(UInt32));
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        AUInputElement* input = GetInput(element);
        if (!input)
            return kAudioUnitErr_InvalidElement;
        if (inDataSize != sizeof(AURenderCallbackStruct))
            return kAudioUnitErr_InvalidPropertyValue;
        AURenderCallbackStruct callback;
        std::memcpy(&callback, inData, sizeof callback);
        input->SetCallback(callback);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount:
    case kAudioUnitProperty_TailTime:
    case kAudioUnitProperty_ParameterInfo:
        return kAudioUnitErr_PropertyNotWritable;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Stores the format first and notifies afterwards, so a listener that reads the property back sees
// the new value.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription&,
    const AudioStreamBasicDescription& newFormat)
{
    AUIOElement* e = scope == kAudioUnitScope_Input ? static_cast<AUIOElement*>(GetInput(element)) : GetOutput(element);
    if (!e)
        return kAudioUnitErr_InvalidElement;
    e->SetStreamFormat(newFormat);
    PropertyChanged(kAudioUnitProperty_StreamFormat, scope, element);
    return noErr;
}

// Finds a parameter only after a value has been set for the same scope, element and id; until then
// the lookup fails and outValue is left alone.
OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue& outValue)
{
    const auto found = parameters_.find({ scope, element, id });
    if (found == parameters_.end())
        return kAudioUnitErr_InvalidParameter;
    outValue = found->second;
    return noErr;
}

OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue value, UInt32)
{
    // The scope constants run global, input, output, so this one comparison refuses the later
    // ones.
    if (scope > kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
    // Inserts or overwrites, with no check of id or range here. The frame offset is not used, so
    // the value holds from this call on and not from a point within a slice.
    parameters_[{ scope, element, id }] = value;
    return noErr;
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&)
{
    return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32, UInt32, AudioBufferList&)
{
    return kAudioUnitErr_NoConnection;
}

// Guards the way into Render. With a limit of 512, a request for 512 frames goes through and one
// for 513 is refused before the override runs, so buffers sized by the limit are not overrun.
OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp, UInt32 inBusNumber,
    UInt32 inNumberFrames, AudioBufferList& ioData)
{
    if (!initialized_)
        return kAudioUnitErr_Uninitialized;
    if (inNumberFrames > maxFramesPerSlice_)
        return kAudioUnitErr_TooManyFramesToProcess;
    return guarded([&] { return Render(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, ioData); });
}

void AUBase::AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    // The same triple added twice is kept twice and called twice for one change.
    listeners_.push_back(Listener { id, proc, refCon });
}

void AUBase::RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    // Id, proc and refCon must all match, and every matching entry goes, so one removal undoes
    // repeated additions.
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == id && l.proc == proc && l.refCon == refCon; }),
        listeners_.end());
}

void AUBase::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    // A copy: a listener may add or remove listeners.
    const std::vector<Listener> listeners = listeners_;
    // Calls run on the caller's thread in the order of adding. Changes a listener makes to the
    // list count from the next notification.
    for (const Listener& l : listeners)
        if (l.id == id && l.proc)
            l.proc(l.refCon, this, id, scope, element);
}

// The effect.

void AUKernelBase::Process(const Float32* inSource, Float32* inDestination, UInt32 inFramesToProcess, UInt32, bool&)
{
    // The default kernel passes audio through. In the effect's in-place render both pointers are
    // equal and nothing is copied; memmove also copes with buffers that partly overlap.
    if (inSource != inDestination)
        std::memmove(inDestination, inSource, size_t(inFramesToProcess) * sizeof(Float32));
}

AudioUnitParameterValue AUKernelBase::GetParameter(AudioUnitParameterID id) { return mAudioUnit->GetGlobalParameter(id); }

Float64 AUKernelBase::GetSampleRate() { return mAudioUnit->GetSampleRate(); }

AUEffectBase::AUEffectBase() : AUBase(1, 1) { }
AUEffectBase::~AUEffectBase() = default;

// Reads the stored value straight from the base map, passing by an override of GetParameter. An id
// that was never set gives 0, so a unit whose default differs must set it beforehand.
AudioUnitParameterValue AUEffectBase::GetGlobalParameter(AudioUnitParameterID id)
{
    AudioUnitParameterValue value = 0;
    AUBase::GetParameter(id, kAudioUnitScope_Global, 0, value);
    return value;
}

OSStatus AUEffectBase::Initialize()
{
    // Channel i of the input becomes channel i of the output, so differing counts cannot be
    // served.
    const UInt32 channels = GetOutput(0)->NumberChannels();
    if (GetInput(0)->NumberChannels() != channels)
        return kAudioUnitErr_FormatNotSupported;
    // Kernels left from an earlier attempt go first, so the list matches the channel count again.
    // NewKernel may give null, and that channel is then passed through unchanged.
    kernels_.clear();
    for (UInt32 c = 0; c < channels; ++c)
        kernels_.emplace_back(NewKernel());
    return noErr;
}

void AUEffectBase::Cleanup() { kernels_.clear(); }

// Clears the running state of the kernels whatever scope and element are given; before Initialize
// the list is empty and nothing happens.
OSStatus AUEffectBase::Reset(AudioUnitScope, AudioUnitElement)
{
    for (auto& kernel : kernels_)
        if (kernel)
            kernel->Reset();
    return noErr;
}

// Keeps both sides in one format, since rendering reads and writes the same buffers. Setting the
// input to mono makes the output mono as well, and listeners hear of the two changes separately,
// the requested side first.
OSStatus AUEffectBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat)
{
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    // In place: the other side follows.
    if (const OSStatus status = AUBase::ChangeStreamFormat(scope, element, oldFormat, newFormat))
        return status;
    const AudioUnitScope other = scope == kAudioUnitScope_Input ? kAudioUnitScope_Output : kAudioUnitScope_Input;
    // The qualified call matters: the virtual one would come back here, switch sides again and
    // never end.
    return AUBase::ChangeStreamFormat(other, 0, oldFormat, newFormat);
}

OSStatus AUEffectBase::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& inBuffer,
    AudioBufferList& outBuffer, UInt32 inFramesToProcess)
{
    bool silence = false;
    // Stops at the smallest of the three counts, so neither list is indexed past its end. With 2
    // kernels and a one-buffer list, only channel 0 is processed.
    for (size_t c = 0; c < kernels_.size() && c < inBuffer.mNumberBuffers && c < outBuffer.mNumberBuffers; ++c) {
        const auto* source = static_cast<const Float32*>(inBuffer.mBuffers[c].mData);
        auto* destination = static_cast<Float32*>(outBuffer.mBuffers[c].mData);
        if (kernels_[c])
            kernels_[c]->Process(source, destination, inFramesToProcess, 1, silence);
        else if (source != destination)
            std::memmove(destination, source, size_t(inFramesToProcess) * sizeof(Float32));
    }
    return noErr;
}

// Checks the caller's list, pulls input into it through the callback, then processes it in place.
// The checks come first, so a bad list is refused before the callback has consumed any input.
OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
    UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList& ioData)
{
    if (inBusNumber != 0)
        return kAudioUnitErr_InvalidElement;
    AUInputElement* input = GetInput(0);
    if (!input->HasConnection())
        return kAudioUnitErr_NoConnection;
    // The caller's list must hold every channel's frames.
    const UInt32 channels = GetOutput(0)->NumberChannels();
    if (ioData.mNumberBuffers != channels)
        return kAudio_ParamError;
    for (UInt32 c = 0; c < channels; ++c)
        if (!ioData.mBuffers[c].mData || ioData.mBuffers[c].mDataByteSize < inNumberFrames * sizeof(Float32))
            return kAudio_ParamError;
    // The callback sees sizes for exactly this slice: for 256 frames a 4096-byte buffer is
    // announced as 1024 bytes. The list keeps the smaller size afterwards, so a caller that reuses
    // it for longer slices must restore the sizes.
    for (UInt32 c = 0; c < channels; ++c)
        ioData.mBuffers[c].mDataByteSize = inNumberFrames * sizeof(Float32);
    const AURenderCallbackStruct& callback = input->GetCallback();
    // A failing callback ends the render before the kernels run, and its status is passed on
    // unchanged.
    if (const OSStatus status = callback.inputProc(callback.inputProcRefCon, &ioActionFlags, &inTimeStamp, 0, inNumberFrames, &ioData))
        return status;
    // The input is processed where it lies.
    struct Current {
        // The destructor takes the list away from the input on each way out, exceptions included,
        // because ioData belongs to the caller and may be gone after this call.
        AUInputElement* input;
        ~Current() { input->SetBufferList(nullptr); }
    } current { input };
    input->SetBufferList(&ioData);
    return ProcessBufferLists(ioActionFlags, ioData, ioData, inNumberFrames);
}

} // namespace au
