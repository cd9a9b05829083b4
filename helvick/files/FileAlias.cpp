// FileAlias: the path-device-inode record, its archived bytes, resolution by
// a bounded search for the inode, and alias files as symbolic links.

#include "helvick/files/FileAlias.hpp"

#include "helvick/files/NSFileManagerSearch.hpp"
#include "helvick/strings/NSStringConversion.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Number.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/FileAttributes.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Format.hpp"
#include "fnd/Path.hpp"

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Keeps a reference to a file that can be found again after a move or rename within its file
// system. The factories fill a record from an existing item or from archived bytes. Resolution
// first tests the recorded path against device, inode and birth time, and only on a mismatch walks
// folders, all under one shared budget of entries. The methods that read the record test
// hasRecord_ first and answer null or nullopt without it. The symbolic link functions work on a
// path alone and need no record.
FND_DEFINE_CLASS(FileAlias)

namespace {

constexpr char kAliasMagic[4] = { 'H', 'V', 'A', 'L' };
constexpr uint16_t kAliasVersion = 1;
constexpr uint16_t kAliasFlagDirectory = 1;
// Adds up to 52: the path length sits in the four bytes at offset 48 and the path text starts at
// offset 52. Changing a field's width means changing this sum, recordData and the offsets in
// aliasWithRecordData together.
constexpr size_t kAliasFixedLength = 4 + 2 + 2 + 8 + 8 + 8 + 8 + 4 + 4 + 4;
constexpr size_t kAliasMaxPathLength = 4096;
constexpr int kAliasMaxLinkHops = 40;

// Writes the low byte first, whatever the byte order of the machine: 0x0102 in 2 bytes becomes 02
// 01.
void putLittle(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Does no bounds check, so the caller must know that `bytes` bytes are readable. Each byte is
// widened before the shift, as shifts of up to 56 bits would overflow an int.
uint64_t getLittle(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(in[i]) << (8 * i);
    return value;
}

// Applied both when a record is made and when one is read back, so a path that could not be
// archived and reloaded is refused at the start. The zero byte test matters because the system
// calls would stop at it and look at a shorter path.
bool aliasPathIsUsable(const fnd::String& path)
{
    const std::string_view text = path.utf8();
    return !text.empty() && text.front() == '/' && text.size() <= kAliasMaxPathLength
        && text.find('\0') == std::string_view::npos;
}

// Only an unusable path or a failed statx makes this fail. The parent inode, type code and creator
// code are extras: when they cannot be read, the fields are left as they were and the record still
// counts.
bool recordForPath(const fnd::String& path, FileAlias::Record& record)
{
    if (!aliasPathIsUsable(path))
        return false;
    // The last path component is not followed if it is a link, so an alias to a symbolic link
    // records the link itself.
    struct statx info {};
    if (::statx(AT_FDCWD, path.str().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    record.path = path;
    record.device = uint64_t(makedev(info.stx_dev_major, info.stx_dev_minor));
    record.inode = info.stx_ino;
    record.flags = S_ISDIR(info.stx_mode) ? kAliasFlagDirectory : 0;
    // Nanoseconds since 1970, so 5 s and 7 ns become 5000000007. INT64_MIN marks a birth time the
    // file system did not report, and the readers of this field test for it.
    record.birthTime = (info.stx_mask & STATX_BTIME)
        ? int64_t(info.stx_btime.tv_sec) * 1000000000 + int64_t(info.stx_btime.tv_nsec)
        : INT64_MIN;
    struct stat parent {};
    if (::lstat(fnd::path::deletingLastPathComponent(path).str().c_str(), &parent) == 0)
        record.parentInode = uint64_t(parent.st_ino);
    if (auto attributes = fnd::FileManager::defaultManager().attributesOfItemAtPath(path)) {
        record.typeCode = uint32_t(attributes->objectForKey(fnd::NSFileHFSTypeCode).unsignedIntegerValue());
        record.creatorCode = uint32_t(attributes->objectForKey(fnd::NSFileHFSCreatorCode).unsignedIntegerValue());
    }
    return true;
}

// The item at `name` (relative to `dirFd`, or a whole path with AT_FDCWD) is
// the recorded one: same device and inode, and the same birth time where both
// sides know it, so an inode the file system has since reused for another
// file is not taken for the original.
bool itemMatchesRecord(int dirFd, const char* name, const FileAlias::Record& record)
{
    struct statx info {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    if (uint64_t(makedev(info.stx_dev_major, info.stx_dev_minor)) != record.device || info.stx_ino != record.inode)
        return false;
    // When either side lacks the birth time, device and inode alone decide.
    if (record.birthTime != INT64_MIN && (info.stx_mask & STATX_BTIME))
        return int64_t(info.stx_btime.tv_sec) * 1000000000 + int64_t(info.stx_btime.tv_nsec) == record.birthTime;
    return true;
}

bool pathNamesItem(const fnd::String& path, const FileAlias::Record& record)
{
    return itemMatchesRecord(AT_FDCWD, path.str().c_str(), record);
}

// Breadth-first search below `root` for the inode on the device, skipping
// the folder `skip` (already searched) and never leaving the file system.
std::optional<fnd::String> searchFolderForInode(const fnd::String& root, const fnd::String& skip,
    const FileAlias::Record& record, uint64_t& budget)
{
    // The budget belongs to the caller and is lowered here, so several searches in a row share one
    // limit. Folders that cannot be opened or read are passed over rather than ending the search.
    const uint64_t device = record.device;
    const uint64_t inode = record.inode;
    std::deque<std::string> queue { root.str() };
    while (!queue.empty() && budget > 0) {
        const std::string folder = std::move(queue.front());
        queue.pop_front();
        // O_NOFOLLOW refuses a folder that was replaced by a link after it was queued, which could
        // otherwise lead the walk out of the tree.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat folderInfo {};
        // Another file system mounted below the root is opened like any folder but dropped here,
        // since inode numbers mean nothing across devices.
        if (::fstat(fd, &folderInfo) != 0 || uint64_t(folderInfo.st_dev) != device) {
            ::close(fd);
            continue;
        }
        // On success the stream owns the descriptor and closedir closes it; on failure it is still
        // ours to close.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (dirent* entry = ::readdir(dir)) {
            if (budget == 0)
                break;
            // Every entry read costs one, "." and ".." included, so huge folders use up the budget
            // as surely as deep trees.
            --budget;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            std::string child = folder;
            // The root "/" already ends in a slash. A second one would give "//usr", which would
            // no longer equal the `skip` path in the comparison below.
            if (child.empty() || child.back() != '/')
                child.push_back('/');
            child.append(name);
            // The inode in the directory entry is a cheap first filter; statx runs only for
            // entries that pass it and then confirms device and birth time.
            if (uint64_t(entry->d_ino) == inode && itemMatchesRecord(::dirfd(dir), name, record)) {
                ::closedir(dir);
                return fnd::String(child);
            }
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not report entry types, so the type is asked for separately;
            // without this their subfolders would never be searched.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isFolder = ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (isFolder && child != skip.utf8() && child.size() <= kAliasMaxPathLength)
                queue.push_back(child);
        }
        ::closedir(dir);
    }
    return std::nullopt;
}

std::optional<fnd::String> searchForRecord(const FileAlias::Record& record)
{
    // The nearest folder of the old path that still exists on the device.
    fnd::String start = fnd::path::deletingLastPathComponent(record.path);
    struct stat info {};
    // With /a/b/c/file recorded and /a/b gone, the climb stops at /a. A folder that exists on
    // another device is passed over too, as the inode could not be found there.
    while (!(::lstat(start.str().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && uint64_t(info.st_dev) == record.device)) {
        if (start == "/" || start.isEmpty())
            return std::nullopt;
        start = fnd::path::deletingLastPathComponent(start);
    }
    uint64_t budget = kFileAliasSearchLimit;
    if (auto found = searchFolderForInode(start, fnd::String(), record, budget))
        return found;
    // The trash is searched before the parent folders and from the same budget, so entries read
    // there leave fewer for the climb.
    const fnd::String trash = fnd::FileManager::defaultManager().trashDirectoryForPath(start);
    if (!trash.isEmpty() && !fnd::path::isWithin(start, trash))
        if (auto found = searchFolderForInode(trash, fnd::String(), record, budget))
            return found;
    const fnd::String mount = fnd::fs::mountPointForPath(start);
    fnd::String searched = start;
    // Widens the search one parent at a time, leaving out the branch just covered. From /m/a/b on
    // mount point /m it searches /m/a without /m/a/b, then /m without /m/a, and stops.
    while (budget > 0 && !(searched == "/") && !(searched == mount) && !mount.isEmpty()) {
        const fnd::String parent = fnd::path::deletingLastPathComponent(searched);
        if (auto found = searchFolderForInode(parent, searched, record, budget))
            return found;
        searched = parent;
    }
    return std::nullopt;
}

fnd::String aliasYesNo(bool value)
{
    return fnd::String(value ? "YES" : "NO");
}

} // namespace

// The FSRef is checked again through FSRefToPath, so a reference whose item has been moved or
// replaced gives null. The record is then read afresh from the path.
fnd::Ref<FileAlias> FileAlias::aliasWithFSRef(const FSRef& ref, const FSRef*)
{
    const std::optional<fnd::String> path = FSRefToPath(ref);
    if (!path)
        return nullptr;
    auto alias = fnd::Ref<FileAlias>::adopt(new FileAlias());
    if (!recordForPath(*path, alias->record_))
        return nullptr;
    alias->hasRecord_ = true;
    return alias;
}

fnd::Ref<FileAlias> FileAlias::aliasWithPath(const fnd::String& path, const fnd::String& base)
{
    if (path.length() <= 1 || path.utf8().find('\0') != std::string_view::npos)
        return nullptr;
    // A relative path is joined to `base` when there is one; if the result is still relative, it
    // is taken from the home directory.
    fnd::String full = base.isEmpty() ? path : fnd::path::appendingPathComponent(base, path);
    if (!fnd::path::isAbsolutePath(full))
        full = fnd::path::appendingPathComponent(fnd::FileManager::defaultManager().homeDirectory(), full);
    FSRef ref;
    if (!PathToFSRef(full, &ref))
        return nullptr;
    return aliasWithFSRef(ref);
}

fnd::Ref<FileAlias> FileAlias::aliasWithRecordData(const fnd::Data& data)
{
    const uint8_t* bytes = data.bytes();
    const size_t length = data.length();
    // The length test must come first: it guarantees the 52 bytes that the magic, the version and
    // the fixed fields are read from.
    if (length < kAliasFixedLength || std::memcmp(bytes, kAliasMagic, 4) != 0 || getLittle(bytes + 4, 2) != kAliasVersion)
        return nullptr;
    Record record;
    record.flags = uint16_t(getLittle(bytes + 6, 2));
    record.device = getLittle(bytes + 8, 8);
    record.inode = getLittle(bytes + 16, 8);
    record.parentInode = getLittle(bytes + 24, 8);
    record.birthTime = int64_t(getLittle(bytes + 32, 8));
    record.typeCode = uint32_t(getLittle(bytes + 40, 4));
    record.creatorCode = uint32_t(getLittle(bytes + 44, 4));
    const uint64_t pathLength = getLittle(bytes + 48, 4);
    // The length must match exactly, so both cut-off data and trailing bytes are refused. A 6-byte
    // path such as "/tmp/a" needs 58 bytes in all.
    if (pathLength > kAliasMaxPathLength || length != kAliasFixedLength + pathLength)
        return nullptr;
    record.path = fnd::String(std::string_view(reinterpret_cast<const char*>(bytes + kAliasFixedLength), size_t(pathLength)));
    // The text must be the bytes themselves (valid UTF-8) and a usable path.
    if (record.path.utf8().size() != pathLength || !aliasPathIsUsable(record.path))
        return nullptr;
    auto alias = fnd::Ref<FileAlias>::adopt(new FileAlias());
    alias->record_ = std::move(record);
    alias->hasRecord_ = true;
    return alias;
}

// The order and widths here must mirror the offsets in aliasWithRecordData. The birth time passes
// through an unsigned value and back, which keeps negative times and the INT64_MIN mark intact.
fnd::Ref<fnd::Data> FileAlias::recordData() const
{
    if (!hasRecord_)
        return nullptr;
    std::vector<uint8_t> out(kAliasMagic, kAliasMagic + 4);
    putLittle(out, kAliasVersion, 2);
    putLittle(out, record_.flags, 2);
    putLittle(out, record_.device, 8);
    putLittle(out, record_.inode, 8);
    putLittle(out, record_.parentInode, 8);
    putLittle(out, uint64_t(record_.birthTime), 8);
    putLittle(out, record_.typeCode, 4);
    putLittle(out, record_.creatorCode, 4);
    const std::string_view path = record_.path.utf8();
    putLittle(out, path.size(), 4);
    out.insert(out.end(), path.begin(), path.end());
    return fnd::Data::create(std::move(out));
}

// `base` is only tested for existence and never joined to the result, because the record holds an
// absolute path. A path found by searching is returned but not stored, so the next call searches
// again while the old path fails to match.
std::optional<fnd::String> FileAlias::pathRelativeTo(const fnd::String& base) const
{
    if (!hasRecord_)
        return std::nullopt;
    if (!base.isEmpty() && !fnd::FileManager::defaultManager().fileExistsAtPath(base))
        return std::nullopt;
    if (pathNamesItem(record_.path, record_))
        return record_.path;
    return searchForRecord(record_);
}

std::optional<fnd::String> FileAlias::resolvedPath() const
{
    const std::optional<fnd::String> found = resolvePath();
    if (!found)
        return std::nullopt;
    const std::optional<fnd::String> trash = NSFileManagerSearch::trashPathForPath(*found);
    if (!trash)
        return found;
    // Case-insensitive and anchored, as the platform compares its trash paths.
    const fnd::String folded = found->lowercaseString();
    const fnd::String trashFolded = trash->lowercaseString();
    // The slash added to the trash path keeps a sibling apart: with the trash at /x/trash,
    // /x/trash2/f does not count as inside it.
    if (folded == trashFolded || folded.hasPrefix(trashFolded.hasSuffix("/") ? trashFolded : trashFolded + "/"))
        return std::nullopt;
    return found;
}

bool FileAlias::getFSRef(FSRef* ref) const
{
    const std::optional<fnd::String> found = path();
    // PathToFSRef comes last, so `ref` is written only when the item was found and still exists.
    return ref && found && PathToFSRef(*found, ref);
}

fnd::Ref<fnd::Dictionary> FileAlias::descriptionDictionary() const
{
    if (!hasRecord_)
        return nullptr;
    const fnd::String invalid("Invalid");
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::path::lastPathComponent(record_.path), "targetName");
    std::optional<fnd::String> mount;
    fnd::String existing = record_.path;
    // The target may be gone, so the volume is asked for through the nearest ancestor that exists.
    // Every step shortens the path, and "/" ends the loop.
    while (!fnd::FileManager::defaultManager().fileExistsAtPath(existing) && !(existing == "/"))
        existing = fnd::path::deletingLastPathComponent(existing);
    const std::optional<fnd::String> volume = NSFileManagerSearch::volumeNameForPath(existing, &mount);
    d->setObject(volume ? fnd::Value(*volume) : fnd::Value(invalid), "volumeName");
    d->setObject(record_.path, "pathString");
    d->setObject(invalid, "volumeCreateDate");
    if (record_.birthTime != INT64_MIN)
        d->setObject(fnd::DateObject::create(fnd::Date::dateWithTimeIntervalSince1970(double(record_.birthTime) / 1e9))->description(), "targetCreateDate");
    else
        d->setObject(invalid, "targetCreateDate");
    // A code of 0 means none was recorded and is shown as "Invalid", like a code that has no text
    // form.
    const auto typeText = record_.typeCode ? NSStringConversion::stringWithFourCharacterCode(record_.typeCode) : std::nullopt;
    const auto creatorText = record_.creatorCode ? NSStringConversion::stringWithFourCharacterCode(record_.creatorCode) : std::nullopt;
    d->setObject(typeText ? fnd::Value(fnd::String::format("'%@'", *typeText)) : fnd::Value(invalid), "fileType");
    d->setObject(creatorText ? fnd::Value(*creatorText) : fnd::Value(invalid), "fileCreator");
    d->setObject(record_.parentInode ? fnd::Value(record_.parentInode) : fnd::Value(invalid), "parentDirID");
    d->setObject(fnd::Value(record_.inode), "nodeID");
    d->setObject(fnd::Value(record_.device), "filesystemID");
    d->setObject(invalid, "signature");
    d->setObject(mount ? fnd::Value(aliasYesNo(*mount == "/")) : fnd::Value(invalid), "volumeIsBootVolume");
    d->setObject(invalid, "volumeIsAutomounted");
    d->setObject(invalid, "volumeIsEjectable");
    d->setObject(aliasYesNo(true), "volumeHasPersistentFileIDs");
    d->setObject(aliasYesNo(record_.flags & kAliasFlagDirectory), "isDirectory");
    return d;
}

bool FileAlias::isFileAlias(const fnd::String& path)
{
    if (path.isEmpty() || path.utf8().find('\0') != std::string_view::npos)
        return false;
    struct stat info {};
    return ::lstat(path.str().c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Follows links one hop at a time until an item that is not a link is reached. A path that is no
// link comes back unchanged, and a missing item anywhere in the chain gives nullopt.
std::optional<fnd::String> FileAlias::realPathFromFileAlias(const fnd::String& path)
{
    if (path.isEmpty() || path.utf8().find('\0') != std::string_view::npos)
        return std::nullopt;
    fnd::String current = path;
    std::unordered_set<std::string> visited;
    for (int hop = 0; hop <= kAliasMaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(current.str().c_str(), &info) != 0)
            return std::nullopt;
        if (!S_ISLNK(info.st_mode))
            return current;
        // Coming back to a path already seen means the links form a loop, which ends here without
        // using up the remaining hops.
        if (!visited.insert(current.str()).second)
            return std::nullopt;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.str().c_str(), target, sizeof target);
        // readlink cuts long targets without an error, so a completely filled buffer may hold only
        // part of the target and is refused.
        if (length <= 0 || size_t(length) >= sizeof target)
            return std::nullopt;
        const fnd::String text(std::string_view(target, size_t(length)));
        // A relative target counts from the folder that holds the link: /a/link pointing to "b/c"
        // leads to /a/b/c.
        current = fnd::path::isAbsolutePath(text)
            ? fnd::path::standardize(text)
            : fnd::path::standardize(fnd::path::appendingPathComponent(fnd::path::deletingLastPathComponent(current), text));
    }
    return std::nullopt;
}

// Without a record nothing is written under the key.
void FileAlias::encodeWithCoder(fnd::Coder& coder) const
{
    if (auto data = recordData())
        coder.encodeBytes(data->bytes(), data->length(), "FileAlias");
}

bool FileAlias::initWithCoder(fnd::Coder& coder)
{
    const std::span<const uint8_t> bytes = coder.decodeBytes("FileAlias");
    // Decodes into a separate alias with all the checks of aliasWithRecordData, so malformed bytes
    // leave this object as it was.
    auto decoded = aliasWithRecordData(*fnd::Data::create(bytes.data(), bytes.size()));
    if (!decoded)
        return false;
    record_ = decoded->record_;
    hasRecord_ = true;
    return true;
}

fnd::String FileAlias::description() const
{
    auto dictionary = descriptionDictionary();
    return fnd::String::format("<%@: %p> %@", fnd::String(className()), static_cast<const void*>(this),
        dictionary ? dictionary->description() : fnd::String("(null)"));
}

// The copy is built anew from the path found now, not from the stored record, so an item that can
// no longer be found gives null.
fnd::Ref<fnd::Object> FileAlias::copy() const
{
    const std::optional<fnd::String> found = path();
    if (!found)
        return nullptr;
    return aliasWithPath(*found);
}
