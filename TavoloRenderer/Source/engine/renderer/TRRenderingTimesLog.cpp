// The frame timing log.

#include "TavoloRenderer/Source/engine/renderer/TRRenderingTimesLog.hpp"

#include "fnd/Log.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex gTRTimesMutex; // guards the state below
FILE* gTRTimesFile = nullptr;
bool gTRTimesOpenTried = false;
// False until the first entry has been flushed, which makes that entry reach the file at once.
bool gTRTimesFlushed = false;
double gTRTimesLastFlush = 0;
// So far back that the first gap exceeds the 5 s limit, and the first entry reports no dropped
// frames.
double gTRTimesPreviousStart = -1e300;

std::string trCacheFolder()
{
    // Only an absolute path is taken; an empty or relative one falls through to HOME.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.cache";
    return {};
}

// Opens the file once: the folder made for the user only, the file
// truncated, never through a link.
void trOpenLocked()
{
    if (gTRTimesOpenTried)
        return;
    // Set before anything can fail, so a failed open is logged once and not tried again at every
    // frame.
    gTRTimesOpenTried = true;
    std::string path = TRRenderingTimesLogPath();
    if (path.empty()) {
        fnd::log("TRRenderer: no cache folder for the timing log\n");
        return;
    }
    std::string cache = trCacheFolder();
    ::mkdir(cache.c_str(), 0700);
    std::string folder = path.substr(0, path.rfind('/'));
    // An existing folder is the usual case from the second run on and is no error.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fnd::log("TRRenderer: cannot make \"%s\": %s\n", folder, std::strerror(errno));
        return;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fnd::log("TRRenderer: cannot open \"%s\": %s\n", path, std::strerror(errno));
        return;
    }
    // On success the stream owns the descriptor and fclose() closes it; only after a failure must
    // it be closed by hand.
    gTRTimesFile = ::fdopen(fd, "w");
    if (!gTRTimesFile)
        ::close(fd);
}

// Text beyond 159 characters is cut off by snprintf. Formats with a single number ignore b.
std::string trFormat(const char* format, double a, double b = 0)
{
    char line[160];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

} // namespace

std::string TRRenderingTimesLogPath()
{
    std::string cache = trCacheFolder();
    return cache.empty() ? std::string() : cache + "/com.corvane.WendlowSlideshow/RenderingTimes.log";
}

void TRRenderingTimesBegin(TRRenderingTimesEntry& entry, double showTime, double now)
{
    std::lock_guard<std::mutex> guard(gTRTimesMutex);
    trOpenLocked();
    entry.frameStart = now;
    entry.text = trFormat("frame %3.5f rendered at %3.5f\n", showTime, now);
    // Frames are counted at 60 per second: a gap of 0.05 s spans lround(3) = 3 frames, so 2 were
    // dropped. Gaps of 5 s or more count as a pause, not as drops.
    double gap = now - gTRTimesPreviousStart;
    if (gap > 0.032 && gap < 5.0) {
        char line[80];
        std::snprintf(line, sizeof line, "\t#### %d frames dropped ####\n", int(std::lround(60 * gap)) - 1);
        entry.text += line;
    }
    gTRTimesPreviousStart = now;
}

void TRRenderingTimesTook(TRRenderingTimesEntry& entry, const char* what, double seconds)
{
    entry.text += "\t";
    entry.text += what;
    entry.text += trFormat(" took %3.5f sec\n", seconds);
}

void TRRenderingTimesFinish(TRRenderingTimesEntry& entry, double now)
{
    // The text is completed before the mutex is taken, since the entry belongs to the caller and
    // only the file state is shared.
    entry.text += trFormat("\twhole frame took %3.5f sec\n", now - entry.frameStart);
    std::lock_guard<std::mutex> guard(gTRTimesMutex);
    if (!gTRTimesFile)
        return;
    std::fwrite(entry.text.data(), 1, entry.text.size(), gTRTimesFile);
    // Flushing at most once per second of frame start time spares the render loop a write per
    // frame; entries in between may wait in the stream's buffer.
    if (!gTRTimesFlushed || entry.frameStart - gTRTimesLastFlush >= 1.0) {
        std::fflush(gTRTimesFile);
        gTRTimesFlushed = true;
        gTRTimesLastFlush = entry.frameStart;
    }
}

void TRRenderingTimesResetForTesting()
{
    std::lock_guard<std::mutex> guard(gTRTimesMutex);
    if (gTRTimesFile)
        std::fclose(gTRTimesFile);
    gTRTimesFile = nullptr;
    gTRTimesOpenTried = false;
    gTRTimesFlushed = false;
    gTRTimesLastFlush = 0;
    // All state goes back to its initial values, so the next entry again counts as the first.
    gTRTimesPreviousStart = -1e300;
}
