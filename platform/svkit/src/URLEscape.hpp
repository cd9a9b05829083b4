#pragma once
// Internal: percent-escaping of one URL path segment or query value, byte by
// byte, keeping only the unreserved characters (letters, digits, "-._~").
// Threads: a pure function.

#include <string>
#include <string_view>

namespace sv::detail {

inline std::string escapeURLComponent(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace sv::detail
