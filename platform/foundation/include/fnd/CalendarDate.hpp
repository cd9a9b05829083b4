#pragma once
// CalendarDate (NSCalendarDate): a Date seen in a time zone given as its
// offset from Greenwich in seconds, with the Gregorian calendar fields of
// that zone, formatting with calendar format keys and parsing with the same
// keys. Keys: %Y year (at least four digits), %m month 01-12, %d day 01-31,
// %j day of the year 001-366, %H hour 00-23, %M minute 00-59, %S second
// 00-59, %F milliseconds 000-999, %a weekday and %b month as English
// three-letter names, %z offset "+hhmm", %Z zone "GMT" or "GMT+hhmm", %%
// a percent sign; every other character stands for itself.
// Threads: a plain value type.

#include "fnd/Date.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace fnd {

class CalendarDate {
public:
    /// The date in the zone `zoneOffsetSeconds` east of Greenwich.
    CalendarDate(Date date, int zoneOffsetSeconds) noexcept;
    /// The date in the local zone (TZ, through localtime_r), with the offset
    /// in force at that date; offset 0 when the zone cannot be had.
    static CalendarDate local(Date date);
    /// dateWithString:calendarFormat:: the text must follow the format from
    /// start to end. Fields the format leaves out are taken from 2001-01-01
    /// 00:00:00; without %z or %Z the local zone applies. A text that does
    /// not match, or a field out of its range (month 13, 30 February, hour
    /// 24), answers nullopt.
    static std::optional<CalendarDate> dateWithString(std::string_view text, std::string_view format);

    Date date() const noexcept { return date_; }
    /// Seconds east of Greenwich.
    int secondsFromGMT() const noexcept { return offset_; }

    int64_t yearOfCommonEra() const noexcept { return year_; }
    /// 1-12.
    int monthOfYear() const noexcept { return month_; }
    /// 1-31.
    int dayOfMonth() const noexcept { return day_; }
    /// 1-366.
    int dayOfYear() const noexcept { return dayOfYear_; }
    /// 0 = Sunday.
    int dayOfWeek() const noexcept { return dayOfWeek_; }
    int hourOfDay() const noexcept { return hour_; }
    int minuteOfHour() const noexcept { return minute_; }
    int secondOfMinute() const noexcept { return second_; }

    /// The date written with the calendar format keys.
    String descriptionWithCalendarFormat(std::string_view format) const;
    /// "%Y-%m-%d %H:%M:%S %z", e.g. "2001-01-01 00:00:00 +0000".
    String description() const;

private:
    Date date_;
    int offset_;
    int64_t year_ = 2001;
    int month_ = 1;
    int day_ = 1;
    int dayOfYear_ = 1;
    int dayOfWeek_ = 1;
    int hour_ = 0;
    int minute_ = 0;
    int second_ = 0;
    int millisecond_ = 0;
};

} // namespace fnd
