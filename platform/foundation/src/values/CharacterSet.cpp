// CharacterSet: the standard sets through ICU's character properties, sets
// of explicit code points, their inverses; trimming by a set.

#include "fnd/CharacterSet.hpp"

#include "TextUnits.hpp"
#include "fnd/ClassInfo.hpp"

#include <unicode/uchar.h>

#include <algorithm>

// Decides whether a code point belongs to a set, and trims text by such a set. A set is either a
// standard category, tested through ICU properties, or, under Category::None, a sorted list of
// inclusive ranges; a flag inverts either kind. The factories build the sets, characterIsMember
// picks the test and applies the flag, and trimming calls it from both ends of the text. Sets are
// not changed after construction, so standard instances and copies can be shared.
FND_DEFINE_CLASS_NAMED(fnd::CharacterSet, "NSCharacterSet", nullptr)

namespace fnd {

namespace {

constexpr char32_t kCharSetMaxCodePoint = 0x10FFFF;

using CharSetRanges = std::vector<std::pair<char32_t, char32_t>>;

/// Sorts and joins overlapping or touching ranges.
CharSetRanges charSetCanonical(CharSetRanges ranges)
{
    // Once sorted by start, each range can only touch the last one kept, so a single pass is
    // enough.
    std::sort(ranges.begin(), ranges.end());
    CharSetRanges out;
    for (const auto& r : ranges) {
        // The + 1 also joins neighbours: the characters of "cab" end up as the single range a to
        // c. Taking the larger end keeps a range that already encloses the next one.
        if (!out.empty() && r.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

} // namespace

// Stores the ranges as given. They must already be sorted and disjoint, because the membership
// search depends on it.
CharacterSet::CharacterSet(Category category, std::vector<std::pair<char32_t, char32_t>> ranges, bool inverted)
    : category_(category)
    , ranges_(std::move(ranges))
    , inverted_(inverted)
{
}

Ref<CharacterSet> CharacterSet::shared(Category category)
{
    // One instance per standard set, made on first use and never freed.
    static CharacterSet* const sets[] = {
        nullptr,
        new CharacterSet(Category::Whitespace, {}, false),
        new CharacterSet(Category::WhitespaceAndNewline, {}, false),
        new CharacterSet(Category::Newline, {}, false),
        new CharacterSet(Category::DecimalDigit, {}, false),
        new CharacterSet(Category::Letter, {}, false),
        new CharacterSet(Category::Uppercase, {}, false),
        new CharacterSet(Category::Lowercase, {}, false),
        new CharacterSet(Category::Alphanumeric, {}, false),
        new CharacterSet(Category::Punctuation, {}, false),
    };
    // The category's numeric value is the array index, so the array above must follow the order of
    // the enum. Slot 0 holds no set.
    return Ref<CharacterSet>::retain(sets[static_cast<size_t>(category)]);
}

Ref<CharacterSet> CharacterSet::whitespaceCharacterSet()
{
    return shared(Category::Whitespace);
}

Ref<CharacterSet> CharacterSet::whitespaceAndNewlineCharacterSet()
{
    return shared(Category::WhitespaceAndNewline);
}

Ref<CharacterSet> CharacterSet::newlineCharacterSet()
{
    return shared(Category::Newline);
}

Ref<CharacterSet> CharacterSet::decimalDigitCharacterSet()
{
    return shared(Category::DecimalDigit);
}

Ref<CharacterSet> CharacterSet::letterCharacterSet()
{
    return shared(Category::Letter);
}

Ref<CharacterSet> CharacterSet::uppercaseLetterCharacterSet()
{
    return shared(Category::Uppercase);
}

Ref<CharacterSet> CharacterSet::lowercaseLetterCharacterSet()
{
    return shared(Category::Lowercase);
}

Ref<CharacterSet> CharacterSet::alphanumericCharacterSet()
{
    return shared(Category::Alphanumeric);
}

Ref<CharacterSet> CharacterSet::punctuationCharacterSet()
{
    return shared(Category::Punctuation);
}

Ref<CharacterSet> CharacterSet::characterSetWithCharactersInString(const String& characters)
{
    std::u16string units = characters.utf16();
    CharSetRanges ranges;
    for (size_t i = 0; i < units.size();) {
        size_t width = 1;
        char32_t c = detail::valuesCodePointAt(units.data(), units.size(), i, width);
        ranges.emplace_back(c, c);
        // Advances by whole code points, so a surrogate pair becomes one entry and not two halves.
        i += width;
    }
    return Ref<CharacterSet>::adopt(new CharacterSet(Category::None, charSetCanonical(std::move(ranges)), false));
}

Ref<CharacterSet> CharacterSet::characterSetWithRange(Range codePoints)
{
    CharSetRanges ranges;
    if (codePoints.length > 0 && codePoints.location <= kCharSetMaxCodePoint) {
        // Compares against the room left, because location + length could wrap. With location
        // 0x10FFF0 and length 0x100, 0xFF exceeds 0xF, so the range ends at 0x10FFFF.
        size_t last = codePoints.length - 1 > kCharSetMaxCodePoint - codePoints.location
            ? kCharSetMaxCodePoint
            : codePoints.location + codePoints.length - 1;
        ranges.emplace_back(static_cast<char32_t>(codePoints.location), static_cast<char32_t>(last));
    }
    return Ref<CharacterSet>::adopt(new CharacterSet(Category::None, std::move(ranges), false));
}

Ref<CharacterSet> CharacterSet::invertedSet() const
{
    // Builds a new object, so inverting a shared standard set leaves that set as it was.
    return Ref<CharacterSet>::adopt(new CharacterSet(category_, ranges_, !inverted_));
}

bool CharacterSet::characterIsMember(char32_t codePoint) const
{
    bool member;
    if (category_ != Category::None) {
        member = inCategory(category_, codePoint);
    } else {
        // Finds the first range that starts after the code point; only the one before it can
        // contain the point. With a-f and p-z, 'h' lands on p-z, and the range before ends at 'f',
        // so it is no member.
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), codePoint,
            [](char32_t c, const std::pair<char32_t, char32_t>& r) { return c < r.first; });
        member = it != ranges_.begin() && codePoint <= std::prev(it)->second;
    }
    // Acts as an exclusive or: the flag flips the answer.
    return member != inverted_;
}

bool CharacterSet::inCategory(Category category, char32_t c) noexcept
{
    // Values past the last code point are in no category, so an inverted set does contain them.
    if (c > kCharSetMaxCodePoint)
        return false;
    UChar32 cp = static_cast<UChar32>(c);
    // The mask has one bit set, for the general category of the code point, so one AND can test
    // several categories.
    uint32_t mask = U_GET_GC_MASK(cp);
    switch (category) {
    case Category::None:
        return false;
    case Category::Whitespace:
        return u_isblank(cp) != 0; // Zs and the tab
    case Category::WhitespaceAndNewline:
        return u_isUWhiteSpace(cp) != 0;
    case Category::Newline:
        return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    case Category::DecimalDigit:
        return (mask & U_GC_ND_MASK) != 0;
    case Category::Letter:
        // Combining marks count as letters, which keeps a decomposed accent with its base letter.
        return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    case Category::Uppercase:
        // Includes titlecase letters such as U+01C5.
        return (mask & (U_GC_LU_MASK | U_GC_LT_MASK)) != 0;
    case Category::Lowercase:
        return (mask & U_GC_LL_MASK) != 0;
    case Category::Alphanumeric:
        // Takes every kind of number, Roman numerals and fractions too, whereas DecimalDigit
        // accepts only decimal digits.
        return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    case Category::Punctuation:
        return (mask & U_GC_P_MASK) != 0;
    }
    return false;
}

Ref<Object> CharacterSet::copy() const
{
    return Ref<Object>::retain(const_cast<CharacterSet*>(this));
}

String stringByTrimmingCharactersInSet(const String& text, const CharacterSet& set)
{
    std::u16string units = text.utf16();
    size_t begin = 0;
    size_t end = units.size();
    while (begin < end) {
        size_t width = 1;
        char32_t c = detail::valuesCodePointAt(units.data(), end, begin, width);
        if (!set.characterIsMember(c))
            break;
        begin += width;
    }
    while (end > begin) {
        size_t width = 1;
        // The window starts at begin, so the backward step cannot reach into units already trimmed
        // from the front.
        char32_t c = detail::valuesCodePointBefore(units.data() + begin, end - begin, width);
        if (!set.characterIsMember(c))
            break;
        end -= width;
    }
    // With nothing to trim the given string is returned without being rebuilt from UTF-16. If
    // everything was trimmed, begin equals end and the length below is 0.
    if (begin == 0 && end == units.size())
        return text;
    return String::fromUTF16(units.data() + begin, end - begin);
}

} // namespace fnd
