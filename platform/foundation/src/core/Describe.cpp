// describe: the old-style text form of values and collections.

#include "fnd/Describe.hpp"

#include "Utf.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Set.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace fnd {

// Renders values as text, with numbers in their shortest form and collections nested by
// indentation. describe starts describeInto at level 0, which picks a form by kind and then by
// object type, and calls itself one level deeper for the members of a collection. Strings pass
// through quoteIfNeeded, which leaves simple words bare and escapes the rest to ASCII.
// shortestRealText takes the fewest digits that read back as the same number and places the
// decimal point or exponent itself.
std::string shortestRealText(double value, bool single)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Converting as float gives the shortest digits for that precision: the float nearest 0.1
    // prints as 0.1, while as a double it would show its rounding error. The output has no
    // terminating null, hence the use of r.ptr.
    std::to_chars_result r = single
        ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::scientific)
        : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, r.ptr);
    // sci = [-]d[.ddd]e[+-]XX
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    // For 1234.5 the text is 1.2345e+03, which gives digits 12345 and exponent 3. Four digits then
    // go before the point, and the result is 1234.5.
    size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    // The sign has already been written, so negative zero comes out as -0.
    if (digits == "0") {
        out += "0";
        return out;
    }
    // Exponents from -4 to 16 are written out in full; beyond that the exponent form is used, so
    // 1e17 becomes 1e+17.
    if (exponent < -4 || exponent >= 17) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // For 0.00025 the digits are 25 and the exponent is -4, so three zeros follow the point.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        // For 1200 the digits are 12 and intDigits is 4, so two zeros restore the magnitude.
        out.append(intDigits - digits.size(), '0');
    } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
    }
    return out;
}

namespace {
bool isPlain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c == '.' || c == '/' || c == ':' || c == '-';
}

void indent(std::string& out, int level)
{
    out.append(static_cast<size_t>(level) * 4, ' ');
}
} // namespace

std::string quoteIfNeeded(std::string_view text)
{
    // Empty text is not plain: without quotes it would leave nothing visible in the output.
    bool plain = !text.empty();
    for (char c : text)
        if (!isPlain(c)) {
            plain = false;
            break;
        }
    if (plain)
        return std::string(text);
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = detail::decodeUTF8(text, i);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                // Control characters and everything beyond ASCII are written as UTF-16 units, so a
                // character outside the basic plane takes two escapes: U+1F600 becomes
                // \Ud83d\Ude00.
                std::u16string units;
                detail::appendUTF16(units, c);
                for (char16_t u : units) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\U%04x", static_cast<unsigned>(u));
                    out += buffer;
                }
            }
        }
    }
    out += '"';
    return out;
}

void describeInto(std::string& out, const Value& value, int level)
{
    switch (value.kind()) {
    case ValueKind::Nil:
        out += "(null)";
        return;
    case ValueKind::Null:
        out += "<null>";
        return;
    case ValueKind::Bool:
    case ValueKind::Integer:
    case ValueKind::Unsigned:
    case ValueKind::Real:
        out += value.description().utf8();
        return;
    case ValueKind::Date:
        out += value.date().description();
        return;
    case ValueKind::Object:
        break;
    }
    const Object* object = value.objectPointer();
    if (auto* s = dynamic_cast<const StringObject*>(object)) {
        out += quoteIfNeeded(s->utf8());
        return;
    }
    if (auto* array = dynamic_cast<const Array*>(object)) {
        indent(out, level);
        out += "(\n";
        size_t n = array->count();
        for (size_t k = 0; k < n; ++k) {
            // A nested collection indents its own opening bracket too, so at level 1 that bracket
            // follows 8 spaces while its closing one follows 4. This doubling is part of the text
            // form.
            indent(out, level + 1);
            describeInto(out, (*array)[k], level + 1);
            out += k + 1 < n ? ",\n" : "\n";
        }
        indent(out, level);
        out += ")";
        return;
    }
    if (auto* set = dynamic_cast<const Set*>(object)) {
        indent(out, level);
        out += "{(\n";
        std::vector<Value> members = set->members();
        for (size_t k = 0; k < members.size(); ++k) {
            indent(out, level + 1);
            describeInto(out, members[k], level + 1);
            out += k + 1 < members.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out += ")}";
        return;
    }
    if (auto* dictionary = dynamic_cast<const Dictionary*>(object)) {
        indent(out, level);
        out += "{\n";
        // Sorting pointers avoids copying keys and values; they hold as long as the dictionary
        // isn't changed during the call.
        std::vector<const Dictionary::Entry*> entries;
        bool allStrings = true;
        for (const auto& entry : *dictionary) {
            entries.push_back(&entry);
            allStrings = allStrings && entry.key.isString();
        }
        // Keys are sorted only when all of them are strings, because asString is what the
        // comparison relies on. Otherwise the dictionary's own order stays.
        if (allStrings)
            std::stable_sort(entries.begin(), entries.end(), [](const Dictionary::Entry* a, const Dictionary::Entry* b) {
                return a->key.asString().compare(b->key.asString()) == ComparisonResult::Ascending;
            });
        for (const Dictionary::Entry* entry : entries) {
            indent(out, level + 1);
            describeInto(out, entry->key, level + 1);
            out += " = ";
            describeInto(out, entry->value, level + 1);
            out += ";\n";
        }
        indent(out, level);
        out += "}";
        return;
    }
    // Data::description and Dictionary::description call describe, so their types need a branch of
    // their own here. If one fell through to the last line, the two functions would call each
    // other without end.
    if (auto* data = dynamic_cast<const Data*>(object)) {
        static const char* hex = "0123456789abcdef";
        out += '<';
        for (size_t k = 0; k < data->length(); ++k) {
            // A space follows each group of four bytes, so five bytes print as <01020304 05>.
            if (k && k % 4 == 0)
                out += ' ';
            out += hex[data->bytes()[k] >> 4];
            out += hex[data->bytes()[k] & 15];
        }
        out += '>';
        return;
    }
    out += object->description().utf8();
}

String describe(const Value& value)
{
    std::string out;
    describeInto(out, value, 0);
    return String(std::move(out));
}

} // namespace fnd
