// DateFormatter: ICU's date format per pattern or styles, locale and zone,
// rebuilt after a change (see fnd/DateFormatter.hpp).

#include "LocaleInternal.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/DateFormatter.hpp"
#include "fnd/Number.hpp"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <cmath>
#include <cstdlib>
#include <string>

// Turns dates into text and text into dates through an ICU date format built from a pattern or a
// pair of styles, plus a locale and a zone. Setters store a setting under the mutex and drop the
// cached engine; the next call that needs the ICU format builds it again in
// dateFormatterEngineLocked and keeps it. The format is used only while the mutex is held, so
// threads that share a formatter take turns. Whichever was set last, pattern or style, decides how
// the format is built.
FND_DEFINE_CLASS_NAMED(fnd::DateFormatter, "NSDateFormatter", nullptr)

namespace fnd {

// Owns the ICU handle, so resetting the engine pointer also closes the format.
struct DateFormatterEngine {
    UDateFormat* format = nullptr;
    ~DateFormatterEngine()
    {
        if (format)
            udat_close(format);
    }
};

namespace {

constexpr size_t kDateFormatterZoneNameLimit = 64;
constexpr size_t kDateFormatterTextLimit = 1024;
constexpr size_t kDateFormatterPatternLimit = 1024;
// 18 hours either side of GMT, in seconds.
constexpr int32_t kDateFormatterMaxOffset = 18 * 3600;
constexpr double kDateFormatterMillisecondsPerSecond = 1000.0;

UDateFormatStyle dateFormatterIcuStyle(DateFormatterStyle style)
{
    switch (style) {
    case DateFormatterStyle::None:
        return UDAT_NONE;
    case DateFormatterStyle::Short:
        return UDAT_SHORT;
    case DateFormatterStyle::Medium:
        return UDAT_MEDIUM;
    case DateFormatterStyle::Long:
        return UDAT_LONG;
    case DateFormatterStyle::Full:
        return UDAT_FULL;
    }
    // Reached only by a value outside the enumeration.
    return UDAT_NONE;
}

// Whether the zone data knows the zone (Olson names and "GMT+hh:mm").
bool dateFormatterKnowsZone(const std::u16string& zone)
{
    UChar canonical[128];
    UBool system = false;
    UErrorCode status = U_ZERO_ERROR;
    // ICU reports an error here for an unknown zone, whereas opening a format with one would
    // quietly fall back to GMT.
    ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(zone.data()), static_cast<int32_t>(zone.size()),
        canonical, 128, &system, &status);
    return U_SUCCESS(status);
}

} // namespace

DateFormatter::DateFormatter()
    : locale_(Locale::currentLocale())
{
}

// Defaulted here because destroying the engine pointer needs the complete DateFormatterEngine,
// which is defined in this source file.
DateFormatter::~DateFormatter() = default;

Ref<DateFormatter> DateFormatter::create()
{
    return Ref<DateFormatter>::adopt(new DateFormatter());
}

// Also clears both styles. After a short time style, then a pattern, then a long date style, the
// result has a date and no time.
void DateFormatter::setDateFormat(const String& pattern)
{
    std::lock_guard lock(mutex_);
    pattern_ = pattern;
    usesStyles_ = false;
    dateStyle_ = DateFormatterStyle::None;
    timeStyle_ = DateFormatterStyle::None;
    engine_.reset();
}

// The stored pattern is kept but ignored until setDateFormat is called again. A time style set
// earlier through setTimeStyle stays in force.
void DateFormatter::setDateStyle(DateFormatterStyle style)
{
    std::lock_guard lock(mutex_);
    dateStyle_ = style;
    usesStyles_ = true;
    engine_.reset();
}

DateFormatterStyle DateFormatter::dateStyle() const
{
    std::lock_guard lock(mutex_);
    return dateStyle_;
}

void DateFormatter::setTimeStyle(DateFormatterStyle style)
{
    std::lock_guard lock(mutex_);
    timeStyle_ = style;
    usesStyles_ = true;
    engine_.reset();
}

DateFormatterStyle DateFormatter::timeStyle() const
{
    std::lock_guard lock(mutex_);
    return timeStyle_;
}

void DateFormatter::setLocale(Ref<Locale> locale)
{
    // Null selects the current locale, which is fetched before the lock is taken.
    Ref<Locale> chosen = locale ? std::move(locale) : Locale::currentLocale();
    std::lock_guard lock(mutex_);
    locale_ = std::move(chosen);
    engine_.reset();
}

Ref<Locale> DateFormatter::locale() const
{
    std::lock_guard lock(mutex_);
    return locale_;
}

// A refused name returns false and leaves the zone and the cached engine as they were.
bool DateFormatter::setTimeZone(const String& name)
{
    if (name.isEmpty() || name.utf8().size() > kDateFormatterZoneNameLimit || !dateFormatterKnowsZone(name.utf16()))
        return false;
    std::lock_guard lock(mutex_);
    zone_ = name;
    engine_.reset();
    return true;
}

bool DateFormatter::setTimeZoneSecondsFromGMT(int32_t seconds)
{
    // The range check comes first, so std::abs never meets INT32_MIN, whose magnitude does not
    // fit.
    if (seconds < -kDateFormatterMaxOffset || seconds > kDateFormatterMaxOffset)
        return false;
    int32_t magnitude = std::abs(seconds);
    // The sign is written separately and the fields come from the magnitude: -19800 gives 5 hours
    // and 30 minutes, so "GMT-05:30". Seconds are added only when needed: 20712 gives
    // "GMT+05:45:12".
    String name = (magnitude % 60) != 0
        ? String::format("GMT%c%02d:%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60,
              magnitude % 60)
        : String::format("GMT%c%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    std::lock_guard lock(mutex_);
    zone_ = seconds == 0 ? String("GMT") : name;
    engine_.reset();
    return true;
}

String DateFormatter::timeZoneName() const
{
    std::lock_guard lock(mutex_);
    return zone_;
}

// Caller holds the formatter's lock. Null when there is nothing to format
// with (no pattern and no styles) or ICU refuses the settings.
static UDateFormat* dateFormatterEngineLocked(std::unique_ptr<DateFormatterEngine>& engine, const Locale& locale,
    const String& zone, bool usesStyles, DateFormatterStyle dateStyle, DateFormatterStyle timeStyle,
    const String& pattern)
{
    // A cached engine is returned without comparing the arguments, so a setter that changes any of
    // these settings must reset the engine.
    if (engine)
        return engine->format;
    std::u16string zoneUnits = zone.utf16();
    // A null zone ID makes ICU use its default time zone.
    const UChar* zoneID = zone.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zoneUnits.data());
    int32_t zoneLength = zone.isEmpty() ? 0 : static_cast<int32_t>(zoneUnits.size());
    const std::string& icuName = LocaleInternals::icuName(locale);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = nullptr;
    if (usesStyles) {
        if (dateStyle == DateFormatterStyle::None && timeStyle == DateFormatterStyle::None)
            return nullptr;
        // udat_open takes the time style before the date style.
        format = udat_open(dateFormatterIcuStyle(timeStyle), dateFormatterIcuStyle(dateStyle), icuName.c_str(),
            zoneID, zoneLength, nullptr, 0, &status);
    } else {
        // The limit counts UTF-8 bytes, not characters.
        if (pattern.isEmpty() || pattern.utf8().size() > kDateFormatterPatternLimit)
            return nullptr;
        std::u16string units = pattern.utf16();
        format = udat_open(UDAT_PATTERN, UDAT_PATTERN, icuName.c_str(), zoneID, zoneLength,
            reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &status);
    }
    // ICU's warnings, such as falling back to another locale's data, do not count as failures. A
    // failed open is not cached, so the next call tries again.
    if (U_FAILURE(status)) {
        if (format)
            udat_close(format);
        return nullptr;
    }
    // Strict parsing: 32 January is refused instead of rolling over to 1 February.
    udat_setLenient(format, false);
    engine = std::make_unique<DateFormatterEngine>();
    engine->format = format;
    return format;
}

String DateFormatter::dateFormat() const
{
    std::lock_guard lock(mutex_);
    // In pattern mode the text comes back as it was set, without asking ICU whether it is valid.
    // With styles, ICU is asked for the pattern they stand for.
    if (!usesStyles_)
        return pattern_;
    UDateFormat* format
        = dateFormatterEngineLocked(engine_, *locale_, zone_, usesStyles_, dateStyle_, timeStyle_, pattern_);
    if (!format)
        return String();
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_toPattern(format, false, buffer, 256, &status);
    // A pattern longer than the 256-unit buffer gives an empty string.
    if (U_FAILURE(status) || n <= 0 || n > 256)
        return String();
    return String::fromUTF16(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n));
}

String DateFormatter::stringFromDate(Date date) const
{
    double milliseconds = date.timeIntervalSince1970() * kDateFormatterMillisecondsPerSecond;
    // NaN, infinity or a product too large for a double gives an empty string.
    if (!std::isfinite(milliseconds))
        return String();
    std::lock_guard lock(mutex_);
    UDateFormat* format
        = dateFormatterEngineLocked(engine_, *locale_, zone_, usesStyles_, dateStyle_, timeStyle_, pattern_);
    if (!format)
        return String();
    std::u16string buffer(128, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(format, milliseconds, reinterpret_cast<UChar*>(buffer.data()),
        static_cast<int32_t>(buffer.size()), nullptr, &status);
    // On overflow ICU returns the full length needed, so one retry is enough: a result of 200
    // units gets a buffer of 201, with room for the terminator.
    if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
        buffer.assign(static_cast<size_t>(n) + 1, u'\0');
        status = U_ZERO_ERROR;
        n = udat_format(format, milliseconds, reinterpret_cast<UChar*>(buffer.data()),
            static_cast<int32_t>(buffer.size()), nullptr, &status);
    }
    if (U_FAILURE(status) || n < 0 || static_cast<size_t>(n) > buffer.size())
        return String();
    return String::fromUTF16(buffer.data(), static_cast<size_t>(n));
}

std::optional<Date> DateFormatter::dateFromString(const String& text) const
{
    if (text.isEmpty() || text.utf8().size() > kDateFormatterTextLimit)
        return std::nullopt;
    std::u16string units = text.utf16();
    std::lock_guard lock(mutex_);
    UDateFormat* format
        = dateFormatterEngineLocked(engine_, *locale_, zone_, usesStyles_, dateStyle_, timeStyle_, pattern_);
    if (!format)
        return std::nullopt;
    int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    UDate milliseconds = udat_parse(format, reinterpret_cast<const UChar*>(units.data()),
        static_cast<int32_t>(units.size()), &position, &status);
    // The whole text must be consumed. With the pattern "yyyy-MM-dd", "2024-01-15x" stops at
    // position 10 of 11 and is refused. Both counts are in UTF-16 units.
    if (U_FAILURE(status) || position != static_cast<int32_t>(units.size()) || !std::isfinite(milliseconds))
        return std::nullopt;
    return Date::dateWithTimeIntervalSince1970(milliseconds / kDateFormatterMillisecondsPerSecond);
}

String DateFormatter::description() const
{
    return String::format("<NSDateFormatter: %p>", static_cast<const void*>(this));
}

// No value means the object is not a date; a date that cannot be formatted gives an empty string
// instead.
std::optional<String> DateFormatter::stringForObjectValue(const Value& value) const
{
    if (value.isDate())
        return stringFromDate(value.date());
    if (auto object = value.as<DateObject>())
        return stringFromDate(object->date());
    return std::nullopt;
}

// Both output pointers may be null. On failure outValue is left untouched, and on success
// errorDescription is.
bool DateFormatter::getObjectValue(Value* outValue, const String& text, String* errorDescription) const
{
    std::optional<Date> date = dateFromString(text);
    if (!date) {
        if (errorDescription)
            *errorDescription = String("Invalid date");
        return false;
    }
    if (outValue)
        *outValue = Value(*date);
    return true;
}

} // namespace fnd
