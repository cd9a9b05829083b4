// The codecs' byte buffer.

#include "helvick/encodings/ByteBuffer.hpp"

#include <cstring>

// Makes, fills and frees the heap record behind the codecs' output. Asking for 0 reserves 1 byte,
// since appending doubles the capacity and twice 0 would still be 0.
ByteBuffer* ByteBufferCreateWithCapacity(size_t capacity)
{
    auto* buffer = new ByteBuffer;
    buffer->bytes.reserve(capacity ? capacity : 1);
    return buffer;
}

void ByteBufferAppendCString(ByteBuffer* buffer, const char* text)
{
    for (const char* p = text; *p; ++p)
        ByteBufferAppendByte(buffer, uint8_t(*p));
}

fnd::Ref<fnd::Data> ByteBufferCreateData(ByteBuffer* buffer)
{
    auto data = fnd::Data::create(std::move(buffer->bytes));
    delete buffer;
    return data;
}

void ByteBufferFree(ByteBuffer* buffer)
{
    delete buffer;
}
