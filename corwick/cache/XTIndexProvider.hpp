#pragma once
// XTIndexProvider: defines what a catalog file's index entries hold. The file
// itself knows only a fixed entry size and reaches an entry's capacity,
// length, block offset and serial number through the provider's nine
// index-entry functions; the provider also compares entries, turns
// identifiers into search entries and back, and lends the buffers that blocks
// are read into. This base class gives the default 24-byte entry layout and
// neutral answers (NO, nil, 0) to everything else, so a catalog file with a
// base provider can hold a header but store nothing; subclasses override.
// Default entry (little-endian, no padding): capacity u32 at 0, length u32 at
// 4, block offset u64 at 8, serial number u64 at 16.
// Ownership: search entries are heap buffers owned by the caller; data
// buffers from dataPointer belong to the caller until given back with
// releaseDataPointer (or handed on to newObjectWithData). Other raw pointer
// parameters (entries, files) are borrowed for the call, never taken.
// Threads: immutable once its functions are set; one provider may serve any
// number of files on any threads.

#include "corwick/base/XTObject.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <memory>

/// The nine index-entry functions. Getters answer 0 and setters do nothing
/// for a null entry. compareFn is called as a sort comparator whose context is
/// the base of the index table; it answers 0 for the entry of an identifier.
struct XTIndexEntryFunctions {
    uint32_t (*capacityFn)(const void* entry);
    uint32_t (*lengthFn)(const void* entry);
    uint64_t (*offsetFn)(const void* entry);
    uint64_t (*serialNumberFn)(const void* entry);
    void (*setCapacityFn)(void* entry, uint32_t capacity);
    void (*setLengthFn)(void* entry, uint32_t length);
    void (*setOffsetFn)(void* entry, uint64_t offset);
    void (*setSerialNumberFn)(void* entry, uint64_t serialNumber);
    int (*compareFn)(void* context, const void* a, const void* b);
};

extern "C" {
/// The default record: the 24-byte layout, no compare function.
extern const XTIndexEntryFunctions sXTIndexEntryDefaultFunctions;
uint32_t sXTIndexCapacityFN(const void* entry);
uint32_t sXTIndexDataLengthFN(const void* entry);
uint64_t sXTIndexDataOffsetFN(const void* entry);
uint64_t sXTIndexSerialNumberFN(const void* entry);
void sXTSetIndexCapacityFN(void* entry, uint32_t capacity);
void sXTSetIndexDataLengthFN(void* entry, uint32_t length);
void sXTSetIndexDataOffsetFN(void* entry, uint64_t offset);
void sXTSetIndexSerialNumberFN(void* entry, uint64_t serialNumber);
}

/// A heap index entry (search entries, scratch entries); freed with delete[].
using XTIndexEntryBuffer = std::unique_ptr<uint8_t[]>;

class XTIndexProvider : public XTObject {
    FND_CLASS(XTIndexProvider, XTObject)
    /// init: the default function record.
    static fnd::Ref<XTIndexProvider> create();
    /// initWithFixedUnitSize:.
    static fnd::Ref<XTIndexProvider> createWithFixedUnitSize(uint32_t unitSize);

    /// copyWithZone:: a new provider of the same class with the flags, unit
    /// size and functions copied, passed through onInitCopy.
    fnd::Ref<fnd::Object> copy() const override;

    const XTIndexEntryFunctions* indexEntryFunctions() const noexcept { return &indexEntryFN_; }
    /// Copies all nine functions; nothing for a null pointer.
    void setIndexEntryFunctions(const XTIndexEntryFunctions* functions);
    /// Replaces the compare function; nothing for a null one.
    void setCompareFunction(int (*compareFn)(void*, const void*, const void*));

    virtual uint32_t indexEntrySize() const { return 0; }
    virtual uint32_t version() const { return 0; }
    virtual uint32_t dataType() const { return 0; }
    uint32_t fixedUnitSize() const noexcept { return fixedUnitSize_; }
    void setFixedUnitSize(uint32_t size) noexcept { fixedUnitSize_ = size; }
    uint32_t flags() const noexcept { return flags_; }
    void setFlags(uint32_t flags) noexcept { flags_ = flags; }
    virtual bool isProviderForKey(const fnd::Ref<fnd::Object>& key) const;

    /// A search identifier for the criteria; nil in the base.
    virtual fnd::Ref<fnd::Object> newSearchIdentifierForCriteria(const fnd::Ref<fnd::Object>& criteria);
    /// A real identifier made from a stored entry; nil in the base.
    virtual fnd::Ref<fnd::Object> newIdentifierForIndexEntry(
        const void* entry, uint32_t indexVersion, uint32_t indexDataType);
    /// A heap entry of indexEntrySize() bytes that compares 0 with the
    /// identifier's entry; null in the base.
    virtual XTIndexEntryBuffer newSearchIndexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier);
    /// An object made from a block's data; the provider takes the buffer
    /// (from dataPointer) in every case. Nil in the base (the buffer is given back).
    virtual fnd::Ref<fnd::Object> newObjectWithData(
        void* bytes, const void* entry, const fnd::Ref<fnd::Object>& identifier);
    /// Fills a new entry's own fields from the identifier; NO in the base.
    virtual bool initializeEntry(void* entry, const fnd::Ref<fnd::Object>& identifier);
    /// Refreshes an entry's own fields from the identifier; NO in the base.
    virtual bool updateEntry(void* entry, const fnd::Ref<fnd::Object>& identifier);
    /// A buffer for the entry's block: its size in bytes, 0 when none (the base).
    /// The catalog file asks only for entries it has checked against its file,
    /// so an entry's capacity is space that the file holds.
    virtual uint32_t dataPointer(void** outBuffer, const void* entry);
    /// Gives a buffer from dataPointer back; NO in the base.
    virtual bool releaseDataPointer(void* buffer, const void* entry);

protected:
    XTIndexProvider();
    ~XTIndexProvider() override = default;
    virtual bool init() { return true; }
    virtual bool initWithFixedUnitSize(uint32_t unitSize);
    /// Makes the bare instance that copy() fills; subclasses answer their own class.
    virtual fnd::Ref<XTIndexProvider> newInstanceForCopy() const;
    /// Hook on a fresh copy; answers its argument.
    virtual fnd::Ref<XTIndexProvider> onInitCopy(const fnd::Ref<XTIndexProvider>& copy) const
    {
        return copy;
    }

private:
    uint32_t flags_ = 0; // carried by copies, not interpreted
    uint32_t fixedUnitSize_ = 0;
    XTIndexEntryFunctions indexEntryFN_;
};
