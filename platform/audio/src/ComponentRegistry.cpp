// The process's component registry and the host calls over units.

#include "au/ComponentRegistry.hpp"

#include "au/AUStatusError.hpp"

#include <new>

namespace au {
namespace {

// Keeps the process's table of components, opens units from it, and offers the host calls that
// work on an open unit. A host finds a record, opens it for a handle, then sets it up, initializes
// it and renders; CloseComponent ends the handle's life. The table is guarded by one lock, while
// the calls on a unit take none here. The host calls check their pointers and pass on to the unit,
// whose own wrappers or a catch here turn exceptions into statuses.
bool fieldMatches(OSType wanted, OSType have) { return wanted == 0 || wanted == have; }

} // namespace

ComponentRegistry& ComponentRegistry::shared()
{
    // Made on first use, with the language ensuring a single construction, so components may
    // register during static initialization in whatever order.
    static ComponentRegistry registry;
    return registry;
}

Component ComponentRegistry::registerComponent(const ComponentDescription& description, ComponentEntry entry)
{
    if (!entry)
        return nullptr;
    std::lock_guard guard(lock_);
    // The triple of type, subtype and manufacturer is unique in the table; a second registration
    // gives null and leaves the first entry in place. Zero fields get no special meaning here,
    // unlike in a search.
    for (const ComponentRecord& r : records_)
        if (r.description.componentType == description.componentType
            && r.description.componentSubType == description.componentSubType
            && r.description.componentManufacturer == description.componentManufacturer)
            return nullptr;
    records_.push_back(ComponentRecord { description, entry });
    // The address of the record is the component handle, so records_ has to be a container that
    // does not move its elements when it grows.
    return &records_.back();
}

Component ComponentRegistry::findNext(Component previous, const ComponentDescription& description) const
{
    std::lock_guard guard(lock_);
    // Resumes a search just after the previous match. With three records and previous at the
    // second, the first two are skipped and the third is the first to be compared. A handle that
    // is not in the table never turns past true, so the search ends with null.
    bool past = previous == nullptr;
    for (const ComponentRecord& r : records_) {
        if (!past) {
            past = &r == previous;
            continue;
        }
        if (fieldMatches(description.componentType, r.description.componentType)
            && fieldMatches(description.componentSubType, r.description.componentSubType)
            && fieldMatches(description.componentManufacturer, r.description.componentManufacturer))
            return &r;
    }
    return nullptr;
}

// Gives a unit only together with noErr; otherwise the result is null and the status, if asked
// for, tells why.
fnd::Ref<AUBase> ComponentRegistry::open(Component component, OSStatus* outStatus) const
{
    OSStatus ignored;
    OSStatus& status = outStatus ? *outStatus : ignored;
    if (!component) {
        status = kAudio_ParamError;
        return nullptr;
    }
    // The entry is copied under the lock and called after it is let go, so a component's entry may
    // itself search or register.
    ComponentEntry entry;
    {
        std::lock_guard guard(lock_);
        entry = component->entry;
    }
    fnd::Ref<AUBase> unit;
    try {
        status = entry(&unit);
    } catch (...) {
        status = statusOfCurrentException();
    }
    // A unit that was made before the entry reported failure is let go here with its reference.
    if (status != noErr)
        return nullptr;
    // An entry that reports success without making a unit must not pass as success, so the status
    // becomes -1.
    if (!unit)
        status = -1;
    return unit;
}

Component RegisterComponent(const ComponentDescription* description, ComponentEntry entry, SInt16, const void*, const void*,
    const void*)
{
    return description ? ComponentRegistry::shared().registerComponent(*description, entry) : nullptr;
}

Component FindNextComponent(Component previous, const ComponentDescription* description)
{
    // With its fields all zero this description matches each record, so a null description walks
    // the whole table.
    static const ComponentDescription any {};
    return ComponentRegistry::shared().findNext(previous, description ? *description : any);
}

OSStatus OpenAComponent(Component component, ComponentInstance* outInstance)
{
    if (!outInstance)
        return kAudio_ParamError;
    *outInstance = nullptr;
    // The handle is cleared before the open, so a failure leaves the caller with null and not an
    // old value.
    OSStatus status = noErr;
    fnd::Ref<AUBase> unit = ComponentRegistry::shared().open(component, &status);
    if (!unit)
        return status;
    // The handle keeps one reference until CloseComponent.
    unit->retain();
    *outInstance = unit.get();
    return noErr;
}

OSStatus CloseComponent(ComponentInstance instance)
{
    if (!instance)
        return kAudio_ParamError;
    // Cleanup runs before the reference is dropped, while the object is still whole and its
    // override can be reached; the base destructor does not call it.
    instance->DoCleanup();
    instance->release();
    return noErr;
}

OSStatus AudioUnitInitialize(AudioUnit unit) { return unit ? unit->DoInitialize() : kAudio_ParamError; }

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    if (!unit)
        return kAudio_ParamError;
    unit->DoCleanup();
    return noErr;
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    return unit ? unit->DoReset(scope, element) : kAudio_ParamError;
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32* outDataSize, bool* outWritable)
{
    if (!unit)
        return kAudio_ParamError;
    UInt32 size = 0;
    bool writable = false;
    const OSStatus status = unit->DispatchGetPropertyInfo(id, scope, element, size, writable);
    // The caller's variables are written only on success, and either pointer may be null.
    if (status == noErr) {
        if (outDataSize)
            *outDataSize = size;
        if (outWritable)
            *outWritable = writable;
    }
    return status;
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    void* outData, UInt32* ioDataSize)
{
    if (!unit || !ioDataSize)
        return kAudio_ParamError;
    return unit->DispatchGetProperty(id, scope, element, outData, *ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    const void* data, UInt32 dataSize)
{
    return unit ? unit->DispatchSetProperty(id, scope, element, data, dataSize) : kAudio_ParamError;
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue* outValue)
{
    if (!unit || !outValue)
        return kAudio_ParamError;
    // Works on a copy, so the caller's value stays as it was if the lookup fails or an override
    // throws.
    AudioUnitParameterValue value = *outValue;
    OSStatus status;
    // GetParameter has no guarded wrapper in the unit, so exceptions from an override are stopped
    // here.
    try {
        status = unit->GetParameter(id, scope, element, value);
    } catch (...) {
        status = statusOfCurrentException(ShortStatus::Unknown);
    }
    if (status == noErr)
        *outValue = value;
    return status;
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue value, UInt32 bufferOffsetInFrames)
{
    if (!unit)
        return kAudio_ParamError;
    // As with the getter, this is the place that keeps an override's exception from reaching the
    // host.
    try {
        return unit->SetParameter(id, scope, element, value, bufferOffsetInFrames);
    } catch (...) {
        return statusOfCurrentException(ShortStatus::Unknown);
    }
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
    UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData)
{
    if (!unit || !inTimeStamp || !ioData)
        return kAudio_ParamError;
    // Missing flags count as 0, which lets the unit work with a reference throughout.
    AudioUnitRenderActionFlags flags = ioActionFlags ? *ioActionFlags : 0;
    const OSStatus status = unit->DoRender(flags, *inTimeStamp, inOutputBusNumber, inNumberFrames, *ioData);
    // Flags go back to the caller even when the render failed, including changes made by the input
    // callback.
    if (ioActionFlags)
        *ioActionFlags = flags;
    return status;
}

OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    // A null proc is refused when adding; removal needs no such check, as it simply finds no
    // match.
    if (!unit || !proc)
        return kAudio_ParamError;
    unit->AddPropertyListener(id, proc, refCon);
    return noErr;
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
    AudioUnitPropertyListenerProc proc, void* refCon)
{
    if (!unit)
        return kAudio_ParamError;
    unit->RemovePropertyListener(id, proc, refCon);
    return noErr;
}

} // namespace au
