#pragma once
// fnd::log (NSLog): formats with fnd::format, appends a newline when missing
// and writes the line to syslog (identity: the program name). With
// FND_LOG_STDERR=1 in the environment every line is mirrored to standard
// error. Tests capture lines with setLogSinkForTesting.
// Threads: safe from any thread; lines never interleave.

#include "fnd/Format.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <string_view>

namespace fnd {

/// Writes one already formatted text (a newline is appended when missing).
void logText(std::string_view text);

template<class... Args>
void log(std::string_view fmt, const Args&... args)
{
    logText(format(fmt, args...).utf8());
}

/// Receives every logged line (with its final newline) instead of syslog and
/// standard error; an empty function restores the normal sinks. Answers the
/// sink it replaces.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSinkForTesting(LogSink sink);

} // namespace fnd
