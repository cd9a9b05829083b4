// XTFile: unique names in a directory. A name is taken when any entry (file,
// folder, link, even a dangling one) has it. The creating form makes the entry
// in the same step as the check (O_CREAT|O_EXCL, mkdir's EEXIST), so two
// callers can never be handed the same name.

#include "corwick/files/XTFile.hpp"
#include "fnd/Error.hpp"
#include "fnd/Format.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

const fnd::String XTFileNameUniquingEmptyString = fnd::String("");
const fnd::String XTFileNameUniquingFormat = fnd::String(" (%d)");
const fnd::String XTFileNameUniquingInitialCountString = fnd::String("1");
const fnd::String XTFileNameUniquingLeftDelimiter = fnd::String(" (");
const fnd::String XTFileNameUniquingRightParen = fnd::String(")");

namespace {

// The name split into the base that gets the count and the extension kept after it.
struct NameParts {
    fnd::String base;
    fnd::String extension; // empty when the name has none
};

NameParts splitName(const fnd::String& name)
{
    fnd::String extension = fnd::path::pathExtension(name);
    if (extension.isEmpty())
        return { name, fnd::String() };
    return { fnd::path::deletingPathExtension(name), extension };
}

// "Photo (3)" and "Photo ()" become "Photo": a base that ends in " (digits)"
// loses that count before a new one is added.
fnd::String baseWithoutCount(const fnd::String& base)
{
    std::string_view text = base.utf8();
    if (!text.ends_with(XTFileNameUniquingRightParen.utf8()))
        return base;
    size_t left = text.rfind(XTFileNameUniquingLeftDelimiter.utf8());
    size_t right = text.rfind(XTFileNameUniquingRightParen.utf8());
    if (left == std::string_view::npos || left == 0 || right == std::string_view::npos)
        return base;
    size_t digits = left + XTFileNameUniquingLeftDelimiter.utf8().size();
    if (right < digits || right + 1 != text.size())
        return base;
    for (size_t i = digits; i < right; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return base;
    }
    return fnd::String(text.substr(0, left));
}

fnd::String countedName(const NameParts& parts, int count)
{
    fnd::String name = parts.base + fnd::format(XTFileNameUniquingFormat.utf8(), count);
    return parts.extension.isEmpty() ? name
                                     : fnd::path::appendingPathExtension(name, parts.extension);
}

bool entryExists(const fnd::String& path)
{
    struct stat status;
    return ::lstat(fnd::path::standardize(path).c_str(), &status) == 0;
}

// Makes the entry; 0 when made, else the errno (EEXIST when the name is taken).
int makeEntry(const fnd::String& path, XTUniqueEntry kind)
{
    fnd::String system = fnd::path::standardize(path);
    if (kind == XTUniqueEntry::Directory)
        return ::mkdir(system.c_str(), 0777) == 0 ? 0 : errno;
    int fd = ::open(system.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool isSingleComponent(const fnd::String& name)
{
    std::string_view text = name.utf8();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos
        && text.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<fnd::String> XTFile::uniqueFileSystemNameForName(
    const std::optional<fnd::String>& name, const std::optional<fnd::String>& directory)
{
    if (!name || !directory)
        return name;
    NameParts parts = splitName(*name);
    fnd::String candidate = fnd::path::appendingPathComponent(*directory, *name);
    if (entryExists(candidate))
        parts.base = baseWithoutCount(parts.base);
    for (int count = 1; entryExists(candidate) && count < INT_MAX; ++count)
        candidate = fnd::path::appendingPathComponent(*directory, countedName(parts, count));
    return fnd::path::lastPathComponent(candidate);
}

std::optional<fnd::String> XTFile::uniqueFileSystemNameForName(const fnd::String& name,
    const fnd::String& directory, XTUniqueEntry create, fnd::Ref<fnd::Error>* outError)
{
    if (create == XTUniqueEntry::None)
        return uniqueFileSystemNameForName(
            std::optional<fnd::String>(name), std::optional<fnd::String>(directory));
    if (!isSingleComponent(name)) {
        fnd::Error::fill(outError,
            fnd::Error::posix(EINVAL, fnd::path::appendingPathComponent(directory, name)));
        return std::nullopt;
    }
    NameParts parts = splitName(name);
    fnd::String candidate = fnd::path::appendingPathComponent(directory, name);
    int result = makeEntry(candidate, create);
    if (result == EEXIST)
        parts.base = baseWithoutCount(parts.base);
    for (int count = 1; result == EEXIST && count < INT_MAX; ++count) {
        candidate = fnd::path::appendingPathComponent(directory, countedName(parts, count));
        result = makeEntry(candidate, create);
    }
    if (result != 0) {
        fnd::Error::fill(outError, fnd::Error::posix(result, candidate));
        return std::nullopt;
    }
    return fnd::path::lastPathComponent(candidate);
}
