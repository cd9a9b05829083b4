#pragma once
// NSString(Utilities): unique strings, marked stretches, comparisons, prefix
// and path helpers, trailing counts ("photo_2.jpg") and link resolution.
// Ranges count UTF-16 units; range lists are arrays of "{loc, len}" texts.
// Answers the platform gives as nil are std::nullopt or a null Ref.
// Threads: pure functions; safe from any thread.

#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/CharacterSet.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace NSStringUtilities {

/// 22.
size_t universallyUniqueStringLength();
/// A new UUID's 16 bytes in Base64 without the "=" padding: 22 characters.
std::optional<fnd::String> universallyUniqueString();
/// universallyUniqueString escaped as NSStringConversion::urlEncodedUuid does.
std::optional<fnd::String> universallyUniqueStringForFileNames();
/// universallyUniqueString with every character that is no ASCII letter or
/// digit replaced by the capital letter at (index mod 26).
std::optional<fnd::String> pseudoUniversallyUniqueAlphaNumericString();

/// {0, length}.
fnd::Range range(const fnd::String& text);
/// From the first marker found in `searchRange` to the end of the next one
/// (searched to the end of the text), both included; notFound otherwise.
fnd::Range rangeOfStringSurroundedBy(const fnd::String& text, const fnd::String& marker, fnd::Range searchRange);
fnd::Range rangeOfStringSurroundedBy(const fnd::String& text, const fnd::String& marker);
/// Every occurrence, left to right, not overlapping; null when none.
fnd::Ref<fnd::Array> rangesOfString(const fnd::String& text, const fnd::String& part);
/// Every marked stretch, left to right; null when none.
fnd::Ref<fnd::Array> rangesOfStringsSurroundedBy(const fnd::String& text, const fnd::String& marker);

/// Case-insensitive, numeric comparison in the user's locale.
fnd::ComparisonResult caseInsensitiveLocalizedNumericCompare(const fnd::String& a, const fnd::String& b);
fnd::ComparisonResult compareLiteral(const fnd::String& a, const fnd::String& b);
fnd::ComparisonResult numericalCaseInsensitiveCompare(const fnd::String& a, const fnd::String& b);
bool isCaseInsensitiveEqualToString(const fnd::String& a, const fnd::String& b);
/// A new attributed string of the text with the attributes.
fnd::Ref<fnd::AttributedString> stringWithAttributes(const fnd::String& text, const fnd::Ref<fnd::Dictionary>& attributes);
/// stringByStandardizingPath.
fnd::String displayablePathString(const fnd::String& path);
/// Every occurrence replaced; the text itself when the target does not occur.
fnd::String stringByReplacingOccurancesOfString(const fnd::String& text, const fnd::String& target, const fnd::String& replacement);
/// Without its extension when the array holds the extension (case-sensitive).
fnd::String stringByDeletingPathExtensionInExtensions(const fnd::String& path, const fnd::Array& extensions);
/// The rest after the prefix; "" when equal; the text when it lacks the prefix.
fnd::String stringByRemovingPrefix(const fnd::String& text, const fnd::String& prefix);
/// The same, dropping the separator after the prefix too.
fnd::String stringByRemovingPathPrefix(const fnd::String& path, const fnd::String& prefix);
/// The path with its tilde expanded when it starts with the prefix, else the
/// prefix with the path appended as a component.
fnd::String stringByPrefixingPathComponent(const fnd::String& path, const fnd::String& prefix);
/// Up to and including the last character not in the set; the text itself
/// when it is empty, the set is null or every character is in it.
fnd::String stringByRemovingTrailingOccurrencesOfCharactersInSet(const fnd::String& text, const fnd::CharacterSet* set);
/// The count after the last delimiter (its last 9 characters at most) and,
/// when asked and the count is not 0, the range of delimiter and count.
uint64_t getTrailingCountWithDelimiter(const fnd::String& text, const fnd::String& delimiter, fnd::Range* range = nullptr);
/// "photo.jpg" -> "photo_1.jpg" -> "photo_2.jpg" with "_".
fnd::String stringByIncrementingTrailingCountWithDelimiter(const fnd::String& path, const fnd::String& delimiter);
/// Symbolic links (the aliases of this system) resolved: the whole path when
/// it exists, else each existing leading part.
fnd::String stringByResolvingSymlinksAndAliasesInPath(const fnd::String& path);

} // namespace NSStringUtilities
