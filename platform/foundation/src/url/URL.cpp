// URL: creation from text, file paths and parts; components, derived URLs,
// equality and description.

#include "fnd/URL.hpp"

#include "URLParts.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

FND_DEFINE_CLASS_NAMED(fnd::URL, "NSURL", nullptr)

namespace fnd {

namespace {

/// Decoded text, or nil when an escape is malformed or the bytes are not UTF-8.
std::optional<String> urlDecoded(const std::string& text)
{
    return String(text).replacingPercentEscapes();
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool urlEqualsIgnoringASCIICase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// ---- Percent escapes ---------------------------------------------------------

String stringByAddingPercentEncoding(const String& text, URLCharacterSet allowed)
{
    // Each set is letters, digits and "-._~" (always kept by the escaper)
    // plus these characters.
    std::string_view extra;
    // Each set leaves out the characters that would end its part: a path escapes "?" and "#", a
    // user name also ":", "@" and "/". "%" is in none of them, so text that is already escaped
    // gets escaped again: "%20" becomes "%2520".
    switch (allowed) {
    case URLCharacterSet::Path:
        extra = "!$&'()*+,/:=@";
        break;
    case URLCharacterSet::Query:
    case URLCharacterSet::Fragment:
        extra = "!$&'()*+,/:;=?@";
        break;
    case URLCharacterSet::Host:
        extra = "!$&'()*+,:;=[]";
        break;
    case URLCharacterSet::User:
    case URLCharacterSet::Password:
        extra = "!$&'()*+,;=";
        break;
    }
    return text.addingPercentEscapes(extra);
}

std::optional<String> stringByRemovingPercentEncoding(const String& text)
{
    return text.replacingPercentEscapes();
}

// ---- Creation ---------------------------------------------------------------

URL::URL(std::unique_ptr<detail::URLParts> relative, Ref<URL> base)
    : relative_(std::move(relative))
    , base_(std::move(base))
{
    // Every URL fills resolved_ here, with or without a base, so the component getters read it
    // without a null check.
    if (base_)
        resolved_ = std::make_unique<detail::URLParts>(detail::urlResolveReference(*base_->resolved_, *relative_));
    else
        resolved_ = std::make_unique<detail::URLParts>(*relative_);
    // Both texts are built once from the parts. With no base they are the same, so one is a copy
    // of the other.
    relativeString_ = String(detail::urlRecompose(*relative_));
    absoluteString_ = base_ ? String(detail::urlRecompose(*resolved_)) : relativeString_;
    port_ = resolved_->port;
}

URL::~URL() = default;

Ref<URL> URL::makeFromParts(std::unique_ptr<detail::URLParts> parts, Ref<URL> base)
{
    return Ref<URL>::adopt(new URL(std::move(parts), std::move(base)));
}

// Gives null for text that is too long or does not parse. The length is checked first, so the
// parser never sees more than kMaxLength bytes.
Ref<URL> URL::URLWithString(const String& text, const URL* base)
{
    if (text.utf8().size() > kMaxLength)
        return nullptr;
    std::optional<detail::URLParts> parts = detail::urlParseReference(text.utf8());
    if (!parts)
        return nullptr;
    // A base that is itself relative is kept in its absolute form, so base
    // chains stay one link long.
    Ref<URL> baseRef;
    if (base)
        baseRef = base->base_ ? base->absoluteURL() : Ref<URL>::retain(const_cast<URL*>(base));
    return makeFromParts(std::make_unique<detail::URLParts>(std::move(*parts)), std::move(baseRef));
}

// Gives null for an empty path, one with a NUL byte, or one that is too long. A relative path is
// joined to the working directory at the time of the call, so a later change of directory does not
// affect the URL.
Ref<URL> URL::fileURLWithPath(const String& path, bool isDirectory)
{
    std::string_view text = path.utf8();
    if (text.empty() || text.size() > kMaxLength || text.find('\0') != std::string_view::npos)
        return nullptr;
    std::string absolute(text);
    if (absolute[0] != '/') {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        // Finding the working directory can fail, for instance when it has been deleted.
        if (error)
            return nullptr;
        absolute = path::appendingPathComponent(String(current.string()), path).str();
        // The joined path can be too long even when the one passed was not.
        if (absolute.size() > kMaxLength)
            return nullptr;
    }
    auto parts = std::make_unique<detail::URLParts>();
    parts->scheme = "file";
    parts->hasAuthority = true;
    parts->path = stringByAddingPercentEncoding(String(absolute), URLCharacterSet::Path).str();
    // The final slash matters when this URL serves as a base: "c" resolved against /a/b/ is
    // /a/b/c, but against /a/b it is /a/c.
    if (isDirectory && parts->path.back() != '/')
        parts->path.push_back('/');
    return makeFromParts(std::move(parts), nullptr);
}

Ref<URL> URL::fileURLWithPath(const String& path)
{
    struct stat info;
    // stat follows links, so a link to a directory counts as one. A path that does not exist or
    // cannot be examined counts as a file.
    bool directory = !path.isEmpty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return fileURLWithPath(path, directory);
}

// Builds the text and parses it again, so the result obeys the same rules as any other URL. Host
// and path are escaped; the scheme is not, hence the check at the end.
Ref<URL> URL::URLWithScheme(const String& scheme, const String& host, const String& path)
{
    std::string text = scheme.str();
    text += "://";
    text += stringByAddingPercentEncoding(host, URLCharacterSet::Host).utf8();
    // Without this slash the path would run on into the host.
    if (!path.utf8().starts_with('/'))
        text += '/';
    text += stringByAddingPercentEncoding(path, URLCharacterSet::Path).utf8();
    Ref<URL> url = URLWithString(String(std::move(text)));
    // A scheme with a delimiter in it would turn the text into a relative path.
    if (!url || !url->resolved_->scheme || *url->resolved_->scheme != scheme.utf8())
        return nullptr;
    return url;
}

// ---- Components -------------------------------------------------------------

Ref<URL> URL::absoluteURL() const
{
    // With no base the URL is already absolute and returns itself; the cast is needed only to
    // count the reference.
    if (!base_)
        return Ref<URL>::retain(const_cast<URL*>(this));
    return makeFromParts(std::make_unique<detail::URLParts>(*resolved_), nullptr);
}

std::optional<String> URL::scheme() const
{
    if (!resolved_->scheme)
        return std::nullopt;
    return String(*resolved_->scheme);
}

// Nil means no authority at all, while an authority with an empty host gives an empty string.
std::optional<String> URL::host() const
{
    if (!resolved_->hasAuthority)
        return std::nullopt;
    const std::string& host = resolved_->host;
    // An IPv6 literal loses its brackets and is not decoded: "[::1]" gives "::1".
    if (host.starts_with('['))
        return String(std::string_view(host).substr(1, host.size() - 2));
    std::optional<String> decoded = urlDecoded(host);
    // A host whose escapes cannot be decoded is returned as written; user() and password() do
    // likewise.
    return decoded ? *decoded : String(host);
}

std::optional<String> URL::user() const
{
    if (!resolved_->user)
        return std::nullopt;
    std::optional<String> decoded = urlDecoded(*resolved_->user);
    return decoded ? *decoded : String(*resolved_->user);
}

std::optional<String> URL::password() const
{
    if (!resolved_->password)
        return std::nullopt;
    std::optional<String> decoded = urlDecoded(*resolved_->password);
    return decoded ? *decoded : String(*resolved_->password);
}

String URL::path() const
{
    std::optional<String> decoded = urlDecoded(resolved_->path);
    // Unlike host(), a path that cannot be decoded gives an empty string. So does one with an
    // escaped NUL, which would cut the path short when used as a C string.
    if (!decoded || decoded->utf8().find('\0') != std::string_view::npos)
        return String();
    std::string_view p = decoded->utf8();
    // Drops one final slash, so "/a/b/" gives "/a/b"; a lone "/" stays.
    if (p.size() > 1 && p.back() == '/')
        return String(p.substr(0, p.size() - 1));
    return *decoded;
}

std::optional<String> URL::query() const
{
    if (!resolved_->query)
        return std::nullopt;
    // Left escaped: once decoded, a "%26" inside a value would look like the "&" between two
    // values.
    return String(*resolved_->query);
}

std::optional<String> URL::fragment() const
{
    if (!resolved_->fragment)
        return std::nullopt;
    return String(*resolved_->fragment);
}

String URL::resourceSpecifier() const
{
    std::string_view text = absoluteString_.utf8();
    if (resolved_->scheme)
        text.remove_prefix(resolved_->scheme->size() + 1);
    return String(text);
}

bool URL::isFileURL() const noexcept
{
    return resolved_->scheme && urlEqualsIgnoringASCIICase(*resolved_->scheme, "file");
}

String URL::lastPathComponent() const
{
    String p = path();
    // path() has already decoded the text and dropped a final slash.
    return p.isEmpty() ? String() : path::lastPathComponent(p);
}

String URL::pathExtension() const
{
    return path::pathExtension(path());
}

// ---- Derived URLs -----------------------------------------------------------

Ref<URL> URL::derivedWithPath(std::string newPath) const
{
    // Starts from the resolved parts, so scheme, authority, query and fragment carry over and the
    // result needs no base. The new path must already be escaped.
    auto parts = std::make_unique<detail::URLParts>(*resolved_);
    parts->path = std::move(newPath);
    // Measures the whole recomposed URL, as the other parts count towards the limit too.
    if (detail::urlRecompose(*parts).size() > kMaxLength)
        return nullptr;
    return makeFromParts(std::move(parts), nullptr);
}

Ref<URL> URL::URLByAppendingPathComponent(const String& component) const
{
    std::string newPath = resolved_->path;
    std::string escaped = stringByAddingPercentEncoding(component, URLCharacterSet::Path).str();
    if (newPath.size() + escaped.size() + 1 > kMaxLength)
        return nullptr;
    bool needsSlash = newPath.empty() ? resolved_->hasAuthority : newPath.back() != '/';
    if (needsSlash && !escaped.starts_with('/'))
        newPath.push_back('/');
    newPath += escaped;
    return derivedWithPath(std::move(newPath));
}

Ref<URL> URL::URLByDeletingLastPathComponent() const
{
    std::string_view p = resolved_->path;
    // Final slashes go first, so "/a/b/" loses "b" and not just an empty last part; the root's own
    // slash stays.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    std::string newPath;
    if (p.empty()) {
        newPath = std::string();
    } else if (p == "/") {
        newPath = "/";
    } else {
        size_t slash = p.rfind('/');
        // The cut keeps the slash, so "/a/b" gives "/a/". A single relative name such as "b" gives
        // "./", its own directory.
        newPath = slash == std::string_view::npos ? std::string("./") : std::string(p.substr(0, slash + 1));
    }
    return derivedWithPath(std::move(newPath));
}

// ---- Object -----------------------------------------------------------------

String URL::description() const
{
    if (!base_)
        return relativeString_;
    // URLWithString() makes every base absolute, so this goes only one level deep.
    return relativeString_ + String(" -- ") + base_->description();
}

bool URL::isEqual(const Object& other) const
{
    if (this == &other)
        return true;
    const auto* url = dynamic_cast<const URL*>(&other);
    if (!url || relativeString_ != url->relativeString_)
        return false;
    if (!base_ || !url->base_)
        return !base_ && !url->base_;
    return base_->isEqual(*url->base_);
}

size_t URL::hash() const
{
    // The base is left out, which is allowed: equal URLs have equal relative text. The same text
    // on different bases shares a hash, and isEqual() tells them apart.
    return relativeString_.hash();
}

Ref<Object> URL::copy() const
{
    // No method here changes a URL once it is built, so a copy can be the same object with one
    // more reference.
    return Ref<Object>::retain(const_cast<URL*>(this));
}

} // namespace fnd
