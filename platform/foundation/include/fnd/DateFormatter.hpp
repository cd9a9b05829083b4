#pragma once
// DateFormatter (NSDateFormatter, the 10.4 behaviour): dates to text and
// back with a Unicode date pattern ("yyyy-MM-dd HH:mm:ss",
// "EEE, dd MMM yyyy HH:mm:ss zzz") or with a date style and a time style, in
// a locale and a time zone, ICU underneath. The last of setDateFormat and
// the style setters decides the format. A new formatter has no pattern and
// no styles (it formats as ""), the current locale and the local zone (TZ).
// dateFromString reads strictly: the whole text must match the format, and
// fields out of range (month 13, 30 February) do not roll over; nullopt
// otherwise. For fixed machine formats set the locale "en_US_POSIX".
// As a Formatter: dates (date values or DateObjects) to text; the object
// value is dateFromString's as a date value.
// Threads: thread-safe; every call takes the formatter's lock.

#include "fnd/Date.hpp"
#include "fnd/Formatter.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace fnd {

/// NSDateFormatterStyle (the platform's values).
enum class DateFormatterStyle : uint32_t {
    None = 0,
    Short = 1,
    Medium = 2,
    Long = 3,
    Full = 4,
};

struct DateFormatterEngine;

class DateFormatter final : public Formatter {
    FND_CLASS(DateFormatter, Formatter)
    static Ref<DateFormatter> create();

    /// A Unicode date pattern; clears the styles.
    void setDateFormat(const String& pattern);
    /// The pattern in use (the styles' pattern when styles decide).
    String dateFormat() const;
    /// Styles replace a pattern that was set.
    void setDateStyle(DateFormatterStyle style);
    DateFormatterStyle dateStyle() const;
    void setTimeStyle(DateFormatterStyle style);
    DateFormatterStyle timeStyle() const;
    /// A null locale means the current locale (taken now).
    void setLocale(Ref<Locale> locale);
    Ref<Locale> locale() const;
    /// An Olson zone name ("Europe/Paris", "UTC") or "GMT+hh:mm"; false, and
    /// the zone unchanged, for a name the zone data does not know.
    bool setTimeZone(const String& name);
    /// A fixed offset east of Greenwich, within 18 hours; false otherwise.
    bool setTimeZoneSecondsFromGMT(int32_t seconds);
    /// The zone's name; "" for the local zone.
    String timeZoneName() const;

    String stringFromDate(Date date) const;
    /// nullopt when the text does not match the format.
    std::optional<Date> dateFromString(const String& text) const;

    std::optional<String> stringForObjectValue(const Value& value) const override;
    bool getObjectValue(Value* outValue, const String& text, String* errorDescription) const override;

    String description() const override;

private:
    DateFormatter();
    ~DateFormatter() override;

    mutable std::mutex mutex_;
    String pattern_;
    bool usesStyles_ = false;
    DateFormatterStyle dateStyle_ = DateFormatterStyle::None;
    DateFormatterStyle timeStyle_ = DateFormatterStyle::None;
    Ref<Locale> locale_;
    String zone_; // "" = local
    // The ICU formatter for the settings, made on first use after a change.
    mutable std::unique_ptr<DateFormatterEngine> engine_;
};

} // namespace fnd
