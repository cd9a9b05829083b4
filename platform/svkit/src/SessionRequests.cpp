// The pieces storage calls are made of.
#include "SessionRequests.hpp"

#include "fnd/URL.hpp"

namespace sv::detail {

// Small text helpers with no shared state, used to put a storage request together and read its
// reply. Paths are cut into segments first, so that dot segments can be looked for and the
// canonical form rebuilt from the same list. Bodies and header values are handled byte by byte,
// and the reply helpers turn a header or a status into a value or an error type.
std::vector<std::string> segmentsOf(std::string_view path)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool hasDotSegment(const std::vector<std::string>& segments)
{
    for (const auto& s : segments)
        if (s == "." || s == "..")
            return true;
    return false;
}

// Each segment gets its own leading slash, so a trailing slash disappears: "a/b/" gives "/a/b".
// Dot segments pass through unchanged, which is why hasDotSegment is a separate test.
std::string canonicalPath(std::string_view path)
{
    std::string out;
    for (const auto& s : segmentsOf(path))
        out += "/" + s;
    return out.empty() ? "/" : out;
}

fnd::Ref<net::URLRequest> makeRequest(const std::string& url, const char* method)
{
    auto r = net::URLRequest::create(fnd::URL::URLWithString(fnd::String(url)));
    r->setHTTPMethod(method);
    r->setTimeoutInterval(60);
    return r;
}

void setBody(net::URLRequest& r, std::string_view text, const char* type)
{
    r.setHTTPBody(fnd::Data::create(text.data(), text.size()));
    r.setValueForHTTPHeaderField(type, "Content-Type");
}

std::string escapeXML(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so an ampersand written by an escape is not escaped again: "a&b"
    // becomes "a&amp;b".
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

bool isXMLText(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; the length test keeps a cut-off
        // sequence at the end from being read past.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF
            && (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF))
            return false;
    }
    return true;
}

std::optional<std::string> lockTokenOfHeader(std::string_view header)
{
    size_t first = header.find_first_not_of(" \t");
    size_t last = header.find_last_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string token(header.substr(first, last - first + 1));
    // " <t> " is trimmed to "<t>" and then to "t"; "<>" becomes empty and is refused below.
    if (token.size() >= 2 && token.front() == '<' && token.back() == '>')
        token = token.substr(1, token.size() - 2);
    if (token.empty() || token.find_first_of("<>\r\n") != std::string::npos)
        return std::nullopt;
    return token;
}

Outcome plainStatus(const Reply& reply, fnd::Value onSuccess)
{
    if (reply.status >= 200 && reply.status < 300)
        return Outcome::done(std::move(onSuccess));
    return Outcome::fail(errorTypeForStatus(reply.status));
}

} // namespace sv::detail
