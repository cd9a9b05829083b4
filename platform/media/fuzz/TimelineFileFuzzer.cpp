// Fuzzes the timeline file reader: the bytes go to a private temporary file
// (mode 0600, as the reader demands) and are opened as a movie; a movie
// that opens is measured, mixed for a moment and written back, and what it
// writes must open again.
// Seed with files written by the timeline-file tests.

#include "media/Movie.hpp"
#include "media/TimelineMixer.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/timelineFuzz" + std::to_string(::getpid());
    }();
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/in.timeline";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (!written)
        return 0;
    auto movie = media::Movie::createWithFile(fnd::String(path), nullptr);
    if (!movie)
        return 0;
    (void)movie->duration();
    (void)movie->tracks();
    media::TimelineMixer mixer(movie);
    std::vector<float> left(480), right(480);
    mixer.render(left.data(), right.data(), 480);
    mixer.seek(mixer.lengthInFrames() / 2);
    mixer.render(left.data(), right.data(), 480);
    const std::string out = folder + "/out.timeline";
    if (movie->writeToFile(fnd::String(out), nullptr, nullptr) && !media::Movie::createWithFile(fnd::String(out), nullptr))
        std::abort();
    return 0;
}
