// The text layer of the vCard reader (see VCardContentLines.hpp).

#include "pressmark/addressbook/detail/VCardContentLines.hpp"

#include <algorithm>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

namespace pmvcard::detail {

namespace {

// Turns the raw bytes of a vCard into parsed content lines in stages. normalizeEncoding settles
// the byte-order mark, readContentLines joins folded physical lines into logical ones, and
// parseLine splits each of those into name, parameters and value. Results come back through
// reference arguments, with false for a fault, and readContentLines puts the line number in front
// of parseLine's message. Checking UTF-8 and decoding carets are separate steps left to the caller
// of readContentLines. No state is kept between calls.
bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Control characters other than the tab are never part of a content line.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Maps a to z only, whatever the locale, so bytes from 0x80 up pass unchanged and names can be
// compared by plain equality.
std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return result;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

bool utf16ToUTF8(const std::u16string& units, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // The first pass has no buffer and only measures: the overflow status is the expected answer
    // here, while an unpaired surrogate is a real failure.
    u_strToUTF8(nullptr, 0, &length, units.data(), int32_t(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    out.assign(size_t(length), '\0');
    status = U_ZERO_ERROR;
    // The buffer holds exactly the text without a terminating zero. ICU reports that as a warning,
    // which U_SUCCESS accepts.
    u_strToUTF8(out.data(), length, &length, units.data(), int32_t(units.size()), &status);
    return U_SUCCESS(status);
}

// Reads one name (group or property or parameter name) at `pos`.
std::string_view readName(std::string_view line, size_t& pos)
{
    // The result is a view into the line, and pos stops at the first character no name can hold.
    // An empty result leaves pos where it was.
    size_t start = pos;
    while (pos < line.size() && isNameCharacter(line[pos]))
        ++pos;
    return line.substr(start, pos - start);
}

// Parses one unfolded line; false with `errorText` on a grammar fault.
bool parseLine(std::string_view line, ContentLine& result, std::string& errorText)
{
    size_t pos = 0;
    std::string_view name = readName(line, pos);
    // For "item1.TEL;TYPE=home,cell:123" the first name read is item1; the dot after it makes it a
    // group, which is dropped, and TEL becomes the name.
    if (!name.empty() && pos < line.size() && line[pos] == '.') {
        ++pos; // that was the group
        name = readName(line, pos);
    }
    if (name.empty()) {
        errorText = "no property name";
        return false;
    }
    result.name = upper(name);
    while (pos < line.size() && line[pos] == ';') {
        ++pos;
        std::string_view parameterName = readName(line, pos);
        if (parameterName.empty()) {
            errorText = "empty parameter name";
            return false;
        }
        // "TEL;HOME:1" comes here: HOME has no "=", so it is stored as a TYPE value, in the case
        // it was written.
        if (pos >= line.size() || line[pos] != '=') {
            result.parameters.push_back({ "TYPE", { std::string(parameterName) } });
            continue;
        }
        ++pos;
        std::vector<std::string> values;
        while (true) {
            std::string value;
            if (pos < line.size() && line[pos] == '"') {
                // Commas, semicolons and colons between the quotes belong to the value. There is
                // no escape for a quote, so the next one closes it.
                size_t close = line.find('"', pos + 1);
                if (close == std::string_view::npos) {
                    errorText = "unterminated quoted parameter value";
                    return false;
                }
                value = line.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            } else {
                // An unquoted value may be empty: "TYPE=" yields one empty string. A quote in its
                // middle ends it and then fails the ':' check below.
                size_t start = pos;
                while (pos < line.size() && line[pos] != ',' && line[pos] != ';' && line[pos] != ':'
                    && line[pos] != '"')
                    ++pos;
                value = line.substr(start, pos - start);
            }
            values.push_back(std::move(value));
            if (pos < line.size() && line[pos] == ',') {
                ++pos;
                continue;
            }
            break;
        }
        result.parameters.push_back({ upper(parameterName), std::move(values) });
    }
    if (pos >= line.size() || line[pos] != ':') {
        errorText = "no ':' after the property name and parameters";
        return false;
    }
    // Later colons stay in the value, so "NOTE:a:b" gives "a:b", and an empty value is accepted.
    // The text is copied because the caller reuses the line's buffer.
    result.value = line.substr(pos + 1);
    return true;
}

} // namespace

std::vector<std::string> ContentLine::parameterValues(std::string_view parameterName) const
{
    // Repeated parameters are joined, so "TYPE=home;TYPE=cell" answers the same list as
    // "TYPE=home,cell". No match gives an empty list.
    std::vector<std::string> values;
    for (const auto& [key, list] : parameters)
        if (key == parameterName)
            values.insert(values.end(), list.begin(), list.end());
    return values;
}

bool normalizeEncoding(std::string_view bytes, std::string& text)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = bytes.substr(3);
        return true;
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return convertToUTF8(bytes, "UTF-16", text); // the converter reads the mark
    // Without a mark the bytes are passed on unchecked, since a 3.0 property may still name its
    // own character set.
    text = bytes;
    return true;
}

bool readContentLines(
    std::string_view text, std::vector<ContentLine>& lines, std::string& errorText)
{
    std::string logical;
    size_t logicalStart = 0;
    // Parses the collected logical line, if there is one. Blank lines, the first call and empty
    // text find it empty and succeed without adding an entry.
    auto finish = [&]() {
        if (logical.empty())
            return true;
        ContentLine line;
        line.lineNumber = logicalStart;
        if (!parseLine(logical, line, errorText)) {
            errorText = "line " + std::to_string(logicalStart) + ": " + errorText;
            return false;
        }
        lines.push_back(std::move(line));
        logical.clear();
        return true;
    };
    size_t pos = 0;
    size_t number = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view physical
            = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Text without a final line end still gets its last line, and a final line end adds no
        // empty line.
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        if (physical.ends_with('\r'))
            physical.remove_suffix(1);
        for (unsigned char c : physical) {
            if (isControl(c)) {
                errorText = "line " + std::to_string(number) + ": control character";
                return false;
            }
        }
        if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            // A blank line also empties the logical line, so a continuation straight after one is
            // refused.
            if (logical.empty()) {
                errorText = "line " + std::to_string(number) + ": continuation without a line";
                return false;
            }
            // Joining works on bytes, so a UTF-8 sequence that a fold cut in two is whole again
            // afterwards. Checking UTF-8 per physical line would reject it.
            logical.append(physical.substr(1));
            continue;
        }
        // A line is complete only when the next unindented one arrives, so the previous line is
        // parsed here, before its buffer is overwritten.
        if (!finish())
            return false;
        logical.assign(physical);
        logicalStart = number;
    }
    // The last logical line has no successor to trigger its parsing.
    return finish();
}

bool convertToUTF8(std::string_view bytes, const std::string& charset, std::string& out)
{
    if (charset.empty() || charset.size() > 64)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.c_str(), &status));
    if (U_FAILURE(status) || !converter)
        return false;
    // ICU would by default put substitute characters in place of bad bytes; the stop callback
    // makes them an error.
    ucnv_setToUCallBack(
        converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // The size limit keeps the casts to int32_t below from overflowing.
    if (U_FAILURE(status) || bytes.size() > size_t(INT32_MAX / 2))
        return false;
    int32_t length
        = ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), int32_t(bytes.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    std::u16string units(size_t(length), u'\0');
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter.get());
    ucnv_toUChars(
        converter.get(), units.data(), length, bytes.data(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return false;
    return utf16ToUTF8(units, out) && isValidUTF8(out);
}

bool isValidUTF8(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        char32_t codePoint;
        // C0 and C1 could only start overlong forms and are left out, as are lead bytes above F4.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // The lead byte counts among the remaining n - i bytes, so a sequence with two extra bytes
        // needs at least three.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each further byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Rejects what the lead byte alone can't show: E0 80 80 decodes to 0 (overlong), ED A0 80
        // to the surrogate D800, and F4 90 80 80 to 110000, past the last code point.
        if ((extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000)
            || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string decodeCaretEncoding(std::string_view value)
{
    std::string result;
    result.reserve(value.size());
    // One pass from left to right, so "^^n" becomes "^n" and not a caret with a line break. An
    // unknown pair such as "^x" and a caret at the end stay as written.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '^' && i + 1 < value.size()) {
            char next = value[i + 1];
            if (next == 'n') {
                result.push_back('\n');
                ++i;
                continue;
            }
            if (next == '^' || next == '\'') {
                result.push_back(next == '^' ? '^' : '"');
                ++i;
                continue;
            }
        }
        result.push_back(value[i]);
    }
    return result;
}

} // namespace pmvcard::detail
