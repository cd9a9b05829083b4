#pragma once
// The platform's file-attribute keys and file-type names, with their string
// values, as FileManager's attribute dictionaries use them.
//
// What each key holds in attributesOfItemAtPath (links are not followed):
//   NSFileSize                  unsigned 64-bit byte size
//   NSFilePosixPermissions      mode & 0xFFF
//   NSFileOwnerAccountID/Name   owner id; name only when the user database has one
//   NSFileGroupOwnerAccountID/Name
//   NSFileReferenceCount        link count
//   NSFileSystemFileNumber      inode
//   NSFileSystemNumber          device of the file system
//   NSFileType                  one of the NSFileType... names below
//   NSFileModificationDate      a date (nanoseconds kept)
//   NSFileCreationDate          a date: the one set through setAttributes when
//                               there is one, else the birth time; absent when
//                               the file system keeps neither
//   NSFileImmutable             the locked flag (boolean)
//   NSFileExtensionHidden       boolean
//   NSFileHFSTypeCode/CreatorCode  four-character codes as unsigned 32-bit numbers
//                               (first character in the high byte; 0 when none)
// Flags that Linux has no field for are user extended attributes; a file system
// without them answers "not set" (NO, 0, no set creation date).
// attributesOfFileSystemForPath: NSFileSystemSize, NSFileSystemFreeSize (bytes
// available to the user), NSFileSystemNodes, NSFileSystemFreeNodes and
// NSFileSystemNumber.
// Threads: constants.

#include <string_view>

namespace fnd {

inline constexpr std::string_view NSFileSize = "NSFileSize";
inline constexpr std::string_view NSFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr std::string_view NSFileOwnerAccountID = "NSFileOwnerAccountID";
inline constexpr std::string_view NSFileOwnerAccountName = "NSFileOwnerAccountName";
inline constexpr std::string_view NSFileGroupOwnerAccountID = "NSFileGroupOwnerAccountID";
inline constexpr std::string_view NSFileGroupOwnerAccountName = "NSFileGroupOwnerAccountName";
inline constexpr std::string_view NSFileReferenceCount = "NSFileReferenceCount";
inline constexpr std::string_view NSFileSystemFileNumber = "NSFileSystemFileNumber";
inline constexpr std::string_view NSFileSystemNumber = "NSFileSystemNumber";
inline constexpr std::string_view NSFileType = "NSFileType";
inline constexpr std::string_view NSFileModificationDate = "NSFileModificationDate";
inline constexpr std::string_view NSFileCreationDate = "NSFileCreationDate";
inline constexpr std::string_view NSFileImmutable = "NSFileImmutable";
inline constexpr std::string_view NSFileExtensionHidden = "NSFileExtensionHidden";
inline constexpr std::string_view NSFileHFSTypeCode = "NSFileHFSTypeCode";
inline constexpr std::string_view NSFileHFSCreatorCode = "NSFileHFSCreatorCode";

inline constexpr std::string_view NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr std::string_view NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr std::string_view NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr std::string_view NSFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
inline constexpr std::string_view NSFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
inline constexpr std::string_view NSFileTypeSocket = "NSFileTypeSocket";
inline constexpr std::string_view NSFileTypeUnknown = "NSFileTypeUnknown";

inline constexpr std::string_view NSFileSystemSize = "NSFileSystemSize";
inline constexpr std::string_view NSFileSystemFreeSize = "NSFileSystemFreeSize";
inline constexpr std::string_view NSFileSystemNodes = "NSFileSystemNodes";
inline constexpr std::string_view NSFileSystemFreeNodes = "NSFileSystemFreeNodes";

} // namespace fnd
