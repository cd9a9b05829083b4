// fnd::path: path text operations.

#include "fnd/Path.hpp"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fnd::path {

namespace {
// Cuts, joins and normalizes slash-separated paths as text; only the home-folder lookup and
// resolvingSymlinks ask the system anything. Trailing slashes are trimmed so that "a/b/" and "a/b"
// are treated alike when a name is taken off or added. expandTilde feeds standardize, and
// standardize in turn feeds resolvingSymlinks and isWithin. The trimming helper returns a view
// into its argument, so that text must outlive the result.
std::string_view trimTrailingSlashes(std::string_view p)
{
    // The size test keeps the root: "///" shrinks to "/" and not to nothing.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    return p;
}

std::string homeFolder(std::string_view user)
{
    // An empty name means the current user, for whom a non-empty HOME wins over the password
    // database.
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home)
            return home;
        if (struct passwd* pw = getpwuid(getuid()))
            return pw->pw_dir;
        return std::string();
    }
    std::string name(user);
    if (struct passwd* pw = getpwnam(name.c_str()))
        return pw->pw_dir;
    return std::string();
}
} // namespace

String lastPathComponent(const String& path)
{
    std::string_view p = trimTrailingSlashes(path.utf8());
    if (p == "/")
        return String("/");
    size_t slash = p.rfind('/');
    return String(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

String pathExtension(const String& path)
{
    String last = lastPathComponent(path);
    std::string_view l = last.utf8();
    size_t dot = l.rfind('.');
    // A dot that starts or ends the name marks no extension: "a.tar.gz" gives "gz", while
    // ".profile" and "a." give an empty string.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == l.size())
        return String();
    return String(l.substr(dot + 1));
}

String deletingLastPathComponent(const String& path)
{
    std::string_view p = trimTrailingSlashes(path.utf8());
    if (p == "/")
        return String("/");
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos)
        return String();
    if (slash == 0)
        return String("/");
    // Trims again for doubled slashes: in "a//b" the last slash is at 2, which leaves "a/" and
    // then "a".
    return String(trimTrailingSlashes(p.substr(0, slash)));
}

String deletingPathExtension(const String& path)
{
    std::string_view p = trimTrailingSlashes(path.utf8());
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    // The dot must lie beyond the first character of the last component. In "dir.d/file" the dot
    // is at 3 and nameStart is 6, so the path stays whole.
    if (dot == std::string_view::npos || dot <= nameStart || dot + 1 == p.size())
        return String(p);
    return String(p.substr(0, dot));
}

String appendingPathComponent(const String& path, const String& component)
{
    std::string_view p = path.utf8();
    std::string_view c = component.utf8();
    // Leading slashes of the component are dropped, so "/a" plus "/b" gives "/a/b".
    while (!c.empty() && c.front() == '/')
        c.remove_prefix(1);
    std::string out(trimTrailingSlashes(p));
    if (out.empty())
        return String(trimTrailingSlashes(c));
    if (c.empty())
        return String(out);
    // After trimming, only the root still ends in a slash, and it must not get a second one.
    if (out.back() != '/')
        out += '/';
    out += trimTrailingSlashes(c);
    return String(std::move(out));
}

String appendingPathExtension(const String& path, const String& extension)
{
    std::string out(trimTrailingSlashes(path.utf8()));
    if (extension.isEmpty())
        return String(out);
    out += '.';
    out += extension.utf8();
    return String(std::move(out));
}

std::vector<String> pathComponents(const String& path)
{
    std::vector<String> out;
    std::string_view p = path.utf8();
    if (p.empty())
        return out;
    size_t i = 0;
    if (p[0] == '/') {
        out.emplace_back("/");
        while (i < p.size() && p[i] == '/')
            ++i;
    }
    while (i < p.size()) {
        size_t slash = p.find('/', i);
        if (slash == std::string_view::npos) {
            out.emplace_back(p.substr(i));
            break;
        }
        out.emplace_back(p.substr(i, slash - i));
        i = slash;
        while (i < p.size() && p[i] == '/')
            ++i;
        // A trailing slash is reported as a last component of its own: "/a/" gives "/", "a", "/".
        if (i == p.size())
            out.emplace_back("/");
    }
    return out;
}

String pathWithComponents(const std::vector<String>& components)
{
    String out;
    // Only a "/" that comes before any other text sets the root. A later one is stripped to
    // nothing by appendingPathComponent, so "/", "a", "/" gives "/a".
    for (const String& c : components)
        out = c == "/" && out.isEmpty() ? String("/") : appendingPathComponent(out, c);
    return out;
}

bool isAbsolutePath(const String& path)
{
    // A leading tilde counts as absolute without checking that a home folder can be found for it.
    return path.utf8().starts_with('/') || path.utf8().starts_with('~');
}

String expandTilde(const String& path)
{
    std::string_view p = path.utf8();
    if (!p.starts_with('~'))
        return path;
    size_t slash = p.find('/');
    // In "~web/x" the slash is at 4, so the name is the 3 characters from 1. Both "~" and "~/x"
    // give an empty name.
    std::string_view user = p.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string home = homeFolder(user);
    if (home.empty())
        return path;
    std::string out = std::string(trimTrailingSlashes(home));
    if (slash != std::string_view::npos)
        out += p.substr(slash);
    return String(std::move(out));
}

String abbreviatingWithTilde(const String& path)
{
    // The copy has to be made in this statement, because the trimmed view points into a temporary
    // string.
    std::string home(trimTrailingSlashes(homeFolder("")));
    std::string_view p = path.utf8();
    if (home.empty() || home == "/")
        return path;
    if (p == home)
        return String("~");
    // The slash test keeps a home of "/home/web" from matching "/home/webby".
    if (p.starts_with(home) && p.size() > home.size() && p[home.size()] == '/')
        return String("~" + std::string(p.substr(home.size())));
    return path;
}

String standardize(const String& path)
{
    String expanded = expandTilde(path);
    std::string_view p = expanded.utf8();
    if (p.empty())
        return expanded;
    bool absolute = p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t slash = p.find('/', i);
        if (slash == std::string_view::npos)
            slash = p.size();
        std::string_view part = p.substr(i, slash - i);
        i = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // In an absolute path ".." removes the part before it and is dropped at the root:
        // "/a/../../b" gives "/b". A relative path keeps its "..", since what it starts from is
        // unknown here.
        if (part == ".." && absolute) {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += '/';
        out += parts[k];
    }
    if (out.empty() && !absolute)
        return String(".");
    return String(std::move(out));
}

String resolvingSymlinks(const String& path)
{
    String standard = standardize(path);
    char buffer[PATH_MAX];
    // realpath needs a buffer of PATH_MAX bytes and fails if a part of the path does not exist;
    // the standardized text is returned then.
    if (::realpath(standard.c_str(), buffer))
        return String(buffer);
    return standard;
}

bool isWithin(const String& base, const String& path)
{
    std::string b(standardize(base).utf8());
    std::string p(standardize(path).utf8());
    // standardize gives an empty string only for an empty path, and that contains nothing and lies
    // within nothing.
    if (b.empty() || p.empty())
        return false;
    if (p == b)
        return true;
    // The root already ends in its slash, so the boundary test below would look one character too
    // far.
    if (b == "/")
        return p.starts_with('/');
    return p.size() > b.size() && p.starts_with(b) && p[b.size()] == '/';
}

} // namespace fnd::path
