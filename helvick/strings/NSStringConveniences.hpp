#pragma once
// NSString(Conveniences): small helpers over strings. Answers that the
// platform gives as nil are std::nullopt.
// Threads: pure functions; safe from any thread.

#include "fnd/Date.hpp"
#include "fnd/DateFormatter.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace NSStringConveniences {

/// containsCaseInsensitiveString:.
bool containsCaseInsensitiveString(const fnd::String& text, const fnd::String& part);
/// getNamedValue:defaultValue:: the integer after the first occurrence of
/// the name (even inside a longer word) and an "="; the default when the
/// name, the "=" or the number is missing.
int getNamedValue(const fnd::String& text, const fnd::String& name, int defaultValue);
/// stringWithInt: ("%ld").
fnd::String stringWithInt(int value);
/// stringWithBytes:length:encoding:: nil when the bytes do not decode.
std::optional<fnd::String> stringWithBytes(const void* bytes, size_t length, fnd::StringEncoding encoding);
/// keyPathStringWithKeys:: the keys joined with "."; nil for no keys.
std::optional<fnd::String> keyPathStringWithKeys(std::initializer_list<fnd::String> keys);
/// dateRangeForStyle:fromDate:toDate:: the from date alone when the two lie
/// less than a day apart (whole seconds, either sign), else "from - to",
/// formatted with the date style and no time style.
fnd::String dateRangeForStyle(fnd::DateFormatterStyle style, fnd::Date from, fnd::Date to);

} // namespace NSStringConveniences
