// The service programs beside the same work in process, in one run.
// Frames: a 10-s 1080p file (300 frames), H.264 (argument 0) or QuickTime
// Animation (argument 1, a codec the renderer sends to the server), shown
// frame by frame as XRGB8 through TRMovieServer (decode into a segment, reply, the client's
// mapping (one per segment, as the renderer keeps them) and its copy out),
// through an in-process decompression session with the same copy, and by
// `ffmpeg -i f -f rawvideo -pix_fmt 0rgb -` into /dev/null. Goal: the
// server at least 0.8 x the in-process frame rate.
// Analysis: a 3-minute 44.1 kHz stereo click track through TPQT32Server
// and through an in-process analyzer. Goal: at least 0.95 x.
// Wall-clock time; run it with `taskset` for a fixed core count.
#include "services/TRMovieServer/TRMovieServer.hpp"
#include "services/protocols/ServiceProtocols.hpp"

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "ToolFixtures.hpp"

#include "ipc/Proxy.hpp"
#include "ipc/SharedFrames.hpp"

#include "fnd/BoxedValue.hpp"
#include "media/Movie.hpp"
#include "media/VideoDecode.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kFrames = 300;
constexpr double kRate = 30;

const std::string& folder()
{
    static const std::string& f = *new std::string([] {
        const std::string made = std::filesystem::temp_directory_path() / ("ipc-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }());
    static const bool cleaned = (std::atexit([] { std::filesystem::remove_all(folder()); }), true);
    (void)cleaned;
    return f;
}

// The movie of a codec: 0 H.264, 1 QuickTime Animation.
const std::string& movie(int64_t codec)
{
    static const std::string paths[2] = { [] {
        const std::string p = folder() + "/hd.mp4";
        mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 -c:v libx264 -preset veryfast "
            "-pix_fmt yuv420p " + p);
        return p;
    }(), [] {
        const std::string p = folder() + "/hd-animation.mov";
        mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 -c:v qtrle " + p);
        return p;
    }() };
    return paths[codec];
}

const std::string& song()
{
    static const std::string path = [] {
        const std::string p = folder() + "/song.wav";
        mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=sin(2*PI*1000*mod(t\\,0.5))*exp(-mod(t\\,0.5)*300):s=44100\" "
            "-t 180 -ac 2 " + p);
        return p;
    }();
    return path;
}

std::vector<uint8_t> gPixels(size_t(1920) * 1080 * 4);

void copyOut(const uint8_t* base, size_t rowBytes, int width, int height)
{
    for (int y = 0; y < height; ++y)
        std::memcpy(gPixels.data() + size_t(y) * size_t(width) * 4, base + size_t(y) * rowBytes, size_t(width) * 4);
    benchmark::DoNotOptimize(gPixels.data());
}

void framesInProcess(benchmark::State& state)
{
    // In process every codec is decoded, as in the server.
    ::setenv("MEDIA_OUT_OF_PROCESS_DECODE", "none", 1);
    const std::string& path = movie(state.range(0)); // made before the clock runs
    for (auto _ : state) {
        auto m = media::Movie::createWithFile(fnd::String(path));
        fnd::Ref<media::Track> track;
        for (const auto& t : m->trackObjects())
            if (t->kind() == media::MovieTrackKind::Video)
                track = t;
        media::VisualContextOptions options;
        options.width = 1920;
        options.height = 1080;
        options.layout = media::PixelLayout::XRGB8;
        auto context = media::VisualContext::create(options);
        auto session = media::DecompressionSession::create(*track, context, nullptr);
        const int64_t scale = session->mediaTimeScale();
        for (int i = 0; i < kFrames; ++i) {
            session->showDisplayTime(int64_t(i) * scale / int64_t(kRate));
            auto frame = context->copyImage();
            copyOut(frame->base(), frame->rowBytes(), frame->width(), frame->height());
        }
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void framesThroughServer(benchmark::State& state)
{
    // Started once, as the renderer does; each pass opens the movie again,
    // as the in-process pass does.
    const ipc::Launched launched = ipc::launchService(TR_MOVIE_SERVER, services::movieFrameProtocol());
    const std::string& path = movie(state.range(0));
    for (auto _ : state) {
        const auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(1920, 1080));
        launched.proxy->call("configureMovieAtPath:forSize:andKey:", { fnd::Value(path), fnd::Value(size), fnd::Value("1") });
        std::map<std::string, std::unique_ptr<ipc::FrameMapping>> mappings;
        for (int i = 0; i < kFrames; ++i) {
            const auto reply
                = launched.proxy->call("imageFromMovieForKey:atTime:", { fnd::Value("1"), fnd::Value(double(i) / kRate) }).result.asDictionary();
            if (!reply) {
                state.SkipWithError("no frame");
                return;
            }
            const std::string name(reply->objectForKey(fnd::Value("name")).asString().utf8());
            auto& mapping = mappings[name];
            std::string error;
            if (!mapping)
                mapping = ipc::openFrame(*reply, launched.proxy.get(), &error);
            copyOut(mapping->bytes(), mapping->rowBytes(), mapping->width(), mapping->height());
        }
        launched.proxy->call("releaseStuffForKey:", { fnd::Value("1") });
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The server's root object in this process: its shared segments and its
// reply, without the socket or a second process, to split the server's
// cost into the root's and the crossing's.
void framesThroughRootInProcess(benchmark::State& state)
{
    ::setenv("MEDIA_OUT_OF_PROCESS_DECODE", "none", 1);
    const std::string& path = movie(state.range(0));
    for (auto _ : state) {
        services::TRMovieServer root;
        root.configureMovie(fnd::String(path), fnd::makeSize(1920, 1080), "1");
        std::map<std::string, std::unique_ptr<ipc::FrameMapping>> mappings;
        for (int i = 0; i < kFrames; ++i) {
            const auto reply = root.imageFromMovie("1", double(i) / kRate);
            if (!reply) {
                state.SkipWithError("no frame");
                return;
            }
            const std::string name(reply->objectForKey(fnd::Value("name")).asString().utf8());
            auto& mapping = mappings[name];
            std::string error;
            if (!mapping)
                mapping = ipc::openFrame(*reply, nullptr, &error);
            copyOut(mapping->bytes(), mapping->rowBytes(), mapping->width(), mapping->height());
        }
        root.releaseStuff("1");
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void framesByTheTool(benchmark::State& state)
{
    const std::string& path = movie(state.range(0));
    for (auto _ : state)
        mediatest::runCommand("ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt 0rgb - > /dev/null");
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void analysisInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const fnd::String path(song());
        auto analyzer = tavolo::beats::TPAudioAnalyzer::initWithFilePath(&path);
        benchmark::DoNotOptimize(analyzer->analyzeForSensitivity(50));
        benchmark::DoNotOptimize(analyzer->onsets());
    }
}

void analysisThroughServer(benchmark::State& state)
{
    const ipc::Launched launched = ipc::launchService(TP_QT32_SERVER, services::audioAnalysisProtocol());
    for (auto _ : state)
        benchmark::DoNotOptimize(launched.proxy->call("analyzeAudioAtPath:songDescription:beatArray:", { fnd::Value(song()) }));
}

BENCHMARK(framesInProcess)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framesThroughServer)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framesThroughRootInProcess)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framesByTheTool)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(analysisInProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(analysisThroughServer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
