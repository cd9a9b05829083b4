#pragma once
// The audio-unit host calls with the platform's names, their property and
// parameter types, scopes, ids and statuses, and the component calls that
// register and open units in the process (RegisterComponent,
// OpenAComponent, CloseComponent). Units are AUBase objects (AUBase.hpp);
// an AudioUnit handle is the unit itself.
// Ownership: OpenAComponent hands out one reference that CloseComponent
// gives back; listeners and callbacks are plain functions with the caller's
// context pointers, not owned.
// Errors: every call answers an OSStatus (noErr or a status of
// CoreAudioTypes.hpp) and throws nothing; what a unit throws inside a call
// becomes its status as AUStatusError.hpp says.
// Threads: the registry is thread-safe (one lock); a unit is used by one
// thread at a time.

#include "au/CoreAudioTypes.hpp"

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

namespace au {

class AUBase;
using AudioUnit = AUBase*;
using ComponentInstance = AudioUnit;
using AudioComponentInstance = AudioUnit;

using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using OSErr = int16_t;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterInfo = 4;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ElementCount = 11;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_TailTime = 20;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_RenderQuality = 26;

inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;

inline constexpr UInt32 kAudioUnitParameterFlag_HasCFNameString = 1u << 27;
inline constexpr UInt32 kAudioUnitParameterFlag_IsReadable = 1u << 30;
inline constexpr UInt32 kAudioUnitParameterFlag_IsWritable = 1u << 31;
inline constexpr UInt32 kAudioUnitParameterUnit_Generic = 0;

/// The platform's CFStringRef in these records: a constant string, not owned.
using CFStringRef = const fnd::String*;

struct AudioUnitParameterInfo {
    char name[52];
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    UInt32 unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    UInt32 flags;
};
static_assert(sizeof(AudioUnitParameterInfo) == 104);

using AudioUnitPropertyListenerProc = void (*)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
    AudioUnitScope inScope, AudioUnitElement inElement);

// Components.
struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};
using AudioComponentDescription = ComponentDescription;
inline constexpr OSType kAudioUnitType_Effect = fourCC("aufx");

/// A registered component (owned by the registry, valid for the process).
struct ComponentRecord;
using Component = const ComponentRecord*;

/// Makes a unit: constructs it, runs its post-construction step and hands
/// it out; answers noErr, or the failure (-108 for memory, a thrown
/// integer, -1 for anything else: AUBaseFactory does this mapping).
using ComponentEntry = OSStatus (*)(fnd::Ref<AUBase>* outUnit);

/// Registers an entry under a description; null when the description
/// is already taken or the entry is null. `global`, name, info and icon
/// are accepted and ignored (the registry is the process's own).
Component RegisterComponent(const ComponentDescription* description, ComponentEntry entry, SInt16 global = 0,
    const void* name = nullptr, const void* info = nullptr, const void* icon = nullptr);
/// The first registered component after `previous` (null: the first) that
/// matches `description` (zero fields match anything).
Component FindNextComponent(Component previous, const ComponentDescription* description);
/// Opens an instance: the entry's status when it fails (-108, a thrown
/// integer or -1), kAudio_ParamError for a null component.
OSStatus OpenAComponent(Component component, ComponentInstance* outInstance);
OSStatus CloseComponent(ComponentInstance instance);

// The unit calls.
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32* outDataSize, bool* outWritable);
/// A buffer smaller than the property's size gives -10851, and the unit
/// receives the caller's size to check variable-length records against.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    void* outData, UInt32* ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    const void* data, UInt32 dataSize);
/// The caller's value is kept when the unit writes none.
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue* outValue);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue value, UInt32 bufferOffsetInFrames);
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
    UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);
OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
    AudioUnitPropertyListenerProc proc, void* refCon);

} // namespace au
