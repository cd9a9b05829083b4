#pragma once
// String: an immutable handle over shared UTF-8 text whose lengths, indexes
// and ranges count UTF-16 units, as the platform's strings do. The storage
// is a StringObject (class "NSString"); a default String is the empty text.
// Comparison, case mapping and folding follow the platform's rules (ICU
// inside; no ICU type appears here).
// Ownership: copying a String shares its storage.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"
#include "fnd/Range.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class Array;
class Data;
class Locale;
class StringObject;

/// NSStringCompareOptions (the platform's values).
enum class CompareOptions : uint32_t {
    None = 0,
    CaseInsensitive = 1,
    Literal = 2,
    Backwards = 4,
    Anchored = 8,
    Numeric = 64,
    DiacriticInsensitive = 128,
};
constexpr CompareOptions operator|(CompareOptions a, CompareOptions b) noexcept
{
    return CompareOptions(uint32_t(a) | uint32_t(b));
}
constexpr bool hasOption(CompareOptions set, CompareOptions option) noexcept { return (uint32_t(set) & uint32_t(option)) != 0; }

/// NSStringEncoding (the platform's values).
enum class StringEncoding : uint32_t {
    ASCII = 1,
    UTF8 = 4,
    ISOLatin1 = 5,
    UTF16 = 10, // NSUnicodeStringEncoding: with a byte-order mark, host order when writing
    MacOSRoman = 30,
    UTF16BigEndian = 0x90000100,
    UTF16LittleEndian = 0x94000100,
};

class String {
public:
    String() noexcept = default;
    String(const char* utf8);
    String(std::string_view utf8);
    String(const std::string& utf8) : String(std::string_view(utf8)) { }
    String(std::string&& utf8);
    explicit String(Ref<StringObject> storage) noexcept;

    static String fromUTF16(const char16_t* units, size_t count);
    static String fromUTF16(std::u16string_view units) { return fromUTF16(units.data(), units.size()); }
    /// Decodes bytes in an encoding; nil (std::nullopt) when they are not valid in it.
    static std::optional<String> fromBytes(const void* bytes, size_t length, StringEncoding encoding);
    /// The characters of one UTF-16 unit or code point.
    static String fromCharacter(char32_t codePoint);

    /// stringWithFormat: (see fnd/Format.hpp for the specifiers).
    template<class... Args>
    static String format(std::string_view fmt, const Args&... args);

    // UTF-8 and UTF-16 views.
    std::string_view utf8() const noexcept;
    const char* c_str() const noexcept;
    std::string str() const { return std::string(utf8()); }
    std::u16string utf16() const;
    /// Bytes in an encoding; nil when a character cannot be represented.
    Ref<Data> dataUsingEncoding(StringEncoding encoding, bool allowLossy = false) const;

    /// UTF-16 length.
    size_t length() const noexcept;
    bool isEmpty() const noexcept { return utf8().empty(); }
    bool isASCII() const noexcept;
    /// Throws NSRangeException past the end.
    char16_t characterAtIndex(size_t index) const;
    /// Throws NSRangeException when the range passes the end.
    String substring(Range range) const;
    String substringFromIndex(size_t index) const;
    String substringToIndex(size_t index) const;

    // Equality and comparison.
    bool isEqual(const String& other) const noexcept { return utf8() == other.utf8(); }
    bool operator==(const String& other) const noexcept { return isEqual(other); }
    bool operator==(std::string_view other) const noexcept { return utf8() == other; }
    bool operator==(const char* other) const noexcept { return utf8() == std::string_view(other); }
    size_t hash() const noexcept;
    /// compare:options:range:locale: (range in this string). With a locale and without
    /// Literal, the locale's collation orders the texts (see fnd/Locale.hpp).
    ComparisonResult compare(const String& other, CompareOptions options = CompareOptions::None,
        std::optional<Range> range = std::nullopt, const Locale* locale = nullptr) const;
    ComparisonResult caseInsensitiveCompare(const String& other) const { return compare(other, CompareOptions::CaseInsensitive); }
    /// For ordered containers: literal UTF-16 order.
    bool operator<(const String& other) const { return compare(other, CompareOptions::Literal) == ComparisonResult::Ascending; }

    bool hasPrefix(const String& prefix) const noexcept { return utf8().starts_with(prefix.utf8()); }
    bool hasSuffix(const String& suffix) const noexcept { return utf8().ends_with(suffix.utf8()); }
    /// rangeOfString:options:range: (Range::notFound() when absent; an empty needle is never found).
    Range rangeOf(const String& needle, CompareOptions options = CompareOptions::None,
        std::optional<Range> searchRange = std::nullopt) const;
    bool contains(const String& needle) const { return rangeOf(needle).found(); }

    // Derived strings.
    String appending(const String& other) const;
    String operator+(const String& other) const { return appending(other); }
    std::vector<String> split(const String& separator) const;
    /// componentsSeparatedByString: as an immutable array of strings.
    Ref<Array> componentsSeparatedByString(const String& separator) const;
    /// stringByReplacingOccurrencesOfString:withString:options:range:.
    String replacing(const String& target, const String& replacement,
        CompareOptions options = CompareOptions::None) const;
    String replacingCharactersInRange(Range range, const String& replacement) const;
    String uppercaseString() const;
    String lowercaseString() const;
    String capitalizedString() const;
    /// Trims spaces and tabs (whitespaceCharacterSet).
    String trimmingWhitespace() const;
    /// Trims white space and line breaks (whitespaceAndNewlineCharacterSet).
    String trimmingWhitespaceAndNewlines() const;
    /// stringByAddingPercentEscapesUsingEncoding: (UTF-8; letters, digits and "-._~" kept,
    /// plus the characters in `allowed`).
    String addingPercentEscapes(std::string_view allowed = "") const;
    /// stringByReplacingPercentEscapes: nil on a malformed escape or invalid UTF-8.
    std::optional<String> replacingPercentEscapes() const;

    // Conversions as the platform reads text (leading spaces, sign, digits).
    int32_t intValue() const noexcept;
    int64_t integerValue() const noexcept;
    int64_t longLongValue() const noexcept { return integerValue(); }
    uint64_t unsignedLongLongValue() const noexcept;
    float floatValue() const noexcept;
    double doubleValue() const noexcept;
    /// YES when, after leading spaces, a sign and zeros, the text starts with
    /// "Y", "y", "T", "t" or a digit 1-9.
    bool boolValue() const noexcept;

    /// The storage object (never null: the empty text has a shared one).
    Ref<StringObject> object() const;
    const StringObject* storage() const noexcept { return storage_.get(); }

private:
    Ref<StringObject> storage_; // null = empty text
};

/// The storage of a String: class "NSString".
class StringObject final : public Object {
    FND_CLASS(StringObject, Object)
    static Ref<StringObject> create(std::string utf8);

    std::string_view utf8() const noexcept { return utf8_; }
    const char* c_str() const noexcept { return utf8_.c_str(); }
    size_t length() const noexcept { return utf16Length_; }
    bool isASCII() const noexcept { return ascii_; }
    /// The UTF-16 form, made once on first use for non-ASCII text.
    const std::u16string& utf16Cache() const;

    String description() const override;
    size_t sizeOf() const override; // own block + 2 x UTF-16 length
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override;
    Ref<Object> mutableCopy() const override;

private:
    explicit StringObject(std::string utf8);
    ~StringObject() override;
    std::string utf8_;
    size_t utf16Length_ = 0;
    bool ascii_ = true;
    mutable std::atomic<const std::u16string*> utf16_ { nullptr };
};

} // namespace fnd

template<>
struct std::hash<fnd::String> {
    size_t operator()(const fnd::String& s) const noexcept { return s.hash(); }
};

#include "fnd/Format.hpp"
