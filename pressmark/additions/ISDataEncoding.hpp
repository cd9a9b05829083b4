#pragma once
// The print-ordering library's data utilities: a growable byte buffer,
// Base64 (RFC 4648 alphabet, optional 76-column lines), zlib compression for
// compressed server conversations, the POSIX cksum checksum of asset files,
// and XML property-list helpers.
// Decompression never grows past the library's maximum decompressed length
// (a setting), whatever the caller's length hint says.
// Ownership: results are new objects owned by the caller; a ByteBuffer is
// owned by its creator until ByteBufferCreateData or ByteBufferFree.
// Threads: pure functions; safe from any thread.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/DecimalNumber.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

/// A growable byte buffer; `bytes.size()` is the capacity, `length` the bytes in use.
struct ByteBuffer {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    size_t capacity() const noexcept { return bytes.size(); }
};

/// A new empty buffer of the capacity (0 means 1).
ByteBuffer* ByteBufferCreateWithCapacity(size_t capacity);
/// Appends one byte, doubling the capacity first when the buffer is full.
void ByteBufferAppendByte(ByteBuffer* buffer, uint8_t byte);
/// A data object that takes over the buffer's bytes; the buffer is freed.
fnd::Ref<fnd::Data> ByteBufferCreateData(ByteBuffer* buffer);
void ByteBufferFree(ByteBuffer* buffer);

/// Base64 text of the data, with a "\n" after every 76 characters and at the
/// end when `withNewlines`; empty data gives empty data.
fnd::Ref<fnd::Data> IS_Base64CreateDataByEncodingDataWithNewlines(const fnd::Data& data, bool withNewlines);
fnd::Ref<fnd::Data> IS_Base64CreateDataByEncodingData(const fnd::Data& data);
/// The decoded bytes; characters outside the alphabet (line breaks too) are skipped.
fnd::Ref<fnd::Data> IS_Base64CreateDataByDecodingData(const fnd::Data& data);

namespace IS_Base64 {
fnd::Ref<fnd::Data> dataByEncodingAsBase64(const fnd::Data& data);
fnd::Ref<fnd::Data> dataByEncodingAsBase64WithNewlines(const fnd::Data& data, bool withNewlines);
fnd::Ref<fnd::Data> dataByDecodingFromBase64(const fnd::Data& data);
} // namespace IS_Base64

namespace ISNSDataCompressionExtensions {
/// The zlib stream of the data (default level); null on a zlib error.
fnd::Ref<fnd::Data> dataByCompressingWithZlib(const fnd::Data& data);
/// The inflated bytes of a zlib stream; the buffer starts at the hint (1024
/// when 0) and doubles while too small. Null for a broken or truncated
/// stream, or one that inflates past the maximum decompressed length.
fnd::Ref<fnd::Data> dataByUncompressingWithZlib(const fnd::Data& data, uint64_t uncompressedDataLengthHint);
/// The same with the compressed length as the hint.
fnd::Ref<fnd::Data> dataByUncompressingWithZlib(const fnd::Data& data);
} // namespace ISNSDataCompressionExtensions

/// The cksum CRC and length of what `fd` reads until its end: 0 on success,
/// 1 on a read error. The length is the full byte count (cksum's).
int crc(int fd, uint32_t* crcOut, uint64_t* lengthOut);

namespace ISNSFileManagerExtensions {
/// "%u %llu": the cksum CRC, a blank and the byte count, as cksum prints
/// them; nil for an empty path, a file that cannot be opened or read.
std::optional<fnd::String> checksumForFileAtPath(const fnd::String& path);
} // namespace ISNSFileManagerExtensions

namespace ISXMLEncoding {
/// XML property-list data of xmlPropertyListSafeDictionary; null when the
/// dictionary is not a property list.
fnd::Ref<fnd::Data> xmlData(const fnd::Dictionary& dictionary);
/// The dictionary of XML (or any) property-list data; null otherwise.
fnd::Ref<fnd::Dictionary> dictionaryWithXMLData(const fnd::Data& data);
} // namespace ISXMLEncoding

namespace ISXMLEncodingJaguarFixForBUGDESK3185517 {
/// On the Jaguar release decimal numbers at any depth become ordinary
/// numbers with the same double; on every other release the collection itself.
fnd::Ref<fnd::Array> xmlPropertyListSafeArray(const fnd::Ref<fnd::Array>& array);
fnd::Ref<fnd::Dictionary> xmlPropertyListSafeDictionary(const fnd::Ref<fnd::Dictionary>& dictionary);
fnd::Ref<fnd::Set> xmlPropertyListSafeSet(const fnd::Ref<fnd::Set>& set);
fnd::Value xmlPropertyListSafeNumberValue(const fnd::Ref<fnd::DecimalNumber>& number);
} // namespace ISXMLEncodingJaguarFixForBUGDESK3185517
