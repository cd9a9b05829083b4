// NSString(Pathname): path text and the lstat-based item flags.

#include "helvick/files/NSStringPathname.hpp"

#include "helvick/files/NSFileManagerCreation.hpp"
#include "helvick/files/NSFileManagerSearch.hpp"
#include "helvick/strings/NSStringUtilities.hpp"

#include "fnd/CalendarDate.hpp"
#include "fnd/Date.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <array>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// Folder extensions that make a folder a package.
constexpr std::array<std::string_view, 10> kPathnamePackageExtensions = {
    "app", "bundle", "framework", "plugin", "kext", "pkg", "mpkg", "appex", "xpc", "wdgt"
};

// Takes paths apart and rebuilds them, mostly as plain text. The disk is consulted for item flags,
// for volumes and when looking for a free name. createItemInfoRecord turns one lstat into flags,
// and isFilePath reduces these to the answers by which the folder listing in NSFileManagerSearch
// filters. Volume questions go the other way, to NSFileManagerSearch. No state is kept between
// calls, and depending on the function an empty string or nullopt stands for no answer.
bool isPackageExtension(const fnd::String& extension)
{
    const fnd::String lower = extension.lowercaseString();
    for (std::string_view candidate : kPathnamePackageExtensions)
        if (lower.utf8() == candidate)
            return true;
    return false;
}

} // namespace

namespace NSStringPathname {

fnd::String parentPathComponent(const fnd::String& path)
{
    // "/a/b/c.txt" gives "b".
    return fnd::path::lastPathComponent(fnd::path::deletingLastPathComponent(path));
}

std::optional<fnd::String> volumeRelativePath(const fnd::String& path)
{
    if (path.isEmpty() || !path.hasPrefix("/"))
        return std::nullopt;
    const std::vector<fnd::String> components = fnd::path::pathComponents(path);
    // Decided by the text before any lookup: "/Volumes/USB/a/b" has the components "/", "Volumes",
    // "USB", "a" and "b", and those from the fourth on give "a/b". The volume itself gives ".".
    if (components.size() > 2 && components[1] == "Volumes") {
        if (components.size() < 4)
            return fnd::String(".");
        return fnd::path::pathWithComponents(std::vector<fnd::String>(components.begin() + 3, components.end()));
    }
    const std::optional<fnd::String> volume = volumePath(path);
    if (!volume)
        return std::nullopt;
    // On the root file system the volume is "/", so "/home/x" becomes "home/x".
    return pathRelativeToPath(path, *volume);
}

std::optional<fnd::String> volumePath(const fnd::String& path)
{
    return NSFileManagerSearch::volumePathForPath(path);
}

std::optional<fnd::String> volumeName(const fnd::String& path)
{
    return NSFileManagerSearch::volumeNameForPath(path);
}

fnd::String pathRelativeToPath(const fnd::String& path, const fnd::String& base)
{
    const std::string_view text = path.utf8();
    if (base.isEmpty())
        return fnd::String("");
    // Looks for the base's text and drops it with one slash after it: "/a/b/c" with base "/a"
    // gives "b/c".
    const size_t found = text.find(base.utf8());
    if (found == std::string_view::npos)
        return fnd::String("");
    size_t i = found + base.utf8().size();
    if (i < text.size() && text[i] == '/')
        ++i;
    // A path equal to the base gives the same empty string as one that does not contain it.
    if (i >= text.size())
        return fnd::String("");
    return fnd::String(text.substr(i));
}

std::optional<fnd::String> pathRelativeToComponent(const fnd::String& path, const fnd::String& component)
{
    const std::vector<fnd::String> components = fnd::path::pathComponents(path);
    // The first equal component wins: "/x/a/b/a/c" with "a" gives "b/a/c". A match in the last
    // place leaves no components, which still differs from nullopt.
    for (size_t i = 0; i < components.size(); ++i)
        if (components[i] == component)
            return fnd::path::pathWithComponents(std::vector<fnd::String>(components.begin() + long(i) + 1, components.end()));
    return std::nullopt;
}

fnd::String stringWithLastComponents(const fnd::String& path, size_t count)
{
    const std::vector<fnd::String> components = fnd::path::pathComponents(path);
    // Keeps the subtraction below from going before the beginning. The leading "/" is a component
    // too: "/a/b/c" has four, so a count of 2 gives "b/c" and 4 gives the whole path.
    if (components.size() <= count)
        return fnd::path::pathWithComponents(components);
    return fnd::path::pathWithComponents(std::vector<fnd::String>(components.end() - long(count), components.end()));
}

bool hasExtension(const fnd::String& path, const fnd::String& extension)
{
    // The extension is passed without its dot, and "app" matches "Tool.APP". An empty one matches
    // a path that has none.
    return fnd::path::pathExtension(path).caseInsensitiveCompare(extension) == fnd::ComparisonResult::Same;
}

bool createItemInfoRecord(const fnd::String& path, ItemInfoRecord* record)
{
    if (!record || path.isEmpty() || path.utf8().find('\0') != std::string_view::npos)
        return false;
    struct stat info {};
    // lstat describes a link itself, so a link to a folder becomes a plain file with the symlink
    // flag and not a container.
    if (::lstat(path.str().c_str(), &info) != 0)
        return false;
    uint32_t flags = 0;
    if (S_ISDIR(info.st_mode)) {
        flags |= kLSItemInfoIsContainer;
        if (isPackageExtension(fnd::path::pathExtension(path)))
            flags |= kLSItemInfoIsPackage;
    } else {
        flags |= kLSItemInfoIsPlainFile;
        if (S_ISLNK(info.st_mode))
            flags |= kLSItemInfoIsSymlink;
    }
    const fnd::String name = fnd::path::lastPathComponent(path);
    if (name.hasPrefix(".") && name != "/")
        flags |= kLSItemInfoIsInvisible;
    // Written only at the end, so a failed call leaves the caller's record as it was.
    record->flags = flags;
    return true;
}

bool isFilePath(const fnd::String& path, bool* isFile, bool* isFolder, bool* isVisible)
{
    ItemInfoRecord record;
    // On false the outputs are not written, so a caller must set them beforehand if it reads them
    // regardless.
    if (!createItemInfoRecord(path, &record))
        return false;
    if (isFile)
        *isFile = (record.flags & kLSItemInfoIsPlainFile) != 0;
    // A package has both flags and is not a folder here; lacking the plain file flag, it is not a
    // file either.
    if (isFolder)
        *isFolder = (record.flags & kLSItemInfoIsContainer) && !(record.flags & kLSItemInfoIsPackage);
    if (isVisible)
        *isVisible = (record.flags & kLSItemInfoIsInvisible) == 0;
    return true;
}

fnd::String stringByChangingLastComponentTo(const fnd::String& path, const fnd::String& name)
{
    return fnd::path::appendingPathComponent(fnd::path::deletingLastPathComponent(path), name);
}

fnd::String stringByChangingPathExtensionTo(const fnd::String& path, const fnd::String& extension)
{
    return fnd::path::appendingPathExtension(fnd::path::deletingPathExtension(path), extension);
}

fnd::String uniquePath(const fnd::String& path)
{
    fnd::String candidate = path;
    // A name that overflows the count, or a path that still exists after
    // many tries, must not loop for ever.
    for (int tries = 0; tries < 100000 && !candidate.isEmpty(); ++tries) {
        if (!fnd::FileManager::defaultManager().fileExistsAtPath(candidate)) {
            // lstat also succeeds on a link whose target is missing, so such a name counts as
            // taken.
            struct stat info {};
            if (::lstat(candidate.str().c_str(), &info) != 0)
                return candidate;
        }
        const fnd::String last = fnd::path::lastPathComponent(candidate);
        const fnd::String extension = fnd::path::pathExtension(last);
        // The extension is set aside so that the count goes in front of it. Each round continues
        // from the last candidate, not from the original path.
        fnd::String name = NSStringUtilities::stringByIncrementingTrailingCountWithDelimiter(fnd::path::deletingPathExtension(last), "_");
        if (!extension.isEmpty())
            name = name + "." + extension;
        candidate = stringByChangingLastComponentTo(candidate, name);
    }
    return candidate;
}

std::optional<fnd::String> uniquePathWithExtension(const fnd::String& folder, const fnd::String& extension)
{
    const fnd::String stamp = fnd::CalendarDate::local(fnd::Date::now()).descriptionWithCalendarFormat("%Y%m%d%H%M%F");
    // The result can be ignored, because the check below looks at the folder itself and so covers
    // a failure too.
    NSFileManagerCreation::ensureDirectoryExists(folder);
    bool isDirectory = false;
    if (fnd::FileManager::defaultManager().fileExistsAtPath(folder, &isDirectory) && isDirectory) {
        fnd::String path = fnd::path::appendingPathComponent(folder, stamp);
        if (!extension.isEmpty())
            path = path + "." + extension;
        // Two calls may get the same stamp; a name already on disk is then changed by the count.
        return uniquePath(path);
    }
    fnd::log("%@:%@ %@ is not a directory", "NSString", "uniquePathWithExtension:", folder);
    return std::nullopt;
}

fnd::String commonPath(const fnd::String& path, const fnd::String& other)
{
    const std::vector<fnd::String> a = fnd::path::standardize(path).split("/");
    const std::vector<fnd::String> b = fnd::path::standardize(other).split("/");
    fnd::String result("");
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Whole components are compared: "/a/b/c" and "/a/bc" share "/a", not "/a/b".
        if (!(a[i] == b[i]))
            break;
        // The slash that begins an absolute path leaves an empty first part when split; it is put
        // back here.
        result = a[i].isEmpty() ? result + "/" : fnd::path::appendingPathComponent(result, a[i]);
    }
    return result;
}

fnd::String pathDifference(const fnd::String& path, const fnd::String& longer)
{
    const std::string_view text = longer.utf8();
    if (path.isEmpty())
        return fnd::String("");
    // The same search as in pathRelativeToPath with the arguments the other way round: "/a" and
    // "/a/b/c" give "b/c".
    const size_t found = text.find(path.utf8());
    if (found == std::string_view::npos)
        return fnd::String("");
    size_t i = found + path.utf8().size();
    if (i < text.size() && text[i] == '/')
        ++i;
    // i is at most the text's length, where substr gives an empty view, so equal paths need no
    // test of their own.
    return fnd::String(text.substr(i));
}

fnd::String stringByAppendingPathComponents(const fnd::String& path, std::initializer_list<fnd::String> components)
{
    fnd::String result = path;
    for (const fnd::String& component : components) {
        result = fnd::path::appendingPathComponent(result, component);
    }
    return result;
}

} // namespace NSStringPathname
