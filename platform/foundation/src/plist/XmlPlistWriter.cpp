// Writer of XML property lists: the XML declaration, the DOCTYPE line, a
// <plist version="1.0"> root and one element per value, indented with tabs.
// Dictionary keys keep the dictionary's order. Data is base64 in lines,
// dates are ISO 8601 in UTC, reals the shortest text that reads back to the
// same double (a single-precision real as the double it widens to, since
// readers have one real type). A UID is written as the dictionary
// {"CF$UID": n}, the form XML lists give the references of keyed archives.
//
// Nothing is written that no reader accepts; such values are refused with an
// error instead:
// - characters outside XML 1.0's Char production: the control characters
//   other than tab, line feed and carriage return, and U+FFFE and U+FFFF
//   (strings hold well-formed UTF-8, where an unpaired surrogate has already
//   become U+FFFD, so no surrogate reaches this writer);
// - dates outside the years 0000-9999, which the four-digit year of the
//   ISO 8601 form cannot name;
// - containers shared between so many references that their copies would
//   exceed the expansion budget (checkValue), since XML cannot share.

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/UID.hpp"

#include <cmath>
#include <unordered_set>

namespace fnd::plist::detail {

namespace {

constexpr std::string_view kXMLHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<!DOCTYPE plist SYSTEM \"PropertyList-1.0.dtd\">\n"
                                        "<plist version=\"1.0\">\n";
constexpr std::string_view kXMLFooter = "</plist>\n";
constexpr size_t kBase64LineLength = 68;

class XmlPlistWriter {
public:
    XmlPlistWriter(std::string& out, std::string& error) : out_(out), error_(error) { }

    bool write(const Value& value)
    {
        if (!checkValue(value, Format::XML, error_))
            return false;
        out_.assign(kXMLHeader);
        if (!element(value, 0))
            return false;
        out_ += kXMLFooter;
        return true;
    }

private:
    bool fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    void indent(int depth) { out_.append(static_cast<size_t>(depth), '\t'); }

    // The date in the ISO 8601 form, its year widened as needed; the seconds
    // when no calendar date fits.
    static std::string dateName(double seconds)
    {
        constexpr double kCalendarLimit = 1e15; // about 31 million years
        if (!(std::fabs(seconds) < kCalendarLimit))
            return "of " + formatReal(seconds) + " seconds from 2001-01-01";
        return formatISO8601(seconds);
    }

    bool text(std::string_view s)
    {
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '&':
                out_ += "&amp;";
                break;
            case '<':
                out_ += "&lt;";
                break;
            case '>':
                out_ += "&gt;";
                break;
            case '\r':
                out_ += "&#13;"; // a literal CR would be read back as LF
                break;
            default:
                if (u < 0x20 && c != '\t' && c != '\n')
                    return fail("string holds the control character " + std::to_string(u) + ", which XML cannot carry");
                // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
                if (u == 0xEF && i + 2 < s.size() && s[i + 1] == '\xBF' && (s[i + 2] == '\xBE' || s[i + 2] == '\xBF'))
                    return fail(std::string("string holds the noncharacter U+") + (s[i + 2] == '\xBE' ? "FFFE" : "FFFF")
                        + ", which XML cannot carry");
                out_ += c;
            }
        }
        return true;
    }

    bool simple(int depth, std::string_view tag, std::string_view content, bool escape)
    {
        indent(depth);
        out_ += '<';
        out_ += tag;
        out_ += '>';
        if (escape) {
            if (!text(content))
                return false;
        } else {
            out_ += content;
        }
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
        return true;
    }

    bool element(const Value& value, int depth)
    {
        if (depth > kMaximumDepth)
            return fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels");
        switch (value.kind()) {
        case ValueKind::Bool:
            indent(depth);
            out_ += value.boolValue() ? "<true/>\n" : "<false/>\n";
            return true;
        case ValueKind::Integer:
            return simple(depth, "integer", std::to_string(value.rawInteger()), false);
        case ValueKind::Unsigned:
            return simple(depth, "integer", std::to_string(value.rawUnsigned()), false);
        case ValueKind::Real: {
            // A single's value is the float widened to double.
            double real = value.isSingle() ? static_cast<double>(static_cast<float>(value.rawReal())) : value.rawReal();
            return simple(depth, "real", formatReal(real), false);
        }
        case ValueKind::Date: {
            double seconds = value.date().timeIntervalSinceReferenceDate();
            if (!hasFourDigitYear(seconds))
                return fail("date " + dateName(seconds) + " is outside the years 0000-9999 that XML dates can hold");
            return simple(depth, "date", formatISO8601(seconds), false);
        }
        case ValueKind::Object:
            break;
        default:
            return fail(std::string("not a property-list value: ") + value.description().str());
        }
        if (value.isString())
            return simple(depth, "string", value.asString().utf8(), true);
        if (const auto* uid = dynamic_cast<const UID*>(value.objectPointer())) {
            indent(depth);
            out_ += "<dict>\n";
            simple(depth + 1, "key", "CF$UID", false);
            simple(depth + 1, "integer", std::to_string(uid->value()), false);
            indent(depth);
            out_ += "</dict>\n";
            return true;
        }
        if (Ref<Data> data = value.asData()) {
            indent(depth);
            out_ += "<data>\n";
            out_ += encodeBase64(data->bytes(), data->length(), kBase64LineLength, std::string(size_t(depth), '\t'));
            indent(depth);
            out_ += "</data>\n";
            return true;
        }
        Ref<Array> array = value.asArray();
        Ref<Dictionary> dictionary = array ? nullptr : value.asDictionary();
        if (!array && !dictionary)
            return fail(std::string("not a property-list value: ") + value.description().str());
        const Object* container = value.objectPointer();
        if (!open_.insert(container).second)
            return fail("a collection contains itself");
        std::string_view tag = array ? "array" : "dict";
        indent(depth);
        if (array ? array->isEmpty() : dictionary->isEmpty()) {
            out_ += '<';
            out_ += tag;
            out_ += "/>\n";
        } else {
            out_ += '<';
            out_ += tag;
            out_ += ">\n";
            if (array) {
                for (const Value& element : *array)
                    if (!this->element(element, depth + 1))
                        return false;
            } else {
                for (const auto& entry : *dictionary) {
                    if (!entry.key.isString())
                        return fail("dictionary key that is not a string: " + entry.key.description().str());
                    if (!simple(depth + 1, "key", entry.key.asString().utf8(), true) || !element(entry.value, depth + 1))
                        return false;
                }
            }
            indent(depth);
            out_ += "</";
            out_ += tag;
            out_ += ">\n";
        }
        open_.erase(container);
        return true;
    }

    std::string& out_;
    std::string& error_;
    std::unordered_set<const Object*> open_;
};

} // namespace

bool writeXML(const Value& value, std::string& out, std::string& error)
{
    error.clear();
    return XmlPlistWriter(out, error).write(value);
}

} // namespace fnd::plist::detail
