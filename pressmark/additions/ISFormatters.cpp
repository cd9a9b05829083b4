// Length and encoding formatters (see ISFormatters.hpp).

#include "pressmark/additions/ISFormatters.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"

using namespace fnd;

// Decides whether text typed into a field is acceptable, by length, by encoding or by both. The
// length and encoding classes each override the partial-text check of the base, and the combined
// class joins the shared encoding helper with its parent's length test. The accessors at the end
// each create one formatter on first use and hand out references to it from then on.
FND_DEFINE_CLASS(ISFormatter)
FND_DEFINE_CLASS(ISEncodingFormatter)
FND_DEFINE_CLASS(ISLengthFormatter)
FND_DEFINE_CLASS(ISLengthEncodingFormatter)

namespace {

// Empty text passes without a conversion, so a field can always be cleared; other text fails when
// the conversion returns null.
bool convertsToEncoding(const String& text, StringEncoding encoding)
{
    return text.isEmpty() || text.dataUsingEncoding(encoding, false) != nullptr;
}

} // namespace

// A non-string yields nullopt, which callers can tell apart from an empty string.
std::optional<String> ISFormatter::stringForObjectValue(const Value& object) const
{
    if (!object.isString())
        return std::nullopt;
    return object.asString();
}

Ref<ISEncodingFormatter> ISEncodingFormatter::create(StringEncoding encoding)
{
    return Ref<ISEncodingFormatter>::adopt(new ISEncodingFormatter(encoding));
}

bool ISEncodingFormatter::isPartialStringValid(const String& partial) const
{
    return convertsToEncoding(partial, encoding_);
}

Ref<ISLengthFormatter> ISLengthFormatter::create(int64_t maxLength)
{
    return Ref<ISLengthFormatter>::adopt(new ISLengthFormatter(maxLength));
}

bool ISLengthFormatter::isPartialStringValid(const String& partial) const
{
    // The cast keeps the comparison signed, so a negative maximum refuses even empty text. The
    // limit itself is allowed: with a maximum of 2, "12" passes and "123" does not.
    return int64_t(partial.length()) <= maxLength_;
}

Ref<ISLengthEncodingFormatter> ISLengthEncodingFormatter::create(int64_t maxLength, StringEncoding encoding)
{
    return Ref<ISLengthEncodingFormatter>::adopt(new ISLengthEncodingFormatter(maxLength, encoding));
}

bool ISLengthEncodingFormatter::isPartialStringValid(const String& partial) const
{
    // The qualified call runs the parent's length test; without the qualifier the method would
    // call itself without end.
    return convertsToEncoding(partial, encoding_) && ISLengthFormatter::isPartialStringValid(partial);
}

namespace ISFormatters {

// Defines one accessor with a function-local static, which C++ initializes once even when several
// threads make the first call. The static keeps the reference, so callers must not release the
// formatter they get.
#define IS_SHARED_LENGTH_FORMATTER(name, limit)                               \
    const ISLengthFormatter& name()                                           \
    {                                                                         \
        static const Ref<ISLengthFormatter> shared = ISLengthFormatter::create(limit); \
        return *shared;                                                       \
    }

const ISEncodingFormatter& macRomanEncodingFormatter()
{
    static const Ref<ISEncodingFormatter> shared = ISEncodingFormatter::create(StringEncoding::MacOSRoman);
    return *shared;
}

// Applies the same 32-unit limit as addressPhoneNumberFormatter, but also refuses characters that
// Mac Roman cannot represent.
const ISLengthEncodingFormatter& macRomanAddressPhoneNumberFormatter()
{
    static const Ref<ISLengthEncodingFormatter> shared
        = ISLengthEncodingFormatter::create(ISAddressPhoneNumberMaximumLength, StringEncoding::MacOSRoman);
    return *shared;
}

// Each line expands to a complete function definition and so takes no semicolon. A new accessor
// also needs its declaration in the header.
IS_SHARED_LENGTH_FORMATTER(addressTitleFormatter, ISAddressTitleMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressStreetFormatter, ISAddressStreetMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressCityFormatter, ISAddressCityMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressFirstNameFormatter, ISAddressFirstNameMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressLastNameFormatter, ISAddressLastNameMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressPhoneticFirstNameFormatter, ISAddressPhoneticFirstNameMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressPhoneticLastNameFormatter, ISAddressPhoneticLastNameMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressPhoneAreaCodeFormatter, ISAddressPhoneAreaCodeMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressPhoneNumberFormatter, ISAddressPhoneNumberMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressLabelFormatter, ISAddressLabelMaximumLength)
IS_SHARED_LENGTH_FORMATTER(addressStateFormatter, ISAddressStateMaximumLength)
IS_SHARED_LENGTH_FORMATTER(debitCardIssueNumberFormatter, ISDebitCardIssueNumberMaximumLength)

#undef IS_SHARED_LENGTH_FORMATTER

} // namespace ISFormatters
