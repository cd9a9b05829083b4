#pragma once
// The platform's file flags that Linux has no field for, kept as user extended
// attributes, and the birth time of a file:
//   "user.fnd.locked"      the locked flag: the value "1" when set;
//   "user.fnd.typeCode"    the four characters of the type code;
//   "user.fnd.creatorCode" the four characters of the creator code.
// A file system without user extended attributes answers "not set", and
// setting a flag on it fails with its errno. The birth time comes from statx.
// These are the platform's, not the core services'; they belong with the
// platform's file manager once it has them.
// Threads: pure functions over the file system.

#include "fnd/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace files_detail {

inline constexpr const char* kLockedAttribute = "user.fnd.locked";
inline constexpr const char* kTypeCodeAttribute = "user.fnd.typeCode";
inline constexpr const char* kCreatorCodeAttribute = "user.fnd.creatorCode";

/// The locked flag of the item at `path` (links followed); false when it cannot be read.
bool lockedFlag(const char* path);
/// Sets or clears the locked flag (links followed): 0 when done, else the errno
/// of the failing call (a missing item fails with ENOENT).
int setLockedFlag(const char* path, bool locked);

/// The text of a code attribute (at most 4 bytes kept); empty when it is absent
/// or unreadable. `followLinks` false reads the link itself.
std::string codeAttribute(const char* path, const char* name, bool followLinks);
/// A code's four characters as the platform's 32-bit code (first character in
/// the high byte); 0 for an empty code.
uint32_t fourCharCode(const std::string& code);

/// Birth and modification times of an item, from statx.
struct FileTimes {
    std::optional<fnd::Date> birth; // nil when the file system keeps none
    fnd::Date modification; // whole seconds
};
/// nil when the item's status cannot be read.
std::optional<FileTimes> fileTimes(const char* path, bool followLinks);

} // namespace files_detail
