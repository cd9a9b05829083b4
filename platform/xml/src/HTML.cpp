// HTML text helpers: tag removal through the HTML parser, and entity
// replacement by hand with the parser's entity table.
#include "xml/HTML.hpp"

#include "Tree.hpp"

#include <libxml/HTMLparser.h>

#include <string>

namespace xml {

namespace {

// Replaces character references in plain text and extracts the text of HTML. replaceEntities scans
// by hand from one '&' to the next and hands a candidate body to decodeReference, which either
// writes the character as UTF-8 through appendUTF8 or leaves the output untouched. textFromHTML
// instead lets libxml2's HTML parser build a temporary tree and reads the root's content from it.
void appendUTF8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The character of the reference body between '&' and ';', or nothing.
bool decodeReference(std::string_view body, std::string& out)
{
    if (body.empty())
        return false;
    if (body[0] == '#') {
        std::string_view digits = body.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        // At most eight digits keep the value inside 32 bits: hex FFFFFFFF just fits, so the loop
        // cannot wrap before the range check.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t cp = 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            cp = cp * uint32_t(base) + uint32_t(d);
        }
        // Zero, values past the last Unicode code point and surrogates are refused; the reference
        // then stays as written.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        appendUTF8(out, cp);
        return true;
    }
    // HTML 4 defines no "apos" entity, so the table lookup below would not find it.
    if (body == "apos") {
        out += '\'';
        return true;
    }
    std::string name(body);
    const htmlEntityDesc* entity = htmlEntityLookup(BAD_CAST name.c_str());
    if (!entity)
        return false;
    // For "euro" the value is 0x20AC, written as the three bytes E2 82 AC.
    appendUTF8(out, entity->value);
    return true;
}

} // namespace

fnd::String replaceEntities(const fnd::String& text)
{
    std::string_view in = text.utf8();
    if (in.find('&') == std::string_view::npos)
        return text;
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        size_t amp = in.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(in.substr(i));
            break;
        }
        out.append(in.substr(i, amp - i));
        size_t semi = in.find(';', amp + 1);
        // Entity names are short; a far ';' belongs to something else.
        if (semi != std::string_view::npos && semi - amp <= 33 && decodeReference(in.substr(amp + 1, semi - amp - 1), out)) {
            // Scanning goes on after the ';', so replaced text is not decoded twice: "&amp;lt;"
            // becomes "&lt;".
            i = semi + 1;
        } else {
            // Just the '&' is copied and the search resumes right behind it, so a reference inside
            // the rejected span is still found: "&&lt;" gives "&<".
            out += '&';
            i = amp + 1;
        }
    }
    return fnd::String(std::move(out));
}

fnd::String textFromHTML(const fnd::String& html)
{
    std::string_view in = html.utf8();
    // The parser takes the length as an int, hence the upper bound.
    if (in.empty() || in.size() > size_t(INT32_MAX))
        return {};
    detail::initParser();
    htmlDocPtr doc = htmlReadMemory(in.data(), int(in.size()), nullptr, "UTF-8",
        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
    if (!doc)
        return {};
    fnd::String result;
    if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
        xmlChar* content = xmlNodeGetContent(root);
        if (content)
            result = fnd::String(reinterpret_cast<const char*>(content));
        xmlFree(content);
    }
    xmlFreeDoc(doc);
    return result;
}

} // namespace xml
