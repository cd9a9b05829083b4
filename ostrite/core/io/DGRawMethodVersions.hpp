#pragma once
// RAW decoding method versions of the image I/O library and the installed
// library versions.
// A method version is a string naming one decoding method: "0", "1", "2" and
// so on, optionally followed by ".dng" for the DNG variant. Lists of method
// versions are arrays of such strings in ascending order, given by the caller.
// Ownership: results are values; cached values are made once and kept for the
// process. Threads: any; the cached values are made under a process-wide lock.

#include "fnd/Array.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>

namespace iio {
class ImageSource;
}

inline constexpr const char* kDGImageIOMethodVersion0 = "0";
inline constexpr const char* kDGImageIOMethodVersion1 = "1";
inline constexpr const char* kDGImageIOMethodVersion2 = "2";

/// The text shown for a method version (a string, or any value, which is then
/// taken by its stringValue): "0" and "1" through the localised strings
/// "rawDecodeVersion_0" and "rawDecodeVersion_1" ("1.0" and "1.1" when
/// missing); otherwise ".dng" is removed, ".0" appended when no point is left,
/// and a DNG version is shown through the format "rawDecodeDNGVersionFormat"
/// ("%@ DNG" when missing): "2.dng" shows "2.0 DNG", "3" shows "3.0".
fnd::String DGDisplayStringForMethodVersion(const fnd::Value& version);
/// The last element of `list`; "1" when the list is null or empty.
fnd::String DGMaximumImageIOMethodVersion(const fnd::Array* list);
/// 0 when `a` and `b` are equal; -1 when either is not in `list`; otherwise 1
/// when `a` comes after `b` in the list and -1 when before.
int DGCompareImageIOMethodVersions(const fnd::Array* list, const fnd::String& a, const fnd::String& b);
bool DGIsImageIOMethodVersionZero(const fnd::String& version);
/// The value of the method-version decoding option: the numbers 0 and 1 for
/// "0" and "1", the string itself for any other version.
fnd::Value DGImageIOMethodVersionParameterValue(const fnd::String& version);

/// The installed image I/O library's version; nil when none can be read (a
/// nil answer is not kept, so a later call tries again).
std::optional<fnd::String> DGCurrentImageIOVersionString();
/// "1" when the first "."-separated component of the library version is "1",
/// otherwise "2" (also without a version). Computed once.
fnd::String DGDefaultImageIOMethodVersion();
/// The default method version for a given library version (the rule above).
fnd::String DGDefaultImageIOMethodVersionForLibraryVersion(const std::optional<fnd::String>& libraryVersion);
/// The installed RAW camera decoder's version; nil when it cannot be found.
std::optional<fnd::String> DGRawCameraBundleVersion();
/// True when `source` is not null and its type identifier ends with "raw-image".
bool DGImageSourceIsRaw(const iio::ImageSource* source);
