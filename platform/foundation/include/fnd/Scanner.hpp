#pragma once
// Scanner (NSScanner): reads numbers, literal strings and runs of characters
// from a string, front to back. Before each scan it steps over the
// characters to be skipped (white space and line breaks unless changed; none
// when set to null). A scan that fails leaves the scan location where it was,
// skipped characters included. Locations count UTF-16 units; sets are
// matched by code point, so a surrogate pair is read as one character.
// Literal strings match without regard to case unless setCaseSensitive(true),
// as the platform's scanner does.
// Ownership: the scanner keeps its string and a reference to the skip set.
// Threads: confined to its owner.

#include "fnd/CharacterSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fnd {

class Scanner final : public Object {
    FND_CLASS(Scanner, Object)

    /// scannerWithString: (location 0, white space and line breaks skipped).
    static Ref<Scanner> create(const String& text);

    const String& string() const noexcept { return text_; }

    /// The characters stepped over before each scan; null skips nothing.
    const Ref<CharacterSet>& charactersToBeSkipped() const noexcept { return skip_; }
    void setCharactersToBeSkipped(Ref<CharacterSet> set) { skip_ = std::move(set); }
    /// Whether scanString and scanUpToString match case (default false).
    bool caseSensitive() const noexcept { return caseSensitive_; }
    void setCaseSensitive(bool flag) noexcept { caseSensitive_ = flag; }

    /// In UTF-16 units.
    size_t scanLocation() const noexcept { return location_; }
    /// Throws NSRangeException past the end of the string.
    void setScanLocation(size_t location);
    /// No characters left but skipped ones.
    bool isAtEnd() const;

    /// [+-] digits [. digits] [e [+-] digits]; overflow gives an infinity.
    bool scanDouble(double* value);
    bool scanFloat(float* value);
    /// [+-] digits, saturated at the type's limits on overflow (all digits are read).
    bool scanInteger(int64_t* value);
    bool scanInt(int32_t* value);
    /// The literal text at the location (see caseSensitive); `out` gets the
    /// characters as they stand in the scanned string.
    bool scanString(const String& literal, String* out = nullptr);
    /// The characters up to the next occurrence of `stop`, or to the end when
    /// it does not occur; false when no character comes before it.
    bool scanUpToString(const String& stop, String* out = nullptr);
    /// The longest run (at least one) of characters of the set.
    bool scanCharactersFromSet(const CharacterSet& set, String* out = nullptr);
    /// The longest run (at least one) of characters outside the set.
    bool scanUpToCharactersFromSet(const CharacterSet& set, String* out = nullptr);

private:
    explicit Scanner(const String& text);
    /// The location after the characters to be skipped, from the current one.
    size_t afterSkipped() const;
    /// Whether `literal` (UTF-16) matches at `at`; sets the matched length.
    bool matchesAt(const std::u16string& literal, size_t at, size_t& matched) const;
    String substring(size_t begin, size_t end) const;

    String text_;
    std::u16string units_;
    Ref<CharacterSet> skip_;
    size_t location_ = 0;
    bool caseSensitive_ = false;
};

} // namespace fnd
