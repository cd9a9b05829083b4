/*
 * Turns loosely typed description entries into values the catalogues can use. The readers at the
 * bottom take a dictionary that may be null and a key, and fall back instead of failing, so nested
 * lookups chain without checks. Texts that should be numbers go through leadingNumber, which
 * colours use as well. Criterion values pass through wholeValue before they are tested against a
 * range from rangeOf. Nothing here keeps state.
 */
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"

#include "fnd/Array.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace tpcatalogue {

namespace {

// Cuts at each space, so n spaces give n + 1 parts: "1 0  1" gives "1", "0", "" and "1", and an
// empty text gives one empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> splitAtSingleSpaces(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t space = text.find(' ', start);
        parts.push_back(text.substr(
            start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            return parts;
        start = space + 1;
    }
}

} // namespace

// Reads the longest number at the front and ignores what follows: "12abc" is 12, "abc" is 0.
// std::from_chars takes neither leading blanks nor a "+", hence the two skips, and it does not
// depend on the locale.
double leadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    (void)end;
    // from_chars also accepts "inf" and "nan", which the finite test turns into 0; a number too
    // large for a double arrives as an error.
    if (error != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

fnd::Ref<appkit::Color> colorFromComponentsText(std::string_view text)
{
    auto parts = splitAtSingleSpaces(text);
    if (parts.size() != 4)
        return nullptr;
    auto component
        = [](std::string_view part) { return std::clamp(leadingNumber(part), 0.0, 1.0); };
    return appkit::Color::colorWithCalibratedRed(
        component(parts[0]), component(parts[1]), component(parts[2]), component(parts[3]));
}

// At most one bracket is dropped at each end, each on its own, so "[1 0 0 1]" and "1 0 0 1" give
// the same colour.
fnd::Ref<appkit::Color> colorFromBracketedText(std::string_view text)
{
    if (!text.empty() && text.front() == '[')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == ']')
        text.remove_suffix(1);
    return colorFromComponentsText(text);
}

float singlePrecision(double value)
{
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    // Clamping comes before the cast because converting a double outside float's range is
    // undefined; infinities become the largest float of their sign.
    return static_cast<float>(std::clamp<double>(
        value, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()));
}

std::optional<uint64_t> wholeValue(const fnd::Value& value)
{
    if (!value.isNumber())
        return std::nullopt;
    const double number = value.doubleValue();
    if (std::isnan(number) || number < 0)
        return std::nullopt;
    // Rounding to single precision comes before truncation and can change the result: 2.99999999
    // becomes 3.0f and yields 3, and 16777217 yields 16777216.
    const float single = singlePrecision(number);
    // The bound is 2^64, the first float that uint64_t cannot hold; the cast below would be
    // undefined from there on. Infinity ends here too.
    if (single >= 18446744073709551616.0f)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(std::trunc(single));
}

std::optional<fnd::Range> rangeOf(const fnd::Value& rangeText)
{
    if (!rangeText.isString())
        return std::nullopt;
    return fnd::rangeFromString(rangeText.asString().utf8());
}

bool liesInRange(uint64_t value, const fnd::Range& range)
{
    // One unsigned comparison covers both ends. For location 2 and length 3, value 4 gives 2 < 3
    // and lies inside, 5 gives 3 and does not, and 1 wraps round to 2^64 - 1 and does not.
    return value - static_cast<uint64_t>(range.location) < static_cast<uint64_t>(range.length);
}

bool liesInRangeInclusive(uint64_t value, const fnd::Range& range)
{
    // The first test keeps the subtraction from wrapping. For location 2 and length 3, value 5
    // still lies inside, unlike in liesInRange.
    return value >= range.location && value - range.location <= range.length;
}

// A text entry counts as a number through leadingNumber, so a text without one gives 0, not the
// fallback; the fallback is for missing entries, other types and stored numbers that are not
// finite.
double numberEntry(const fnd::Dictionary* dictionary, std::string_view key, double fallback)
{
    if (!dictionary)
        return fallback;
    auto value = dictionary->objectForKey(fnd::String(key));
    double number = fallback;
    if (value.isNumber())
        number = value.doubleValue();
    else if (value.isString())
        number = leadingNumber(value.asString().utf8());
    return std::isfinite(number) ? number : fallback;
}

int64_t integerEntry(const fnd::Dictionary* dictionary, std::string_view key, int64_t fallback)
{
    if (!hasNumberEntry(dictionary, key))
        return fallback;
    // NaN as the fallback marks an entry that is not finite, since no real entry can come back as
    // NaN; an infinite number therefore gives the fallback, not a limit.
    const double number = numberEntry(dictionary, key, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(number))
        return fallback;
    // The literal rounds to 2^63 as a double, one past the largest int64_t. Both limits are tested
    // before the cast, which is undefined outside them.
    if (number >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (number <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

// Tests the type only: a text such as "abc" counts, and numberEntry then reads it as 0.
bool hasNumberEntry(const fnd::Dictionary* dictionary, std::string_view key)
{
    if (!dictionary)
        return false;
    auto value = dictionary->objectForKey(fnd::String(key));
    return value.isNumber() || value.isString();
}

bool boolEntry(const fnd::Dictionary* dictionary, std::string_view key, bool fallback)
{
    if (!dictionary)
        return fallback;
    auto value = dictionary->objectForKey(fnd::String(key));
    if (value.isNumber())
        return value.boolValue();
    if (value.isString())
        return value.asString().boolValue();
    return fallback;
}

fnd::String stringEntry(const fnd::Dictionary* dictionary, std::string_view key)
{
    if (!dictionary)
        return fnd::String();
    auto value = dictionary->objectForKey(fnd::String(key));
    return value.isString() ? value.asString() : fnd::String();
}

fnd::Ref<fnd::Dictionary> dictionaryEntry(const fnd::Dictionary* dictionary, std::string_view key)
{
    return dictionary ? dictionary->objectForKey(fnd::String(key)).asDictionary() : nullptr;
}

fnd::Ref<fnd::Array> arrayEntry(const fnd::Dictionary* dictionary, std::string_view key)
{
    return dictionary ? dictionary->objectForKey(fnd::String(key)).asArray() : nullptr;
}

// Cuts at the first slash, where splitAtLastSlash cuts at the last: "a/b/c" gives "a" here, but
// "a/b" and "c" there.
fnd::String idOfCombinedID(const fnd::String& combinedID)
{
    auto text = combinedID.utf8();
    auto slash = text.find('/');
    return slash == std::string_view::npos ? combinedID : fnd::String(text.substr(0, slash));
}

// The outputs are left untouched when there is no slash, so callers must test the result before
// using them.
bool splitAtLastSlash(const fnd::String& combinedID, fnd::String* id, fnd::String* preset)
{
    auto text = combinedID.utf8();
    auto slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return false;
    *id = fnd::String(text.substr(0, slash));
    *preset = fnd::String(text.substr(slash + 1));
    return true;
}

// splitAtLastSlash undoes this as long as the preset holds no slash itself; "a" with "b/c" would
// come back as "a/b" and "c".
fnd::String combinedID(const fnd::String& id, const fnd::String& preset)
{
    std::string text(id.utf8());
    text += '/';
    text += preset.utf8();
    return fnd::String(std::move(text));
}

} // namespace tpcatalogue
