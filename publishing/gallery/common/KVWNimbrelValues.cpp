// The gallery's property texts read and written without surprises.
#include "publishing/gallery/common/KVWNimbrelValues.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include "publishhost/KVWStringAdditions.hpp"
#include "svkit/SVTypes.hpp"

#include <cctype>
#include <cstring>
#include <ctime>
#include <limits>

namespace kvwvalues {

// Reads property texts from listing records and turns such texts into numbers, lists, dates and
// URL text. RecordProperties finds its two namespace dictionaries once, in the constructor, and
// keeps references to them; a null record, or one without properties, leaves both empty, so later
// lookups give nullopt. The free functions share no state and show unusable input in their result:
// parseCalendarDate gives nullopt, while integerOf gives 0 when no digits follow the optional
// sign.
RecordProperties::RecordProperties(const fnd::Dictionary* record)
{
    if (!record)
        return;
    auto properties = record->objectForKey(fnd::String(sv::SV_kSVProperties)).asDictionary();
    if (!properties)
        return;
    nimbrel_ = properties->objectForKey(fnd::String(kKVWNimbrelNamespace)).asDictionary();
    pixora_ = properties->objectForKey(fnd::String(kKVWPixoraNamespace)).asDictionary();
}

std::optional<fnd::String> RecordProperties::textOf(const fnd::Dictionary* properties, const char* name)
{
    if (!properties)
        return std::nullopt;
    fnd::Value value = properties->objectForKey(fnd::String(name));
    if (!value.isString())
        return std::nullopt;
    return value.stringValue();
}

std::optional<fnd::String> RecordProperties::nOrP(const char* name) const
{
    // The second namespace is asked only when the property is missing from the first; an empty
    // text in the first still wins.
    auto text = n(name);
    return text ? text : p(name);
}

std::optional<fnd::String> RecordProperties::pOrN(const char* name) const
{
    auto text = p(name);
    return text ? text : n(name);
}

uint64_t unsignedOf(const fnd::String& text) { return KVWStringAdditions::unsignedLongLongValue(text); }

int64_t integerOf(const fnd::String& text)
{
    std::string_view s = text.utf8();
    size_t i = 0;
    // The cast matters: isspace and isdigit are undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    // One sign at most is consumed, so "-+5" meets no digit next and gives 0.
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    uint64_t value = 0;
    constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + uint64_t(s[i] - '0');
        if (value > limit) {
            value = limit + (negative ? 1 : 0);
            break;
        }
    }
    // A magnitude of limit + 1 has no positive int64_t to negate, so the minimum is returned by
    // name; "-9223372036854775808" takes this way.
    if (negative)
        return value > limit ? std::numeric_limits<int64_t>::min() : -int64_t(value);
    return int64_t(std::min(value, limit));
}

std::vector<fnd::String> splitList(const fnd::String& text)
{
    std::vector<fnd::String> out;
    if (text.isEmpty())
        return out;
    std::string_view s = text.utf8();
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        // Empty parts are kept: "a,,b" gives "a", "" and "b", and "a," ends with an empty part.
        out.emplace_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// Reverses splitList as long as no part holds a comma, since commas are not escaped. An empty list
// and a list of one empty part both give the empty text.
fnd::String joinList(const std::vector<fnd::String>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += ',';
        out += parts[i].utf8();
    }
    return fnd::String(out);
}

std::optional<fnd::Date> parseCalendarDate(const fnd::String& text)
{
    static constexpr const char* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::string s(text.utf8());
    char day[4] = {}, month[4] = {}, zone[8] = {};
    int mday = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    // The widths leave room for each buffer's terminator. %n stores how many characters were read,
    // so comparing it with the length refuses trailing text and a zone longer than seven
    // characters.
    if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d %7s%n", day, &mday, month, &year, &hour, &minute, &second, zone, &used) < 8
        || size_t(used) != s.size())
        return std::nullopt;
    if (std::strlen(day) != 3 || day[0] == 0)
        return std::nullopt;
    // "%a," : the day name carries the comma.
    if (s.size() < 4 || s[3] != ',')
        return std::nullopt;
    bool knownDay = false;
    // The name must be a known day but is not compared with the date.
    for (const char* d : days)
        knownDay |= std::strncmp(d, s.c_str(), 3) == 0;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(months[i], month) == 0)
            monthIndex = i;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (!knownDay || monthIndex < 0 || mday < 1 || mday > 31 || year < 1 || year > 9999 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    long offset = 0;
    std::string z(zone);
    if (z == "GMT" || z == "UTC" || z == "UT" || z == "Z") {
        offset = 0;
    } else if (z.size() == 5 && (z[0] == '+' || z[0] == '-') && std::isdigit(static_cast<unsigned char>(z[1]))
        && std::isdigit(static_cast<unsigned char>(z[2])) && std::isdigit(static_cast<unsigned char>(z[3]))
        && std::isdigit(static_cast<unsigned char>(z[4]))) {
        // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds.
        offset = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600L + ((z[3] - '0') * 10 + (z[4] - '0')) * 60L;
        if (z[0] == '-')
            offset = -offset;
    } else {
        return std::nullopt;
    }
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = monthIndex;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const time_t seconds = ::timegm(&tm);
    // timegm reads the fields as UTC whatever the local zone, so the zone's lead is taken off:
    // 12:00:00 +0200 becomes 10:00:00 UTC.
    return fnd::Date::dateWithTimeIntervalSince1970(double(seconds) - double(offset));
}

fnd::String escapeURLText(const fnd::String& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text.utf8()) {
        // The range test must come first: strchr also matches the terminator, and byte 0 is caught
        // before reaching it.
        const bool illegal = c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr;
        if (illegal) {
            out += '%';
            // Works byte by byte, high half first: a space, 0x20, becomes "%20", and a two-byte
            // UTF-8 letter becomes two escapes.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return fnd::String(out);
}

} // namespace kvwvalues
