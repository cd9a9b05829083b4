/*
 * Reads and writes the fields of an index entry at fixed byte offsets, and gives neutral default
 * answers for the work that subclasses take over. A new provider starts with the default function
 * record, which the setters replace in whole or for the comparator alone. The factories construct
 * first, then run the init step, and return null if it fails. A copy starts as a bare instance,
 * receives the base state and passes through onInitCopy last.
 */
#include "corwick/cache/XTIndexProvider.hpp"

#include "fnd/ClassInfo.hpp"

#include <cstring>

FND_DEFINE_CLASS(XTIndexProvider)

namespace {

// Going through memcpy lets an entry start at any address, aligned for T or not. A null entry
// leaves the 0 set at the start.
template<class T>
T readField(const void* entry, size_t offset)
{
    T value = 0;
    if (entry)
        std::memcpy(&value, static_cast<const uint8_t*>(entry) + offset, sizeof value);
    return value;
}

// T is deduced from the argument, so each setter's parameter type fixes how many bytes are
// written: a uint64_t serial at offset 16 fills bytes 16 to 23, the last of the 24.
template<class T>
void writeField(void* entry, size_t offset, T value)
{
    if (entry)
        std::memcpy(static_cast<uint8_t*>(entry) + offset, &value, sizeof value);
}

} // namespace

extern "C" {

uint32_t sXTIndexCapacityFN(const void* entry) { return readField<uint32_t>(entry, 0); }
uint32_t sXTIndexDataLengthFN(const void* entry) { return readField<uint32_t>(entry, 4); }
uint64_t sXTIndexDataOffsetFN(const void* entry) { return readField<uint64_t>(entry, 8); }
uint64_t sXTIndexSerialNumberFN(const void* entry) { return readField<uint64_t>(entry, 16); }
void sXTSetIndexCapacityFN(void* entry, uint32_t capacity) { writeField(entry, 0, capacity); }
void sXTSetIndexDataLengthFN(void* entry, uint32_t length) { writeField(entry, 4, length); }
void sXTSetIndexDataOffsetFN(void* entry, uint64_t offset) { writeField(entry, 8, offset); }
void sXTSetIndexSerialNumberFN(void* entry, uint64_t serial) { writeField(entry, 16, serial); }

// The initializers are positional and must keep the member order of XTIndexEntryFunctions. The
// last slot, the comparator, stays null until a setter supplies one.
const XTIndexEntryFunctions sXTIndexEntryDefaultFunctions = {
    sXTIndexCapacityFN,
    sXTIndexDataLengthFN,
    sXTIndexDataOffsetFN,
    sXTIndexSerialNumberFN,
    sXTSetIndexCapacityFN,
    sXTSetIndexDataLengthFN,
    sXTSetIndexDataOffsetFN,
    sXTSetIndexSerialNumberFN,
    nullptr,
};

} // extern "C"

XTIndexProvider::XTIndexProvider() : indexEntryFN_(sXTIndexEntryDefaultFunctions) { }

fnd::Ref<XTIndexProvider> XTIndexProvider::create()
{
    auto provider = fnd::Ref<XTIndexProvider>::adopt(new XTIndexProvider());
    return provider->init() ? provider : nullptr;
}

fnd::Ref<XTIndexProvider> XTIndexProvider::createWithFixedUnitSize(uint32_t unitSize)
{
    auto provider = fnd::Ref<XTIndexProvider>::adopt(new XTIndexProvider());
    return provider->initWithFixedUnitSize(unitSize) ? provider : nullptr;
}

bool XTIndexProvider::initWithFixedUnitSize(uint32_t unitSize)
{
    if (!init())
        return false;
    fixedUnitSize_ = unitSize;
    return true;
}

fnd::Ref<XTIndexProvider> XTIndexProvider::newInstanceForCopy() const
{
    auto provider = fnd::Ref<XTIndexProvider>::adopt(new XTIndexProvider());
    return provider->init() ? provider : nullptr;
}

fnd::Ref<fnd::Object> XTIndexProvider::copy() const
{
    fnd::Ref<XTIndexProvider> copy = newInstanceForCopy();
    if (!copy)
        return nullptr;
    // Only these three fields are carried over, so a subclass with state of its own has to fill it
    // in newInstanceForCopy or onInitCopy.
    copy->flags_ = flags_;
    copy->fixedUnitSize_ = fixedUnitSize_;
    copy->indexEntryFN_ = indexEntryFN_;
    return onInitCopy(copy);
}

// This replaces the comparator too: a record with a null compareFn clears one set earlier, so call
// setCompareFunction afterwards.
void XTIndexProvider::setIndexEntryFunctions(const XTIndexEntryFunctions* functions)
{
    if (functions)
        indexEntryFN_ = *functions;
}

void XTIndexProvider::setCompareFunction(int (*compareFn)(void*, const void*, const void*))
{
    if (compareFn)
        indexEntryFN_.compareFn = compareFn;
}

bool XTIndexProvider::isProviderForKey(const fnd::Ref<fnd::Object>&) const { return false; }

fnd::Ref<fnd::Object> XTIndexProvider::newSearchIdentifierForCriteria(const fnd::Ref<fnd::Object>&)
{
    return nullptr;
}

fnd::Ref<fnd::Object> XTIndexProvider::newIdentifierForIndexEntry(const void*, uint32_t, uint32_t)
{
    return nullptr;
}

XTIndexEntryBuffer XTIndexProvider::newSearchIndexEntryForIdentifier(const fnd::Ref<fnd::Object>&)
{
    return nullptr;
}

fnd::Ref<fnd::Object> XTIndexProvider::newObjectWithData(
    void* bytes, const void* entry, const fnd::Ref<fnd::Object>&)
{
    // The call is virtual, so a subclass that lends buffers but keeps this method gets them back
    // through its own override.
    releaseDataPointer(bytes, entry);
    return nullptr;
}

bool XTIndexProvider::initializeEntry(void*, const fnd::Ref<fnd::Object>&) { return false; }

bool XTIndexProvider::updateEntry(void*, const fnd::Ref<fnd::Object>&) { return false; }

uint32_t XTIndexProvider::dataPointer(void** outBuffer, const void*)
{
    if (outBuffer)
        *outBuffer = nullptr;
    return 0;
}

bool XTIndexProvider::releaseDataPointer(void*, const void*) { return false; }
