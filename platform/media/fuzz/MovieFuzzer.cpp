// Fuzzes what a movie file's bytes reach: the container readers, the track
// list, the duration, the frame at a few times (seek, decode, convert), the
// open options, and the timeline edits over the file's tracks (a copy of a
// range, tracks added to an editable movie, cuts, ranges, a sound reader).
// The bytes go through a temporary file, since movies open by path.
// Seed with small movies, e.g. those the media tests write.

#include "media/AudioReader.hpp"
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
    // The first byte picks the open options.
    const uint8_t pick = size > 0 ? data[0] : 0;
    media::OpenOptions options;
    options.active = pick & 1;
    options.wantsVideo = !(pick & 2);
    options.wantsAudio = !(pick & 4);
    options.resolveReferences = !(pick & 8);
    if (auto movie = media::Movie::createWithFile(fnd::String(path), options, nullptr)) {
        (void)movie->tracks();
        (void)movie->naturalSize();
        const media::MovieTime length = movie->duration();
        const int32_t scale = movie->timeScale() > 0 ? movie->timeScale() : 600;
        if (pick & 16) {
            movie->disableNonVisualTracks();
            for (int64_t value : { int64_t(1), length.timeValue / 2, length.timeValue + 1 })
                (void)movie->frameImageAtTime(media::makeMovieTime(value, scale));
        }
        // Timeline edits: a copy of the middle, its tracks added to an
        // editable movie, cut, placed and measured.
        const int64_t whole = length.isIndefinite() ? 600 : length.timeValue;
        auto copy = movie->copyWithRange(
            media::makeMovieTimeRange(media::makeMovieTime(whole / 4, scale), media::makeMovieTime(whole / 2 + 1, scale)));
        auto editable = media::Movie::createEditable(600);
        for (const auto& track : copy->trackObjects()) {
            auto added = editable->addTrack(*track);
            if (!added)
                continue;
            added->deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(1, 600), media::makeMovieTime(pick, 600)));
            added->setRange(media::makeMovieTimeRange(media::makeMovieTime(pick * 7, 600), media::makeMovieTime(6000, 600)));
            (void)added->range();
        }
        editable->deleteSegment(media::makeMovieTimeRange(media::makeMovieTime(300, 600), media::makeMovieTime(pick * 3, 600)));
        (void)editable->duration();
        // The first sound track's first frames, as the extraction reads them.
        for (const media::SoundTrackTimeline& sound : editable->soundTimeline()) {
            media::AudioReaderOptions readerOptions;
            readerOptions.streamIndex = sound.streamIndex;
            if (auto reader = media::AudioReader::open(sound.path, readerOptions, nullptr)) {
                float left[512], right[512];
                float* planes[2] = { left, right };
                if (reader->setOutputFormat(44100, 2)) {
                    reader->seek(pick * 100);
                    (void)reader->read(planes, 512);
                }
            }
            break;
        }
    }
    std::remove(path.c_str());
    return 0;
}
