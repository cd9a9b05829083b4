#pragma once
// Calendar day numbers: year x 10000 + month x 100 + day (20080314 for 14
// March 2008), Gregorian, common era. NSCalendarDate(DayNumber) reads the
// calendar date's own zone; NSDate(DayNumber) the local zone (TZ);
// NSNumber(CalendarDay) combines whatever it is given, unchecked.
// Threads: pure functions (the local zone as localtime_r gives it).

#include "fnd/CalendarDate.hpp"
#include "fnd/Date.hpp"
#include "fnd/Number.hpp"

#include <cstdint>

namespace NSCalendarDateDayNumber {
int64_t dayNumber(const fnd::CalendarDate& date);
}

namespace NSDateDayNumber {
int64_t dayNumber(fnd::Date date);
}

namespace NSNumberCalendarDay {
fnd::Ref<fnd::Number> numberWithYear(int64_t year, int64_t month, int64_t day);
}
