/*
 * Supplies the text constants used as keys in a file's attribute dictionary, and the type names
 * used as values. Each constant's text is the same as its own identifier, so a lookup matches only
 * when the spelling agrees exactly. The views point at string literals, which live as long as the
 * program, so they can be copied and kept freely.
 */
#pragma once
// The platform's file-attribute keys and file-type names, with their string
// values, for the attribute dictionaries of the file objects. They belong with
// the platform's file manager once it has them.
// Threads: constants.

#include <string_view>

namespace files_detail {

inline constexpr std::string_view NSFileSize = "NSFileSize";
inline constexpr std::string_view NSFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr std::string_view NSFileOwnerAccountID = "NSFileOwnerAccountID";
inline constexpr std::string_view NSFileGroupOwnerAccountID = "NSFileGroupOwnerAccountID";
inline constexpr std::string_view NSFileReferenceCount = "NSFileReferenceCount";
// An inode number is unique only within one file system; pair it with NSFileSystemNumber to tell
// whether two paths are the same file.
inline constexpr std::string_view NSFileSystemFileNumber = "NSFileSystemFileNumber";
inline constexpr std::string_view NSFileSystemNumber = "NSFileSystemNumber";
inline constexpr std::string_view NSFileOwnerAccountName = "NSFileOwnerAccountName";
inline constexpr std::string_view NSFileGroupOwnerAccountName = "NSFileGroupOwnerAccountName";
// The value stored under this key is one of the NSFileType names that follow the keys.
inline constexpr std::string_view NSFileType = "NSFileType";
inline constexpr std::string_view NSFileModificationDate = "NSFileModificationDate";
inline constexpr std::string_view NSFileHFSTypeCode = "NSFileHFSTypeCode";
inline constexpr std::string_view NSFileHFSCreatorCode = "NSFileHFSCreatorCode";
inline constexpr std::string_view NSFileCreationDate = "NSFileCreationDate";

inline constexpr std::string_view NSFileTypeUnknown = "NSFileTypeUnknown";
inline constexpr std::string_view NSFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
inline constexpr std::string_view NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr std::string_view NSFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
inline constexpr std::string_view NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr std::string_view NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr std::string_view NSFileTypeSocket = "NSFileTypeSocket";

} // namespace files_detail
