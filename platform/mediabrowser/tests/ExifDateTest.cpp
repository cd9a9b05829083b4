// EXIF capture dates: the offset the file records, else the local zone.
#include "mediabrowser/ExifDate.hpp"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// Sets TZ for one scope and restores the earlier value on leaving, so a test's zone does not leak
// into the next. The variable belongs to the whole process, and tzset makes the C library read it
// again after each change.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        // Copied, because the setenv below may invalidate the pointer.
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (saved_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", saved_.c_str(), 1);
        ::tzset();
    }

private:
    std::string saved_;
};

// 2024-06-01 12:00:00 UTC in seconds since 1970.
constexpr double kNoonUTC = 1717243200.0;

TEST(ExifDateTest, OffsetWinsOverTheLocalZone)
{
    // A zone other than UTC shows which rule was used: noon with "+02:00" is 10:00 UTC, but noon
    // in New York is 16:00 UTC.
    ZoneScope zone("America/New_York");
    const struct {
        const char* offset;
        double expected;
    } cases[] = {
        { "+02:00", kNoonUTC - 7200 },
        { "-05:30", kNoonUTC + 19800 },
        { "+00:00", kNoonUTC },
        // Not an offset: the local zone (EDT, UTC-4 in June) is used.
        { "", kNoonUTC + 4 * 3600 },
        { "02:00", kNoonUTC + 4 * 3600 },
        { "+25:00", kNoonUTC + 4 * 3600 },
    };
    for (const auto& c : cases) {
        const auto date = wd::exifCaptureDate("2024:06:01 12:00:00", c.offset);
        ASSERT_TRUE(date) << c.offset;
        EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), c.expected) << c.offset;
    }
}

TEST(ExifDateTest, LocalZoneFollowsTZ)
{
    // Tokyo is nine hours ahead, so its noon is 03:00 UTC, 32400 seconds before kNoonUTC.
    for (const auto& [zone, shift] :
        { std::pair { "UTC", 0.0 }, std::pair { "Asia/Tokyo", -9 * 3600.0 } }) {
        ZoneScope scope(zone);
        const auto date = wd::exifCaptureDate("2024:06:01 12:00:00", "");
        ASSERT_TRUE(date) << zone;
        EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), kNoonUTC + shift) << zone;
    }
}

TEST(ExifDateTest, BrokenTextsGiveNothing)
{
    ZoneScope zone("UTC");
    // Out-of-range fields must be refused, not carried over: mktime, for one, would turn month 13
    // into January of the next year.
    for (const char* text :
        { "", "0000:00:00 00:00:00", "2024:13:01 12:00:00", "2024-06-01 12:00:00", "2024:06:01",
            "2024:06:01 25:00:00", "abcd:ef:gh ij:kl:mn", "    :  :     :  :  " }) {
        EXPECT_FALSE(wd::exifCaptureDate(text, "")) << text;
    }
}

} // namespace
