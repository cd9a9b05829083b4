// The export run end to end: 300 frames of 1920 × 1080 (made once by the
// ffmpeg tool as raw RGBA) replayed into the exporter's off-screen context
// by a replay renderer, then the frame loop, JPEG segments, assembly and
// the final write (x264 veryfast, rate factor 20, AAC of a 10-s tone as the
// soundtrack), beside `ffmpeg -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30
// -i frames.rgba -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p
// out.mp4`; both pinned to the first 8, 4 or 2 of the processors the
// process may use (argument; `taskset` picks them).
// Goal: at least 0.7 × the tool's frames per second. `encodeStage` times
// the streamed final write alone on the same frames. Wall-clock time; the
// replay's own upload, the set-up before the first frame, the frame loop and
// the final write are reported apart.

#include "ToolFixtures.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloExporter/Source/Exporter/TEExporter.hpp"

#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"
#include "fnd/Data.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Movie.hpp"
#include "media/MovieStream.hpp"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 300;
constexpr size_t kFrameBytes = size_t(kW) * kH * 4;

const std::string& benchFolder()
{
    static const std::string& folder = *new std::string([] {
        const std::string f = std::filesystem::temp_directory_path() / ("exporter-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        const bool made = mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 300 "
                              "-pix_fmt rgba -f rawvideo " + f + "/frames.rgba")
            && mediatest::writeTone(f + "/tone.wav", 10.0, 48000, 2);
        if (!made)
            std::fprintf(stderr, "exporter_bench: ffmpeg and sox are needed\n");
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return f;
    }());
    return folder;
}

// Pins the process to the first `cores` processors it may run on (all of
// them when it has fewer), so that `taskset` chooses which ones.
int pinTo(int cores)
{
    cpu_set_t allowed, set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    int taken = 0;
    for (int i = 0; i < CPU_SETSIZE && taken < cores; ++i)
        if (CPU_ISSET(i, &allowed)) {
            CPU_SET(i, &set);
            ++taken;
        }
    sched_setaffinity(0, sizeof set, &set);
    return taken;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Draws the recorded frame of each time into the context from its lower left
// corner (the picture ends upside down, which costs the same to encode).
class ReplayRenderer final : public TEFrameRenderer {
public:
    ReplayRenderer(const uint8_t* frames, std::atomic<double>* uploadSeconds) : frames_(frames), upload_(uploadSeconds) { }
    bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat>, fnd::Size, std::shared_ptr<MediaManagementProtocol>,
        fnd::Ref<TCMontage>) override
    {
        context_ = std::move(context);
        return true;
    }
    void renderFrameAtTime(double time) override
    {
        const auto start = std::chrono::steady_clock::now();
        const int k = std::clamp(int(std::floor(time * 30 + 0.5)), 0, kFrames - 1);
        gl::ScopedCurrent current(*context_);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRasterPos2f(-1, -1);
        glDrawPixels(kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frames_ + size_t(k) * kFrameBytes);
        glFinish();
        upload_->store(upload_->load() + seconds(start));
    }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }
    void cleanup() override { context_ = nullptr; }

private:
    const uint8_t* frames_;
    std::atomic<double>* upload_;
    fnd::Ref<gl::Context> context_;
};

// The bench folder's raw frames mapped read-only; null when they cannot be.
void* mapFrames(const std::string& folder)
{
    const int fd = ::open((folder + "/frames.rgba").c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    void* map = ::mmap(nullptr, kFrameBytes * kFrames, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    return map == MAP_FAILED ? nullptr : map;
}

void exportWithReplay(benchmark::State& state)
{
    const int cores = pinTo(int(state.range(0)));
    const std::string f = benchFolder();
    void* map = mapFrames(f);
    if (!map) {
        state.SkipWithError("no frames");
        return;
    }
    const auto* frames = static_cast<const uint8_t*>(map);
    std::atomic<double> upload { 0 };
    double ours = 0, loop = 0, setup = 0;
    for (auto _ : state) {
        auto exporter = TEExporter::initWithMontage(TCMontage::createFromScratch());
        exporter->setFrameRendererFactory([&](const fnd::Dictionary&) { return std::make_unique<ReplayRenderer>(frames, &upload); });
        const std::string tone = f + "/tone.wav";
        exporter->setSoundtrackBuilder([tone](TCMontage*, double, double, const std::shared_ptr<MediaManagementProtocol>&) {
            auto movie = media::Movie::createEditable(3000);
            auto sound = media::Movie::createWithFile(fnd::String(tone));
            movie->addTrack(*sound->trackObjects().at(0));
            return movie;
        });
        const auto start = std::chrono::steady_clock::now();
        // The frame loop reports below one half, the write from one half on.
        std::atomic<double> loopEnd { 0 }, firstFrame { 0 };
        exporter->setFrameHook([&](uint64_t frame, double) {
            if (frame == 0)
                firstFrame.store(seconds(start));
        });
        exporter->setProgressSelector([&](const fnd::Dictionary& report) {
            const fnd::Value p = report.objectForKey(fnd::Value(std::string(kTEProgressPercentageKey)));
            if (p.isNumber() && p.doubleValue() >= 0.5 && loopEnd.load() == 0)
                loopEnd.store(seconds(start));
        });
        fnd::Ref<fnd::Error> error;
        // 300 frames: 299 in the loop and the last one, over 10 s less a frame.
        if (!exporter->exportMontageToFileAtPath(fnd::String(f + "/ours.mp4"), { kW, kH }, 0, 10.0 - 1.0 / 30, nullptr, &error)) {
            state.SkipWithError("the export failed");
            break;
        }
        ours = seconds(start);
        loop = loopEnd.load();
        setup = firstFrame.load();
    }
    ::munmap(map, kFrameBytes * kFrames);
    // EXPORT_BENCH_KEEP=<folder> keeps the movie and the frames there (to compare pictures).
    if (const char* keep = std::getenv("EXPORT_BENCH_KEEP"); keep && *keep) {
        std::error_code ec;
        std::filesystem::copy_file(f + "/ours.mp4", std::string(keep) + "/ours.mp4", std::filesystem::copy_options::overwrite_existing, ec);
        std::filesystem::copy_file(f + "/frames.rgba", std::string(keep) + "/frames.rgba", std::filesystem::copy_options::overwrite_existing, ec);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool toolMade = mediatest::runCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i " + f
        + "/frames.rgba -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p " + f + "/tool.mp4");
    const double tool = seconds(start);
    if (!toolMade) {
        state.SkipWithError("ffmpeg failed on the same frames");
        return;
    }
    state.counters["ours_fps"] = kFrames / ours;
    state.counters["tool_fps"] = kFrames / tool;
    state.counters["ratio"] = tool / ours;
    // The export without the stand-in renderer's own drawing.
    state.counters["ratio_without_upload"] = tool / (ours - upload.load());
    state.counters["replay_ms_per_frame"] = upload.load() * 1000 / kFrames;
    state.counters["loop_s"] = loop;
    state.counters["setup_s"] = setup; // until the first frame is filed
    state.counters["cores"] = cores;
    state.counters["write_s"] = ours - loop;
}
BENCHMARK(exportWithReplay)->Arg(8)->Arg(4)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The encode stage alone: the same 300 raw frames handed to the streamed
// final write (one conversion pass to 4:2:0, x264 veryfast at rate factor
// 20, AAC of the tone) as the export hands its read-back frames, beside the
// tool on the same file and cores.
void encodeStage(benchmark::State& state)
{
    const int cores = pinTo(int(state.range(0)));
    const std::string f = benchFolder();
    void* map = mapFrames(f);
    if (!map) {
        state.SkipWithError("no frames");
        return;
    }
    const auto* frames = static_cast<const uint8_t*>(map);
    // The frames read once before timing, as the tool's come from the page cache.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < kFrameBytes * kFrames; i += 4096)
        sink = sink + frames[i];
    const auto settings = media::exportPresetBytes(media::kPresetMPEG4H264);
    auto attributes = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExport), fnd::Value(true) },
        { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) } });
    if (settings)
        attributes->setObject(fnd::Value(fnd::Data::create(*settings)), fnd::Value(media::QTMovieExportSettings));
    double ours = 0;
    for (auto _ : state) {
        auto sound = media::Movie::createWithFile(fnd::String(f + "/tone.wav"));
        const auto start = std::chrono::steady_clock::now();
        media::MovieStream::Frames shape;
        shape.width = kW;
        shape.height = kH;
        shape.frameRate = 30;
        shape.count = kFrames;
        shape.bottomUp = false;
        fnd::Ref<fnd::Error> error;
        auto stream = media::MovieStream::start(fnd::String(f + "/stage.mp4"), *attributes, sound, shape, &error);
        bool ok = stream != nullptr;
        for (int k = 0; ok && k < kFrames; ++k) {
            uint8_t* pixels = stream->acquire(&error);
            ok = pixels != nullptr;
            if (ok) {
                std::memcpy(pixels, frames + size_t(k) * kFrameBytes, kFrameBytes);
                stream->submit();
            }
        }
        if (!ok || !stream->finish(&error)) {
            state.SkipWithError("the encode stage failed");
            break;
        }
        ours = seconds(start);
    }
    ::munmap(map, kFrameBytes * kFrames);
    if (const char* keep = std::getenv("EXPORT_BENCH_KEEP"); keep && *keep) {
        std::error_code ec;
        std::filesystem::copy_file(f + "/stage.mp4", std::string(keep) + "/stage.mp4", std::filesystem::copy_options::overwrite_existing, ec);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool toolMade = mediatest::runCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i " + f
        + "/frames.rgba -i " + f + "/tone.wav -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -shortest " + f
        + "/tool.mp4");
    const double tool = seconds(start);
    if (!toolMade) {
        state.SkipWithError("ffmpeg failed on the same frames");
        return;
    }
    state.counters["ours_s"] = ours;
    state.counters["tool_s"] = tool;
    state.counters["ratio"] = ours / tool;
    state.counters["cores"] = cores;
}
BENCHMARK(encodeStage)->Arg(8)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
