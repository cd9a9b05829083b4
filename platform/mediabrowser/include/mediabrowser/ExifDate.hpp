#pragma once
// The capture date of a picture from its EXIF dictionary: DateTimeOriginal
// ("YYYY:MM:DD hh:mm:ss") in the zone of OffsetTimeOriginal ("+hh:mm") when
// the file gives one, else in the local zone (TZ), as cameras record local
// time. An empty, all-zero or malformed text, or a date outside 1..9999,
// gives nothing.
// Threads: pure (reads the process's zone).
#include "fnd/Date.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <string_view>

namespace wd {

inline constexpr std::string_view kExifOffsetTimeOriginal = "OffsetTimeOriginal";

std::optional<fnd::Date> exifCaptureDate(
    std::string_view dateTimeOriginal, std::string_view offsetTimeOriginal);
/// The same, from an "{Exif}" dictionary value (nil or a non-dictionary gives nothing).
std::optional<fnd::Date> exifCaptureDate(const fnd::Value& exifDictionary);

} // namespace wd
