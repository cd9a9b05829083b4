#pragma once
// URL (NSURL): an immutable URL reference parsed by the generic syntax of
// RFC 3986 (scheme, user, password, host, port, path, query, fragment),
// optionally relative to a base URL, and the percent escapes of URL text.
//
// Making a URL from text escapes, component by component, every character
// that the component cannot hold (spaces, non-ASCII characters as their UTF-8
// bytes, controls, "\"<>\\^`{|}" and delimiters out of place), so
// "a b/c?d=é" becomes "a%20b/c?d=%C3%A9". A "%" must start a valid escape
// (two hex digits). Text that still is not a URL (a bad scheme, a port that is
// not a number up to 65535, an unclosed or invalid IPv6 literal, a first path
// segment with ":" and no scheme) gives nil. Texts longer than kMaxLength
// bytes give nil, so hostile input costs bounded work and memory.
//
// Components answered: host, user, password and path percent-decoded; query,
// fragment and the string forms as stored (escaped). Components of a URL
// with a base are those of its resolved (absolute) form.
// Ownership: a URL retains its base URL.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace fnd {

namespace detail {
struct URLParts;
}

/// The standard sets of characters that stringByAddingPercentEncoding leaves
/// as they are (all of them keep letters, digits and "-._~"):
/// Path adds "!$&'()*+,/:=@"; Query and Fragment add "!$&'()*+,/:;=?@";
/// Host adds "!$&'()*+,:;=[]"; User and Password add "!$&'()*+,;=".
enum class URLCharacterSet { Path, Query, Fragment, Host, User, Password };

/// stringByAddingPercentEncodingWithAllowedCharacters: with a standard set:
/// every UTF-8 byte outside the set becomes "%XX" (upper-case hex). A "%"
/// in the text is always escaped.
String stringByAddingPercentEncoding(const String& text, URLCharacterSet allowed);
/// stringByRemovingPercentEncoding: nil when an escape is malformed ("%", "%4",
/// "%zz") or the decoded bytes are not UTF-8.
std::optional<String> stringByRemovingPercentEncoding(const String& text);

class URL final : public Object {
    FND_CLASS(URL, Object)
public:
    /// The longest text (in UTF-8 bytes) that URLWithString and fileURLWithPath
    /// accept, and the longest URL that the derived-URL calls make.
    static constexpr size_t kMaxLength = size_t(1) << 20;

    /// URLWithString:relativeToURL:. Characters the text cannot hold are
    /// escaped first (see the header comment); nil when the text is not a URL
    /// reference. With a base, the URL is relative to it (relativeString is
    /// the text, absoluteString its resolution); a base that has a base of its
    /// own is kept in its absolute form.
    static Ref<URL> URLWithString(const String& text, const URL* base = nullptr);
    /// fileURLWithPath:isDirectory:: "file://" + the path percent-escaped with
    /// the Path set (a "/" added for a directory). A relative path is taken
    /// from the current directory. Nil for an empty path, a path holding a NUL
    /// character or a path longer than kMaxLength.
    static Ref<URL> fileURLWithPath(const String& path, bool isDirectory);
    /// fileURLWithPath:: as above, a directory when the path names an
    /// existing directory.
    static Ref<URL> fileURLWithPath(const String& path);
    /// initWithScheme:host:path:: "scheme://host/path" with the host and path
    /// escaped (a "/" put before a path that does not start with one); nil
    /// when the result is not a URL (an invalid scheme, say).
    static Ref<URL> URLWithScheme(const String& scheme, const String& host, const String& path);

    /// The text as given (escaped), without the base.
    const String& relativeString() const noexcept { return relativeString_; }
    /// The resolved text: the relative text resolved against the base
    /// (RFC 3986 section 5.2, dot segments removed); the relative text itself
    /// for a URL without a base.
    const String& absoluteString() const noexcept { return absoluteString_; }
    /// The URL of absoluteString without a base (this URL when it has none).
    Ref<URL> absoluteURL() const;
    /// The base (null when none).
    const Ref<URL>& baseURL() const noexcept { return base_; }

    // Components of the resolved form; nil (std::nullopt) when absent.
    std::optional<String> scheme() const;
    /// Decoded; an IPv6 literal without its brackets. Nil without an authority.
    std::optional<String> host() const;
    /// Nil when no port is written (also for "host:").
    std::optional<uint16_t> port() const noexcept { return port_; }
    std::optional<String> user() const;
    std::optional<String> password() const;
    /// Decoded, without a trailing "/" (except for "/" itself). Empty when the
    /// URL has no path, or when the decoded bytes are not UTF-8 or hold a NUL
    /// character (so a path never names something other than the URL says).
    String path() const;
    /// The query as stored (escaped), without the "?".
    std::optional<String> query() const;
    /// The fragment as stored (escaped), without the "#".
    std::optional<String> fragment() const;
    /// resourceSpecifier: the absolute text after the scheme and its ":".
    String resourceSpecifier() const;
    /// The scheme is "file" (any case).
    bool isFileURL() const noexcept;

    // Path derived forms (of the decoded path, as fnd::path does).
    String lastPathComponent() const;
    String pathExtension() const;
    /// The absolute URL with the component appended to its path (escaped with
    /// the Path set; one "/" between); query and fragment kept. Nil when the
    /// result would pass kMaxLength.
    Ref<URL> URLByAppendingPathComponent(const String& component) const;
    /// The absolute URL with the last path segment removed, textually:
    /// "/a/b" and "/a/b/" give "/a/", "/a" gives "/", "/" stays, "a" gives
    /// "./", an empty path stays empty; query and fragment kept.
    Ref<URL> URLByDeletingLastPathComponent() const;

    /// The relative text, followed by " -- " and the base's description when
    /// there is a base.
    String description() const override;
    /// Equal relative texts and equal bases (or both none).
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// Immutable: the URL itself.
    Ref<Object> copy() const override;

    ~URL() override;

private:
    URL(std::unique_ptr<detail::URLParts> relative, Ref<URL> base);
    static Ref<URL> makeFromParts(std::unique_ptr<detail::URLParts> parts, Ref<URL> base);
    Ref<URL> derivedWithPath(std::string path) const;

    std::unique_ptr<detail::URLParts> relative_; // as given
    std::unique_ptr<detail::URLParts> resolved_; // against the base (a copy of relative_ without one)
    Ref<URL> base_;
    String relativeString_;
    String absoluteString_;
    std::optional<uint16_t> port_;
};

} // namespace fnd
