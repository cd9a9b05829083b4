// Writer of XML property lists: the XML declaration, the DOCTYPE line, a
// <plist version="1.0"> root and one element per value, indented with tabs.
// Dictionary keys keep the dictionary's order. Data is base64 in lines,
// dates are ISO 8601 in UTC, reals the shortest text that reads back to the
// same number of their width.
//
// XML 1.0 cannot carry most control characters, so a string holding one is
// refused with an error rather than written as a file no reader accepts.

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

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

    bool text(std::string_view s)
    {
        for (char c : s) {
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
        case ValueKind::Real:
            return simple(depth, "real",
                value.isSingle() ? formatReal(static_cast<float>(value.rawReal())) : formatReal(value.rawReal()), false);
        case ValueKind::Date:
            return simple(depth, "date", formatISO8601(value.date().timeIntervalSinceReferenceDate()), false);
        case ValueKind::Object:
            break;
        default:
            return fail(std::string("not a property-list value: ") + value.description().str());
        }
        if (value.isString())
            return simple(depth, "string", value.asString().utf8(), true);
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
