#pragma once
// ByteBuffer: the growable byte buffer the codecs write into. Appending to a
// full buffer doubles its capacity. ByteBufferCreateData hands the storage to
// a new fnd::Data without copying and frees the record.
// Ownership: the caller owns the record from ByteBufferCreateWithCapacity
// until ByteBufferCreateData (or ByteBufferFree).
// Threads: confined to its owner.

#include "fnd/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteBuffer {
    std::vector<uint8_t> bytes; // bytes.size() is the length, bytes.capacity() at least 1
};

/// A new, empty buffer with room for `capacity` bytes (1 when 0 is asked).
ByteBuffer* ByteBufferCreateWithCapacity(size_t capacity);
/// Appends one byte, doubling the capacity when the buffer is full.
inline void ByteBufferAppendByte(ByteBuffer* buffer, uint8_t byte)
{
    if (buffer->bytes.size() == buffer->bytes.capacity())
        buffer->bytes.reserve(buffer->bytes.capacity() * 2);
    buffer->bytes.push_back(byte);
}
/// Appends the bytes of a C string without its terminating zero.
void ByteBufferAppendCString(ByteBuffer* buffer, const char* text);
/// A Data over the buffer's bytes (no copy); frees the record.
fnd::Ref<fnd::Data> ByteBufferCreateData(ByteBuffer* buffer);
/// The same (the platform's autoreleased form).
inline fnd::Ref<fnd::Data> ByteBufferData(ByteBuffer* buffer) { return ByteBufferCreateData(buffer); }
/// Frees a record that was not turned into data.
void ByteBufferFree(ByteBuffer* buffer);
