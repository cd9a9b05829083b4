// Calendar dates: fields in a zone and in the local zone (TZ set by the
// tests), calendar formats both ways, refused texts.

#include "fnd/CalendarDate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

using fnd::CalendarDate;
using fnd::Date;

namespace {

// Ends in a numeric offset, so a text in this form names one instant whatever the local zone is.
constexpr const char* kCalendarTestDescriptionFormat = "%Y-%m-%d %H:%M:%S %z";

/// Sets TZ for the scope and restores it.
class CalendarTestZone {
public:
    // The old value is copied into a string because the pointer from `getenv` may become invalid
    // once `setenv` changes the variable. `tzset` then makes the C library read the new zone. TZ
    // belongs to the whole process, so two of these must not be active in different threads.
    explicit CalendarTestZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set before is removed again, since an empty TZ is not the same as
    // none. The second `tzset` is needed for the restored value to take effect.
    ~CalendarTestZone()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the variable a second time, possibly after another scope had set it.
    CalendarTestZone(const CalendarTestZone&) = delete;
    CalendarTestZone& operator=(const CalendarTestZone&) = delete;

private:
    // Tells an unset TZ from one set to the empty string, which `old_` alone could not.
    bool had_ = false;
    std::string old_;
};

// Reads an instant from a text with its own offset. A text that fails to parse is reported without
// a crash, and the caller goes on with a default date.
Date calendarTestUTC(const char* text)
{
    auto parsed = CalendarDate::dateWithString(text, kCalendarTestDescriptionFormat);
    EXPECT_TRUE(parsed) << text;
    return parsed ? parsed->date() : Date();
}

} // namespace

TEST(CalendarDate, FieldsInAZone)
{
    // Each row is an instant, an offset in seconds and the fields expected there. Weekdays count
    // Monday as 1 and Saturday as 6; days of the year start at 1, so 21 May 2009 is 31 + 28 + 31 +
    // 30 + 21 = 141. With 3600, 23:30 on 31 December becomes 00:30 in the next year. The 1969 row
    // lies one second before the Unix epoch, where rounding toward zero would land on the wrong
    // day.
    const struct {
        const char* utc;
        int offset;
        int64_t year;
        int month, day, dayOfYear, dayOfWeek, hour, minute, second;
    } cases[] = {
        { "2001-01-01 00:00:00 +0000", 0, 2001, 1, 1, 1, 1, 0, 0, 0 },
        { "2009-05-21 14:51:07 +0000", 0, 2009, 5, 21, 141, 4, 14, 51, 7 },
        { "2008-12-31 23:59:59 +0000", 0, 2008, 12, 31, 366, 3, 23, 59, 59 },
        { "2009-12-31 12:00:00 +0000", 0, 2009, 12, 31, 365, 4, 12, 0, 0 },
        { "2000-02-29 00:00:00 +0000", 0, 2000, 2, 29, 60, 2, 0, 0, 0 },
        { "1999-12-31 23:30:00 +0000", 3600, 2000, 1, 1, 1, 6, 0, 30, 0 },
        { "2000-01-01 00:30:00 +0000", -3600, 1999, 12, 31, 365, 5, 23, 30, 0 },
        { "1969-12-31 23:59:59 +0000", 0, 1969, 12, 31, 365, 3, 23, 59, 59 },
    };
    for (const auto& c : cases) {
        CalendarDate d(calendarTestUTC(c.utc), c.offset);
        // Adds the row to the message of a failing check, as the field comparisons do not say
        // which date they belong to.
        SCOPED_TRACE(std::string(c.utc) + " at " + std::to_string(c.offset));
        EXPECT_EQ(d.yearOfCommonEra(), c.year);
        EXPECT_EQ(d.monthOfYear(), c.month);
        EXPECT_EQ(d.dayOfMonth(), c.day);
        EXPECT_EQ(d.dayOfYear(), c.dayOfYear);
        EXPECT_EQ(d.dayOfWeek(), c.dayOfWeek);
        EXPECT_EQ(d.hourOfDay(), c.hour);
        EXPECT_EQ(d.minuteOfHour(), c.minute);
        EXPECT_EQ(d.secondOfMinute(), c.second);
    }
    EXPECT_EQ(CalendarDate(Date(0), 0).description().str(), Date(0).description());
    // Converting such an interval straight to an integer would overflow, so huge dates are
    // expected to stop at a fixed year and NaN to give a fixed one too.
    EXPECT_EQ(CalendarDate(Date(1e300), 0).yearOfCommonEra(), 4001) << "beyond the distant future";
    EXPECT_EQ(CalendarDate(Date(NAN), 0).yearOfCommonEra(), 1970);
}

TEST(CalendarDate, LocalZoneJustAfterMidnight)
{
    // Declared first, so the zone stays in force until the end of the test.
    CalendarTestZone zone("Europe/Paris");
    // Winter (+0100) and summer (+0200): the offset in force at each date.
    CalendarDate winter = CalendarDate::local(calendarTestUTC("1999-12-31 23:30:00 +0000"));
    EXPECT_EQ(winter.secondsFromGMT(), 3600);
    EXPECT_EQ(winter.yearOfCommonEra(), 2000);
    EXPECT_EQ(winter.monthOfYear(), 1);
    EXPECT_EQ(winter.dayOfMonth(), 1);
    EXPECT_EQ(winter.hourOfDay(), 0);
    // 22:30 plus two hours is 00:30 on the next day, which here also moves the date from June to
    // July.
    CalendarDate summer = CalendarDate::local(calendarTestUTC("2009-06-30 22:30:00 +0000"));
    EXPECT_EQ(summer.secondsFromGMT(), 7200);
    EXPECT_EQ(summer.descriptionWithCalendarFormat("%Y-%m-%d %H:%M %z").str(), "2009-07-01 00:30 +0200");

    // A text without a zone is read in the local zone.
    auto local = CalendarDate::dateWithString("2000-01-01 00:30", "%Y-%m-%d %H:%M");
    ASSERT_TRUE(local);
    // Half past midnight in Paris in winter is 23:30 UTC on the day before.
    EXPECT_EQ(local->date(), calendarTestUTC("1999-12-31 23:30:00 +0000"));
    EXPECT_EQ(local->secondsFromGMT(), 3600);
}

TEST(CalendarDate, FormatsAndParsesBack)
{
    auto description = CalendarDate::dateWithString("2001-01-01 00:00:00 +0000", kCalendarTestDescriptionFormat);
    ASSERT_TRUE(description);
    // Date 0 is the start of 2001 in UTC, the reference from which intervals are counted.
    EXPECT_EQ(description->date(), Date(0));

    // The offset in the text does two jobs: it fixes the instant, 14:51:07 minus two hours, and it
    // stays with the result, so the hour and the description come back as written.
    auto zoned = CalendarDate::dateWithString("2009-05-21 14:51:07 +0200", kCalendarTestDescriptionFormat);
    ASSERT_TRUE(zoned);
    EXPECT_EQ(zoned->secondsFromGMT(), 7200);
    EXPECT_EQ(zoned->hourOfDay(), 14);
    EXPECT_EQ(zoned->date(), calendarTestUTC("2009-05-21 12:51:07 +0000"));
    EXPECT_EQ(zoned->description().str(), "2009-05-21 14:51:07 +0200");

    // A quarter of a second gives `%F` its three digits, 250, and is exact in binary, so the
    // parsed intervals below can be compared with `==`.
    CalendarDate may(calendarTestUTC("2009-05-21 14:51:07 +0000").dateByAddingTimeInterval(0.25), 0);
    // `%j` is the three-digit day of the year and `%%` a single percent sign. An unknown
    // conversion such as `%q` is copied unchanged.
    const struct {
        const char* format;
        const char* text;
    } forms[] = {
        { "Y:%Y M:%m Y-D:%Y-%j Y-D-H-M:%Y-%j-%H-%M", "Y:2009 M:05 Y-D:2009-141 Y-D-H-M:2009-141-14-51" },
        { "%Y%m%d%H%M%F", "200905211451250" },
        { "%a, %d %b %Y %H:%M:%S %Z", "Thu, 21 May 2009 14:51:07 GMT" },
        { "100%% at %q", "100% at %q" },
    };
    for (const auto& f : forms)
        EXPECT_EQ(may.descriptionWithCalendarFormat(f.format).str(), f.text);
    // -19800 seconds is minus five and a half hours: 14:51 becomes 09:21, and the sign stands once
    // before hours and minutes together.
    EXPECT_EQ(CalendarDate(may.date(), -19800).descriptionWithCalendarFormat("%H:%M %z %Z").str(),
        "09:21 -0530 GMT-0530");

    // Four spellings of the same moment. 07:51:07 at minus seven hours and 16:51:07 at plus two
    // both mean 14:51:07 UTC; names of days and months are read in either case.
    const struct {
        const char* text;
        const char* format;
        int offset;
    } parses[] = {
        { "20090521145107250+0000", "%Y%m%d%H%M%S%F%z", 0 },
        { "Thu, 21 May 2009 14:51:07 GMT", "%a, %d %b %Y %H:%M:%S %Z", 0 },
        { "thu, 21 may 2009 07:51:07 PDT", "%a, %d %b %Y %H:%M:%S %Z", -25200 },
        { "2009-141 16:51:07.250 GMT+0200", "%Y-%j %H:%M:%S.%F %Z", 7200 },
    };
    for (const auto& p : parses) {
        auto parsed = CalendarDate::dateWithString(p.text, p.format);
        ASSERT_TRUE(parsed) << p.text;
        EXPECT_EQ(parsed->secondsFromGMT(), p.offset) << p.text;
        // A format without `%F` has no place for the quarter second, so its result is the whole
        // second below.
        double expected = std::string_view(p.format).find("%F") != std::string_view::npos
            ? may.date().timeIntervalSinceReferenceDate()
            : std::floor(may.date().timeIntervalSinceReferenceDate());
        EXPECT_EQ(parsed->date().timeIntervalSinceReferenceDate(), expected) << p.text;
    }
}

TEST(CalendarDate, WrongTextsAnswerNothing)
{
    // The rows cover fields out of range, a day the month or year does not have, a missing zone,
    // text left over after the format, an offset of a full day and unknown names. The whole text
    // must match; there is no partial result.
    const struct {
        const char* text;
        const char* format;
    } cases[] = {
        { "2001-13-01 00:00:00 +0000", kCalendarTestDescriptionFormat },
        { "2001-00-01 00:00:00 +0000", kCalendarTestDescriptionFormat },
        { "2001-02-29 00:00:00 +0000", kCalendarTestDescriptionFormat },
        { "2001-01-01 24:00:00 +0000", kCalendarTestDescriptionFormat },
        { "2001-01-01 00:60:00 +0000", kCalendarTestDescriptionFormat },
        { "2001-01-01 00:00:00", kCalendarTestDescriptionFormat },
        { "2001-01-01 00:00:00 +0000 and more", kCalendarTestDescriptionFormat },
        { "2001-01-01 00:00:00 +2400", kCalendarTestDescriptionFormat },
        { "", kCalendarTestDescriptionFormat },
        { "yyyy-01-01 00:00:00 +0000", kCalendarTestDescriptionFormat },
        { "2009-366", "%Y-%j" },
        { "2009-000", "%Y-%j" },
        { "Thu, 21 Mai 2009 14:51:07 GMT", "%a, %d %b %Y %H:%M:%S %Z" },
        { "Thu, 21 May 2009 14:51:07 XYZ", "%a, %d %b %Y %H:%M:%S %Z" },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(CalendarDate::dateWithString(c.text, c.format)) << c.text;
    // The same day number that is refused for 2009 is valid here. The text is read and its fields
    // are taken in the same local zone, so the day is 31 wherever the test runs.
    auto leap = CalendarDate::dateWithString("2008-366", "%Y-%j");
    ASSERT_TRUE(leap) << "day 366 of a leap year";
    EXPECT_EQ(leap->dayOfMonth(), 31);
}
