// The movie library's log, line by line into fnd::log: warnings and worse,
// as far as the library's own level lets them through.

#include "platform/media/src/container/MovieLibraryLog.hpp"

#include "fnd/Log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

namespace media::detail {
namespace {

void forwardMovieLibraryLine(void* object, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING || level > av_log_get_level())
        return;
    // A line may come in pieces; each thread gathers its own.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    if (!pending.empty() && pending.back() == '\n') {
        fnd::logText(pending);
        pending.clear();
    }
}

} // namespace

void installMovieLibraryLog()
{
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(forwardMovieLibraryLine); });
}

} // namespace media::detail
