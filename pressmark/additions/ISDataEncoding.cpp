// Byte buffer, Base64, zlib, cksum checksums and XML property lists (see
// ISDataEncoding.hpp).

#include "pressmark/additions/ISDataEncoding.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"

#include "common/checksum/CksumCrc.hpp"

#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace fnd;

namespace {

// Converts bytes between raw, Base64, zlib and XML property-list form, and computes file
// checksums. Both Base64 directions fill a heap-allocated ByteBuffer and finish with
// ByteBufferCreateData, which also frees it; the alphabet below drives the encoder directly and
// the decoder through a table built at compile time. The zlib functions work in vectors instead,
// with the inflated size held under a setting. File checksums stream through crc, and dictionaries
// pass through the Jaguar conversion before they are written as XML.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers lie above 63, the largest six-bit value, so neither can be confused with a decoded
// character.
constexpr uint8_t kBase64Invalid = 0xFF;
constexpr uint8_t kBase64Pad = 0xFE;
constexpr size_t kBase64LineLength = 76;
// The most a zlib stream inflates per input byte (deflate's limit is 1032:1).
constexpr uint64_t kZlibMaximumRatio = 1032;

// Reverse of kBase64Alphabet, derived from it so that encoder and decoder cannot drift apart: '+'
// stands at index 62, so values['+'] is 62. The second loop stops at 64 to leave out the string's
// terminating zero.
struct Base64DecodingTable {
    uint8_t values[128];
    constexpr Base64DecodingTable() : values()
    {
        for (auto& v : values)
            v = kBase64Invalid;
        for (int i = 0; i < 64; ++i)
            values[uint8_t(kBase64Alphabet[i])] = uint8_t(i);
        values[uint8_t('=')] = kBase64Pad;
    }
};
constexpr Base64DecodingTable kBase64Decoding;

} // namespace

ByteBuffer* ByteBufferCreateWithCapacity(size_t capacity)
{
    auto* buffer = new ByteBuffer;
    // The vector is resized, not reserved, because its size is what counts as capacity. It must be
    // at least 1: ByteBufferAppendByte grows by doubling, and 0 doubled stays 0.
    buffer->bytes.resize(capacity == 0 ? 1 : capacity);
    return buffer;
}

void ByteBufferAppendByte(ByteBuffer* buffer, uint8_t byte)
{
    if (buffer->length == buffer->bytes.size())
        buffer->bytes.resize(buffer->bytes.size() * 2);
    buffer->bytes[buffer->length++] = byte;
}

// Moves the bytes out, cuts the unused capacity and deletes the buffer, so the caller's pointer
// dangles afterwards and must not go to ByteBufferFree as well.
Ref<Data> ByteBufferCreateData(ByteBuffer* buffer)
{
    std::vector<uint8_t> bytes = std::move(buffer->bytes);
    bytes.resize(buffer->length);
    delete buffer;
    return Data::create(std::move(bytes));
}

void ByteBufferFree(ByteBuffer* buffer)
{
    delete buffer;
}

// Packs three bytes into a 24-bit group and emits it as four six-bit indexes, with '=' for the
// missing bytes of a short last group. The single byte 0x4D gives the group 0x4D0000, indexes 19
// and 16, and so "TQ==".
Ref<Data> IS_Base64CreateDataByEncodingDataWithNewlines(const Data& data, bool withNewlines)
{
    const uint8_t* in = data.bytes();
    size_t length = data.length();
    // Room for every Base64 character: 4 bytes give 1 * 4 + 4 = 8, just what two groups need.
    // Newlines are not counted; the buffer doubles if they overflow it.
    ByteBuffer* out = ByteBufferCreateWithCapacity(length / 3 * 4 + 4);
    size_t column = 0;
    auto put = [&](char c) {
        ByteBufferAppendByte(out, uint8_t(c));
        if (withNewlines && ++column == kBase64LineLength) {
            ByteBufferAppendByte(out, '\n');
            column = 0;
        }
    };
    for (size_t i = 0; i < length; i += 3) {
        size_t left = length - i;
        uint32_t group = uint32_t(in[i]) << 16;
        if (left > 1)
            group |= uint32_t(in[i + 1]) << 8;
        if (left > 2)
            group |= in[i + 2];
        put(kBase64Alphabet[(group >> 18) & 63]);
        put(kBase64Alphabet[(group >> 12) & 63]);
        put(left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=');
        put(left > 2 ? kBase64Alphabet[group & 63] : '=');
    }
    // Input of 57 bytes fills one line of 76 characters exactly and put has already ended it, so a
    // newline is added only when the last line is still open. The length test comes first because
    // empty output has no last byte.
    if (withNewlines && out->length > 0 && out->bytes[out->length - 1] != '\n')
        ByteBufferAppendByte(out, '\n');
    return ByteBufferCreateData(out);
}

Ref<Data> IS_Base64CreateDataByEncodingData(const Data& data)
{
    return IS_Base64CreateDataByEncodingDataWithNewlines(data, false);
}

// Gathers six bits per character and writes up to three bytes after each fourth one. A "=" counts
// as a character with value 0 and lowers the number of bytes written: "TQ==" forms 0x4D0000 with
// two pads, so just 0x4D comes out. Characters left over in an unfinished group at the end produce
// nothing.
Ref<Data> IS_Base64CreateDataByDecodingData(const Data& data)
{
    ByteBuffer* out = ByteBufferCreateWithCapacity(data.length() / 4 * 3 + 3);
    uint32_t group = 0;
    int count = 0;
    int pads = 0;
    for (size_t i = 0; i < data.length(); ++i) {
        uint8_t c = data.bytes()[i];
        uint8_t value = kBase64Decoding.values[c & 0x7F];
        if (value == kBase64Invalid) {
            // White space keeps the count of "=", any other skipped byte resets it.
            if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n'))
                pads = 0;
            continue;
        }
        if (value == kBase64Pad) {
            ++pads;
            value = 0;
        } else {
            // Only "=" signs at the end of a group shorten it. In "A=BC" the B resets the count,
            // so all three bytes are written, with six zero bits in place of the "=".
            pads = 0;
        }
        group = (group << 6) | value;
        if (++count == 4) {
            ByteBufferAppendByte(out, uint8_t(group >> 16));
            if (pads < 2)
                ByteBufferAppendByte(out, uint8_t(group >> 8));
            if (pads < 1)
                ByteBufferAppendByte(out, uint8_t(group));
            group = 0;
            count = 0;
            pads = 0;
        }
    }
    return ByteBufferCreateData(out);
}

namespace IS_Base64 {

Ref<Data> dataByEncodingAsBase64(const Data& data)
{
    return IS_Base64CreateDataByEncodingData(data);
}

Ref<Data> dataByEncodingAsBase64WithNewlines(const Data& data, bool withNewlines)
{
    return IS_Base64CreateDataByEncodingDataWithNewlines(data, withNewlines);
}

Ref<Data> dataByDecodingFromBase64(const Data& data)
{
    return IS_Base64CreateDataByDecodingData(data);
}

} // namespace IS_Base64

namespace ISNSDataCompressionExtensions {

Ref<Data> dataByCompressingWithZlib(const Data& data)
{
    // compressBound gives the worst-case size, so compress has enough room even for data that does
    // not shrink. The call then replaces size with the length really written, to which the vector
    // is cut.
    uLongf size = compressBound(uLong(data.length()));
    std::vector<uint8_t> out(size);
    if (compress(out.data(), &size, data.bytes(), uLong(data.length())) != Z_OK)
        return nullptr;
    out.resize(size);
    return Data::create(std::move(out));
}

Ref<Data> dataByUncompressingWithZlib(const Data& data, uint64_t hint)
{
    const uint64_t limit = pressmark::settings().maximumDecompressedLength;
    if (data.length() == 0 || data.length() > std::numeric_limits<uInt>::max())
        return nullptr;
    // The buffer never starts beyond what the input can inflate to, nor beyond the limit.
    uint64_t start = hint == 0 ? 1024 : hint;
    // A large hint cannot force a large allocation: for 10 input bytes the start is at most 10 *
    // 1032 + 64 = 10384, whatever the hint. The product fits 64 bits because the input length was
    // checked against uInt above.
    start = std::min({ start, limit, uint64_t(data.length()) * kZlibMaximumRatio + 64 });
    std::vector<uint8_t> out(std::max<uint64_t>(start, 1));

    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return nullptr;
    stream.next_in = const_cast<Bytef*>(data.bytes());
    stream.avail_in = uInt(data.length());
    size_t produced = 0;
    int status = Z_OK;
    while (true) {
        // The pointer is set again on each pass because resize may move the vector; produced
        // carries the position across.
        stream.next_out = out.data() + produced;
        stream.avail_out = uInt(std::min<size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
        status = inflate(&stream, Z_NO_FLUSH);
        produced = size_t(stream.next_out - out.data());
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR means that no progress was possible, which may just be a full buffer, so the
        // checks below decide. Other codes, such as a request for a preset dictionary, end the
        // loop and lead to null.
        if (status != Z_OK && status != Z_BUF_ERROR)
            break;
        if (stream.avail_out != 0) {
            status = Z_DATA_ERROR; // input ended before the stream did
            break;
        }
        if (out.size() >= limit) {
            status = Z_MEM_ERROR; // more than the limit
            break;
        }
        out.resize(size_t(std::min<uint64_t>(uint64_t(out.size()) * 2, limit)));
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return nullptr;
    out.resize(produced);
    return Data::create(std::move(out));
}

Ref<Data> dataByUncompressingWithZlib(const Data& data)
{
    return dataByUncompressingWithZlib(data, data.length());
}

} // namespace ISNSDataCompressionExtensions

// Reads from the descriptor's current position in blocks of 64 KiB and leaves closing it to the
// caller. Either output pointer may be null, and on a read error neither output is written.
int crc(int fd, uint32_t* crcOut, uint64_t* lengthOut)
{
    constexpr size_t kBlock = 16384;
    std::vector<uint8_t> block(kBlock * 4);
    uint32_t value = 0;
    uint64_t length = 0;
    while (true) {
        ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0) {
            // A read interrupted by a signal has failed without consuming data, so it is simply
            // repeated.
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (got == 0)
            break;
        value = lumcommon::cksumUpdate(value, block.data(), size_t(got));
        length += uint64_t(got);
    }
    // The cksum algorithm also runs the byte count through the CRC, so the value is final only
    // after the whole input has been counted.
    if (crcOut)
        *crcOut = lumcommon::cksumFinish(value, length);
    if (lengthOut)
        *lengthOut = length;
    return 0;
}

namespace ISNSFileManagerExtensions {

std::optional<String> checksumForFileAtPath(const String& path)
{
    if (path.isEmpty())
        return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd <= 0) {
        if (fd == 0)
            ::close(fd);
        return std::nullopt;
    }
    uint32_t value = 0;
    uint64_t length = 0;
    int failed = crc(fd, &value, &length);
    ::close(fd);
    if (failed)
        return std::nullopt;
    return String::format("%u %llu", value, (unsigned long long)length);
}

} // namespace ISNSFileManagerExtensions

namespace ISXMLEncoding {

Ref<Data> xmlData(const Dictionary& dictionary)
{
    // The const_cast serves to obtain a counted reference; the conversion builds new collections
    // and does not alter the caller's dictionary.
    Ref<Dictionary> safe = ISXMLEncodingJaguarFixForBUGDESK3185517::xmlPropertyListSafeDictionary(
        Ref<Dictionary>::retain(const_cast<Dictionary*>(&dictionary)));
    return plist::write(Value(safe), plist::Format::XML);
}

Ref<Dictionary> dictionaryWithXMLData(const Data& data)
{
    return plist::read(data, plist::Mutability::Immutable).asDictionary();
}

} // namespace ISXMLEncoding

namespace ISXMLEncodingJaguarFixForBUGDESK3185517 {

namespace {

// Rebuilds arrays, dictionaries and sets from the inside out, replacing decimal numbers with their
// double; an array inside a dictionary is thus copied along with the dictionary. Dictionary keys
// and other kinds of value are kept as they are. Beyond the property-list depth limit a value is
// returned unconverted, which bounds the recursion.
Value jaguarSafeValue(const Value& value, int depth)
{
    if (depth > plist::kMaximumDepth)
        return value;
    if (auto decimal = value.as<DecimalNumber>())
        return Value(decimal->doubleValue());
    if (auto array = value.asArray()) {
        std::vector<Value> copied;
        for (const Value& element : *array)
            copied.push_back(jaguarSafeValue(element, depth + 1));
        return Value(Array::create(std::move(copied)));
    }
    if (auto dictionary = value.asDictionary()) {
        std::vector<std::pair<Value, Value>> copied;
        for (const auto& entry : *dictionary)
            copied.emplace_back(entry.key, jaguarSafeValue(entry.value, depth + 1));
        return Value(Dictionary::create(copied));
    }
    if (auto set = value.asSet()) {
        std::vector<Value> copied;
        for (const Value& member : *set)
            copied.push_back(jaguarSafeValue(member, depth + 1));
        return Value(Set::create(copied));
    }
    return value;
}

} // namespace

Ref<Array> xmlPropertyListSafeArray(const Ref<Array>& array)
{
    // The condition groups as (Jaguar and non-null), so a null array comes back as null on any
    // release.
    return ISOSIsJaguar() && array ? jaguarSafeValue(Value(array), 0).asArray() : array;
}

Ref<Dictionary> xmlPropertyListSafeDictionary(const Ref<Dictionary>& dictionary)
{
    return ISOSIsJaguar() && dictionary ? jaguarSafeValue(Value(dictionary), 0).asDictionary() : dictionary;
}

Ref<Set> xmlPropertyListSafeSet(const Ref<Set>& set)
{
    return ISOSIsJaguar() && set ? jaguarSafeValue(Value(set), 0).asSet() : set;
}

Value xmlPropertyListSafeNumberValue(const Ref<DecimalNumber>& number)
{
    if (ISOSIsJaguar() && number)
        return Value(number->doubleValue());
    return Value(number);
}

} // namespace ISXMLEncodingJaguarFixForBUGDESK3185517
