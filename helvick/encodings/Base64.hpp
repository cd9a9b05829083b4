#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding) of data, with optional
// line breaks: every line of 76 characters, and the last one, ends in a line
// feed. The decoder never fails: bytes outside the alphabet (bytes of 128
// and above, white space, line breaks) are skipped, "=" counts as a zero
// symbol that shortens its group, and symbols that do not complete a group of
// four at the end are dropped. Its output is at most three quarters of its
// input.
// The Create functions answer new data that the caller owns; the NSDataBase64
// functions are the category on data. The Into functions write into a buffer
// the caller provides; the Reference forms follow the rules one symbol at a
// time and are what the fast forms (whole groups, vector instructions where
// the processor has them) are checked against.
// Threads: pure functions; safe from any thread.

#include "fnd/Data.hpp"

#include <cstddef>
#include <cstdint>

/// The encoded form, with a line feed after every 76 characters and at the
/// end of a last shorter line when `newlines` is set.
fnd::Ref<fnd::Data> Base64CreateDataByEncodingDataWithNewlines(const fnd::Data& data, bool newlines);
/// The encoded form without line breaks.
fnd::Ref<fnd::Data> Base64CreateDataByEncodingData(const fnd::Data& data);
/// The decoded bytes.
fnd::Ref<fnd::Data> Base64CreateDataByDecodingData(const fnd::Data& data);

/// The same over raw bytes.
fnd::Ref<fnd::Data> Base64CreateDataByEncodingBytes(const void* bytes, size_t length, bool newlines);
fnd::Ref<fnd::Data> Base64CreateDataByDecodingBytes(const void* bytes, size_t length);

/// The exact length of the encoded form of `length` bytes.
size_t Base64EncodedLength(size_t length, bool newlines) noexcept;
/// Writes the encoded form, Base64EncodedLength(length, newlines) bytes, to `out`.
void Base64EncodeInto(const void* bytes, size_t length, bool newlines, uint8_t* out) noexcept;
/// The same, one group of three bytes at a time.
void Base64EncodeIntoReference(const void* bytes, size_t length, bool newlines, uint8_t* out) noexcept;
/// The most bytes decoding `length` bytes can give (three for every four input bytes).
size_t Base64DecodedLengthBound(size_t length) noexcept;
/// Writes the decoded bytes to `out`, which has room for
/// Base64DecodedLengthBound(length) bytes; answers how many were written.
size_t Base64DecodeInto(const void* bytes, size_t length, uint8_t* out) noexcept;
/// The same, one input byte at a time.
size_t Base64DecodeIntoReference(const void* bytes, size_t length, uint8_t* out) noexcept;

namespace NSDataBase64 {

/// dataByEncodingAsBase64: without line breaks.
fnd::Ref<fnd::Data> dataByEncodingAsBase64(const fnd::Data& data);
/// dataByEncodingAsBase64WithNewlines:.
fnd::Ref<fnd::Data> dataByEncodingAsBase64WithNewlines(const fnd::Data& data, bool newlines);
/// dataByDecodingFromBase64.
fnd::Ref<fnd::Data> dataByDecodingFromBase64(const fnd::Data& data);

} // namespace NSDataBase64
