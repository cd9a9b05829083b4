// NSString(Conversion).

#include "helvick/strings/NSStringConversion.hpp"

#include "fnd/CharacterSet.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Scanner.hpp"

#include <cmath>

namespace {

const fnd::String& groupSeparatorText()
{
    static const fnd::String text("\x1d");
    return text;
}

// The characters a URL may hold beside letters, digits and "-._~", less the
// "/", "&" and "*" that the identifiers escape too.
constexpr std::string_view kUuidKeptCharacters = "!$'()+,;=:@?#";

} // namespace

namespace NSStringConversion {

fnd::String decodeGSToAtSigns(const fnd::String& text)
{
    // A text without the separator is returned before any replacing is done.
    if (!text.contains(groupSeparatorText()))
        return text;
    return text.replacing(groupSeparatorText(), "@", fnd::CompareOptions::Literal);
}

fnd::String encodeAtSignsToGS(const fnd::String& text)
{
    if (!text.contains("@"))
        return text;
    return text.replacing("@", groupSeparatorText(), fnd::CompareOptions::Literal);
}

// Works on UTF-16 units: "ab" gives 0x61622020, the last two bytes being the padding spaces. A
// unit above 255 keeps just its low byte, so U+0141 adds 0x41.
uint32_t fourCharacterCode(const fnd::String& text)
{
    const std::u16string units = text.utf16();
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i)
        code = (code << 8) | (i < units.size() ? uint32_t(units[i] & 0xff) : uint32_t(' '));
    return code;
}

std::optional<fnd::String> stringWithFourCharacterCode(uint32_t code)
{
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0, so the highest byte comes first, in the order
        // fourCharacterCode packs them. The code 0x61620000 gives "ab" and two spaces.
        const auto byte = uint8_t(code >> (24 - 8 * i));
        bytes[i] = char(byte < 32 ? ' ' : byte);
    }
    return fnd::String::fromBytes(bytes, 4, fnd::StringEncoding::ASCII);
}

fnd::String stringWithHFSUniStr255(const HFSUniStr255& name)
{
    // The length field can hold more than the array does, so it is capped at 255 to keep the read
    // inside the record.
    return fnd::String::fromUTF16(name.unicode, name.length < 255 ? name.length : 255);
}

std::optional<fnd::String> stringWithNameHandle(const fnd::Data& handle)
{
    // The length byte can be read just when there is at least one byte, so the empty handle has to
    // be answered first.
    if (handle.length() == 0)
        return fnd::String();
    const size_t counted = handle.bytes()[0];
    // The length byte itself is not part of the name. For the bytes 5, "a", "b" the count says 5
    // but 2 are available, so the name is "ab".
    const size_t available = handle.length() - 1;
    return fnd::String::fromBytes(handle.bytes() + 1, counted < available ? counted : available, fnd::StringEncoding::UTF8);
}

// Each limit is one below 1000 of its unit: 1023999 is 1000 * 1024 - 1. So 1000 bytes already
// gives "1.0KB" (0.98 rounded), and 1024000 gives "1.0MB". The limits and the divisors belong
// together and must change together.
fnd::String stringDescribingNumberOfBytes(int64_t count)
{
    const double n = double(count);
    if (count <= 999)
        return fnd::String::format("%lluB", uint64_t(count));
    if (count <= 1023999)
        return fnd::String::format("%.1fKB", n / 1024.0);
    if (count <= 1048575999)
        return fnd::String::format("%.1fMB", n / 1048576.0);
    if (count <= 1073741823999)
        return fnd::String::format("%.1fGB", n / 1073741824.0);
    return fnd::String::format("%.1fTB", n / 1099511627776.0);
}

int64_t numberOfBytes(const fnd::String& text)
{
    // Upper case first, because the unit is scanned with the uppercase letter set and compared
    // with capital names; "2k" would otherwise lose its unit.
    fnd::String upper = text.uppercaseString();
    const fnd::String separator = fnd::Locale::currentLocale()->decimalSeparator();
    // A comma is a grouping mark unless the locale uses it as the decimal separator. With "." as
    // separator "1,024" becomes "1024".
    if (separator != ",")
        upper = upper.replacing(",", "");
    if (separator != ";")
        upper = upper.replacing(";", "");
    auto scanner = fnd::Scanner::create(upper);
    const std::string digits = "0123456789" + separator.str();
    fnd::String number;
    double value = 0;
    // If the text does not start with a number, value stays 0 and a unit after it changes nothing.
    if (scanner->scanCharactersFromSet(*fnd::CharacterSet::characterSetWithCharactersInString(fnd::String(digits)), &number))
        value = number.doubleValue();
    if (!scanner->isAtEnd()) {
        fnd::String unit;
        // A unit that is not in the list leaves the value as plain bytes. "1.5GB" gives 1.5 *
        // 1073741824 = 1610612736.
        if (scanner->scanCharactersFromSet(*fnd::CharacterSet::uppercaseLetterCharacterSet(), &unit)) {
            if (unit == "KB" || unit == "K")
                value *= 1024.0;
            else if (unit == "MB" || unit == "M")
                value *= 1048576.0;
            else if (unit == "GB" || unit == "G")
                value *= 1073741824.0;
            else if (unit == "TB")
                value *= 1099511627776.0;
        }
    }
    // llrint of a value outside the 64-bit range is undefined; clamp first.
    if (!(value < 9.2233720368547758e18))
        return value != value ? 0 : INT64_MAX;
    // Fractions of a byte are rounded here, after the unit is applied: "0.3K" is 307.2 and gives
    // 307.
    return int64_t(std::llrint(value));
}

std::optional<fnd::String> urlEncodedUuid(const fnd::String& text)
{
    // The characters passed are those left as they are; since "/" is not among them, "a/b+c"
    // becomes "a%2Fb+c".
    return text.addingPercentEscapes(kUuidKeptCharacters);
}

std::optional<fnd::String> urlDecodedUuid(const fnd::String& text)
{
    return text.replacingPercentEscapes();
}

} // namespace NSStringConversion
