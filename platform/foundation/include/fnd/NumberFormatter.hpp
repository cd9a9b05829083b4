#pragma once
// NumberFormatter (NSNumberFormatter, the 10.4 behaviour): numbers to text
// and back in a style and a locale, ICU underneath.
// Styles and their defaults (setNumberStyle resets the settings below to
// them): None "1235" (no fraction digits, no grouping), Decimal "1,234.568"
// (up to three fraction digits, grouping), Percent "30%" (no fraction
// digits, grouping, multiplier 100: 0.3 shows as "30%"; with multiplier 1
// the value is already a percentage). A new formatter has style None and
// the current locale. Rounding is half-even.
// stringFromNumber takes numbers (booleans as 1 and 0) and DecimalNumbers;
// anything else gives nullopt. numberFromString reads the whole text in the
// style and locale (the percent sign is required in Percent style, grouping
// separators only while grouping is used) and answers an integer Value when
// the number is whole and fits 64 bits, else a double; nil for any text that
// is not such a number ("", "12abc", "--1", " 12").
// As a Formatter: the object value is numberFromString's. A partial text may
// hold a leading minus, digits, the locale's decimal separator once (when
// fraction digits are allowed), its grouping separator before the decimal
// one (when grouping is used) and, in Percent style, a final percent sign.
// Threads: thread-safe; every call takes the formatter's lock.

#include "fnd/Formatter.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace fnd {

/// NSNumberFormatterStyle (the platform's values; the styles in use).
enum class NumberFormatterStyle : uint32_t {
    None = 0,
    Decimal = 1,
    Percent = 3,
};

struct NumberFormatterEngine;

class NumberFormatter final : public Formatter {
    FND_CLASS(NumberFormatter, Formatter)
    static Ref<NumberFormatter> create();

    /// Sets the style and resets fraction and integer digits, grouping and
    /// the multiplier to the style's defaults.
    void setNumberStyle(NumberFormatterStyle style);
    NumberFormatterStyle numberStyle() const;
    /// A null locale means the current locale (taken now).
    void setLocale(Ref<Locale> locale);
    Ref<Locale> locale() const;
    /// Whole multipliers only; 0 is ignored (the multiplier stays).
    void setMultiplier(int32_t multiplier);
    int32_t multiplier() const;
    /// Digit counts are limited to 0-100; a maximum below the minimum lowers
    /// the minimum, and the other way round.
    void setMinimumFractionDigits(uint32_t digits);
    uint32_t minimumFractionDigits() const;
    void setMaximumFractionDigits(uint32_t digits);
    uint32_t maximumFractionDigits() const;
    void setMinimumIntegerDigits(uint32_t digits);
    uint32_t minimumIntegerDigits() const;
    void setUsesGroupingSeparator(bool uses);
    bool usesGroupingSeparator() const;

    /// The text of a number or DecimalNumber; nullopt for anything else.
    std::optional<String> stringFromNumber(const Value& number) const;
    /// The number the whole text spells; nil when it is not one.
    Value numberFromString(const String& text) const;

    std::optional<String> stringForObjectValue(const Value& value) const override { return stringFromNumber(value); }
    bool getObjectValue(Value* outValue, const String& text, String* errorDescription) const override;
    bool isPartialStringValid(const String& partial, String* newEditingString, String* errorDescription) const override;

    String description() const override;

private:
    NumberFormatter();
    ~NumberFormatter() override;
    void applyStyleDefaultsLocked();

    struct Settings {
        NumberFormatterStyle style = NumberFormatterStyle::None;
        int32_t multiplier = 1;
        uint32_t minimumFractionDigits = 0;
        uint32_t maximumFractionDigits = 0;
        uint32_t minimumIntegerDigits = 1;
        bool grouping = false;
    };

    mutable std::mutex mutex_;
    Settings settings_;
    Ref<Locale> locale_;
    // The ICU formatter for the settings, made on first use after a change.
    mutable std::unique_ptr<NumberFormatterEngine> engine_;
};

} // namespace fnd
