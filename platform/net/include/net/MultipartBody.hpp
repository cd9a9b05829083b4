#pragma once
// A multipart/form-data body built from parts of raw header lines and a
// content (bytes or a file), closed by the final delimiter. Nothing is read
// whole: the result is a list of body parts for URLRequest::setHTTPBodyParts.
//
// The boundary is the caller's, unless it occurs in a header line, a value or
// a file (the files are searched streaming): then build() switches to a
// random one. Header lines are the caller's text; quotedName() gives a name
// or file name as a quoted-string with '"', CR and LF percent-escaped, so no
// name can end its header or start another.
// Threads: confined to its owner.

#include "net/BodyPart.hpp"
#include "net/URLRequest.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace net {

class MultipartBody {
public:
    explicit MultipartBody(std::string boundary);

    /// One part: its header lines (without line ends) and its content.
    void addPart(std::vector<std::string> headerLines, BodyPart content);
    /// A form field: `Content-Disposition: form-data; name="<name>"` and the value.
    void addField(std::string_view name, std::string_view value);

    /// Whether the current boundary occurs in any header line, value or file.
    /// A file that cannot be read counts as not containing it (the load then fails on it).
    bool containsBoundary() const;
    /// The body: "--boundary" CRLF, the header lines each followed by CRLF,
    /// CRLF, the content, CRLF for every part, then "--boundary--" CRLF. The
    /// boundary is replaced by a random one first when it occurs.
    std::vector<BodyPart> build();
    /// The boundary in use (after build(), the one the body carries).
    const std::string& boundary() const noexcept { return boundary_; }
    /// "multipart/form-data; boundary=" + boundary().
    fnd::String contentType() const;
    /// build(), then sets the request's body parts and its Content-Type header.
    void applyTo(URLRequest& request);

    /// `"name"` with '"', CR and LF percent-escaped.
    static std::string quotedName(std::string_view name);

private:
    struct Part {
        std::vector<std::string> headerLines;
        BodyPart content;
    };
    std::string boundary_;
    std::vector<Part> parts_;
};

} // namespace net
