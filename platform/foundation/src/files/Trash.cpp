// The trash: the XDG trash folders (home trash, and per file system
// "<top>/.Trash/<uid>" or "<top>/.Trash-<uid>") with their "files" and
// "info" folders and ".trashinfo" records.

#include "fnd/FileManager.hpp"

#include "FilesDetail.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd::filesdetail {

std::string homeTrashFolder()
{
    // Index 0 is there for this pair: standardUserFolder gives either the variable's absolute path
    // or a path ending in ".local/share", so its entry is never dropped as empty.
    Ref<Array> data = searchPaths(SearchDirectory::ApplicationSupport, SearchDomain::User);
    return joinPath(data->objectAtIndex(0).asString().str(), "Trash");
}

} // namespace fnd::filesdetail

namespace fnd {

namespace {

// Bounds the search for a free name: the plain name first, then the numbers 2 to 1000.
constexpr int kTrashNameAttempts = 1000;

// The device of the path, or of the nearest folder above it that exists.
std::optional<dev_t> trashDeviceOfNearest(std::string path)
{
    // Climbs one folder at a time, so a trash not made yet still has a device: "/a/b/c", "/a/b",
    // "/a", "/", then "", which ends the loop.
    while (!path.empty()) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0)
            return status.st_dev;
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::nullopt;
        path = slash == 0 ? (path == "/" ? std::string() : std::string("/")) : path.substr(0, slash);
    }
    return std::nullopt;
}

// Percent-encoding of a trash record's path (unreserved characters and "/" kept).
std::string trashEncodePath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 127 in a signed char would give a negative index
    // into kHex. A space becomes "%20", and the two UTF-8 bytes of "é" become "%C3%A9".
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Where an item's trash is: the folder, whether it is the home trash, and the
// top folder of its file system.
struct TrashPlace {
    std::string folder;
    // Stays empty for the home trash, whose records hold absolute paths.
    std::string top;
    bool home = false;
    bool sharedParent = false; // "<top>/.Trash/<uid>" (else "<top>/.Trash-<uid>")
};

// Chooses the place without making anything. An item on the home trash's device goes there, since
// a rename works only within one file system; other items go to a trash at the top of their own
// file system.
std::optional<TrashPlace> trashPlaceFor(const std::string& item, const struct stat& status)
{
    TrashPlace place;
    std::string home = filesdetail::homeTrashFolder();
    if (std::optional<dev_t> homeDevice = trashDeviceOfNearest(home); homeDevice && *homeDevice == status.st_dev) {
        place.folder = home;
        place.home = true;
        return place;
    }
    place.top = filesdetail::mountPointFor(item, status.st_dev);
    if (place.top.empty())
        return std::nullopt;
    std::string uid = std::to_string(::geteuid());
    std::string shared = filesdetail::joinPath(place.top, ".Trash");
    struct stat sharedStatus;
    // lstat keeps a link named ".Trash" from being used, and the sticky bit is required because
    // privateFolder refuses a parent that others may write without it. For user 1000 below
    // "/mnt/usb" the result is "/mnt/usb/.Trash/1000", else "/mnt/usb/.Trash-1000".
    if (::lstat(shared.c_str(), &sharedStatus) == 0 && S_ISDIR(sharedStatus.st_mode) && (sharedStatus.st_mode & S_ISVTX)) {
        place.folder = filesdetail::joinPath(shared, uid);
        place.sharedParent = true;
    } else {
        place.folder = filesdetail::joinPath(place.top, ".Trash-" + uid);
    }
    return place;
}

// Makes the folder's missing parents (mode 0700), for the home trash.
bool trashMakeParents(const std::string& folder, int& err)
{
    // Starts past the leading "/" and makes each prefix that ends before a later slash. For
    // "/home/u/.local/share/Trash" the last one is "/home/u/.local/share"; "Trash" itself is left
    // to privateFolder, which checks it as well.
    for (size_t at = 1; at < folder.size();) {
        size_t slash = folder.find('/', at);
        if (slash == std::string::npos)
            return true;
        std::string prefix = folder.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
        at = slash + 1;
    }
    return true;
}

// Local time without a zone, such as "2024-05-01T09:30:00"; empty when the time cannot be
// converted.
std::string trashDeletionDate()
{
    std::time_t now = std::time(nullptr);
    struct tm local;
    char text[32] = "";
    if (::localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool trashWriteAll(int fd, const std::string& text)
{
    // A write may take only part of the text, so the loop goes on from what was done and repeats a
    // call that a signal interrupted. On false, errno still holds the write's error for the
    // caller.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Only a query: no folder is made, so the path returned may not exist yet, and trashItemAtPath may
// still refuse it. Empty when the item is missing or has no trash place.
String FileManager::trashDirectoryForPath(const String& path) const
{
    std::string item = filesdetail::absoluteItemPath(path.str());
    struct stat status;
    if (item.empty() || ::lstat(item.c_str(), &status) != 0)
        return String();
    std::optional<TrashPlace> place = trashPlaceFor(item, status);
    return place ? String(place->folder) : String();
}

// Moves the item by rename, never by copying. The order is: find the place, make its folders,
// reserve a name with the record, then move. When a later step fails the record is removed again,
// so none is meant to remain without its item.
bool FileManager::trashItemAtPath(const String& path, String* resultingPath, Ref<Error>* outError) const
{
    using filesdetail::Descriptor;
    using filesdetail::fail;
    using filesdetail::joinPath;
    std::string given = path.str();
    std::string item = filesdetail::absoluteItemPath(given);
    struct stat status;
    // lstat looks at the item itself, so a link is trashed as a link, even one whose target is
    // gone.
    if (item.empty() || ::lstat(item.c_str(), &status) != 0)
        return fail(outError, item.empty() ? ENOENT : errno, given);
    if (item == "/")
        return fail(outError, EBUSY, given);
    std::optional<TrashPlace> place = trashPlaceFor(item, status);
    if (!place)
        return fail(outError, ENOENT, given);

    // The trash folder and its two folders, each private to the user and on
    // the item's file system.
    int err = 0;
    // privateFolder makes one folder in an existing parent, hence the split. Only the home trash
    // gets missing parents made.
    size_t slash = place->folder.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : place->folder.substr(0, slash);
    std::string leaf = place->folder.substr(slash + 1);
    if (place->home && !trashMakeParents(place->folder, err))
        return fail(outError, err, place->folder);
    std::optional<std::string> trash;
    if (place->home)
        trash = filesdetail::privateFolder(parent, leaf, std::nullopt, err);
    else
        trash = filesdetail::privateFolder(parent, leaf, status.st_dev, err);
    if (!trash)
        return fail(outError, err, place->folder);
    // The device is checked here for the home trash too: a "files" or "info" folder on another
    // file system gives EXDEV before any record is written. "info" is tried only after "files"
    // succeeded, so err keeps the first failure.
    std::optional<std::string> files = filesdetail::privateFolder(*trash, "files", status.st_dev, err);
    std::optional<std::string> info = files ? filesdetail::privateFolder(*trash, "info", status.st_dev, err) : std::nullopt;
    if (!files || !info)
        return fail(outError, err, *trash);
    Descriptor filesFd(::open(files->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor infoFd(::open(info->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!filesFd.valid() || !infoFd.valid())
        return fail(outError, errno, *trash);

    // The record's path: absolute for the home trash, else from the top folder.
    std::string recorded = item;
    // The "/" in the comparison keeps "/data2/x" from matching the top folder "/data". An item
    // "/data/a/b" is recorded as "a/b"; with "/" as top, only the leading slash goes.
    if (!place->home && place->top != "/" && item.starts_with(place->top + "/"))
        recorded = item.substr(place->top.size() + 1);
    else if (!place->home && place->top == "/")
        recorded = item.substr(1);
    const std::string record
        = "[Trash Info]\nPath=" + trashEncodePath(recorded) + "\nDeletionDate=" + trashDeletionDate() + "\n";

    std::string name = item.substr(item.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // The number goes before the last extension: "report.txt" becomes "report.2.txt" and
    // "a.tar.gz" becomes "a.tar.2.gz". A leading dot starts no extension, so ".profile" becomes
    // ".profile.2".
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int attempt = 1; attempt <= kTrashNameAttempts; ++attempt) {
        std::string candidate = attempt == 1 ? name : stem + "." + std::to_string(attempt) + extension;
        std::string recordName = candidate + ".trashinfo";
        // The record is made first, exclusively: it reserves the name.
        Descriptor recordFd(::openat(infoFd.get(), recordName.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!recordFd.valid()) {
            // Another item holds this record name, perhaps from a trashing going on at the same
            // time; try the next number.
            if (errno == EEXIST)
                continue;
            return fail(outError, errno, joinPath(*info, recordName));
        }
        struct stat taken;
        // "files" may hold an item that has no record. The name just reserved is then given up,
        // and its record removed, before the next number is tried.
        if (::fstatat(filesFd.get(), candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            recordFd = Descriptor();
            ::unlinkat(infoFd.get(), recordName.c_str(), 0);
            continue;
        }
        // The close is checked because some file systems report a failed write only then.
        // release() hands the descriptor over so that the destructor does not close it twice;
        // after a failed write it was not released, and the destructor closes it.
        if (!trashWriteAll(recordFd.get(), record) || ::close(recordFd.release()) != 0) {
            // Saved before unlinkat, which may change errno.
            int writeError = errno;
            ::unlinkat(infoFd.get(), recordName.c_str(), 0);
            return fail(outError, writeError, joinPath(*info, recordName));
        }
        // RENAME_NOREPLACE makes the move fail with EEXIST if the name was taken since the check
        // above, which leads to the next number.
        int moved = ::renameat2(AT_FDCWD, item.c_str(), filesFd.get(), candidate.c_str(), RENAME_NOREPLACE);
        // The kernel or the file system may not know the flag, so the plain rename is tried.
        // EINVAL also comes from moving a folder into itself, as when it holds the trash; the
        // plain rename then fails the same way.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
            moved = ::renameat(AT_FDCWD, item.c_str(), filesFd.get(), candidate.c_str());
        if (moved == 0) {
            if (resultingPath)
                *resultingPath = String(joinPath(*files, candidate));
            return true;
        }
        int moveError = errno;
        ::unlinkat(infoFd.get(), recordName.c_str(), 0);
        // Only a taken name is worth another attempt; other errors, such as missing permission,
        // would come back for each number.
        if (moveError != EEXIST)
            return fail(outError, moveError, given);
    }
    return fail(outError, EEXIST, given);
}

} // namespace fnd
