// NSString(Conveniences).

#include "helvick/strings/NSStringConveniences.hpp"

#include "fnd/Scanner.hpp"

#include <cstdlib>

namespace NSStringConveniences {

bool containsCaseInsensitiveString(const fnd::String& text, const fnd::String& part)
{
    // An empty optional position is not needed here, so the found range is reduced to a yes or no.
    return text.rangeOf(part, fnd::CompareOptions::CaseInsensitive).found();
}

// With the name "width", the text "width=12" gives 12, while "width:12" fails at the "=" and gives
// the default.
int getNamedValue(const fnd::String& text, const fnd::String& name, int defaultValue)
{
    auto scanner = fnd::Scanner::create(text);
    // This stops in front of the name, which is why the name is scanned again below. The result is
    // ignored: a text that begins with the name has nothing to skip, and one without it fails at
    // the next scan.
    scanner->scanUpToString(name);
    int result = defaultValue;
    int64_t scanned = 0;
    if (scanner->scanString(name) && scanner->scanString("=") && scanner->scanInteger(&scanned))
        result = int(scanned);
    return result;
}

fnd::String stringWithInt(int value)
{
    // The value is widened to 64 bits to suit the "ld" conversion of the format.
    return fnd::String::format("%ld", int64_t(value));
}

std::optional<fnd::String> stringWithBytes(const void* bytes, size_t length, fnd::StringEncoding encoding)
{
    return fnd::String::fromBytes(bytes, length, encoding);
}

std::optional<fnd::String> keyPathStringWithKeys(std::initializer_list<fnd::String> keys)
{
    if (keys.size() == 0)
        return std::nullopt;
    std::string path;
    for (const auto& key : keys) {
        // The dot goes in front of every key that follows some text, so "a", "b" gives "a.b" with
        // no dot at the end.
        if (!path.empty())
            path.push_back('.');
        path += key.utf8();
    }
    return fnd::String(std::move(path));
}

fnd::String dateRangeForStyle(fnd::DateFormatterStyle style, fnd::Date from, fnd::Date to)
{
    auto formatter = fnd::DateFormatter::create();
    formatter->setDateStyle(style);
    formatter->setTimeStyle(fnd::DateFormatterStyle::None);
    // The cast drops the fraction, so 86399.9 seconds counts as 86399 and gives the single date;
    // exactly 86400 gives the range.
    const auto seconds = int64_t(from.timeIntervalSinceDate(to));
    if (std::llabs(seconds) < 86400)
        return formatter->stringFromDate(from);
    return fnd::String::format("%@ - %@", formatter->stringFromDate(from), formatter->stringFromDate(to));
}

} // namespace NSStringConveniences
