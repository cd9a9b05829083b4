// The real renderer behind the exporter on llvmpipe: the demo's slideshow
// (a title, five photographs, the built-in 3D and image-filter transitions,
// music; 15 s, 451 frames) exported at 640 × 360, 1280 × 720 and 1920 × 1080,
// and five photographs still for 3.5 s each with four 0.5 s dissolves and
// music (15.5 s, 466 frames) at 640 × 360 and 1920 × 1080, with the
// renderer's time per frame (setting the time and drawing) apart from the
// exporter's own work (read-back, filing, assembly and the final write).
// A process free to use every processor pins itself to the first 4; one
// already narrowed (`taskset`, as make bench-peers does) keeps its cores.
// EXPORT_BENCH_KEEP=<path> keeps the last movie there (frames to compare).
// EXPORT_BENCH_SONG=<sound file> is the music in place of the demo's own,
// which the process would otherwise write first (a peer given a song made
// beforehand is timed without making it).
// Wall-clock time.

#include "SlideshowDemo.hpp"

#include "TavoloExporter/Source/Exporter/TEExporter.hpp"
#include "TavoloExporter/Source/Exporter/TEFrameRenderer.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <unistd.h>

namespace {

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The slideshow renderer, timed around each frame it draws.
class TimedRenderer final : public TEFrameRenderer {
public:
    TimedRenderer(std::unique_ptr<TEFrameRenderer> inner, std::atomic<double>* seconds)
        : inner_(std::move(inner))
        , seconds_(seconds)
    {
    }
    bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, fnd::Size size,
        std::shared_ptr<MediaManagementProtocol> delegate, fnd::Ref<TCMontage> montage) override
    {
        return inner_->attach(std::move(context), std::move(format), size, std::move(delegate), std::move(montage));
    }
    void renderFrameAtTime(double time) override
    {
        const auto start = std::chrono::steady_clock::now();
        inner_->renderFrameAtTime(time);
        seconds_->store(seconds_->load() + since(start));
    }
    bool lastFrameRepeated() const override { return inner_->lastFrameRepeated(); }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override { return inner_->workingColorSpace(); }
    void cleanup() override { inner_->cleanup(); }

private:
    std::unique_ptr<TEFrameRenderer> inner_;
    std::atomic<double>* seconds_;
};

int pinToFirst(int cores)
{
    cpu_set_t allowed, set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0 && CPU_COUNT(&allowed) < online)
        return CPU_COUNT(&allowed);
    int taken = 0;
    for (int i = 0; i < CPU_SETSIZE && taken < cores; ++i)
        if (CPU_ISSET(i, &allowed)) {
            CPU_SET(i, &set);
            ++taken;
        }
    sched_setaffinity(0, sizeof set, &set);
    return taken;
}

void exportSlideshow(benchmark::State& state, demo::SlideshowKind kind)
{
    const int cores = pinToFirst(4);
    // The demo's effect library as the engine's user library, before the
    // renderer first reads the library folders.
    ::setenv("XDG_DATA_HOME", DEMO_LIBRARY_HOME, 1);
    ::setenv("EGL_PLATFORM", "surfaceless", 0);
    const std::string folder
        = (std::filesystem::temp_directory_path() / ("exporter-demo-bench-" + std::to_string(::getpid()))).string();
    bool generated = false;
    const auto photos = demo::slideshowPhotos(DEMO_PHOTOS, folder + "/photos", &generated);
    const fnd::Size size { double(state.range(0)), double(state.range(1)) };
    const char* given = std::getenv("EXPORT_BENCH_SONG");
    const std::string song = given ? given : "";
    std::atomic<double> render { 0 };
    demo::SlideshowResult result;
    fnd::Ref<TEExporter> exporterRun; // read after the run: its repeated frames
    for (auto _ : state) {
        render = 0;
        result = demo::exportSlideshow(photos, folder + "/work", folder + "/slideshow.mp4", size, [&](TEExporter& exporter) {
            exporterRun = fnd::Ref<TEExporter>::retain(&exporter);
            exporter.setFrameRendererFactory([&](const fnd::Dictionary& parameters) -> std::unique_ptr<TEFrameRenderer> {
                auto inner = TEMakeMontageFrameRenderer(parameters);
                return inner ? std::make_unique<TimedRenderer>(std::move(inner), &render) : nullptr;
            });
        }, song, kind);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
    }
    if (const char* keep = std::getenv("EXPORT_BENCH_KEEP"); keep && *keep && result.ok) {
        std::error_code ec;
        std::filesystem::copy_file(folder + "/slideshow.mp4", keep, std::filesystem::copy_options::overwrite_existing, ec);
    }
    std::filesystem::remove_all(folder);
    const double frames = double(result.frames);
    state.counters["frames"] = frames;
    state.counters["fps"] = frames / result.wallSeconds;
    state.counters["render_ms_per_frame"] = render.load() * 1000 / frames;
    state.counters["exporter_ms_per_frame"] = (result.wallSeconds - render.load()) * 1000 / frames;
    // Frames the renderer proved unchanged: handed to the encoder again, with
    // nothing drawn, read back or converted (none with TE_EXPORT_REUSE=off).
    state.counters["repeated_frames"] = exporterRun ? double(exporterRun->repeatedFrameCount()) : 0.0;
    state.counters["generated_photos"] = generated;
    state.counters["cores"] = cores;
}
void exportDemoSlideshow(benchmark::State& state) { exportSlideshow(state, demo::SlideshowKind::Demo); }
void exportDissolveSlideshow(benchmark::State& state) { exportSlideshow(state, demo::SlideshowKind::Dissolves); }
BENCHMARK(exportDemoSlideshow)->Args({ 640, 360 })->Args({ 1280, 720 })->Args({ 1920, 1080 })->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(exportDissolveSlideshow)->Args({ 640, 360 })->Args({ 1920, 1080 })->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
