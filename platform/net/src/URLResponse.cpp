// Responses: MIME type, length and encoding taken from the HTTP header.

#include "net/URLResponse.hpp"

#include "fnd/ClassInfo.hpp"
#include "net/detail/NetText.hpp"

#include <charconv>

// Describes what a server answered: URL, MIME type, expected length and text encoding, plus status
// and header fields for HTTP. The plain response takes these values from its caller, while the
// HTTP one derives them from Content-Type and Content-Length before it is constructed. A missing
// or unusable header is no error; it leaves an empty text or a length of -1.
FND_DEFINE_CLASS_NAMED(net::URLResponse, "NSURLResponse", nullptr)
FND_DEFINE_CLASS_NAMED(net::HTTPURLResponse, "NSHTTPURLResponse", nullptr)

namespace net {

URLResponse::URLResponse(fnd::Ref<fnd::URL> url, fnd::String mimeType, int64_t length, fnd::String encoding)
    : url_(std::move(url)), mimeType_(std::move(mimeType)), expectedLength_(length), encoding_(std::move(encoding))
{
}

fnd::Ref<URLResponse> URLResponse::create(fnd::Ref<fnd::URL> url, const fnd::String& mimeType,
    int64_t expectedContentLength, const fnd::String& textEncodingName)
{
    return fnd::Ref<URLResponse>::adopt(new URLResponse(std::move(url), mimeType, expectedContentLength, textEncodingName));
}

HTTPURLResponse::HTTPURLResponse(fnd::Ref<fnd::URL> url, int status, HeaderFields headers, fnd::String mimeType,
    int64_t length, fnd::String encoding)
    : URLResponse(std::move(url), std::move(mimeType), length, std::move(encoding)), status_(status),
      headers_(std::move(headers))
{
}

fnd::Ref<HTTPURLResponse> HTTPURLResponse::create(fnd::Ref<fnd::URL> url, int statusCode, HeaderFields headers)
{
    std::string mime;
    std::string charset;
    if (auto type = headers.value("Content-Type")) {
        std::string_view text = type->utf8();
        size_t semicolon = text.find(';');
        // Without a semicolon the position is npos, so substr takes the whole value as the type
        // and the parameter loop is skipped.
        mime = detail::lowercased(detail::trimmed(text.substr(0, semicolon)));
        // Each round cuts off the part already handled and looks at the next parameter. From
        // "Text/HTML; q=1; charset="UTF-8"" come the type "text/html" and the charset "utf-8"; if
        // charset is repeated, the last one wins.
        while (semicolon != std::string_view::npos) {
            text.remove_prefix(semicolon + 1);
            semicolon = text.find(';');
            std::string_view parameter = detail::trimmed(text.substr(0, semicolon));
            if (detail::startsWithIgnoringCase(parameter, "charset=")) {
                std::string_view value = parameter.substr(8);
                // The size check keeps front() and back() off an empty value, and stops a lone
                // quote from counting as both ends of a pair.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                charset = detail::lowercased(value);
            }
        }
    }
    int64_t length = -1;
    if (auto text = headers.value("Content-Length")) {
        std::string_view digits = detail::trimmed(text->utf8());
        int64_t parsed = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // The digits must fill the whole value: "10x" stops early, a number beyond int64_t reports
        // an error and "-5" is negative, so all three leave the length at -1. "0" is accepted as a
        // real length.
        if (ec == std::errc() && end == digits.data() + digits.size() && parsed >= 0)
            length = parsed;
    }
    // The headers are moved only here, after both lookups above have read them.
    return fnd::Ref<HTTPURLResponse>::adopt(
        new HTTPURLResponse(std::move(url), statusCode, std::move(headers), mime, length, charset));
}

fnd::String HTTPURLResponse::description() const
{
    return fnd::String::format("<NSHTTPURLResponse %@ %d>", URL() ? URL()->absoluteString() : fnd::String("(null)"),
        status_);
}

} // namespace net
