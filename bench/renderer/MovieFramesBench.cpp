// Movie frames per second: a 1920 × 1080 H.264 movie (made with the ffmpeg
// program, 4 s at 30 fps, a sync sample every 30) played forward through
// the image manager's in-process movie frames at a fitted 1280 × 720
// (decode, scale to BGRA8, the frame wrapped as an image), beside the
// ffmpeg program decoding and scaling the same file to raw BGRA video in
// the same run, with one decoding thread as ours has ("Tool1") and with
// its own threading ("ToolThreads"). Ratios: ours / tool, frames per
// second; run with --benchmark_repetitions=5 and compare the medians.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"

#include "qc/Context.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kFrames = 120;
constexpr double kRate = 30;

struct Movie {
    std::string folder, path;
    Movie()
    {
        char pattern[] = "/tmp/movie-frames-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/hd.mp4";
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=4 -c:v libx264 -g 30 "
                                    "-pix_fmt yuv420p -preset veryfast '" + path + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    ~Movie() { std::filesystem::remove_all(folder); }
};
const Movie& movie()
{
    static Movie made;
    return made;
}

void BM_MovieFrames(benchmark::State& state)
{
    TRImageManager& manager = TRImageManager::sharedManager();
    fnd::Ref<qc::Context> context = qc::Context::create();
    const std::string& path = movie().path; // made before the timing starts
    int64_t frames = 0;
    for (auto _ : state) {
        auto record = fnd::Ref<TRImageRecord>::adopt(new TRImageRecord());
        if (!manager.configureMovieAtPath(path, { 1280, 720 }, *record, *context))
            state.SkipWithError("the movie does not configure");
        for (int i = 0; i < kFrames; ++i) {
            fnd::Ref<qc::Image> frame = manager.imageFromMovieWithImageInfo(*record, i / kRate);
            benchmark::DoNotOptimize(frame.get());
            frames += frame ? 1 : 0;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void tool(benchmark::State& state, const char* threads)
{
    const std::string command = std::string("ffmpeg -nostdin -v error ") + threads + " -i '" + movie().path
        + "' -vf scale=1280:720:flags=bicubic -frames:v " + std::to_string(kFrames) + " -f rawvideo -pix_fmt bgra -y /dev/null";
    int64_t frames = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the ffmpeg program failed");
        frames += kFrames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
void BM_Tool1(benchmark::State& state) { tool(state, "-threads 1 -filter_threads 1"); }
void BM_ToolThreads(benchmark::State& state) { tool(state, ""); }
BENCHMARK(BM_Tool1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

