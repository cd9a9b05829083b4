// The whole authoring run over N photos (N = 100, 300 and 1,000) whose facts a
// host sets on the document (capture dates over three years, keywords,
// places, resolutions, face regions for a third of them), in the two-layer
// fixture style, to a 10-minute song whose beats are stored, so that no
// analysis is timed; crops included.
// - BM_AuthorDocument: the public run (authorDocument), per photo
//   ("per_photo", seconds): the figure at 1,000 should stay within 1.1 x the
//   figure at 100 (1,000 photos at most 11 x the time of 100, in the whole
//   run and in every step); with the show's length ("show_s") and slides made.
// - BM_AuthoringSteps: the run's steps as the run calls them, each timed on
//   its own (seconds per run, one counter per step).
// - The package of the authored 1,000-photo document: its save
//   (saveToURL, media not preserved) beside the binary property-list write of
//   the montage's data read back as a plain property list (budget 2.5 x), its
//   open (a new document's readFromURL: read and rebuild) beside the plain
//   read (budget 4 x).
// The process's home and caches are a temporary folder. Wall-clock time.
#include "AuthoringBenchSupport.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/tests/AuthoringStyleFixture.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/Data.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/URL.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sf = stylefixture;
using U = TPAuthoringUtilities;
using Clock = std::chrono::steady_clock;

const std::string& home() { return authoringbench::temporaryHome("authoring-run-bench"); }
using authoringbench::factsOf;

constexpr double kSongSeconds = 600;

/// The style library, the 10-minute song (sox) and its stored beats: 120
/// beats a minute, each bar's first beat negative, as the song cache keeps them.
const std::string& song()
{
    static const std::string& made = *new std::string([] {
        const std::string root = home();
        const auto folders = TCEffectLibrary::libraryFolders();
        if (folders.empty() || !sf::writeStyleLibrary(fs::path(folders[0].str())))
            std::abort();
        const std::string path = root + "/song.wav";
        const std::string command = "sox -n -r 8000 -c 1 '" + path + "' synth "
            + std::to_string(int(kSongSeconds)) + " sine 440 vol 0.3";
        if (std::system(command.c_str()) != 0)
            std::abort();
        auto beats = fnd::Array::createMutable();
        for (int k = 0; k * 0.5 < kSongSeconds; ++k)
            beats->addObject(fnd::Value(k % 4 == 0 ? -k * 0.5 : k * 0.5));
        TPSongManager::sharedManager()->storeBeats(beats, fnd::String(path));
        return path;
    }());
    return made;
}

/// The photo paths of a show of n, one list per n.
const std::vector<fnd::String>& pathsOf(size_t n)
{
    static std::map<size_t, std::vector<fnd::String>>& made
        = *new std::map<size_t, std::vector<fnd::String>>;
    auto& paths = made[n];
    if (paths.empty())
        for (size_t i = 0; i < n; ++i)
            paths.emplace_back("/photos/" + std::to_string(n) + "/" + std::to_string(i) + ".jpg");
    return paths;
}

/// A new document as a host gives it: the photos' facts and paths, the song.
fnd::Ref<TPDocument> newDocument(size_t n)
{
    const std::string& audio = song();
    const auto& paths = pathsOf(n);
    auto document = TPDocument::document();
    for (size_t i = 0; i < n; ++i)
        document->setPropertiesForMediaPath(factsOf(i, n), paths[i]);
    document->setVideoPaths(paths);
    document->setAudioPaths({ fnd::String(audio) });
    return document;
}

/// The run's options: the fixture style, seed 42, audio scaling mode 1, the
/// stored beats read (no analysis).
const fnd::Ref<fnd::Dictionary>& options()
{
    static const fnd::Ref<fnd::Dictionary>& made = *new fnd::Ref<fnd::Dictionary>([] {
        auto options = fnd::dynamicRefCast<fnd::Dictionary>(sf::runOptions(42)->mutableCopy());
        options->setObject(fnd::Value(false), fnd::Value(kTPAuthoringCreateBeats));
        return options;
    }());
    return made;
}

// The montages released by closed documents go on the main run loop.
void drainMainRunLoop()
{
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
}

void closeDocument(fnd::Ref<TPDocument>& document)
{
    document->close();
    document = nullptr;
    drainMainRunLoop();
}

void BM_AuthorDocument(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    auto& controller = TPAuthoringController::sharedController();
    double show = 0, slides = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = newDocument(n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(controller.authorDocument(*document, options()));
        state.PauseTiming();
        show = document->videoDuration();
        slides = double(document->allSlides().size());
        closeDocument(document);
        state.ResumeTiming();
    }
    // What was made: the show's length (seconds, against the 600-s song) and its slides.
    state.counters["show_s"] = show;
    state.counters["slides"] = slides;
    state.counters["per_photo"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// Seconds per step, summed over the iterations.
class StepClock {
public:
    template <class Step> void time(const char* name, Step&& step)
    {
        const auto start = Clock::now();
        step();
        seconds_[name] += std::chrono::duration<double>(Clock::now() - start).count();
    }
    void report(benchmark::State& state) const
    {
        double total = 0;
        for (const auto& [name, seconds] : seconds_) {
            state.counters[name] = benchmark::Counter(seconds, benchmark::Counter::kAvgIterations);
            total += seconds;
        }
        state.counters["steps"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    }

private:
    std::map<std::string, double> seconds_;
};

/// The run's steps, as the run calls them, each timed on its own.
void authorByStep(TPDocument& document, StepClock& clock)
{
    auto& controller = TPAuthoringController::sharedController();
    std::lock_guard serialised(TPAuthoringLock());
    TPMontageLock montage(document.montage().get());
    controller.setAuthoredDocument(&document);
    controller.setAuthoring(true);
    U::clearCache();
    controller.setSeed(U::randomSeedFromOptions(options().get()));
    auto work = fnd::dynamicRefCast<fnd::Dictionary>(options()->mutableCopy());
    const fnd::Dictionary* W = work.get();
    U::cacheOptions(W);
    fnd::Ref<TPAudioPlaylist> playlist;
    clock.time("soundtrack", [&] {
        playlist = controller.createAudioPlayListFromAudioPaths(document.audioPaths(), W);
        document.setAudioPlaylist(playlist);
    });
    work->setObject(fnd::Value(playlist->duration()), fnd::Value(kTPAuthoringAudioDuration));
    std::vector<fnd::Ref<TPLayer>> layers;
    for (int64_t index = 0; index < U::numberOfLayersFromOptions(W); ++index) {
        U::updateCacheToLayerIndex(index);
        std::vector<fnd::String> ordered;
        clock.time("order", [&] { ordered = controller.orderImages(document.videoPaths(), W); });
        fnd::Ref<fnd::Array> effects;
        clock.time("effects", [&] { effects = controller.effectsForImages(ordered, W); });
        if (!effects || effects->isEmpty())
            continue;
        fnd::Ref<TPLayer> layer;
        clock.time("containers", [&] {
            layer = controller.createLayerWithImages(ordered, *effects, W);
            layer->setAudioPriority(index + 10);
        });
        layers.push_back(layer);
        clock.time("durations", [&] {
            controller.checkForOffsetsForLayers(layers, W);
            controller.scaleDurationsInLayer(*layer, W);
        });
        std::optional<std::vector<double>> beats;
        clock.time("beats", [&] { beats = controller.beatsForAudioPlaylist(*playlist, W); });
        if (beats && !beats->empty())
            clock.time("fitting", [&] { controller.beatAlignLayer(*layer, *beats, W); });
    }
    clock.time("durations", [&] {
        document.removeAllLayers();
        document.addLayers(layers);
        controller.matchDurationsForLayers(layers, W);
        controller.fillDurationsForLayers(layers, W);
        controller.checkForOffsetsForLayers(layers, W);
    });
    clock.time("colours", [&] { controller.reconfigureColorSchemeInDocument(document, work); });
    clock.time(
        "crops", [&] { TPCropController::sharedController().cropSlidesInDocument(document, W); });
    controller.setAuthoring(false);
    clock.time("versions", [&] {
        document.setDocumentAttribute(
            fnd::Value(controller.collectVersionInformationFromStyle(fnd::String(sf::kStyle))),
            kTPDocumentAuthoringVersions);
    });
    controller.cleanup();
}

void BM_AuthoringSteps(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    StepClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = newDocument(n);
        state.ResumeTiming();
        authorByStep(*document, clock);
        state.PauseTiming();
        closeDocument(document);
        state.ResumeTiming();
    }
    clock.report(state);
}

// The authored 1,000-photo show, saved once, with its plain counterpart.
struct Package {
    fnd::Ref<TPDocument> document;
    fs::path folder;
    fnd::Value plain; // the saved model read back as a plain property list
    fs::path plainFile;
};

const fnd::String kType("mTGE");

fnd::Ref<fnd::URL> urlOf(const fs::path& path)
{
    return fnd::URL::fileURLWithPath(fnd::String(path.string()));
}

Package& package()
{
    static Package& made = *new Package([] {
        Package show;
        show.document = newDocument(1000);
        TPAuthoringController::sharedController().authorDocument(*show.document, options());
        show.folder = fs::path(home()) / "Authored.mtge";
        if (!show.document->saveToURL(*urlOf(show.folder), kType, appkit::NSSaveOperation))
            std::abort();
        auto bytes = fnd::Data::dataWithContentsOfFile(
            fnd::String((show.folder / "data.mtgDoc").string()));
        show.plain = bytes ? fnd::plist::read(*bytes) : fnd::Value();
        if (!show.plain.asDictionary())
            std::abort();
        show.plainFile = fs::path(home()) / "plain.plist";
        if (!fnd::plist::writeFile(fnd::String(show.plainFile.string()), show.plain,
                fnd::plist::Format::Binary, false))
            std::abort();
        return show;
    }());
    return made;
}

void BM_PackageSave(benchmark::State& state)
{
    Package& show = package();
    for (auto _ : state)
        if (!show.document->saveToURL(*urlOf(show.folder), kType, appkit::NSSaveOperation))
            state.SkipWithError("save failed");
}

void BM_PlainWrite(benchmark::State& state)
{
    Package& show = package();
    const fnd::String file(show.plainFile.string());
    for (auto _ : state)
        if (!fnd::plist::writeFile(file, show.plain, fnd::plist::Format::Binary, false))
            state.SkipWithError("write failed");
}

void BM_PackageOpen(benchmark::State& state)
{
    Package& show = package();
    for (auto _ : state) {
        auto document = TPDocument::document();
        if (!document->readFromURL(*urlOf(show.folder), kType))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(document->layers().size());
        state.PauseTiming();
        closeDocument(document);
        state.ResumeTiming();
    }
}

void BM_PlainRead(benchmark::State& state)
{
    Package& show = package();
    const fnd::String file(show.plainFile.string());
    for (auto _ : state) {
        auto value = fnd::plist::readFile(file);
        if (!value.asDictionary())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
}

} // namespace

BENCHMARK(BM_AuthorDocument)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AuthoringSteps)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
