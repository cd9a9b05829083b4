// String, string-class and date categories.
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/UUID.hpp"
#include "xml/HTML.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

namespace KVWStringAdditions {

// Stateless conversions between strings and digests, numbers, dates, UUIDs and escaped text. The
// byte-level ones read the UTF-8 form and build a new string, so the input stays untouched. Number
// and date formatting avoids the C locale, which keeps the output fit for protocols. Markup work
// is handed to the xml library.
fnd::String md5Digest(const fnd::String& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string_view bytes = text.utf8();
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return fnd::String(std::move(out));
}

// Reads leading decimal digits after spaces or tabs and stops at the first other character. With
// no digit there, as in "abc", "-5" or an empty string, the result is 0.
uint64_t unsignedLongLongValue(const fnd::String& text)
{
    std::string_view s = text.utf8();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        uint64_t digit = uint64_t(s[i] - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. At
        // 1844674407370955161 a next digit 5 still fits and gives the maximum; a 6 saturates.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::numeric_limits<uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

uint64_t unsignedLongValue(const fnd::String& text) { return unsignedLongLongValue(text); }

fnd::String stringWithDouble(double value)
{
    char buffer[64];
    // to_chars picks the shortest text that reads back as the same double, so 0.1 stays "0.1". It
    // writes no terminator, hence the explicit length.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return fnd::String(std::string_view(buffer, ec == std::errc() ? size_t(end - buffer) : 0));
}

fnd::String stringWithUnsignedLong(uint64_t value) { return fnd::String(std::to_string(value)); }

fnd::String uuidString() { return fnd::UUID::create().string(); }

fnd::String RFC1123DateString(fnd::Date date)
{
    // Fixed English names, since strftime would translate them under another locale.
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    double seconds = date.timeIntervalSince1970();
    std::time_t t = std::time_t(seconds < 0 ? seconds - 1 : seconds);
    std::tm tm {};
    // Fills a local tm, so concurrent calls share no static buffer.
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
        months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return fnd::String(buffer);
}

fnd::String replacingMarkupEntities(const fnd::String& text) { return xml::replaceEntities(text); }

// Existing entities are not recognised: "&amp;" becomes "&amp;amp;".
fnd::String addingAmpersandMarkupEntity(const fnd::String& text) { return text.replacing("&", "&amp;"); }

fnd::String removingHTMLTags(const fnd::String& text) { return xml::textFromHTML(text); }

fnd::ComparisonResult compareToString(const fnd::String& a, const fnd::String& b, bool caseSensitive)
{
    return a.compare(b, caseSensitive ? fnd::CompareOptions::None : fnd::CompareOptions::CaseInsensitive);
}

// Escapes each UTF-8 byte outside the unreserved set, so one accented letter can give two escapes.
// legalToEscape names unreserved characters to escape as well: with ".", "a.b" becomes "a%2Eb".
fnd::String addingPercentEscapes(const fnd::String& text, std::string_view legalToEscape)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text.utf8()) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved && legalToEscape.find(char(c)) == std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return fnd::String(std::move(out));
}

} // namespace KVWStringAdditions
