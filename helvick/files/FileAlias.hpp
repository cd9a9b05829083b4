#pragma once
// FileAlias: an archivable reference to a file that survives renames and
// moves within its file system.
//
// Linux mapping: the record holds the item's path, device and inode (with
// its parent folder's inode, whether it is a folder, its birth time and its
// type and creator codes). It resolves to the stored path while that path
// still names the same device and inode; else a bounded search of the same
// file system looks for the inode: the old parent folder, the volume's
// trash, then each ancestor up to the mount point, never following links or
// crossing into other file systems, at most kFileAliasSearchLimit entries.
// Else it does not resolve. Alias files are symbolic links.
//
// Archived form: the record's bytes under "FileAlias": the magic "HVAL", a
// 16-bit version (1) and flags, the 64-bit device, inode and parent inode,
// the birth time (nanoseconds since 1970, INT64_MIN when unknown), the 32-bit
// type and creator codes, the 32-bit path length and the path's bytes, all
// little-endian. A record of another length, magic or version, or with a
// path that is empty, relative, longer than 4096 bytes or holds a NUL, is
// refused.
// Ownership: an alias owns its record, which never changes after creation.
// Threads: immutable after creation; resolution reads the file system only.

#include "helvick/files/FSRef.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

/// The entries a resolution may look at before it gives up.
inline constexpr uint64_t kFileAliasSearchLimit = 20000;

class FileAlias final : public fnd::Object, public fnd::Coding {
    FND_CLASS(FileAlias, fnd::Object)
    /// For decoding only; an alias made so holds no record.
    FileAlias() = default;

    /// An alias of the referenced item (the base only builds the record's
    /// path); null when the reference no longer names its item.
    static fnd::Ref<FileAlias> aliasWithFSRef(const FSRef& ref, const FSRef* relativeTo = nullptr);
    /// The path, appended to `base` when one is given; null when the path is
    /// one character or less or names nothing.
    static fnd::Ref<FileAlias> aliasWithPath(const fnd::String& path, const fnd::String& base = fnd::String());
    /// The record decoded from its bytes; null for a record that is refused.
    static fnd::Ref<FileAlias> aliasWithRecordData(const fnd::Data& record);

    /// The target's path, or nullopt when it cannot be found; with a base,
    /// also nullopt when the base names nothing.
    std::optional<fnd::String> pathRelativeTo(const fnd::String& base) const;
    std::optional<fnd::String> path() const { return pathRelativeTo(fnd::String()); }
    std::optional<fnd::String> resolvePath() const { return path(); }
    /// As resolvePath, but nullopt also when the target lies in its volume's trash.
    std::optional<fnd::String> resolvedPath() const;
    bool getFSRef(FSRef* ref) const;
    /// targetName, volumeName, pathString, the dates, codes, identifiers and
    /// volume flags; "Invalid" where Linux has no value. Null without a record.
    fnd::Ref<fnd::Dictionary> descriptionDictionary() const;
    /// The record's bytes; null without a record.
    fnd::Ref<fnd::Data> recordData() const;

    /// Whether the item at the path is an alias file (a symbolic link).
    static bool isFileAlias(const fnd::String& path);
    /// The item a chain of alias files leads to, or the path itself for an
    /// item that is no alias file; nullopt for a loop, a dangling link or a
    /// path that names nothing.
    static std::optional<fnd::String> realPathFromFileAlias(const fnd::String& path);

    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    /// "<FileAlias: 0x...> " and the description dictionary's description.
    fnd::String description() const override;
    /// A new alias of the item the receiver resolves to; null when it does not.
    fnd::Ref<fnd::Object> copy() const override;

    struct Record {
        uint16_t flags = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t parentInode = 0;
        int64_t birthTime = INT64_MIN; ///< nanoseconds since 1970; INT64_MIN when the file system has none
        uint32_t typeCode = 0;
        uint32_t creatorCode = 0;
        fnd::String path;
    };

private:
    bool hasRecord_ = false;
    Record record_;
};
