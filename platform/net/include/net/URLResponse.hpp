#pragma once
// URLResponse (NSURLResponse) and HTTPURLResponse (NSHTTPURLResponse): the
// answer's URL, MIME type, expected length and text encoding, and for HTTP
// the status code and header fields.
// Ownership: immutable once made; connections hand out shared references.
// Threads: immutable; share freely.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"
#include "net/URLRequest.hpp"

#include <cstdint>

namespace net {

class URLResponse : public fnd::Object {
    FND_CLASS(URLResponse, fnd::Object)
    /// initWithURL:MIMEType:expectedContentLength:textEncodingName: (-1: unknown length).
    static fnd::Ref<URLResponse> create(fnd::Ref<fnd::URL> url, const fnd::String& mimeType,
        int64_t expectedContentLength, const fnd::String& textEncodingName);

    const fnd::Ref<fnd::URL>& URL() const noexcept { return url_; }
    const fnd::String& MIMEType() const noexcept { return mimeType_; }
    int64_t expectedContentLength() const noexcept { return expectedLength_; }
    const fnd::String& textEncodingName() const noexcept { return encoding_; }

protected:
    URLResponse(fnd::Ref<fnd::URL> url, fnd::String mimeType, int64_t length, fnd::String encoding);

private:
    fnd::Ref<fnd::URL> url_;
    fnd::String mimeType_;
    int64_t expectedLength_;
    fnd::String encoding_;
};

class HTTPURLResponse final : public URLResponse {
    FND_CLASS(HTTPURLResponse, URLResponse)
    /// MIME type, encoding and length are taken from Content-Type and Content-Length.
    static fnd::Ref<HTTPURLResponse> create(fnd::Ref<fnd::URL> url, int statusCode, HeaderFields headers);

    int statusCode() const noexcept { return status_; }
    const HeaderFields& headers() const noexcept { return headers_; }
    /// allHeaderFields.
    fnd::Ref<fnd::Dictionary> allHeaderFields() const { return headers_.dictionary(); }
    std::optional<fnd::String> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    fnd::String description() const override;

private:
    HTTPURLResponse(fnd::Ref<fnd::URL> url, int status, HeaderFields headers, fnd::String mimeType,
        int64_t length, fnd::String encoding);
    int status_;
    HeaderFields headers_;
};

} // namespace net
