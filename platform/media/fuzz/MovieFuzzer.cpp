// Fuzzes what a movie file's bytes reach: the container readers, the track
// list, the duration, and the frame at a few times (seek, decode, convert).
// The bytes go through a temporary file, since movies open by path.
// Seed with small movies, e.g. those the media tests write.

#include "media/Movie.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/movieFuzz" + std::to_string(::getpid()) + ".mov";
    }();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    if (auto movie = media::Movie::createWithFile(fnd::String(path))) {
        movie->disableNonVisualTracks();
        (void)movie->tracks();
        const media::MovieTime length = movie->duration();
        const int32_t scale = movie->timeScale() > 0 ? movie->timeScale() : 600;
        for (int64_t value : { int64_t(1), length.timeValue / 2, length.timeValue + 1 })
            (void)movie->frameImageAtTime(media::makeMovieTime(value, scale));
    }
    std::remove(path.c_str());
    return 0;
}
