#pragma once
// CharacterSet (NSCharacterSet): an immutable set of Unicode code points,
// either one of the standard sets (defined by Unicode general categories and
// properties), the characters of a string, a range of code points, or the
// inverse of one of these. Also the string helpers that take a set.
// Ownership: the standard sets are shared instances that live for the process.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace fnd {

class CharacterSet final : public Object {
    FND_CLASS(CharacterSet, Object)

    /// Spaces (general category Zs) and the tab.
    static Ref<CharacterSet> whitespaceCharacterSet();
    /// White space and line breaks (the Unicode White_Space property: tab,
    /// U+000A-U+000D, U+0085, Zs, U+2028, U+2029).
    static Ref<CharacterSet> whitespaceAndNewlineCharacterSet();
    /// U+000A-U+000D, U+0085, U+2028 and U+2029.
    static Ref<CharacterSet> newlineCharacterSet();
    /// Decimal digits of every script (Nd).
    static Ref<CharacterSet> decimalDigitCharacterSet();
    /// Letters and marks (L*, M*).
    static Ref<CharacterSet> letterCharacterSet();
    /// Upper-case and title-case letters (Lu, Lt).
    static Ref<CharacterSet> uppercaseLetterCharacterSet();
    /// Lower-case letters (Ll).
    static Ref<CharacterSet> lowercaseLetterCharacterSet();
    /// Letters, marks and numbers (L*, M*, N*).
    static Ref<CharacterSet> alphanumericCharacterSet();
    /// Punctuation (P*).
    static Ref<CharacterSet> punctuationCharacterSet();
    /// The code points of the string (its UTF-16 surrogate pairs joined).
    static Ref<CharacterSet> characterSetWithCharactersInString(const String& characters);
    /// The code points [location, location + length), cut at U+10FFFF.
    static Ref<CharacterSet> characterSetWithRange(Range codePoints);

    /// Every code point that is not in this set.
    Ref<CharacterSet> invertedSet() const;
    bool characterIsMember(char32_t codePoint) const;

    /// Immutable: the set itself.
    Ref<Object> copy() const override;

private:
    /// The standard sets, by the rule that defines them.
    enum class Category : uint8_t {
        None,
        Whitespace,
        WhitespaceAndNewline,
        Newline,
        DecimalDigit,
        Letter,
        Uppercase,
        Lowercase,
        Alphanumeric,
        Punctuation,
    };
    CharacterSet(Category category, std::vector<std::pair<char32_t, char32_t>> ranges, bool inverted);
    static Ref<CharacterSet> shared(Category category);
    static bool inCategory(Category category, char32_t codePoint) noexcept;
    Category category_;
    std::vector<std::pair<char32_t, char32_t>> ranges_; // sorted, disjoint, inclusive bounds
    bool inverted_;
};

/// stringByTrimmingCharactersInSet:: the text without the set's characters at
/// either end (characters of the set inside the text stay).
String stringByTrimmingCharactersInSet(const String& text, const CharacterSet& set);

} // namespace fnd
