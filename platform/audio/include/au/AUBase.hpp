#pragma once
// The audio-unit base classes, with the names of the operations units
// override. AUBase holds a unit's elements (stream formats, the input
// render callback), its parameters, maximum frames per slice, render
// quality and property listeners, and runs the host calls of AudioUnit.hpp.
// AUEffectBase is an effect with one input and one output element of the
// same format that processes in place: a render pulls the input callback's
// frames into the caller's buffers (same time stamp and count) and runs
// ProcessBufferLists over them, which by default runs one kernel per
// channel (NewKernel) or passes the input through. AUKernelBase is such a
// per-channel kernel.
// Every property read receives the caller's buffer size, so that records of
// variable length are checked against it.
// Errors: every host call answers an OSStatus; inside a unit a failure is
// thrown as AUStatusError (AUStatusError.hpp), and the host calls and
// AUBaseFactory turn it, an integer a unit throws, std::bad_alloc (-108) or
// anything else (-1) into the status they answer.
// Ownership: units are reference counted (the host's handle holds one);
// kernels belong to their effect.
// Threads: confined: a unit is used by one thread at a time; listeners are
// called synchronously on the thread that changed the property (the
// rendering thread for changes made while rendering).

#include "au/AUStatusError.hpp"
#include "au/AudioUnit.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

namespace au {

/// One input or output element: its stream format and, for inputs, the
/// render callback and the buffer list of the render in progress.
class AUIOElement {
public:
    const AudioStreamBasicDescription& GetStreamFormat() const noexcept { return format_; }
    void SetStreamFormat(const AudioStreamBasicDescription& format) noexcept { format_ = format; }
    UInt32 NumberChannels() const noexcept { return format_.mChannelsPerFrame; }

private:
    AudioStreamBasicDescription format_ = canonicalFormat(44100, 2, false);
};

class AUInputElement : public AUIOElement {
public:
    bool HasConnection() const noexcept { return callback_.inputProc != nullptr; }
    const AURenderCallbackStruct& GetCallback() const noexcept { return callback_; }
    void SetCallback(const AURenderCallbackStruct& callback) noexcept { callback_ = callback; }
    /// The list the input callback filled in the render in progress; null
    /// outside a render.
    AudioBufferList* GetBufferListPointer() const noexcept { return current_; }
    AudioBufferList& GetBufferList() const
    {
        if (!current_)
            throwStatus(-1);
        return *current_;
    }
    void SetBufferList(AudioBufferList* list) noexcept { current_ = list; }

private:
    AURenderCallbackStruct callback_ {};
    AudioBufferList* current_ = nullptr;
};

using AUOutputElement = AUIOElement;

class AUBase : public fnd::Object {
    FND_CLASS(AUBase, fnd::Object)
public:
    /// The default maximum frames per slice.
    static constexpr UInt32 kAUDefaultMaxFramesPerSlice = 1156;

    AUBase(UInt32 numInputs, UInt32 numOutputs);
    ~AUBase() override;

    /// The post-construction step (after the constructors of every class):
    /// nothing in the base.
    virtual void PostConstructor() { }

    // Host calls (AudioUnit.hpp forwards to these).
    OSStatus DoInitialize();
    void DoCleanup();
    OSStatus DoReset(AudioUnitScope scope, AudioUnitElement element);
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outDataSize, bool& outWritable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData,
        UInt32& ioDataSize);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
        UInt32 dataSize);
    OSStatus DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp, UInt32 inBusNumber,
        UInt32 inNumberFrames, AudioBufferList& ioData);
    void AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
    void RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);

    // What units override.
    virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() { }
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outDataSize, bool& outWritable);
    /// `inDataSize`: the caller's buffer, at least the size GetPropertyInfo gave.
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData,
        UInt32 inDataSize);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
        UInt32 inDataSize);
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue& outValue);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 bufferOffsetInFrames);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo);
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
        const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat);
    virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
    virtual Float64 GetTailTime() { return 0; }
    virtual bool SupportsTail() { return false; }
    virtual OSStatus Version() { return 0; }
    /// The render of the unit's kind; the base has none.
    virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
        UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList& ioData);

    /// Tells the listeners of `id`, synchronously.
    void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);

    bool IsInitialized() const noexcept { return initialized_; }
    UInt32 GetMaxFramesPerSlice() const noexcept { return maxFramesPerSlice_; }
    UInt32 GetRenderQuality() const noexcept { return renderQuality_; }
    Float64 GetSampleRate() const noexcept;
    /// Null for an element that does not exist.
    AUInputElement* GetInput(UInt32 element) noexcept;
    AUOutputElement* GetOutput(UInt32 element) noexcept;
    const AudioStreamBasicDescription& GetStreamFormat(AudioUnitScope scope, AudioUnitElement element);
    UInt32 NumberInputs() const noexcept { return UInt32(inputs_.size()); }
    UInt32 NumberOutputs() const noexcept { return UInt32(outputs_.size()); }

private:
    std::vector<AUInputElement> inputs_;
    std::vector<AUOutputElement> outputs_;
    std::map<std::tuple<AudioUnitScope, AudioUnitElement, AudioUnitParameterID>, AudioUnitParameterValue> parameters_;
    struct Listener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* refCon;
    };
    std::vector<Listener> listeners_;
    UInt32 maxFramesPerSlice_ = kAUDefaultMaxFramesPerSlice;
    UInt32 renderQuality_ = 127;
    bool initialized_ = false;
};

class AUEffectBase;

/// One channel's processing in an effect.
class AUKernelBase {
public:
    explicit AUKernelBase(AUEffectBase* owner) : mAudioUnit(owner) { }
    virtual ~AUKernelBase() = default;
    /// Processes `frames` samples of one channel (numChannels 1); may run in
    /// place. The base copies the input.
    virtual void Process(const Float32* inSource, Float32* inDestination, UInt32 inFramesToProcess, UInt32 inNumChannels,
        bool& ioSilence);
    virtual void Reset() { }
    /// The owner's global parameter, 0 when unset.
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id);
    Float64 GetSampleRate();

protected:
    AUEffectBase* mAudioUnit; ///< the effect that owns the kernel (not owned)
};

class AUEffectBase : public AUBase {
public:
    AUEffectBase();
    ~AUEffectBase() override;

    /// Checks that input and output agree and makes one kernel a channel.
    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    /// Input and output always share one format.
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& oldFormat,
        const AudioStreamBasicDescription& newFormat) override;
    /// A kernel for one channel; null (the base) passes that channel through.
    virtual AUKernelBase* NewKernel() { return nullptr; }
    /// Runs the kernels over the lists (the same list when in place).
    virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags, const AudioBufferList& inBuffer,
        AudioBufferList& outBuffer, UInt32 inFramesToProcess);
    OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp, UInt32 inBusNumber,
        UInt32 inNumberFrames, AudioBufferList& ioData) override;
    AudioUnitParameterValue GetGlobalParameter(AudioUnitParameterID id);

private:
    std::vector<std::unique_ptr<AUKernelBase>> kernels_;
};

/// Constructs `T`, runs its post-construction step and stores it; maps the
/// failures as component entries do (statusOfCurrentException).
template<class T>
OSStatus AUBaseFactory(fnd::Ref<AUBase>* outUnit)
{
    if (!outUnit)
        return kAudio_ParamError;
    try {
        auto unit = fnd::Ref<AUBase>::adopt(new T());
        unit->PostConstructor();
        *outUnit = std::move(unit);
        return noErr;
    } catch (...) {
        return statusOfCurrentException();
    }
}

} // namespace au
