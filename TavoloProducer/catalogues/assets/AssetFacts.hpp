#pragma once
// Small helpers of the asset manager: dates from index values, file dates,
// and the keys the manager gathers itself (as opposed to those callers give).
// Threads: pure functions over their arguments and the file system.
#include "fnd/Date.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <string_view>

namespace tp {

/// A date value, or a date text in the description form
/// "YYYY-MM-DD hh:mm:ss +zzzz"; nothing for anything else.
std::optional<fnd::Date> dateFromIndexValue(const fnd::Value& value);
/// The file's modification and creation dates (links followed); nothing
/// when there is no file or the file system keeps no such date.
std::optional<fnd::Date> fileModificationDate(const fnd::String& path);
std::optional<fnd::Date> fileCreationDate(const fnd::String& path);
/// The keys the manager finds itself: dropped from an entry whose file
/// changed, so that they are found again.
bool isGatheredKey(std::string_view key);
/// A regular file (links followed): the only kind whose bytes are read, so
/// that a path in a damaged cache never opens a device or a pipe.
bool isRegularFile(const fnd::String& path);
/// Two modification dates name the same file version.
bool sameModificationDate(fnd::Date a, fnd::Date b);

} // namespace tp
