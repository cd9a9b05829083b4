// The reader of WebDAV multistatus bodies.
#include "Multistatus.hpp"

#include "xml/Document.hpp"
#include "xml/Element.hpp"

#include <charconv>

namespace sv::detail {

namespace {

// Reads a WebDAV multistatus body into one MultistatusResponse for each response element.
// readMultistatus walks the tree through davChildren, so the elements it looks for must match in
// both local name and the DAV: namespace. pathOfHref and statusOfLine turn the element texts into
// a decoded path and a number, and a failure in either refuses the whole body. succeeded and
// firstFailedStatus then sum up the statuses gathered for one response.
constexpr const char* kDAV = "DAV:";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one level only, so %2541 gives %41, and leaves a plus sign as it is. Fails on a cut or
// non-hex escape, and on %00, which would put a NUL inside the path.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "a%4" the percent sign is at 1 and the size is 3, so 1 + 2 >=
        // 3 refuses it.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// Looks at direct children only and keeps document order, so a propstat's status is not taken for
// the response's own.
std::vector<fnd::Ref<xml::Element>> davChildren(const xml::Element& parent, const char* name)
{
    std::vector<fnd::Ref<xml::Element>> out;
    for (auto& child : parent.childElements())
        if (child->localName().utf8() == name && child->URI().utf8() == kDAV)
            out.push_back(child);
    return out;
}

} // namespace

bool MultistatusResponse::succeeded() const { return firstFailedStatus() == 0; }

// An empty list would also give 0 and pass as success, which is why readMultistatus refuses a
// response without a status.
int MultistatusResponse::firstFailedStatus() const
{
    for (int status : statuses)
        if (status < 200 || status >= 300)
            return status;
    return 0;
}

std::optional<int> statusOfLine(std::string_view line)
{
    // "HTTP/1.1 200 OK": the second word, three digits.
    size_t start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || line.substr(start, 5) != "HTTP/")
        return std::nullopt;
    size_t space = line.find(' ', start);
    // Three characters must follow the space. In "HTTP/1.1 200" the space is at 8 and the size is
    // 12, so the code just fits and the reason phrase may be missing.
    if (space == std::string_view::npos || space + 4 > line.size())
        return std::nullopt;
    std::string_view code = line.substr(space + 1, 3);
    int value = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
    // from_chars stops at the first non-digit, so "20x" fails the end test, while "-20" is read
    // whole and fails the range test.
    if (error != std::errc() || end != code.data() + code.size() || value < 100 || value > 599)
        return std::nullopt;
    return value;
}

std::optional<std::string> pathOfHref(std::string_view href)
{
    std::string_view path = href;
    size_t scheme = href.find("://");
    if (scheme != std::string_view::npos) {
        // The search starts past "://", whose own slashes would otherwise be taken for the path.
        // An absolute URL with nothing after the host means the root.
        size_t slash = href.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : href.substr(slash);
    }
    // Query and fragment are cut before decoding, so an escaped %3F stays in the path as a
    // question mark.
    size_t query = path.find_first_of("?#");
    if (query != std::string_view::npos)
        path = path.substr(0, query);
    // A relative href such as "a/b" is refused, as there is no base here to resolve it against.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return percentDecoded(path);
}

std::optional<std::vector<MultistatusResponse>> readMultistatus(const fnd::Data& body)
{
    auto document = xml::Document::create(body, xml::kParseDropBlankText);
    if (!document)
        return std::nullopt;
    auto root = document->rootElement();
    if (!root || root->localName().utf8() != "multistatus" || root->URI().utf8() != kDAV)
        return std::nullopt;
    std::vector<MultistatusResponse> out;
    for (auto& response : davChildren(*root, "response")) {
        MultistatusResponse entry;
        auto hrefs = davChildren(*response, "href");
        if (hrefs.empty())
            return std::nullopt;
        auto path = pathOfHref(hrefs.front()->stringValue().trimmingWhitespace().utf8());
        if (!path)
            return std::nullopt;
        entry.href = *path;
        for (auto& status : davChildren(*response, "status")) {
            auto code = statusOfLine(status->stringValue().utf8());
            if (!code)
                return std::nullopt;
            entry.statuses.push_back(*code);
        }
        for (auto& propstat : davChildren(*response, "propstat")) {
            auto statuses = davChildren(*propstat, "status");
            if (statuses.empty())
                return std::nullopt;
            auto code = statusOfLine(statuses.front()->stringValue().utf8());
            if (!code)
                return std::nullopt;
            entry.statuses.push_back(*code);
            // A failed propstat still counts through its status, recorded above, but its
            // properties are skipped because they hold no usable values.
            if (*code < 200 || *code >= 300)
                continue;
            for (auto& prop : davChildren(*propstat, "prop"))
                for (auto& value : prop->childElements())
                    entry.properties.emplace_back(
                        std::pair<std::string, std::string>(value->URI().utf8(), value->localName().utf8()),
                        std::string(value->stringValue().utf8()));
        }
        if (entry.statuses.empty())
            return std::nullopt;
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace sv::detail
