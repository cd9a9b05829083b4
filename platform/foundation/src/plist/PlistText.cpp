// Text helpers of the property-list formats (see PlistText.hpp).

#include "PlistText.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fnd::plist::detail {

namespace {

// Indexed by a six-bit value; base64Digit is the inverse mapping, so the order here and the
// offsets there must change together.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 2001-01-01.
constexpr int64_t kReferenceDayFrom1970 = 11323;

// Returns 0 to 63, or -1 for any other character. That includes '=' and white space, so
// decodeBase64 has to deal with those before it calls this.
int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Unlike std::isspace this does not depend on the locale, and it is well defined for negative char
// values, which UTF-8 bytes can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Civil date <-> days since 1970-01-01 (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The calculation uses years that begin in March, which puts the leap day at the very end of a
    // year. January and February therefore count towards the year before.
    y -= m <= 2;
    // Integer division truncates towards zero, so negative years are shifted first to get a floor.
    // For y = -1 this gives era -1 and yoe 399, keeping yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The month becomes 0 for March up to 11 for February; adding -3 to an unsigned wraps round to
    // the right result. (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 306 for January.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2001-01-01: y = 2000, era 5, doe 306, so 730485 + 306 - 719468 = 11323, which is
    // kReferenceDayFrom1970.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil, with the same March-based years and 400-year eras; the constants of
// the two have to match.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: doe = 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would give year
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the days-before-month formula. Day 306 gives 1532 / 153 = 10, which is January, and
    // the next line then gives d = 306 - 306 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the preceding March-based year, so the civil year is
    // one higher.
    y += m <= 2;
}

// Reads exactly `width` decimal digits at text[pos].
bool readDigits(std::string_view text, size_t& pos, size_t width, unsigned& out)
{
    // On failure neither pos nor out is changed. The widths used here are 2 and 4, far too few
    // digits to overflow the unsigned value.
    if (pos + width > text.size())
        return false;
    unsigned value = 0;
    for (size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += width;
    out = value;
    return true;
}

// Picks the length from the size of c and does not check for surrogates or values past U+10FFFF,
// so callers must pass a valid code point. For example 0xE9 becomes C3 A9.
void appendUTF8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// Encodes everything into one string first and then cuts it into lines, so the groups of four need
// not line up with lineLength. Empty input gives an empty result without even an indent or
// newline.
std::string encodeBase64(const uint8_t* bytes, size_t size, size_t lineLength, std::string_view indent)
{
    std::string encoded;
    encoded.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Three bytes fill 24 bits, and bytes missing at the end count as zero. The single byte
        // 0x41 gives chunk 0x410000, whose top two digits are both 16, so the text is "QQ==".
        uint32_t chunk = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < size)
            chunk |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < size)
            chunk |= bytes[i + 2];
        encoded += kBase64Alphabet[(chunk >> 18) & 63];
        encoded += kBase64Alphabet[(chunk >> 12) & 63];
        encoded += i + 1 < size ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
        encoded += i + 2 < size ? kBase64Alphabet[chunk & 63] : '=';
    }
    // The length is also the step of the loop below, so it must not stay zero.
    if (lineLength == 0)
        lineLength = encoded.size() ? encoded.size() : 1;
    std::string out;
    for (size_t i = 0; i < encoded.size(); i += lineLength) {
        out += indent;
        // append stops at the end of the string, so the last line may be shorter than lineLength.
        out.append(encoded, i, lineLength);
        out += '\n';
    }
    return out;
}

// Shifts six bits per digit into chunk and writes three bytes whenever four digits are in. What
// remains after the loop is an unfinished group of up to three digits.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t chunk = 0;
    int filled = 0;
    int padding = 0;
    for (char c : text) {
        if (isSpace(c))
            continue;
        // Padding is counted apart from the digits and is not required: "QQ" and "QQ==" both
        // decode to the byte 0x41.
        if (c == '=') {
            ++padding;
            continue;
        }
        int digit = base64Digit(c);
        if (digit < 0 || padding)
            return std::nullopt; // bad character, or data after padding
        chunk = (chunk << 6) | static_cast<uint32_t>(digit);
        if (++filled == 4) {
            out.push_back(static_cast<uint8_t>(chunk >> 16));
            out.push_back(static_cast<uint8_t>(chunk >> 8));
            out.push_back(static_cast<uint8_t>(chunk));
            chunk = 0;
            filled = 0;
        }
    }
    // One leftover digit carries six bits, too few for a byte, so the text must have been cut
    // short.
    if (filled == 1 || padding > 2)
        return std::nullopt;
    // Two digits hold 12 bits, of which the low four are filler: "QQ" leaves 0x410, and shifting
    // right by 4 gives 0x41. Three digits hold 18 bits with two filler bits, hence the shifts by
    // 10 and 2.
    if (filled == 2) {
        out.push_back(static_cast<uint8_t>(chunk >> 4));
    } else if (filled == 3) {
        out.push_back(static_cast<uint8_t>(chunk >> 10));
        out.push_back(static_cast<uint8_t>(chunk >> 2));
    }
    return out;
}

std::string formatISO8601(double secondsSinceReferenceDate)
{
    // Rounding down rather than towards zero keeps times before the reference date in the right
    // second: -0.5 becomes -1, which is 2000-12-31T23:59:59Z.
    double whole = std::floor(secondsSinceReferenceDate);
    // Dates far outside any calendar a file could hold are clamped to keep the
    // arithmetic defined.
    constexpr double kLimit = 1e15;
    // Written as a negated comparison so that NaN is caught too and becomes the lower limit;
    // converting NaN to an integer would be undefined.
    if (!(whole > -kLimit))
        whole = -kLimit;
    if (whole > kLimit)
        whole = kLimit;
    int64_t seconds = static_cast<int64_t>(whole);
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    // The remainder takes the sign of the dividend. For -1 second, days is 0 and rest is -1; the
    // adjustment gives day -1 and 86399 seconds, a valid time of day.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int64_t year;
    unsigned month, day;
    civilFromDays(days + kReferenceDayFrom1970, year, month, day);
    // The sign is printed apart from the digits because the width of four would otherwise include
    // it, turning year -1 into "-001" instead of "-0001".
    const char* sign = year < 0 ? "-" : year > 9999 ? "+" : "";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02u:%02u:%02uZ", sign,
                  static_cast<long long>(year < 0 ? -year : year), month, day, static_cast<unsigned>(rest / 3600),
                  static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60));
    return buffer;
}

// Compares seconds with the two year boundaries instead of formatting the date. The end is
// exclusive, so half a second before year 10000 still counts, in line with formatISO8601 rounding
// down.
bool hasFourDigitYear(double secondsSinceReferenceDate)
{
    // 0000-01-01T00:00:00Z up to, not including, 10000-01-01T00:00:00Z.
    const double first = static_cast<double>((daysFromCivil(0, 1, 1) - kReferenceDayFrom1970) * kSecondsPerDay);
    const double end = static_cast<double>((daysFromCivil(10000, 1, 1) - kReferenceDayFrom1970) * kSecondsPerDay);
    return secondsSinceReferenceDate >= first && secondsSinceReferenceDate < end;
}

std::optional<double> parseISO8601(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    size_t pos = 0;
    bool negativeYear = false;
    // A minus sign is taken but a plus sign is not, and the year has exactly four digits. The
    // expanded form that formatISO8601 gives for years above 9999 is therefore rejected here.
    if (pos < text.size() && text[pos] == '-') {
        negativeYear = true;
        ++pos;
    }
    // These defaults stand for the fields that are left out, so "2001" means 2001-01-01T00:00:00Z.
    unsigned year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (!readDigits(text, pos, 4, year))
        return std::nullopt;
    // Each later field is optional, but once its separator is there it must be
    // well formed; a missing field ends the date.
    enum class Field { Absent, Read, Bad };
    // Absent leaves pos where it was, so the caller can still look for a fraction or 'Z' there.
    // Bad may leave pos past the separator, which does no harm because parsing ends.
    auto field = [&](char separator, unsigned& out, unsigned low, unsigned high) {
        if (pos >= text.size() || text[pos] != separator)
            return Field::Absent;
        ++pos;
        if (!readDigits(text, pos, 2, out) || out < low || out > high)
            return Field::Bad;
        return Field::Read;
    };
    // The table is in text order, and the loop stops at the first absent field, so a later field
    // cannot appear without the earlier ones. Second 60 admits a leap second, which adds up to the
    // start of the next minute.
    const struct {
        char separator;
        unsigned* out;
        unsigned low, high;
    } fields[] = { { '-', &month, 1, 12 }, { '-', &day, 1, 31 }, { 'T', &hour, 0, 23 }, { ':', &minute, 0, 59 },
        { ':', &second, 0, 60 } };
    bool complete = true;
    for (const auto& f : fields) {
        Field result = field(f.separator, *f.out, f.low, f.high);
        if (result == Field::Bad)
            return std::nullopt;
        if (result == Field::Absent) {
            complete = false;
            break;
        }
    }
    // A fraction is accepted only after seconds have been read, so "T10:30.5" fails at the final
    // length check.
    if (complete && pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        size_t start = ++pos;
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Each digit weighs a tenth of the one before: "25" adds 2 * 0.1 and 5 * 0.01.
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    if (pos < text.size() && text[pos] == 'Z')
        ++pos;
    // Anything left over is an error, including a zone offset such as "+02:00".
    if (pos != text.size())
        return std::nullopt;
    int64_t y = negativeYear ? -static_cast<int64_t>(year) : year;
    int64_t days = daysFromCivil(y, month, day) - kReferenceDayFrom1970;
    // The fraction is added forwards even before the reference date: 2000-12-31T23:59:59.5Z is -1
    // + 0.5 = -0.5.
    return static_cast<double>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second) + fraction;
}

std::string formatReal(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "+infinity" : "-infinity";
    char buffer[64];
    // Without a precision argument to_chars writes the shortest text that reads back exactly. For
    // a double that is at most 24 characters, so the buffer cannot run out. It writes no
    // terminating null, hence the string is built from the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> parseReal(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    std::string_view body = text;
    // The sign is taken off here because from_chars does not accept a leading '+'.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Only the first argument is folded to lower case, so the second must already be lower case.
    auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != b[i])
                return false;
        }
        return true;
    };
    if (equalsIgnoringCase(body, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // from_chars would accept a '-' itself, so without this test a second sign as in "+-1" would
    // get through.
    if (body.empty() || body.front() == '+' || body.front() == '-')
        return std::nullopt;
    double value = 0;
    auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    // from_chars leaves value untouched in this case, so strtod supplies it: "1e999" becomes
    // infinity and "1e-999" zero. The copy provides the terminating null that strtod needs.
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; tell them apart.
        value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    // The end pointer is also set when the value is out of range, so this rejects trailing
    // characters in both cases. "0x10" stops after the "0" and is refused.
    if (result.ptr != body.data() + body.size())
        return std::nullopt;
    // Negating at the end keeps the sign of zero, so "-0" gives negative zero.
    return negative ? -value : value;
}

std::optional<ParsedInteger> parseInteger(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" is read as decimal, stops at the
    // 'x' and is rejected below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    // Reading into an unsigned type covers the whole range up to UINT64_MAX, and from_chars then
    // refuses a '-', so a doubled sign fails.
    uint64_t magnitude = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    ParsedInteger parsed;
    if (negative) {
        // The magnitude 2^63 belongs to INT64_MIN but does not fit a positive int64_t, so it
        // cannot be converted and negated like the others.
        constexpr uint64_t kMinMagnitude = uint64_t(1) << 63;
        if (magnitude > kMinMagnitude)
            return std::nullopt;
        parsed.signedValue = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                        : -static_cast<int64_t>(magnitude);
    } else if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        parsed.isUnsigned = true;
        parsed.unsignedValue = magnitude;
    } else {
        parsed.signedValue = static_cast<int64_t>(magnitude);
    }
    return parsed;
}

std::optional<std::string> utf8FromUTF16(const uint16_t* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        // A high surrogate needs a low one right after it. D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600, and the extra increment steps over the low half.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, c);
    }
    return out;
}

// Does not fail: a byte that starts no valid sequence yields one U+FFFD, and decoding resumes at
// the next byte. Use isValidUTF8 first where replacement is not acceptable.
std::vector<uint16_t> utf16FromUTF8(std::string_view text)
{
    std::vector<uint16_t> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0;
        // The smallest code point that needs this sequence length. It exposes overlong forms: C0
        // 80 decodes to 0, which is below 0x80.
        uint32_t minimum = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, minimum = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Checked before the continuation bytes are read, so the loop cannot run past the end of
        // the text.
        bool valid = i + extra < n;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Advances by one byte rather than the whole sequence, so a valid character inside a
        // broken one is not lost. A text ending in E2 82 gives two replacement characters.
        if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Leaves 20 bits, the upper ten for the high surrogate and the lower ten for the low
            // one.
            c -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
    }
    return out;
}

// Applies the same sequence rules as utf16FromUTF8 but stops at the first violation, so text
// accepted here converts there without replacements. Keep the two in step. Empty text is valid.
bool isValidUTF8(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra;
        uint32_t minimum;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isASCII(std::string_view text)
{
    // char may be signed, so the cast is needed for the comparison to see bytes from 0x80 up.
    // Empty text counts as ASCII.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A Latin-1 byte equals its code point, so bytes from 0x80 become two UTF-8 bytes and the reserved
// size is a lower bound.
std::string utf8FromLatin1(const uint8_t* bytes, size_t size)
{
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i)
        appendUTF8(out, bytes[i]);
    return out;
}

} // namespace fnd::plist::detail
