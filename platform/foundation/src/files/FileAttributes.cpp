// FileManager attributes: the attribute dictionary of an item, setting dates,
// permissions and the extended-attribute flags, and file-system sizes.

#include "FilesDetail.hpp"

#include "fnd/FileManager.hpp"
#include "fnd/Number.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>

namespace fnd::filesdetail {

namespace {

// User and group names by id; lookups run outside the lock.
struct FilesNameCache {
    // Guards both maps. filesCachedName lets go of it while asking the system, which may reach a
    // slow name service.
    std::mutex mutex;
    std::unordered_map<uint64_t, std::string> users;
    std::unordered_map<uint64_t, std::string> groups;
};

FilesNameCache& filesNameCache()
{
    // Never deleted, so threads still running at exit can go on using it.
    static FilesNameCache* cache = new FilesNameCache; // lives for the process
    return *cache;
}

// Limit for each map on its own; a full one is emptied whole and fills again on demand.
constexpr size_t kFilesNameCacheLimit = 1024;

std::string filesLookUpUser(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(1024);
    // ERANGE means the buffer was too small. It doubles from 1024 up to 65536 bytes, and the try
    // at 65536 is the last.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 65536)
        buffer.resize(buffer.size() * 2);
    // pw_name points into buffer, so the text is copied out before the buffer goes. An unknown id
    // or a failed lookup leaves found null and gives an empty string.
    return found && found->pw_name ? std::string(found->pw_name) : std::string();
}

std::string filesLookUpGroup(gid_t gid)
{
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(1024);
    // The member list shares the buffer with the name, so a large group needs more than the first
    // 1024 bytes.
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 65536)
        buffer.resize(buffer.size() * 2);
    return found && found->gr_name ? std::string(found->gr_name) : std::string();
}

// Answers from the cache, or asks the system and stores the result. An empty name is stored too,
// so an id without an account is not looked up again while it stays cached.
std::string filesCachedName(bool user, uint64_t id)
{
    FilesNameCache& cache = filesNameCache();
    auto& table = user ? cache.users : cache.groups;
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = table.find(id); it != table.end())
            return it->second;
    }
    std::string name = user ? filesLookUpUser(static_cast<uid_t>(id)) : filesLookUpGroup(static_cast<gid_t>(id));
    std::lock_guard lock(cache.mutex);
    if (table.size() >= kFilesNameCacheLimit)
        table.clear();
    // Another thread may have stored the same id in the meantime; emplace then keeps that entry,
    // and this call still returns the name it found itself.
    table.emplace(id, name);
    return name;
}

// The type name from the file type bits.
std::string_view filesTypeName(mode_t mode)
{
    // S_IFMT cuts the permission bits away, so 0100644 compares as S_IFREG. A pipe has no case of
    // its own and comes out as unknown.
    switch (mode & S_IFMT) {
    case S_IFREG: return NSFileTypeRegular;
    case S_IFDIR: return NSFileTypeDirectory;
    case S_IFLNK: return NSFileTypeSymbolicLink;
    case S_IFCHR: return NSFileTypeCharacterSpecial;
    case S_IFBLK: return NSFileTypeBlockSpecial;
    case S_IFSOCK: return NSFileTypeSocket;
    default: return NSFileTypeUnknown;
    }
}

Date filesDateOf(const struct statx_timestamp& t)
{
    // tv_nsec counts forward from tv_sec even before 1970: -2 s with 750000000 ns is -1.25. For
    // dates around 2020 a double resolves about a quarter of a microsecond, so the last nanosecond
    // digits are lost.
    return Date::dateWithTimeIntervalSince1970(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9);
}

// A four-character code (four bytes, padded with spaces when shorter); 0 when absent.
uint32_t filesReadCode(const std::string& path, const char* name)
{
    // A value longer than four bytes makes lgetxattr fail with ERANGE and so reads as 0, like a
    // missing one.
    char value[4];
    ssize_t length = ::lgetxattr(path.c_str(), name, value, sizeof value);
    if (length <= 0)
        return 0;
    uint32_t code = 0;
    // The first byte ends up highest: the two bytes "AB" become 0x41422020.
    for (ssize_t i = 0; i < 4; ++i)
        code = (code << 8) | (i < length ? static_cast<unsigned char>(value[i]) : static_cast<unsigned char>(' '));
    return code;
}

// Stores the code highest byte first, the order filesReadCode expects, and returns 0 or an errno
// value. Code 0 removes the attribute, since a missing one reads as 0.
int filesWriteCode(const std::string& path, const char* name, uint32_t code)
{
    if (code == 0) {
        // Nothing to remove where the file system keeps no such attributes.
        if (::lremovexattr(path.c_str(), name) == 0 || errno == ENODATA || errno == ENOTSUP)
            return 0;
        return errno;
    }
    const char bytes[4] = { static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
        static_cast<char>(code) };
    return ::lsetxattr(path.c_str(), name, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

// A creation date set through setAttributes: seconds since the reference date as text.
std::optional<Date> filesReadCreationDate(const std::string& path)
{
    char text[64];
    ssize_t length = ::lgetxattr(path.c_str(), kCreationDateXattr, text, sizeof text);
    if (length <= 0)
        return std::nullopt;
    double seconds = 0;
    // The stored text has no closing zero, so length bounds the parse. Trailing characters,
    // infinities and NaN make the whole value count as not set.
    auto [end, ec] = std::from_chars(text, text + length, seconds);
    if (ec != std::errc() || end != text + length || !std::isfinite(seconds))
        return std::nullopt;
    return Date(seconds);
}

int filesWriteCreationDate(const std::string& path, Date date)
{
    double seconds = date.timeIntervalSinceReferenceDate();
    if (!std::isfinite(seconds))
        return EINVAL;
    char text[64];
    // to_chars writes the shortest text that reads back as the same double, so
    // filesReadCreationDate gets the exact date again.
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
    if (ec != std::errc())
        return EINVAL;
    return ::lsetxattr(path.c_str(), kCreationDateXattr, text, static_cast<size_t>(end - text), 0) == 0 ? 0 : errno;
}

bool filesTimespecOf(Date date, struct timespec& out)
{
    double t = date.timeIntervalSince1970();
    // Keeps the cast to a 64-bit time_t in range, whose limit is about 9.22e18; converting a
    // larger double would be undefined.
    if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18)
        return false;
    // floor, unlike truncation, keeps the nanoseconds from going negative: -1.25 gives whole -2
    // and 750000000.
    double whole = std::floor(t);
    long nanoseconds = std::lround((t - whole) * 1e9);
    // Rounding can reach a full second, as with a fraction of 0.9999999999. tv_nsec must stay
    // below 1000000000, so the second is carried over.
    if (nanoseconds >= 1000000000L) {
        whole += 1;
        nanoseconds -= 1000000000L;
    }
    out.tv_sec = static_cast<time_t>(whole);
    out.tv_nsec = nanoseconds;
    return true;
}

} // namespace

// A flag is on just when the attribute holds the single character 1; missing, unreadable or other
// values count as off.
bool readFlag(const std::string& path, const char* name)
{
    char value[8];
    ssize_t length = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return length == 1 && value[0] == '1';
}

// Returns 0 or an errno value. Turning a flag off removes the attribute, so clearing one that was
// not set succeeds.
int writeFlag(const std::string& path, const char* name, bool on)
{
    if (on)
        return ::lsetxattr(path.c_str(), name, "1", 1, 0) == 0 ? 0 : errno;
    // Nothing to clear where the file system keeps no such attributes.
    if (::lremovexattr(path.c_str(), name) == 0 || errno == ENODATA || errno == ENOTSUP)
        return 0;
    return errno;
}

// Builds the dictionary from two sources, statx on dirfd and name and the extended attributes
// through fullPath, so both must lead to the same item. A link is described itself, not its
// target. err is set just when null is returned.
Ref<Dictionary> itemAttributes(int dirfd, const std::string& name, const std::string& fullPath, int& err)
{
    struct statx status;
    if (::statx(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        err = errno;
        return nullptr;
    }
    const mode_t mode = status.stx_mode;
    Ref<Dictionary> attributes = Dictionary::createMutable();
    auto put = [&](std::string_view key, const Value& value) { attributes->setObject(value, Value(key)); };
    put(NSFileSize, Value(static_cast<uint64_t>(status.stx_size)));
    // 0xFFF is 07777: the permission bits with set-user-ID, set-group-ID and sticky. Mode 0100644
    // gives 0644.
    put(NSFilePosixPermissions, Value(static_cast<uint64_t>(mode & 0xFFF)));
    put(NSFileOwnerAccountID, Value(static_cast<uint64_t>(status.stx_uid)));
    // An id without a name leaves the name key out; the numeric id is there in either case.
    if (std::string owner = filesCachedName(true, status.stx_uid); !owner.empty())
        put(NSFileOwnerAccountName, Value(owner));
    put(NSFileGroupOwnerAccountID, Value(static_cast<uint64_t>(status.stx_gid)));
    if (std::string group = filesCachedName(false, status.stx_gid); !group.empty())
        put(NSFileGroupOwnerAccountName, Value(group));
    put(NSFileReferenceCount, Value(static_cast<uint64_t>(status.stx_nlink)));
    put(NSFileSystemFileNumber, Value(static_cast<uint64_t>(status.stx_ino)));
    put(NSFileSystemNumber, Value(static_cast<uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor))));
    put(NSFileType, Value(filesTypeName(mode)));
    put(NSFileModificationDate, Value(filesDateOf(status.stx_mtime)));
    // A creation date that was set wins over the birth time: it is how a
    // caller stamps a file, and Linux cannot change the birth time.
    if (std::optional<Date> set = filesReadCreationDate(fullPath))
        put(NSFileCreationDate, Value(*set));
    else if ((status.stx_mask & STATX_BTIME) && (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0))
        put(NSFileCreationDate, Value(filesDateOf(status.stx_btime)));
    put(NSFileImmutable, Value(readFlag(fullPath, kLockedXattr)));
    put(NSFileExtensionHidden, Value(readFlag(fullPath, kExtensionHiddenXattr)));
    put(NSFileHFSTypeCode, Value(filesReadCode(fullPath, kTypeCodeXattr)));
    put(NSFileHFSCreatorCode, Value(filesReadCode(fullPath, kCreatorCodeXattr)));
    return staticRefCast<Dictionary>(attributes->copy());
}

// Applies the entries that are present and leaves the rest of the item as it is. It stops at the
// first failure, and changes made up to then stay. A link is not followed.
bool applyAttributes(const Dictionary& attributes, const std::string& path, Ref<Error>* outError)
{
    auto entry = [&](std::string_view key) { return attributes.objectForKey(Value(key)); };
    auto dateOf = [](const Value& v, Date& out) {
        if (!v.isDate())
            return false;
        out = v.date();
        return true;
    };
    Value locked = entry(NSFileImmutable);
    // Unlock first and lock last, so the other changes never meet a locked item.
    if (locked && !locked.boolValue()) {
        if (int e = writeFlag(path, kLockedXattr, false))
            return fail(outError, e, path);
    }
    if (Value permissions = entry(NSFilePosixPermissions)) {
        if (!permissions.isNumber())
            return fail(outError, EINVAL, path);
        if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(permissions.unsignedIntegerValue() & 07777),
                AT_SYMLINK_NOFOLLOW)
            != 0)
            return fail(outError, errno, path);
    }
    if (Value modified = entry(NSFileModificationDate)) {
        Date date;
        // UTIME_OMIT leaves the access time alone; times[1] takes the new modification time.
        struct timespec times[2] = { { 0, UTIME_OMIT }, {} };
        if (!dateOf(modified, date) || !filesTimespecOf(date, times[1]))
            return fail(outError, EINVAL, path);
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(outError, errno, path);
    }
    if (Value created = entry(NSFileCreationDate)) {
        Date date;
        if (!dateOf(created, date))
            return fail(outError, EINVAL, path);
        if (int e = filesWriteCreationDate(path, date))
            return fail(outError, e, path);
    }
    if (Value hidden = entry(NSFileExtensionHidden)) {
        if (int e = writeFlag(path, kExtensionHiddenXattr, hidden.boolValue()))
            return fail(outError, e, path);
    }
    const std::pair<std::string_view, const char*> codes[] = {
        { NSFileHFSTypeCode, kTypeCodeXattr },
        { NSFileHFSCreatorCode, kCreatorCodeXattr },
    };
    for (const auto& [key, xattr] : codes) {
        if (Value code = entry(key)) {
            // The range check comes before the cast: 4294967296 would be cut to 0, which
            // filesWriteCode takes as a removal.
            if (!code.isNumber() || code.unsignedIntegerValue() > UINT32_MAX)
                return fail(outError, EINVAL, path);
            if (int e = filesWriteCode(path, xattr, static_cast<uint32_t>(code.unsignedIntegerValue())))
                return fail(outError, e, path);
        }
    }
    if (locked && locked.boolValue()) {
        if (int e = writeFlag(path, kLockedXattr, true))
            return fail(outError, e, path);
    }
    return true;
}

} // namespace fnd::filesdetail

namespace fnd {

Ref<Dictionary> FileManager::attributesOfItemAtPath(const String& path, Ref<Error>* outError) const
{
    std::string p = path.str();
    if (p.empty()) {
        filesdetail::fail(outError, ENOENT, p);
        return nullptr;
    }
    int err = 0;
    Ref<Dictionary> attributes = filesdetail::itemAttributes(AT_FDCWD, p, p, err);
    if (!attributes)
        filesdetail::fail(outError, err, p);
    return attributes;
}

bool FileManager::setAttributes(const Dictionary& attributes, const String& path, Ref<Error>* outError) const
{
    std::string p = path.str();
    struct stat status;
    // Checks the item first, so a missing one fails even when there is nothing to apply. lstat
    // lets a link without a target through.
    if (p.empty() || ::lstat(p.c_str(), &status) != 0)
        return filesdetail::fail(outError, p.empty() ? ENOENT : errno, p);
    return filesdetail::applyAttributes(attributes, p, outError);
}

Ref<Dictionary> FileManager::attributesOfFileSystemForPath(const String& path, Ref<Error>* outError) const
{
    std::string p = path.str();
    struct statvfs sizes;
    struct stat status;
    // Follows links, unlike attributesOfItemAtPath: the answer is about the file system that holds
    // the target.
    if (p.empty() || ::statvfs(p.c_str(), &sizes) != 0 || ::stat(p.c_str(), &status) != 0) {
        filesdetail::fail(outError, p.empty() ? ENOENT : errno, p);
        return nullptr;
    }
    // Block counts are in units of f_frsize, with f_bsize standing in when that is 0: 1000 blocks
    // of 4096 give 4096000 bytes. f_bavail and f_favail below leave out what is reserved for the
    // superuser.
    const uint64_t unit = sizes.f_frsize ? sizes.f_frsize : sizes.f_bsize;
    return Dictionary::create({
        { Value(NSFileSystemSize), Value(static_cast<uint64_t>(sizes.f_blocks) * unit) },
        { Value(NSFileSystemFreeSize), Value(static_cast<uint64_t>(sizes.f_bavail) * unit) },
        { Value(NSFileSystemNodes), Value(static_cast<uint64_t>(sizes.f_files)) },
        { Value(NSFileSystemFreeNodes), Value(static_cast<uint64_t>(sizes.f_favail)) },
        { Value(NSFileSystemNumber), Value(static_cast<uint64_t>(status.st_dev)) },
    });
}

} // namespace fnd

namespace fnd::fs {

// Gives the same figure as NSFileSystemFreeSize in attributesOfFileSystemForPath. A full file
// system answers 0, while a failure gives no value and reports through outError.
std::optional<uint64_t> fileSystemFreeSize(const String& path, Ref<Error>* outError)
{
    std::string p = path.str();
    struct statvfs sizes;
    if (p.empty() || ::statvfs(p.c_str(), &sizes) != 0) {
        filesdetail::fail(outError, p.empty() ? ENOENT : errno, p);
        return std::nullopt;
    }
    const uint64_t unit = sizes.f_frsize ? sizes.f_frsize : sizes.f_bsize;
    return static_cast<uint64_t>(sizes.f_bavail) * unit;
}

} // namespace fnd::fs
