#include "corwick/files/detail/FileURL.hpp"

#include "fnd/Path.hpp"

#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <unistd.h>

namespace files_detail {

namespace {

std::string workingFolder()
{
    std::string buffer(256, '\0');
    for (;;) {
        // getcwd fails with ERANGE while the buffer is too small, so it doubles (256, 512, 1024);
        // any other failure falls back to "/".
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.c_str());
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative char values, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

fnd::String fileURLForPath(const fnd::String& path)
{
    fnd::String absolute = fnd::path::expandTilde(path);
    if (!absolute.utf8().starts_with('/'))
        absolute = fnd::path::appendingPathComponent(fnd::String(workingFolder()), absolute);
    return fnd::String("file://") + absolute.addingPercentEscapes("/!$&'()*+,;=:@");
}

std::optional<fnd::String> pathFromFileURL(const fnd::String& url)
{
    std::string_view text = url.utf8();
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || !equalsIgnoringCase(text.substr(0, colon), "file"))
        return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    // Cut before decoding, so that an escaped "%3F" survives as a "?" in the path.
    if (size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !equalsIgnoringCase(host, "localhost"))
            return std::nullopt;
        if (slash == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(slash);
    }
    if (!rest.starts_with('/'))
        return std::nullopt;
    std::optional<fnd::String> decoded = fnd::String(rest).replacingPercentEscapes();
    if (!decoded || decoded->utf8().find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string_view p = decoded->utf8();
    // The size check keeps the root: "/a//" becomes "/a", but "/" stays.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    return fnd::String(p);
}

} // namespace files_detail
