// fnd::log: syslog, the optional standard-error mirror and the test sink.

#include "fnd/Log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace fnd {

namespace {
// Delivers each message one of two ways: an installed sink takes the whole line and ends the call,
// otherwise the line goes to syslog and, when the environment asks for it, to standard error too.
// One mutex guards the sink and the opened flag and stays held during output.
struct LogState {
    std::mutex mutex;
    LogSink sink;
    bool opened = false;
};
LogState& state()
{
    static LogState* s = new LogState(); // lives for the process: logging may happen during exit
    return *s;
}
bool mirrorToStderr()
{
    const char* v = std::getenv("FND_LOG_STDERR");
    return v && std::strcmp(v, "1") == 0;
}
} // namespace

void logText(std::string_view text)
{
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        // A sink must not call back into this module, because the non-recursive mutex is held
        // while it runs.
        s.sink(line);
        return;
    }
    if (!s.opened) {
        openlog(program_invocation_short_name, LOG_PID, LOG_USER);
        s.opened = true;
    }
    // The length leaves out the final newline ensured above.
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size() - 1), line.data());
    if (mirrorToStderr()) {
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    }
}

LogSink setLogSinkForTesting(LogSink sink)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    LogSink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

} // namespace fnd
