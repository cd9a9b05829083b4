// NumberFormatter: ICU's number format per style and settings, rebuilt after
// a change (see fnd/NumberFormatter.hpp).

#include "LocaleInternal.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/DecimalNumber.hpp"
#include "fnd/NumberFormatter.hpp"

#include <unicode/unum.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

// Formats and parses numbers through an ICU number format that is built on first use from the
// style, the settings and the locale. These fields and the cached engine_ share mutex_. Setters
// that change them drop the engine, and the next stringFromNumber or numberFromString builds a new
// one and holds the lock while ICU uses it. getObjectValue wraps numberFromString, while
// isPartialStringValid scans the text itself and needs no engine. Choosing a style resets the
// other settings, so it has to come before any adjustments.
FND_DEFINE_CLASS_NAMED(fnd::NumberFormatter, "NSNumberFormatter", nullptr)

namespace fnd {

// Owns the ICU handle: resetting the unique_ptr that holds this struct closes the format.
struct NumberFormatterEngine {
    UNumberFormat* format = nullptr;
    ~NumberFormatterEngine()
    {
        if (format)
            unum_close(format);
    }
};

namespace {

constexpr uint32_t kNumberFormatterDigitLimit = 100;
// Texts longer than this are not numbers anyone wrote by hand.
constexpr size_t kNumberFormatterTextLimit = 4096;

uint32_t numberFormatterClampDigits(uint32_t digits)
{
    return digits > kNumberFormatterDigitLimit ? kNumberFormatterDigitLimit : digits;
}

// Runs an ICU call that writes UTF-16 into a buffer, growing it once when
// the first attempt reports the length it needs.
template<class Call>
std::optional<String> numberFormatterText(Call&& call)
{
    // The callable may run twice, so it must give the same result each time. The second buffer has
    // one unit more than the reported length, which leaves space for ICU's terminator.
    std::u16string buffer(64, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = call(reinterpret_cast<UChar*>(buffer.data()), static_cast<int32_t>(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
        buffer.assign(static_cast<size_t>(n) + 1, u'\0');
        status = U_ZERO_ERROR;
        n = call(reinterpret_cast<UChar*>(buffer.data()), static_cast<int32_t>(buffer.size()), &status);
    }
    if (U_FAILURE(status) || n < 0 || static_cast<size_t>(n) > buffer.size())
        return std::nullopt;
    return String::fromUTF16(buffer.data(), static_cast<size_t>(n));
}

// ICU's decimal text ("-1234.5", "1.5E+22", "NaN", "Infinity") as a Value.
Value numberFormatterValueOfDecimalText(const std::string& text)
{
    if (text == "NaN")
        return Value(std::numeric_limits<double>::quiet_NaN());
    if (text == "Infinity" || text == "-Infinity")
        return Value(text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    // Whole numbers are read as int64_t to stay exact: 9007199254740993 would become
    // 9007199254740992 as a double. A value too large for int64_t, such as 9223372036854775808,
    // fails in from_chars and falls through to the double path.
    if (text.find_first_of(".eE") == std::string::npos) {
        int64_t whole = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size())
            return Value(whole);
    }
    // ICU writes "." whatever the locale; read it in the C locale.
    static locale_t cLocale = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
    errno = 0;
    char* end = nullptr;
    double value = cLocale ? ::strtod_l(text.c_str(), &end, cLocale) : std::strtod(text.c_str(), &end);
    // Text left over after the number gives a nil Value, and so does a number too large for a
    // double; infinity is returned only for ICU's own "Infinity" text.
    if (!end || *end != '\0' || !std::isfinite(value))
        return Value();
    return Value(value);
}

} // namespace

NumberFormatter::NumberFormatter()
    : locale_(Locale::currentLocale())
{
    // No lock is needed here, since no other thread can reach the object during construction.
    applyStyleDefaultsLocked();
}

NumberFormatter::~NumberFormatter() = default;

Ref<NumberFormatter> NumberFormatter::create()
{
    return Ref<NumberFormatter>::adopt(new NumberFormatter());
}

// Replaces all settings with the defaults of the current style, then drops the engine. The style
// is saved first because assigning a fresh Settings would wipe it. The locale is not part of
// Settings and stays. Except in the constructor, the caller holds mutex_.
void NumberFormatter::applyStyleDefaultsLocked()
{
    NumberFormatterStyle style = settings_.style;
    settings_ = Settings {};
    settings_.style = style;
    switch (style) {
    case NumberFormatterStyle::None:
        break;
    case NumberFormatterStyle::Decimal:
        settings_.maximumFractionDigits = 3;
        settings_.grouping = true;
        break;
    case NumberFormatterStyle::Percent:
        // A fraction is shown as a percentage, so 0.25 is formatted from 25.
        settings_.multiplier = 100;
        settings_.grouping = true;
        break;
    }
    engine_.reset();
}

void NumberFormatter::setNumberStyle(NumberFormatterStyle style)
{
    std::lock_guard lock(mutex_);
    // Setting the style that is already in force also discards earlier changes to digits, grouping
    // and multiplier.
    settings_.style = style;
    applyStyleDefaultsLocked();
}

NumberFormatterStyle NumberFormatter::numberStyle() const
{
    std::lock_guard lock(mutex_);
    return settings_.style;
}

void NumberFormatter::setLocale(Ref<Locale> locale)
{
    // A null argument selects the current locale, so locale_ is never null and can be dereferenced
    // when formatting. The choice is made before locking, which keeps the environment lookup and
    // the locale table's own mutex outside mutex_.
    Ref<Locale> chosen = locale ? std::move(locale) : Locale::currentLocale();
    std::lock_guard lock(mutex_);
    locale_ = std::move(chosen);
    engine_.reset();
}

Ref<Locale> NumberFormatter::locale() const
{
    std::lock_guard lock(mutex_);
    return locale_;
}

void NumberFormatter::setMultiplier(int32_t multiplier)
{
    // Zero is ignored and the earlier multiplier stays, since parsing has to divide by it.
    if (multiplier == 0)
        return;
    std::lock_guard lock(mutex_);
    settings_.multiplier = multiplier;
    engine_.reset();
}

int32_t NumberFormatter::multiplier() const
{
    std::lock_guard lock(mutex_);
    return settings_.multiplier;
}

void NumberFormatter::setMinimumFractionDigits(uint32_t digits)
{
    std::lock_guard lock(mutex_);
    settings_.minimumFractionDigits = numberFormatterClampDigits(digits);
    // Keeps minimum <= maximum by moving the other bound: with a maximum of 3, setting a minimum
    // of 5 makes both 5. The comparison uses the clamped value, so neither bound can pass the
    // limit.
    if (settings_.maximumFractionDigits < settings_.minimumFractionDigits)
        settings_.maximumFractionDigits = settings_.minimumFractionDigits;
    engine_.reset();
}

uint32_t NumberFormatter::minimumFractionDigits() const
{
    std::lock_guard lock(mutex_);
    return settings_.minimumFractionDigits;
}

void NumberFormatter::setMaximumFractionDigits(uint32_t digits)
{
    std::lock_guard lock(mutex_);
    settings_.maximumFractionDigits = numberFormatterClampDigits(digits);
    // The same rule from the other side: with a minimum of 2, setting a maximum of 1 makes both 1.
    // The bound set last wins.
    if (settings_.minimumFractionDigits > settings_.maximumFractionDigits)
        settings_.minimumFractionDigits = settings_.maximumFractionDigits;
    engine_.reset();
}

uint32_t NumberFormatter::maximumFractionDigits() const
{
    std::lock_guard lock(mutex_);
    return settings_.maximumFractionDigits;
}

void NumberFormatter::setMinimumIntegerDigits(uint32_t digits)
{
    std::lock_guard lock(mutex_);
    settings_.minimumIntegerDigits = numberFormatterClampDigits(digits);
    engine_.reset();
}

uint32_t NumberFormatter::minimumIntegerDigits() const
{
    std::lock_guard lock(mutex_);
    return settings_.minimumIntegerDigits;
}

void NumberFormatter::setUsesGroupingSeparator(bool uses)
{
    std::lock_guard lock(mutex_);
    settings_.grouping = uses;
    engine_.reset();
}

bool NumberFormatter::usesGroupingSeparator() const
{
    std::lock_guard lock(mutex_);
    return settings_.grouping;
}

namespace {

UNumberFormat* numberFormatterOpen(const std::string& icuName, NumberFormatterStyle style)
{
    UErrorCode status = U_ZERO_ERROR;
    // The None and Decimal styles open the same ICU format and differ only in the attributes
    // applied afterwards. Percent needs its own format for the percent sign.
    UNumberFormatStyle icuStyle = style == NumberFormatterStyle::Percent ? UNUM_PERCENT : UNUM_DECIMAL;
    UNumberFormat* format = unum_open(icuStyle, nullptr, 0, icuName.c_str(), nullptr, &status);
    if (U_FAILURE(status)) {
        if (format)
            unum_close(format);
        return nullptr;
    }
    return format;
}

} // namespace

// Caller holds mutex_.
static UNumberFormat* numberFormatterEngineLocked(std::unique_ptr<NumberFormatterEngine>& engine,
    const std::string& icuName, NumberFormatterStyle style, int32_t multiplier, uint32_t minFraction,
    uint32_t maxFraction, uint32_t minInteger, bool grouping)
{
    // An existing engine is returned without looking at the other arguments. This is correct only
    // while each setter that changes one of them resets the engine; a new setting must do the
    // same.
    if (engine)
        return engine->format;
    UNumberFormat* format = numberFormatterOpen(icuName, style);
    if (!format)
        return nullptr;
    // The attributes replace what the ICU locale data chose, so digits, grouping and multiplier
    // come from the settings alone.
    unum_setAttribute(format, UNUM_MULTIPLIER, multiplier);
    unum_setAttribute(format, UNUM_MAX_FRACTION_DIGITS, static_cast<int32_t>(maxFraction));
    unum_setAttribute(format, UNUM_MIN_FRACTION_DIGITS, static_cast<int32_t>(minFraction));
    unum_setAttribute(format, UNUM_MIN_INTEGER_DIGITS, static_cast<int32_t>(minInteger));
    unum_setAttribute(format, UNUM_GROUPING_USED, grouping ? 1 : 0);
    // Ties go to the even neighbour: with no fraction digits, 2.5 gives "2" and 3.5 gives "4".
    unum_setAttribute(format, UNUM_ROUNDING_MODE, UNUM_ROUND_HALFEVEN);
    unum_setAttribute(format, UNUM_LENIENT_PARSE, 0);
    // Stored only once the format is fully configured. If opening failed, the pointer is still
    // empty and the next call tries again.
    engine = std::make_unique<NumberFormatterEngine>();
    engine->format = format;
    return format;
}

std::optional<String> NumberFormatter::stringFromNumber(const Value& number) const
{
    // Held until the function returns, because a setter on another thread would otherwise close
    // the format while ICU is using it.
    std::lock_guard lock(mutex_);
    UNumberFormat* format = numberFormatterEngineLocked(engine_, LocaleInternals::icuName(*locale_), settings_.style,
        settings_.multiplier, settings_.minimumFractionDigits, settings_.maximumFractionDigits,
        settings_.minimumIntegerDigits, settings_.grouping);
    if (!format)
        return std::nullopt;
    switch (number.kind()) {
    case ValueKind::Bool:
    case ValueKind::Integer: {
        int64_t v = number.kind() == ValueKind::Bool ? (number.boolValue() ? 1 : 0) : number.rawInteger();
        return numberFormatterText([&](UChar* out, int32_t capacity, UErrorCode* status) {
            return unum_formatInt64(format, v, out, capacity, nullptr, status);
        });
    }
    case ValueKind::Unsigned: {
        // Passed as decimal text because values above INT64_MAX do not fit unum_formatInt64, and a
        // double would lose digits: 18446744073709551615 stays exact this way.
        std::string text = std::to_string(number.rawUnsigned());
        return numberFormatterText([&](UChar* out, int32_t capacity, UErrorCode* status) {
            return unum_formatDecimal(format, text.c_str(), static_cast<int32_t>(text.size()), out, capacity, nullptr,
                status);
        });
    }
    case ValueKind::Real: {
        double v = number.rawReal();
        return numberFormatterText([&](UChar* out, int32_t capacity, UErrorCode* status) {
            return unum_formatDouble(format, v, out, capacity, nullptr, status);
        });
    }
    case ValueKind::Object:
        if (auto* decimal = dynamic_cast<const DecimalNumber*>(number.objectPointer())) {
            // Sent as a double NaN so that ICU writes its usual symbol for the locale instead of
            // being given the text "NaN" to read as a decimal.
            if (decimal->isNotANumber())
                return numberFormatterText([&](UChar* out, int32_t capacity, UErrorCode* status) {
                    return unum_formatDouble(format, std::numeric_limits<double>::quiet_NaN(), out, capacity, nullptr,
                        status);
                });
            // stringValue() uses "." and plain digits whatever the locale, which is the form
            // unum_formatDecimal reads, and it keeps digits that a double would round away.
            std::string text = decimal->stringValue().str();
            return numberFormatterText([&](UChar* out, int32_t capacity, UErrorCode* status) {
                return unum_formatDecimal(format, text.c_str(), static_cast<int32_t>(text.size()), out, capacity,
                    nullptr, status);
            });
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

Value NumberFormatter::numberFromString(const String& text) const
{
    // The limit counts UTF-8 bytes. Both cases return before the text is converted or the lock is
    // taken.
    if (text.isEmpty() || text.utf8().size() > kNumberFormatterTextLimit)
        return Value();
    std::u16string units = text.utf16();
    std::lock_guard lock(mutex_);
    UNumberFormat* format = numberFormatterEngineLocked(engine_, LocaleInternals::icuName(*locale_), settings_.style,
        settings_.multiplier, settings_.minimumFractionDigits, settings_.maximumFractionDigits,
        settings_.minimumIntegerDigits, settings_.grouping);
    if (!format)
        return Value();
    std::string decimal(64, '\0');
    int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unum_parseDecimal(format, reinterpret_cast<const UChar*>(units.data()),
        static_cast<int32_t>(units.size()), &position, decimal.data(), static_cast<int32_t>(decimal.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
        decimal.assign(static_cast<size_t>(n) + 1, '\0');
        // The first attempt may have moved the position, and ICU starts reading there, so the
        // second attempt must begin at 0 again.
        position = 0;
        status = U_ZERO_ERROR;
        n = unum_parseDecimal(format, reinterpret_cast<const UChar*>(units.data()),
            static_cast<int32_t>(units.size()), &position, decimal.data(), static_cast<int32_t>(decimal.size()),
            &status);
    }
    // The whole text has to be consumed: "12abc" stops at position 2 of 5 and gives a nil Value.
    // The position counts UTF-16 units, hence the comparison with units.size().
    if (U_FAILURE(status) || n <= 0 || static_cast<size_t>(n) > decimal.size()
        || position != static_cast<int32_t>(units.size()))
        return Value();
    decimal.resize(static_cast<size_t>(n));
    // ICU has already undone the multiplier, so "25%" in the percent style arrives as 0.25.
    return numberFormatterValueOfDecimalText(decimal);
}

String NumberFormatter::description() const
{
    return String::format("<NSNumberFormatter: %p>", static_cast<const void*>(this));
}

// Both output pointers may be null. On failure outValue is left as it was, and on success
// errorDescription is.
bool NumberFormatter::getObjectValue(Value* outValue, const String& text, String* errorDescription) const
{
    Value number = numberFromString(text);
    if (number.isNil()) {
        if (errorDescription)
            *errorDescription = String("Invalid number");
        return false;
    }
    if (outValue)
        *outValue = number;
    return true;
}

bool NumberFormatter::isPartialStringValid(const String& partial, String* newEditingString, String* errorDescription) const
{
    // Cleared before the scan, so the caller gets an empty replacement text whether or not the
    // partial text is valid.
    if (newEditingString)
        *newEditingString = String();
    std::string decimal, grouping;
    bool fractions, groups, percent;
    {
        // Copies what the scan needs, so the loop runs without the lock and sees one consistent
        // set of settings.
        std::lock_guard lock(mutex_);
        decimal = locale_->decimalSeparator().str();
        grouping = locale_->groupingSeparator().str();
        fractions = settings_.maximumFractionDigits > 0;
        groups = settings_.grouping;
        percent = settings_.style == NumberFormatterStyle::Percent;
    }
    const std::string_view text = partial.utf8();
    // Compares whole UTF-8 sequences, since a separator such as a no-break space takes more than
    // one byte. substr needs at <= text.size(), which holds because at advances only past text
    // that has matched.
    auto takes = [&](size_t at, std::string_view piece) { return !piece.empty() && text.substr(at, piece.size()) == piece; };
    bool valid = true, seenDecimal = false;
    size_t at = 0;
    // A single leading minus is allowed, and "-" alone is valid, as is the empty text, because
    // more may still be typed.
    if (takes(at, "-"))
        ++at;
    // Each pass either moves at forward or clears valid, so the loop ends.
    while (valid && at < text.size()) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            ++at;
        } else if (fractions && !seenDecimal && takes(at, decimal)) {
            seenDecimal = true;
            at += decimal.size();
        } else if (groups && !seenDecimal && takes(at, grouping)) {
            at += grouping.size();
        } else if (percent && c == '%' && at + 1 == text.size()) {
            ++at;
        } else {
            valid = false;
        }
    }
    if (!valid && errorDescription)
        *errorDescription = String("Invalid number");
    return valid;
}

} // namespace fnd
