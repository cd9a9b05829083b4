// URL reference resolution (RFC 3986 sections 5.2 and 5.3): merging paths,
// removing dot segments and putting the components back into text.

#include "URLParts.hpp"

namespace fnd::detail {

namespace {

/// Drops the last segment of the output and the "/" before it.
void urlPopLastSegment(std::string& out)
{
    size_t slash = out.rfind('/');
    // Popping "/a/b" leaves "/a", and popping "/a" leaves nothing. Output without a "/" is cleared
    // whole, so extra ".." segments on an empty output do nothing.
    out.erase(slash == std::string::npos ? 0 : slash);
}

/// Section 5.2.3: the reference path put after the base path's last "/".
std::string urlMergePaths(const URLParts& base, const std::string& referencePath)
{
    if (base.hasAuthority && base.path.empty())
        return "/" + referencePath;
    size_t slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return referencePath;
    // The "/" itself is kept, so base "/b/c/d" with "g" gives "/b/c/g".
    return base.path.substr(0, slash + 1) + referencePath;
}

} // namespace

// For "/a/b/c/./../../g" the output grows to "/a/b/c", "/./" is skipped, two "/../" steps cut it
// back to "/a", and "/g" makes "/a/g".
std::string urlRemoveDotSegments(std::string_view path)
{
    // Each step consumes a prefix of the input in constant time, and a popped
    // segment is one the output received before, so the pass is linear.
    std::string out;
    out.reserve(path.size());
    std::string_view in = path;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // One "/" stays in the input because it begins the next segment. The "/.." case below
            // does the same, so "/a/b/.." ends as "/a/" and not "/a".
            in.remove_prefix(3);
            urlPopLastSegment(out);
        } else if (in == "/..") {
            in = "/";
            urlPopLastSegment(out);
        } else if (in == "." || in == "..") {
            in = std::string_view();
        } else {
            // A segment is taken with its leading "/", so the search starts after it. That makes
            // next at least 1, which guarantees progress, and keeps empty segments such as those
            // in "a//b".
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos)
                next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

URLParts urlResolveReference(const URLParts& base, const URLParts& reference)
{
    URLParts target;
    auto takeAuthority = [&target](const URLParts& from) {
        target.hasAuthority = from.hasAuthority;
        target.user = from.user;
        target.password = from.password;
        target.host = from.host;
        target.portText = from.portText;
        target.port = from.port;
    };
    // A reference with a scheme takes nothing from the base, even when both schemes are equal.
    if (reference.scheme) {
        target.scheme = reference.scheme;
        takeAuthority(reference);
        target.path = urlRemoveDotSegments(reference.path);
        target.query = reference.query;
    } else {
        if (reference.hasAuthority) {
            takeAuthority(reference);
            target.path = urlRemoveDotSegments(reference.path);
            target.query = reference.query;
        } else {
            if (reference.path.empty()) {
                target.path = base.path;
                // The test is for presence, not content: a bare "?" has an empty query that still
                // replaces the base's.
                target.query = reference.query ? reference.query : base.query;
            } else {
                if (reference.path[0] == '/')
                    target.path = urlRemoveDotSegments(reference.path);
                else
                    target.path = urlRemoveDotSegments(urlMergePaths(base, reference.path));
                target.query = reference.query;
            }
            takeAuthority(base);
        }
        target.scheme = base.scheme;
    }
    // The base's fragment is never inherited, even for an empty reference.
    target.fragment = reference.fragment;
    return target;
}

std::string urlAuthorityText(const URLParts& parts)
{
    std::string out;
    if (parts.user) {
        out += *parts.user;
        if (parts.password) {
            out += ':';
            out += *parts.password;
        }
        out += '@';
    }
    out += parts.host;
    // The digits are written from portText, not port, so "h:" and "h:0080" come back unchanged.
    if (parts.portText) {
        out += ':';
        out += *parts.portText;
    }
    return out;
}

std::string urlRecompose(const URLParts& parts)
{
    std::string out;
    if (parts.scheme) {
        out += *parts.scheme;
        out += ':';
    }
    if (parts.hasAuthority) {
        out += "//";
        out += urlAuthorityText(parts);
    }
    out += parts.path;
    // An empty but present query still writes its "?", keeping "/a?" distinct from "/a".
    if (parts.query) {
        out += '?';
        out += *parts.query;
    }
    if (parts.fragment) {
        out += '#';
        out += *parts.fragment;
    }
    return out;
}

} // namespace fnd::detail
