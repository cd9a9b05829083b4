/*
 * Turns EXIF capture-date text, with an optional UTC offset, into an absolute date. The dictionary
 * overload picks out the two strings and passes them to the text overload, which checks the
 * layout, fills a tm and converts it. A usable offset means the fields are read as UTC and
 * shifted; without one they count as local time of this machine. Malformed text gives nullopt, not
 * an error.
 */
#include "mediabrowser/ExifDate.hpp"

#include "fnd/Dictionary.hpp"

#include <charconv>
#include <ctime>
#include <mutex>

namespace wd {
namespace {

// The digits are checked first because from_chars alone would accept "-5" and would report success
// for "1x" after reading just the 1.
bool readNumber(std::string_view text, size_t at, size_t digits, int& out)
{
    if (at + digits > text.size())
        return false;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return std::from_chars(text.data() + at, text.data() + at + digits, out).ec == std::errc();
}

// "+hh:mm" or "-hh:mm" → seconds east of UTC.
std::optional<long> parseOffset(std::string_view text)
{
    if (text.size() < 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        return std::nullopt;
    int hours = 0;
    int minutes = 0;
    if (!readNumber(text, 1, 2, hours) || !readNumber(text, 4, 2, minutes) || hours > 14
        || minutes > 59)
        return std::nullopt;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
    const long seconds = hours * 3600L + minutes * 60L;
    return text[0] == '-' ? -seconds : seconds;
}

} // namespace

std::optional<fnd::Date> exifCaptureDate(std::string_view text, std::string_view offsetText)
{
    if (text.size() < 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':')
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readNumber(text, 0, 4, year) || !readNumber(text, 5, 2, month)
        || !readNumber(text, 8, 2, day) || !readNumber(text, 11, 2, hour)
        || !readNumber(text, 14, 2, minute) || !readNumber(text, 17, 2, second))
        return std::nullopt;
    // Second 60 is let through for leap seconds; the conversion carries it into the next minute.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59
        || second > 60)
        return std::nullopt;
    std::tm fields {};
    // A tm counts years from 1900 and months from 0, so "2024:03" becomes 124 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    time_t seconds = 0;
    if (const auto offset = parseOffset(offsetText)) {
        // East of UTC is ahead, so the offset is subtracted: 12:00 at "+02:00" is 10:00 UTC.
        seconds = ::timegm(&fields) - *offset;
    } else {
        // A negative value makes mktime work out itself whether summer time applied on that day.
        fields.tm_isdst = -1;
        // The C library's zone state is shared: one conversion at a time.
        static std::mutex zoneMutex;
        std::lock_guard lock(zoneMutex);
        seconds = std::mktime(&fields);
        if (seconds == time_t(-1)
            && !(fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31))
            return std::nullopt;
    }
    return fnd::Date::dateWithTimeIntervalSince1970(double(seconds));
}

std::optional<fnd::Date> exifCaptureDate(const fnd::Value& exifDictionary)
{
    const auto exif = exifDictionary.asDictionary();
    if (!exif)
        return std::nullopt;
    const fnd::Value date = exif->objectForKey(fnd::Value("DateTimeOriginal"));
    if (!date.isString())
        return std::nullopt;
    const fnd::Value offset = exif->objectForKey(fnd::Value(kExifOffsetTimeOriginal));
    const fnd::String dateText = date.asString();
    // A missing or non-string offset fails parseOffset's length check, so the date falls back to
    // local time.
    const fnd::String offsetText = offset.isString() ? offset.asString() : fnd::String();
    return exifCaptureDate(dateText.utf8(), offsetText.utf8());
}

} // namespace wd
