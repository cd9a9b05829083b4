#pragma once
// Data: bytes (NSData / NSMutableData) with a mutability flag fixed at
// creation; a mutating call on immutable data throws
// NSInternalInconsistencyException. Files: read whole, write whole,
// atomically (temporary file in the same folder, fsync, rename) or not.
// Ownership: the object owns its bytes; bytes() stays valid until the next
// mutation.
// Threads: immutable data is shareable; mutable data is confined to its owner.

#include "fnd/Object.hpp"
#include "fnd/Range.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fnd {

class Error;
class String;

class Data final : public Object {
    FND_CLASS_STATIC(Data, Object)
    static Ref<Data> create();
    static Ref<Data> create(const void* bytes, size_t length);
    static Ref<Data> create(std::vector<uint8_t> bytes);
    static Ref<Data> createMutable(size_t capacity = 0);
    static Ref<Data> createMutable(const void* bytes, size_t length);
    /// Zero-filled mutable data of `length` bytes (dataWithLength:).
    static Ref<Data> dataWithLength(size_t length);
    /// The file's bytes, or nil with an NSPOSIXErrorDomain error (NSFilePathErrorKey set).
    static Ref<Data> dataWithContentsOfFile(const String& path, Ref<Error>* outError = nullptr);

    /// The class of mutable data is NSMutableData, of immutable data NSData.
    const ClassInfo& objectClass() const override;
    static const ClassInfo& mutableClass();
    bool isMutable() const noexcept { return mutable_; }
    const uint8_t* bytes() const noexcept { return bytes_.data(); }
    size_t length() const noexcept { return bytes_.size(); }
    const std::vector<uint8_t>& vector() const noexcept { return bytes_; }
    /// Throws NSRangeException when the range passes the end.
    void getBytes(void* buffer, Range range) const;
    Ref<Data> subdataWithRange(Range range) const;
    /// The first occurrence of `needle` within `range` (whole data by default).
    Range rangeOfData(const Data& needle) const;

    // Mutation (mutable data only).
    uint8_t* mutableBytes();
    void setLength(size_t length); // new bytes are zero
    void increaseLengthBy(size_t extra) { setLength(length() + extra); }
    void appendBytes(const void* bytes, size_t length);
    void appendData(const Data& other) { appendBytes(other.bytes(), other.length()); }
    void replaceBytesInRange(Range range, const void* bytes, size_t length);
    void resetBytesInRange(Range range);
    void setData(const Data& other);

    /// writeToFile:atomically: (errors in NSPOSIXErrorDomain with NSFilePathErrorKey).
    bool writeToFile(const String& path, bool atomically, Ref<Error>* outError = nullptr) const;

    String description() const override; // "<0a0b0c0d 0e0f>"
    size_t sizeOf() const override; // own block + length
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override; // immutable data: itself
    Ref<Object> mutableCopy() const override;

private:
    Data(std::vector<uint8_t> bytes, bool isMutable) : bytes_(std::move(bytes)), mutable_(isMutable) { }
    void checkMutable(const char* method) const;
    std::vector<uint8_t> bytes_;
    bool mutable_;
};

} // namespace fnd
