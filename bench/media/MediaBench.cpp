// Export: 300 raw RGBA 1920 × 1080 frames at 30 fps (made once by the
// ffmpeg tool into a file) through addImage (JPEG segments), one inserted
// segment and ExportSession (x264 veryfast, rate factor 20, with AAC from a
// 10-s tone), beside `ffmpeg -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30
// -i frames.rgba -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p`
// on the same file; both pinned to the first 8 and the first 2 cores
// (argument). Goal: at least 0.7 × the tool's frames per second.
// Decoding: a 10-s 1080p H.264 file shown frame by frame through a
// decompression session (BGRA), beside `ffmpeg -i f -f rawvideo -pix_fmt
// bgra -`. Goal: at least 0.8 × the tool. Wall-clock time.

#include "ToolFixtures.hpp"

#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"
#include "media/VideoDecode.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two benchmarks time the media library against the ffmpeg tool on the same input, one for export
// and one for decoding. Both pin the process first, then take their input from a folder that is
// filled on first use, before any clock starts. The library's work runs inside the benchmark loop
// and the tool's after it, so the framework's own time covers the library alone. Each side is also
// timed with a steady clock, and those two durations give the reported frame rates and ratio.
constexpr int kW = 1920, kH = 1080, kFrames = 300;

// The static initializer makes the fixtures on the first call, and later calls return the same
// path. The string is allocated on the heap and never freed, so it is still valid when the exit
// handler calls this function again to remove the folder.
const std::string& benchFolder()
{
    static const std::string& folder = *new std::string([] {
        const std::string f = std::filesystem::temp_directory_path() / ("media-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        // The steps are chained, so the first failure skips the rest and leads to the message
        // below.
        const bool made = mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 300 "
                              "-pix_fmt rgba -f rawvideo " + f + "/frames.rgba")
            && mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 "
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p " + f + "/decode.mp4")
            && mediatest::writeTone(f + "/tone.wav", 10.0, 48000, 2);
        if (!made)
            std::fprintf(stderr, "media_bench: ffmpeg and sox are needed\n");
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return f;
    }());
    return folder;
}

// Threads and child processes started afterwards inherit the mask, so this must run before the
// library or ffmpeg starts its workers. With 2, cores 0 and 1 are allowed.
void pinTo(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cores; ++i)
        CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void exportThroughAddImage(benchmark::State& state)
{
    pinTo(int(state.range(0)));
    const std::string f = benchFolder();
    const int fd = ::open((f + "/frames.rgba").c_str(), O_RDONLY);
    // One frame is 1920 × 1080 × 4 = 8,294,400 bytes and 300 of them are 2,488,320,000, more than
    // a signed 32-bit int holds, hence size_t.
    const size_t frameBytes = size_t(kW) * kH * 4;
    void* map = ::mmap(nullptr, frameBytes * kFrames, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    // This also catches a failed open, since mapping descriptor -1 fails too.
    if (map == MAP_FAILED) {
        state.SkipWithError("no frames");
        return;
    }
    const auto* frames = static_cast<const uint8_t*>(map);
    double ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto segment = media::Movie::createWritableFile(fnd::String(f + "/segment.mov"));
        segment->setAttribute(fnd::Value(3000), media::QTMovieTimeScaleAttribute);
        for (int n = 0; n < kFrames; ++n) {
            // The image points straight into the mapping, which therefore stays mapped until the
            // loop is over. Rows are tightly packed at 7,680 bytes.
            media::FrameImage image { frames + size_t(n) * frameBytes, kW, kH, size_t(kW) * 4, true };
            // 100 units at 3000 per second last 1/30 s, so 300 frames fill 10 s, the length of the
            // tone.
            segment->addImage(image, media::makeMovieTime(100, 3000), nullptr, nullptr);
        }
        // The segment has to be written out before it is opened again by path below.
        segment->updateMovieFile();
        auto show = media::Movie::createEditable(3000);
        auto reopened = media::Movie::createWithFile(fnd::String(f + "/segment.mov"));
        auto track = reopened->trackObjects().at(0);
        show->insertSegmentOfTrack(*track, track->range(), media::makeMovieTime(0, 3000));
        auto tone = media::Movie::createWithFile(fnd::String(f + "/tone.wav"));
        show->addTrack(*tone->trackObjects().at(0));
        auto attributes = fnd::Dictionary::createMutable();
        attributes->setObject(fnd::Value(true), fnd::Value(media::QTMovieExport));
        attributes->setObject(fnd::Value(int64_t(media::kExportTypeMPEG4)), fnd::Value(media::QTMovieExportType));
        const auto preset = *media::exportPresetBytes(media::kPresetMPEG4H264);
        attributes->setObject(fnd::Value(fnd::Data::create(preset)), fnd::Value(media::QTMovieExportSettings));
        fnd::Ref<fnd::Error> error;
        if (!show->writeToFile(fnd::String(f + "/ours.mp4"), attributes.get(), &error)) {
            state.SkipWithError("the export failed");
            break;
        }
        // Covers the whole route: writing the segment, reopening it, assembling the movie and
        // exporting.
        ours = seconds(start);
    }
    ::munmap(map, frameBytes * kFrames);
    const auto start = std::chrono::steady_clock::now();
    mediatest::runCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i " + f
        + "/frames.rgba -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p " + f + "/tool.mp4");
    const double tool = seconds(start);
    state.counters["ours_fps"] = kFrames / ours;
    state.counters["tool_fps"] = kFrames / tool;
    // Seconds over seconds, so higher is better for the library: 8 s for the tool and 10 s here
    // give 0.8, the same as dividing the two frame rates.
    state.counters["ratio"] = tool / ours;
}
// The argument is the core count. One iteration is a full export, and real time is used because
// the work may spread over several threads.
BENCHMARK(exportThroughAddImage)->Arg(8)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void decodeSequentially(benchmark::State& state)
{
    pinTo(int(state.range(0)));
    const std::string path = benchFolder() + "/decode.mp4";
    double ours = 0;
    size_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto movie = media::Movie::createWithFile(fnd::String(path));
        auto context = media::VisualContext::create({});
        auto session = media::DecompressionSession::create(*movie->trackObjects().at(0), context, nullptr);
        std::vector<int64_t> times;
        for (const auto& s : session->samples())
            times.push_back(s.displayTime);
        // Frames are requested in ascending display time, whatever order the sample table lists
        // them in; files with B-frames store them in decode order.
        std::sort(times.begin(), times.end());
        for (int64_t t : times) {
            session->showDisplayTime(t);
            // Reading one byte of each image keeps the result in use without adding the cost of a
            // full copy.
            benchmark::DoNotOptimize(context->copyImage()->base()[0]);
        }
        frames = times.size();
        ours = seconds(start);
    }
    const auto start = std::chrono::steady_clock::now();
    mediatest::runCommand("ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt bgra - > /dev/null");
    const double tool = seconds(start);
    state.counters["ours_fps"] = double(frames) / ours;
    state.counters["tool_fps"] = double(frames) / tool;
    state.counters["ratio"] = tool / ours;
}
BENCHMARK(decodeSequentially)->Arg(8)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
