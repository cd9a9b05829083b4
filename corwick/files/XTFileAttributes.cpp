// XTFile: attribute dictionaries and the platform's file-manager queries
// (trash, aliases, the locked flag, creation dates, asset types, volumes).

#include "corwick/files/XTFile.hpp"
#include "corwick/files/detail/FileAttributeKeys.hpp"
#include "corwick/files/detail/FileFlags.hpp"
#include "corwick/files/detail/FilePlaces.hpp"
#include "fnd/Path.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The platform's zero date, 1 January 1904 00:00 UTC.
constexpr fnd::Date kZeroDate1904 = fnd::Date::dateWithTimeIntervalSince1970(-2082844800.0);

// Looks the name up with the reentrant call, so threads don't share a static result. The buffer
// starts at 1024 bytes and doubles while the call answers ERANGE; the last try is made with 65536.
// An unknown id or any other failure gives an empty string.
std::string userName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(1024);
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE
        && buffer.size() < 65536)
        buffer.resize(buffer.size() * 2);
    // The name points into the local buffer, so it has to be copied out before the function
    // returns.
    return found && found->pw_name ? std::string(found->pw_name) : std::string();
}

// Same growth and same empty answer as userName, here for the group database.
std::string groupName(gid_t gid)
{
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(1024);
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE
        && buffer.size() < 65536)
        buffer.resize(buffer.size() * 2);
    return found && found->gr_name ? std::string(found->gr_name) : std::string();
}

// The type name from the three top bits of the mode; a named pipe is unknown.
std::string_view fileTypeName(mode_t mode)
{
    // Indexed by the mode shifted right by 13. A directory is 0x4000, giving slot 2; a regular
    // file 0x8000, slot 4; a symbolic link 0xA000, slot 5. The order of the entries is therefore
    // fixed by the mode bits.
    static constexpr std::string_view kNames[8] = {
        files_detail::NSFileTypeUnknown,
        files_detail::NSFileTypeCharacterSpecial,
        files_detail::NSFileTypeDirectory,
        files_detail::NSFileTypeBlockSpecial,
        files_detail::NSFileTypeRegular,
        files_detail::NSFileTypeSymbolicLink,
        files_detail::NSFileTypeSocket,
        files_detail::NSFileTypeUnknown,
    };
    // The shift below drops this bit, so it is tested first: a mode of 0x9000 would otherwise land
    // in slot 4 and pass for a regular file.
    if (mode & 0x1000)
        return files_detail::NSFileTypeUnknown;
    return kNames[(mode >> 13) & 7];
}

fnd::Value key(std::string_view name) { return fnd::Value(name); }

} // namespace

fnd::Ref<fnd::Dictionary> XTFile::attributes() const { return fileAttributesAtPath(path_, true); }

fnd::Ref<fnd::Dictionary> XTFile::fileAttributesAtPath(const fnd::String& path, bool traverseLink)
{
    return fileAttributesAtPath(path, traverseLink, false);
}

// Builds the dictionary from one stat result, then adds the dates and codes that stat doesn't
// give. Null means the stat call failed; a file whose extra times can't be read still gets the
// stat part, without a creation date.
fnd::Ref<fnd::Dictionary> XTFile::fileAttributesAtPath(
    const fnd::String& path, bool traverseLink, bool fixCreationDate)
{
    fnd::String system = fnd::path::standardize(path);
    struct stat status;
    // With traverseLink a link is described by its target, so a dangling link gives null; without
    // it the link itself is described.
    if ((traverseLink ? ::stat(system.c_str(), &status) : ::lstat(system.c_str(), &status)) != 0)
        return nullptr;

    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(static_cast<uint64_t>(status.st_size), key(files_detail::NSFileSize));
    // The mask keeps the nine permission bits plus set-user-id, set-group-id and sticky, and drops
    // the type: 0100644 becomes 0644, stored as 420.
    attributes->setObject(
        static_cast<uint64_t>(status.st_mode & 0xFFF), key(files_detail::NSFilePosixPermissions));
    attributes->setObject(
        static_cast<uint64_t>(status.st_uid), key(files_detail::NSFileOwnerAccountID));
    attributes->setObject(
        static_cast<uint64_t>(status.st_gid), key(files_detail::NSFileGroupOwnerAccountID));
    attributes->setObject(
        static_cast<uint64_t>(status.st_nlink), key(files_detail::NSFileReferenceCount));
    attributes->setObject(
        static_cast<uint64_t>(status.st_ino), key(files_detail::NSFileSystemFileNumber));
    attributes->setObject(
        static_cast<uint64_t>(status.st_dev), key(files_detail::NSFileSystemNumber));
    // The name keys are left out when the id has no name, while the numeric id keys are present in
    // each result. Readers must allow for a missing name.
    if (std::string owner = userName(status.st_uid); !owner.empty())
        attributes->setObject(fnd::String(owner), key(files_detail::NSFileOwnerAccountName));
    if (std::string group = groupName(status.st_gid); !group.empty())
        attributes->setObject(fnd::String(group), key(files_detail::NSFileGroupOwnerAccountName));
    attributes->setObject(fileTypeName(status.st_mode), key(files_detail::NSFileType));
    // Whole seconds only; the nanosecond part of the time is not carried over.
    fnd::Date modified
        = fnd::Date::dateWithTimeIntervalSince1970(static_cast<double>(status.st_mtim.tv_sec));
    attributes->setObject(modified, key(files_detail::NSFileModificationDate));

    // The catalog part: codes and the creation date (the zero date when the
    // file system keeps no birth time).
    if (std::optional<files_detail::FileTimes> times
        = files_detail::fileTimes(system.c_str(), traverseLink)) {
        // Directories, devices and sockets get no code keys at all, so a missing key differs from
        // a file that has an empty code.
        if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
            std::string type = files_detail::codeAttribute(
                system.c_str(), files_detail::kTypeCodeAttribute, traverseLink);
            std::string creator = files_detail::codeAttribute(
                system.c_str(), files_detail::kCreatorCodeAttribute, traverseLink);
            attributes->setObject(
                files_detail::fourCharCode(type), key(files_detail::NSFileHFSTypeCode));
            attributes->setObject(
                files_detail::fourCharCode(creator), key(files_detail::NSFileHFSCreatorCode));
        }
        fnd::Date created = times->birth.value_or(kZeroDate1904);
        // The test compares dates, so a birth time that really equals the zero date is replaced
        // too. The replacement is the whole-second modification date from above.
        if (fixCreationDate && created == kZeroDate1904)
            created = modified;
        attributes->setObject(created, key(files_detail::NSFileCreationDate));
    }
    return fnd::staticRefCast<fnd::Dictionary>(attributes->copy());
}

bool XTFile::isInTrash() const { return files_detail::isInTrash(path_); }

bool XTFile::isFileAlias() const { return isSymLink(); }

// A file that is no link answers itself with one more reference, not a copy, so changes made
// through the result show in this object.
fnd::Ref<XTFile> XTFile::fileByResolvingFileAlias() const
{
    if (isFileAlias())
        return fileWithPath(realPathFromFileAlias(path_));
    return fnd::Ref<XTFile>::retain(const_cast<XTFile*>(this));
}

// Resolves the links in the whole path, not just in its last part. Each part has to exist, so a
// dangling link gives nullopt.
std::optional<fnd::String> XTFile::realPathFromFileAlias(const fnd::String& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(fnd::path::standardize(path).c_str(), resolved))
        return std::nullopt;
    return fnd::String(resolved);
}

bool XTFile::isLockedInFinder() const
{
    return files_detail::lockedFlag(fileSystemRepresentation().c_str());
}

// The helper's result is returned with its sign flipped: 0 stays 0, and 13 would come back as -13.
int16_t XTFile::lockInFinder() const
{
    return static_cast<int16_t>(
        -files_detail::setLockedFlag(fileSystemRepresentation().c_str(), true));
}

int16_t XTFile::unlockInFinder() const
{
    return static_cast<int16_t>(
        -files_detail::setLockedFlag(fileSystemRepresentation().c_str(), false));
}

// Falls back to the modification date when no birth time is kept, unlike the attribute dictionary,
// which uses the zero date unless told otherwise. Nullopt means the times could not be read.
std::optional<fnd::Date> XTFile::creationDate() const
{
    std::optional<files_detail::FileTimes> times
        = files_detail::fileTimes(fileSystemRepresentation().c_str(), true);
    if (!times)
        return std::nullopt;
    return times->birth.value_or(times->modification);
}

// Never substitutes another date: null covers both unreadable times and a file system without a
// birth time.
fnd::Ref<fnd::Dictionary> XTFile::extendedAttributes() const
{
    std::optional<files_detail::FileTimes> times
        = files_detail::fileTimes(fileSystemRepresentation().c_str(), true);
    if (!times || !times->birth)
        return nullptr;
    return fnd::Dictionary::create(
        { { key(files_detail::NSFileCreationDate), fnd::Value(*times->birth) } });
}

fnd::String XTFile::assetType() const { return assetType(path_); }

// The extension wins, and then the file itself isn't consulted. Otherwise the stored type code is
// read through links and reduced to letters and digits, so "TXT " becomes "TXT". The result can be
// empty.
fnd::String XTFile::assetType(const fnd::String& path)
{
    fnd::String extension = fnd::path::pathExtension(path);
    if (!extension.isEmpty())
        return extension;
    std::string code = files_detail::codeAttribute(
        fnd::path::standardize(path).c_str(), files_detail::kTypeCodeAttribute, true);
    std::string kept;
    for (char c : code) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 127 may have.
        if (std::isalnum(static_cast<unsigned char>(c)))
            kept += c;
    }
    return fnd::String(kept);
}

std::vector<fnd::String> XTFile::mountedLocalVolumePaths()
{
    return files_detail::mountedDevicePaths();
}
