#pragma once
// The texts and numbers of library descriptions as the catalogues read them:
// colour texts, range texts and the whole values tested against ranges,
// sizes, and typed reads of description entries that tolerate wrong types.

#include "appkit/Color.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tpcatalogue {

/// Four numbers separated by single spaces (red, green, blue, alpha) as a
/// calibrated RGB colour; null for any other number of parts. A part that
/// is not a number reads as 0 ("[0.5" is 0), as the platform's number
/// reading of a text does; components are kept within 0 to 1.
fnd::Ref<appkit::Color> colorFromComponentsText(std::string_view text);
/// The same after dropping "[" and "]" at the text's ends.
fnd::Ref<appkit::Color> colorFromBracketedText(std::string_view text);

/// The number a text starts with (after blanks), 0 when none or not finite.
double leadingNumber(std::string_view text);

/// `value` in single precision, saturating beyond the largest float.
float singlePrecision(double value);

/// A criterion or constraint value as a whole number: the value in single
/// precision truncated toward zero. Negative, NaN and non-number values have
/// none (they lie in no range); values beyond 2^64 saturate.
std::optional<uint64_t> wholeValue(const fnd::Value& value);
/// Range texts: the first two whole numbers found ("{2, 3}").
std::optional<fnd::Range> rangeOf(const fnd::Value& rangeText);
/// location <= value < location + length, in unsigned 64-bit arithmetic.
bool liesInRange(uint64_t value, const fnd::Range& range);
/// location <= value <= location + length (both ends included).
bool liesInRangeInclusive(uint64_t value, const fnd::Range& range);

/// Typed reads of a dictionary entry; a missing entry, one of another type
/// or a number that is not finite gives the fallback.
double numberEntry(const fnd::Dictionary* dictionary, std::string_view key, double fallback);
/// A whole number: the entry truncated toward zero and kept within the
/// range of int64_t (NaN gives the fallback).
int64_t integerEntry(const fnd::Dictionary* dictionary, std::string_view key, int64_t fallback);
bool hasNumberEntry(const fnd::Dictionary* dictionary, std::string_view key);
bool boolEntry(const fnd::Dictionary* dictionary, std::string_view key, bool fallback);
fnd::String stringEntry(
    const fnd::Dictionary* dictionary, std::string_view key); ///< empty when absent
fnd::Ref<fnd::Dictionary> dictionaryEntry(const fnd::Dictionary* dictionary, std::string_view key);
fnd::Ref<fnd::Array> arrayEntry(const fnd::Dictionary* dictionary, std::string_view key);

/// The ID part of a combined ID: the text before the first "/" (the whole
/// text when it has none).
fnd::String idOfCombinedID(const fnd::String& combinedID);
/// ID and preset of a combined ID split at its last "/"; false when it has none.
bool splitAtLastSlash(const fnd::String& combinedID, fnd::String* id, fnd::String* preset);
/// id + "/" + preset.
fnd::String combinedID(const fnd::String& id, const fnd::String& preset);

} // namespace tpcatalogue
