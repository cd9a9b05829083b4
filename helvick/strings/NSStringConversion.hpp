#pragma once
// NSString(Conversion): the host's text forms: the group separator (code 29)
// that stands for "@" in stored text, four-character codes, length-prefixed
// names, byte counts with units (powers of two) and percent-escaped
// identifiers. Answers the platform gives as nil are std::nullopt.
// Threads: pure functions; safe from any thread (numberOfBytes reads the
// current locale).

#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

/// A file-system name of up to 255 UTF-16 units with its length.
struct HFSUniStr255 {
    uint16_t length = 0;
    char16_t unicode[255] = {};
};

namespace NSStringConversion {

/// Every group separator becomes "@"; a text without one is answered as is.
fnd::String decodeGSToAtSigns(const fnd::String& text);
/// Every "@" becomes the group separator.
fnd::String encodeAtSignsToGS(const fnd::String& text);
/// The first four characters, each cut to 8 bits, first one highest;
/// shorter texts are padded with spaces.
uint32_t fourCharacterCode(const fnd::String& text);
/// The four bytes of the code, highest first, bytes below 32 as spaces; nil
/// when a byte is not ASCII.
std::optional<fnd::String> stringWithFourCharacterCode(uint32_t code);
/// The record's characters (its length cut at 255).
fnd::String stringWithHFSUniStr255(const HFSUniStr255& name);
/// A name of one length byte and that many UTF-8 bytes (cut at the bytes
/// there are); an empty handle gives ""; nil when the bytes are not UTF-8.
std::optional<fnd::String> stringWithNameHandle(const fnd::Data& handle);
/// "999B", "1.0KB", ... "1.0TB": a unit from 1000 of the unit below it.
fnd::String stringDescribingNumberOfBytes(int64_t count);
/// A size with an optional unit: "1.5 GB", "2k", "1,024" (K, KB, M, MB, G,
/// GB, TB; "T" alone is no unit), rounded to the nearest integer.
int64_t numberOfBytes(const fnd::String& text);
/// Percent escapes of the characters not legal in a URL and of "/", "&" and
/// "*" (UTF-8; "+" stays).
std::optional<fnd::String> urlEncodedUuid(const fnd::String& text);
/// Every percent escape replaced; nil for a malformed escape or bytes that
/// are not UTF-8.
std::optional<fnd::String> urlDecodedUuid(const fnd::String& text);

} // namespace NSStringConversion
