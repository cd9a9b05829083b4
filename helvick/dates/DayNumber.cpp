// Calendar day numbers.

#include "helvick/dates/DayNumber.hpp"

namespace NSCalendarDateDayNumber {

// Month and day each fit in two decimal digits, so for positive years the numbers sort in date
// order: 20080229 comes before 20080301.
int64_t dayNumber(const fnd::CalendarDate& date)
{
    return date.yearOfCommonEra() * 10000 + date.monthOfYear() * 100 + date.dayOfMonth();
}

} // namespace NSCalendarDateDayNumber

namespace NSDateDayNumber {

int64_t dayNumber(fnd::Date date)
{
    return NSCalendarDateDayNumber::dayNumber(
        fnd::CalendarDate::local(fnd::Date::dateWithTimeIntervalSince1970(date.timeIntervalSince1970())));
}

} // namespace NSDateDayNumber

namespace NSNumberCalendarDay {

fnd::Ref<fnd::Number> numberWithYear(int64_t year, int64_t month, int64_t day)
{
    // Out-of-range parts carry into the next field: 2008, 13, 1 gives 20081301.
    return fnd::Number::numberWithInteger(year * 10000 + month * 100 + day);
}

} // namespace NSNumberCalendarDay
