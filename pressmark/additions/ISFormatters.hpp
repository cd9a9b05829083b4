#pragma once
// Input formatters that limit the length and the character encoding of
// address and account fields, their shared instances and the exported
// field limits. ISFormatter stands for the platform's formatter class: text
// for an object, an object for a text, and a partial-text check while typing.
// Ownership: the shared formatters live for the process.
// Threads: immutable once made; share freely.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>

inline constexpr int64_t ISAddressTitleMaximumLength = 15;
inline constexpr int64_t ISAddressStreetMaximumLength = 30;
inline constexpr int64_t ISAddressCityMaximumLength = 30;
inline constexpr int64_t ISAddressFirstNameMaximumLength = 32;
inline constexpr int64_t ISAddressLastNameMaximumLength = 42;
inline constexpr int64_t ISAddressPhoneticFirstNameMaximumLength = 32;
inline constexpr int64_t ISAddressPhoneticLastNameMaximumLength = 42;
inline constexpr int64_t ISAddressPhoneAreaCodeMaximumLength = 8;
inline constexpr int64_t ISAddressPhoneNumberMaximumLength = 32;
inline constexpr int64_t ISAddressLabelMaximumLength = 32;
inline constexpr int64_t ISAddressStateMaximumLength = 30;
inline constexpr int64_t ISDebitCardIssueNumberMaximumLength = 2;
inline constexpr int64_t ISAccountCorvaneIdMaximumLength = 100;
inline constexpr int64_t ISAccountPasswordMinimumLength = 6;
inline constexpr int64_t ISAccountPasswordMaximumLength = 32;
inline constexpr int64_t ISAccountChallengeResponseQuestionMinimumLength = 6;
inline constexpr int64_t ISAccountChallengeResponseQuestionMaximumLength = 128;
inline constexpr int64_t ISAccountChallengeResponseAnswerMinimumLength = 1;
inline constexpr int64_t ISAccountChallengeResponseAnswerMaximumLength = 85;

/// The formatter base: texts format as themselves, other objects as nil.
class ISFormatter : public fnd::Object {
    FND_CLASS(ISFormatter, fnd::Object)
    /// The text of an object value; nil (std::nullopt) for a non-text.
    virtual std::optional<fnd::String> stringForObjectValue(const fnd::Value& object) const;
    /// The object value of a text: the text itself.
    virtual fnd::Value objectValueForString(const fnd::String& text) const { return fnd::Value(text); }
    /// Whether a text being typed is acceptable.
    virtual bool isPartialStringValid(const fnd::String& partial) const { (void)partial; return true; }

protected:
    ISFormatter() = default;
};

/// Accepts texts that convert to its encoding.
class ISEncodingFormatter : public ISFormatter {
    FND_CLASS(ISEncodingFormatter, ISFormatter)
    static fnd::Ref<ISEncodingFormatter> create(fnd::StringEncoding encoding);
    fnd::StringEncoding encoding() const noexcept { return encoding_; }
    bool isPartialStringValid(const fnd::String& partial) const override;

protected:
    explicit ISEncodingFormatter(fnd::StringEncoding encoding) : encoding_(encoding) { }
    fnd::StringEncoding encoding_;
};

/// Accepts texts of at most maxLength characters (UTF-16 units).
class ISLengthFormatter : public ISFormatter {
    FND_CLASS(ISLengthFormatter, ISFormatter)
    static fnd::Ref<ISLengthFormatter> create(int64_t maxLength);
    int64_t maxLength() const noexcept { return maxLength_; }
    bool isPartialStringValid(const fnd::String& partial) const override;

protected:
    explicit ISLengthFormatter(int64_t maxLength) : maxLength_(maxLength) { }
    int64_t maxLength_;
};

/// Accepts texts that convert to its encoding and pass the length test.
class ISLengthEncodingFormatter final : public ISLengthFormatter {
    FND_CLASS(ISLengthEncodingFormatter, ISLengthFormatter)
    static fnd::Ref<ISLengthEncodingFormatter> create(int64_t maxLength, fnd::StringEncoding encoding);
    fnd::StringEncoding encoding() const noexcept { return encoding_; }
    bool isPartialStringValid(const fnd::String& partial) const override;

private:
    ISLengthEncodingFormatter(int64_t maxLength, fnd::StringEncoding encoding)
        : ISLengthFormatter(maxLength), encoding_(encoding) { }
    fnd::StringEncoding encoding_;
};

namespace ISFormatters {
const ISEncodingFormatter& macRomanEncodingFormatter();
const ISLengthEncodingFormatter& macRomanAddressPhoneNumberFormatter();
const ISLengthFormatter& addressTitleFormatter();
const ISLengthFormatter& addressStreetFormatter();
const ISLengthFormatter& addressCityFormatter();
const ISLengthFormatter& addressFirstNameFormatter();
const ISLengthFormatter& addressLastNameFormatter();
const ISLengthFormatter& addressPhoneticFirstNameFormatter();
const ISLengthFormatter& addressPhoneticLastNameFormatter();
const ISLengthFormatter& addressPhoneAreaCodeFormatter();
const ISLengthFormatter& addressPhoneNumberFormatter();
const ISLengthFormatter& addressLabelFormatter();
const ISLengthFormatter& addressStateFormatter();
const ISLengthFormatter& debitCardIssueNumberFormatter();
} // namespace ISFormatters
