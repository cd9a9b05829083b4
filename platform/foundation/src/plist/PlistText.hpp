#pragma once
// Text helpers shared by the property-list readers and writers: base64, the
// ISO 8601 date form, shortest round-trip reals, integers as text, and UTF-8 /
// UTF-16 conversion. Pure functions over bytes; no fnd objects.
// Threads: stateless, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd::plist::detail {

/// Base64 of `bytes`, broken into lines of at most `lineLength` characters
/// (0 = one line). Each line is preceded by `indent` and followed by "\n".
std::string encodeBase64(const uint8_t* bytes, size_t size, size_t lineLength, std::string_view indent);
/// Decodes base64, ignoring white space; nullopt on any other character or a
/// malformed tail.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

/// "2001-01-01T00:00:00Z" for seconds since 2001-01-01 UTC (fractions dropped,
/// rounded towards the past). Years outside 0000-9999 get ISO 8601's expanded
/// form ("+10000-01-01T00:00:00Z", "-0001-12-31T00:00:00Z"), which names them
/// in messages but which the four-digit form, and so XML, cannot carry.
std::string formatISO8601(double secondsSinceReferenceDate);
/// The date lies in the years 0000-9999 (false for NaN).
bool hasFourDigitYear(double secondsSinceReferenceDate);
/// Parses "YYYY[-MM[-DD[THH[:MM[:SS[.fff]]]]]]Z?" (UTC); nullopt when malformed.
std::optional<double> parseISO8601(std::string_view text);

/// Shortest text that reads back to the same double; "nan", "+infinity",
/// "-infinity" for the special values. Text forms have one real type that
/// readers read as a double, so a single-precision value is written as the
/// double it widens to (0.1f as "0.10000000149011612"), never in its own
/// shortest form, which would read back as a different number.
std::string formatReal(double value);
/// Parses a real as written above, plus "inf", "infinity" and a leading "+".
std::optional<double> parseReal(std::string_view text);

/// An integer read from text: signed when it fits int64, else unsigned.
struct ParsedInteger {
    bool isUnsigned = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
};
/// Decimal or "0x" hexadecimal with an optional sign; nullopt when malformed
/// or outside [INT64_MIN, UINT64_MAX].
std::optional<ParsedInteger> parseInteger(std::string_view text);

/// UTF-8 from UTF-16 code units; nullopt on an unpaired surrogate.
std::optional<std::string> utf8FromUTF16(const uint16_t* units, size_t count);
/// UTF-16 code units of valid UTF-8 text (invalid bytes become U+FFFD).
std::vector<uint16_t> utf16FromUTF8(std::string_view text);
/// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);
/// True when every byte is below 0x80.
bool isASCII(std::string_view text);
/// UTF-8 text of bytes read as Latin-1 (ASCII stays as it is).
std::string utf8FromLatin1(const uint8_t* bytes, size_t size);

} // namespace fnd::plist::detail
