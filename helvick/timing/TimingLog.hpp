#pragma once
// The switchable timing log. Each category is a key whose flag lives in the
// standard user defaults under "logFlags" (a dictionary of booleans; anything
// else there reads as empty). While a key's flag is on, each timing line goes
// to standard error as tab-separated text and, while a log file is open, to
// "General.log" in the folder given to logToFile as one XML element a line,
// its attribute values escaped. Writing to standard error is this log's
// purpose: it is the one place in the library that does so.
// Flags are read anew for every line.
// Threads: safe from any thread; one mutex guards the log file and orders
// the lines.

#include "fnd/Format.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

/// The key's flag in the "logFlags" dictionary; false when absent.
bool logFlagForKey(const fnd::String& key);
/// Stores the flag in a copy of "logFlags" (other keys kept; a value that is
/// not a dictionary is replaced whole).
void setLogFlagForKey(bool flag, const fnd::String& key);
/// Writes "key\tdescription\tvalue\tunit" (and the file line) when the flag is on.
void logTimeForKeyText(const fnd::String& key, double value, const fnd::String& unit, const fnd::String& description);
/// The same with value / count and "unit/itemName" after it.
void logTimeForKeyWithDescriptionText(const fnd::String& key, double value, uint64_t count, const fnd::String& unit,
    const fnd::String& itemName, const fnd::String& description);
/// Flushes the log file when one is open.
void logFlush();
/// A folder opens "General.log" inside it for appending (when none is
/// open); nullopt closes the open file.
void logToFile(const std::optional<fnd::String>& folder);

/// logTimeForKey: the description is the format filled with the arguments.
template<class... Args>
void logTimeForKey(const fnd::String& key, double value, const fnd::String& unit, std::string_view format, const Args&... args)
{
    if (logFlagForKey(key))
        logTimeForKeyText(key, value, unit, fnd::format(format, args...));
}

/// logTimeForKeyWithDescription.
template<class... Args>
void logTimeForKeyWithDescription(const fnd::String& key, double value, uint64_t count, const fnd::String& unit,
    const fnd::String& itemName, std::string_view format, const Args&... args)
{
    if (logFlagForKey(key))
        logTimeForKeyWithDescriptionText(key, value, count, unit, itemName, fnd::format(format, args...));
}
