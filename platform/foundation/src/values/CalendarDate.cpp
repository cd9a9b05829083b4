// CalendarDate: Gregorian fields of a date in a zone, calendar formats both ways.

#include "fnd/CalendarDate.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace fnd {

namespace {

// Splits an instant into Gregorian fields for a fixed zone offset, and converts between those
// fields and text. The constructor is the one place that computes fields: it shifts Unix seconds
// by the offset, divides them into whole days and a second of the day, and derives the rest. The
// writer prints the fields by format keys; the parser reads the same keys, rebuilds Unix seconds
// and passes them to the constructor. The parsing helpers share one cursor and answer false when
// the text does not fit.
constexpr int64_t kCalendarSecondsPerDay = 86400;
// Beyond this the fields are those of the nearest distant date (as Date's description does).
constexpr double kCalendarLimitSeconds = 1e14;

// Index 0 must stay Sunday, because dayOfWeek_ indexes this table directly. The month table is
// indexed by month minus 1. Writer and parser share both tables, so the names do not vary with the
// locale.
constexpr const char* kCalendarWeekdayNames[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
constexpr const char* kCalendarMonthNames[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
    "Oct", "Nov", "Dec" };

int64_t calendarFloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // C++ division truncates toward zero, which is wrong before 1970. For -1 / 86400 it gives 0;
    // the remainder is nonzero and the signs differ, so the answer becomes -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/// Days from 1970-01-01 to the given proleptic Gregorian day.
int64_t calendarDaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March here, so January and February belong to the year before and the
    // leap day falls at the very end.
    y -= m <= 2 ? 1 : 0;
    int64_t era = calendarFloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    // Months run from March = 0 to February = 11, and (153 * index + 2) / 5 is the number of days
    // before that month: April has index 1, giving 155 / 5 = 31.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 moves day 0 from 0000-03-01
    // to 1970-01-01.
    return era * 146097 + doe - 719468;
}

void calendarCivilFromDays(int64_t days, int64_t& y, int& m, int& d)
{
    days += 719468;
    int64_t era = calendarFloorDiv(days, 146097);
    int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula: day 30 gives 152 / 153 = 0, so 31 March, and day 31 gives 157 /
    // 153 = 1, so 1 April.
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool calendarIsLeap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int calendarDaysInMonth(int64_t y, int m)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month must already be 1 to 12, since it indexes the table unchecked; dateWithString
    // tests it first.
    return m == 2 && calendarIsLeap(y) ? 29 : days[m - 1];
}

/// Unix seconds of a date, finite and within the limit.
double calendarUnixSeconds(Date date)
{
    double s = date.timeIntervalSince1970();
    // NaN would slip through both comparisons below and has no defined conversion to an integer,
    // so it reads as the epoch. Infinities are caught by the limits.
    if (std::isnan(s))
        return 0.0;
    if (s > kCalendarLimitSeconds)
        return Date::distantFuture().timeIntervalSince1970();
    if (s < -kCalendarLimitSeconds)
        return Date::distantPast().timeIntervalSince1970();
    return s;
}

/// The local zone's offset at a Unix time (0 when it cannot be had).
int calendarLocalOffset(int64_t unixSeconds)
{
    time_t t = static_cast<time_t>(unixSeconds);
    tm parts {};
    if (!::localtime_r(&t, &parts))
        return 0;
    // tm_gmtoff counts seconds east of UTC and includes daylight saving time, the same sign as
    // offset_.
    return static_cast<int>(parts.tm_gmtoff);
}

std::string calendarOffsetText(int offset)
{
    // The sign is split off first so that hours and minutes divide as positive numbers: -12600
    // becomes 3 hours and 30 minutes, printed "-0330". Odd seconds of an offset are dropped.
    int magnitude = std::abs(offset);
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d%02d", offset < 0 ? '-' : '+', (magnitude / 3600) % 100,
        (magnitude % 3600) / 60);
    return text;
}

// ---- Parsing ---------------------------------------------------------------

struct CalendarParseState {
    std::string_view text;
    // Never passes text.size(); the helpers rely on this when they compute text.size() - pos
    // without a wrap.
    size_t pos = 0;
};

/// 1 to `maxDigits` digits.
bool calendarReadNumber(CalendarParseState& s, int maxDigits, int64_t& out)
{
    int64_t v = 0;
    int n = 0;
    // Stopping at maxDigits lets adjacent fields share one run of digits. The callers ask for at
    // most 9, which cannot overflow the value. Without a digit, out becomes 0 and the position
    // stays.
    while (n < maxDigits && s.pos < s.text.size() && s.text[s.pos] >= '0' && s.text[s.pos] <= '9') {
        v = v * 10 + (s.text[s.pos] - '0');
        ++s.pos;
        ++n;
    }
    out = v;
    return n > 0;
}

bool calendarSameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds only ASCII letters by hand, so the process locale has no say; other bytes must
        // match exactly.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

/// One of the three-letter names; answers its index.
template<size_t N>
bool calendarReadName(CalendarParseState& s, const char* const (&names)[N], int& index)
{
    if (s.text.size() - s.pos < 3)
        return false;
    std::string_view word = s.text.substr(s.pos, 3);
    for (size_t k = 0; k < N; ++k)
        if (calendarSameLetters(word, names[k])) {
            index = static_cast<int>(k);
            s.pos += 3;
            return true;
        }
    return false;
}

/// [+-]hhmm or [+-]hh:mm.
bool calendarReadOffset(CalendarParseState& s, int& offset)
{
    if (s.pos >= s.text.size() || (s.text[s.pos] != '+' && s.text[s.pos] != '-'))
        return false;
    bool negative = s.text[s.pos] == '-';
    // Works on a copy and commits it only at the end, so a failed attempt leaves the caller's
    // position alone. calendarReadZone needs that, because there the offset is optional.
    CalendarParseState t = s;
    ++t.pos;
    int64_t hours = 0;
    int64_t minutes = 0;
    size_t start = t.pos;
    // Exactly two digits are required, so "+5:30" is refused while "+05:30" and "+0530" both pass.
    if (!calendarReadNumber(t, 2, hours) || t.pos - start != 2)
        return false;
    if (t.pos < t.text.size() && t.text[t.pos] == ':')
        ++t.pos;
    start = t.pos;
    if (!calendarReadNumber(t, 2, minutes) || t.pos - start != 2)
        return false;
    if (hours > 23 || minutes > 59)
        return false;
    offset = static_cast<int>((hours * 3600 + minutes * 60) * (negative ? -1 : 1));
    s = t;
    return true;
}

/// "GMT", "UTC", "UT" or "Z" with an optional offset, the North American
/// zone letters of mail dates, or a bare offset.
bool calendarReadZone(CalendarParseState& s, int& offset)
{
    // The order matters because names match as prefixes: with "UT" ahead of "UTC", the text "UTC"
    // would leave a stray "C" behind.
    static constexpr struct {
        const char* name;
        int hours;
    } zones[] = {
        { "GMT", 0 }, { "UTC", 0 }, { "UT", 0 }, { "Z", 0 }, { "EST", -5 }, { "EDT", -4 }, { "CST", -6 },
        { "CDT", -5 }, { "MST", -7 }, { "MDT", -6 }, { "PST", -8 }, { "PDT", -7 },
    };
    for (const auto& zone : zones) {
        std::string_view name = zone.name;
        if (s.text.size() - s.pos >= name.size() && calendarSameLetters(s.text.substr(s.pos, name.size()), name)) {
            s.pos += name.size();
            offset = zone.hours * 3600;
            // "GMT+0200" gives 7200. A name with its own offset, such as "EST", leaves whatever
            // follows to the rest of the format.
            if (zone.hours == 0) {
                int extra = 0;
                if (calendarReadOffset(s, extra))
                    offset = extra;
            }
            return true;
        }
    }
    return calendarReadOffset(s, offset);
}

/// Whether the format continues with a key that starts with a digit.
bool calendarNextIsNumericKey(std::string_view format, size_t at)
{
    if (at + 1 >= format.size() || format[at] != '%')
        return false;
    char k = format[at + 1];
    return k == 'Y' || k == 'm' || k == 'd' || k == 'j' || k == 'H' || k == 'M' || k == 'S' || k == 'F';
}

} // namespace

CalendarDate::CalendarDate(Date date, int zoneOffsetSeconds) noexcept
    : date_(date)
    , offset_(zoneOffsetSeconds)
{
    double unix = calendarUnixSeconds(date);
    // Rounding down keeps the fraction positive before 1970: -0.25 splits into second -1 and 750
    // milliseconds.
    double whole = std::floor(unix);
    // A microsecond of slack, so that a date made from whole milliseconds
    // (binary fractions are inexact) shows them again.
    int ms = static_cast<int>(std::floor((unix - whole) * 1000.0 + 1e-3));
    // The slack can lift a fraction such as 0.9999995 to 1000, which is held at 999 instead of
    // carrying into the second.
    millisecond_ = ms < 0 ? 0 : (ms > 999 ? 999 : ms);
    int64_t local = static_cast<int64_t>(whole) + offset_;
    // One second before the epoch in UTC gives day -1 and second 86399, that is 1969-12-31
    // 23:59:59.
    int64_t days = calendarFloorDiv(local, kCalendarSecondsPerDay);
    int64_t secondOfDay = local - days * kCalendarSecondsPerDay;
    calendarCivilFromDays(days, year_, month_, day_);
    dayOfYear_ = static_cast<int>(days - calendarDaysFromCivil(year_, 1, 1) + 1);
    // The extra + 7 keeps the index out of the negatives: day -5 gives -1, then 6, a Saturday.
    dayOfWeek_ = static_cast<int>(((days + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
    hour_ = static_cast<int>(secondOfDay / 3600);
    minute_ = static_cast<int>(secondOfDay % 3600 / 60);
    second_ = static_cast<int>(secondOfDay % 60);
}

CalendarDate CalendarDate::local(Date date)
{
    return CalendarDate(date, calendarLocalOffset(static_cast<int64_t>(std::floor(calendarUnixSeconds(date)))));
}

String CalendarDate::descriptionWithCalendarFormat(std::string_view format) const
{
    std::string out;
    char buffer[32];
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone '%' at the very end has no key and is written as it stands.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        char key = format[++i];
        switch (key) {
        case 'Y':
            std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year_));
            out += buffer;
            break;
        case 'm':
        case 'd':
        case 'H':
        case 'M':
        case 'S': {
            int v = key == 'm' ? month_ : key == 'd' ? day_ : key == 'H' ? hour_ : key == 'M' ? minute_ : second_;
            std::snprintf(buffer, sizeof buffer, "%02d", v);
            out += buffer;
            break;
        }
        case 'j':
            std::snprintf(buffer, sizeof buffer, "%03d", dayOfYear_);
            out += buffer;
            break;
        case 'F':
            std::snprintf(buffer, sizeof buffer, "%03d", millisecond_);
            out += buffer;
            break;
        case 'a':
            out += kCalendarWeekdayNames[dayOfWeek_];
            break;
        case 'b':
            out += kCalendarMonthNames[month_ - 1];
            break;
        case 'z':
            out += calendarOffsetText(offset_);
            break;
        // calendarReadZone reads this form back, both plain "GMT" and "GMT+0200".
        case 'Z':
            out += "GMT";
            if (offset_ != 0)
                out += calendarOffsetText(offset_);
            break;
        case '%':
            out += '%';
            break;
        default:
            out += '%';
            out += key;
            break;
        }
    }
    return String(std::move(out));
}

String CalendarDate::description() const
{
    return descriptionWithCalendarFormat("%Y-%m-%d %H:%M:%S %z");
}

std::optional<CalendarDate> CalendarDate::dateWithString(std::string_view text, std::string_view format)
{
    CalendarParseState s { text, 0 };
    // Fields the format does not name keep these values, so a format with only a time yields 1
    // January 2001.
    int64_t year = 2001, month = 1, day = 1, dayOfYear = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    bool haveMonthOrDay = false;
    bool haveDayOfYear = false;
    bool haveZone = false;
    int offset = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // An unknown key is matched literally, the '%' now and its letter on the next pass, which
        // mirrors how the writer prints it.
        if (format[i] != '%' || i + 1 >= format.size() || std::string_view("YmdjHMSFabzZ%").find(format[i + 1])
                == std::string_view::npos) {
            if (s.pos >= text.size() || text[s.pos] != format[i])
                return std::nullopt;
            ++s.pos;
            continue;
        }
        char key = format[++i];
        bool ok = true;
        int index = 0;
        switch (key) {
        case 'Y':
            // With "%Y%m%d" the text "20240131" must split into 2024, 01 and 31. Without the cap
            // of 4 the year would take all eight digits.
            ok = calendarReadNumber(s, calendarNextIsNumericKey(format, i + 1) ? 4 : 9, year);
            break;
        case 'm':
            ok = calendarReadNumber(s, 2, month);
            haveMonthOrDay = true;
            break;
        case 'd':
            ok = calendarReadNumber(s, 2, day);
            haveMonthOrDay = true;
            break;
        case 'j':
            ok = calendarReadNumber(s, 3, dayOfYear);
            haveDayOfYear = true;
            break;
        case 'H':
            ok = calendarReadNumber(s, 2, hour);
            break;
        case 'M':
            ok = calendarReadNumber(s, 2, minute);
            break;
        case 'S':
            ok = calendarReadNumber(s, 2, second);
            break;
        case 'F':
            ok = calendarReadNumber(s, 3, millisecond);
            break;
        case 'a':
            // The weekday must be a valid name, but it is not compared with the date.
            ok = calendarReadName(s, kCalendarWeekdayNames, index);
            break;
        case 'b':
            ok = calendarReadName(s, kCalendarMonthNames, index);
            month = index + 1;
            haveMonthOrDay = true;
            break;
        case 'z':
            ok = calendarReadOffset(s, offset);
            haveZone = true;
            break;
        case 'Z':
            ok = calendarReadZone(s, offset);
            haveZone = true;
            break;
        case '%':
            ok = s.pos < text.size() && text[s.pos] == '%';
            s.pos += ok ? 1 : 0;
            break;
        }
        if (!ok)
            return std::nullopt;
    }
    if (s.pos != text.size())
        return std::nullopt;
    // Numbers are read without a sign, so the time fields need only upper bounds. A leap second
    // written as 60 is refused.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int64_t days = 0;
    // The day of the year counts only when neither month nor day was given. In 2024, day 60 is 1
    // January plus 59 days, 29 February.
    if (haveDayOfYear && !haveMonthOrDay) {
        if (dayOfYear < 1 || dayOfYear > (calendarIsLeap(year) ? 366 : 365))
            return std::nullopt;
        days = calendarDaysFromCivil(year, 1, 1) + dayOfYear - 1;
    } else {
        if (day < 1 || day > calendarDaysInMonth(year, static_cast<int>(month)))
            return std::nullopt;
        days = calendarDaysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
    }
    int64_t localSeconds = days * kCalendarSecondsPerDay + hour * 3600 + minute * 60 + second;
    if (!haveZone) {
        // The local offset in force at that local time: guess, then correct once.
        int64_t utc = localSeconds - calendarLocalOffset(localSeconds);
        // The first lookup treats local time as if it were UTC and may land on the wrong side of a
        // zone change; the second uses the nearer instant.
        offset = calendarLocalOffset(utc);
    }
    // A nine-digit year can exceed kCalendarLimitSeconds; the constructor then shows the fields of
    // the distant future.
    double unix = static_cast<double>(localSeconds - offset) + static_cast<double>(millisecond) / 1000.0;
    return CalendarDate(Date::dateWithTimeIntervalSince1970(unix), offset);
}

} // namespace fnd
