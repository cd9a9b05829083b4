// The document package's save and open beside the binary property-list
// writer and reader, in one run. The show: one serial layer of slides/2.5
// effect containers with dissolves, two or three slides each (a filter and
// an opacity path on every slide, a filter on every effect) and a background
// playlist of ten songs; media are not preserved. Save is saveToURL (the
// package written whole beside the old one, then swapped in); open is a new
// document's readFromURL (the model read, then the producer tree rebuilt).
// The plain figures write and read, as one binary property-list file, the
// dictionary the model's saved form reads back as. Sizes 100 and 1,000
// slides, for the cost per slide. Wall-clock time; run under `taskset -c 0`
// for one core.
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentKeys.hpp"
#include "TavoloProducer/model/audio/TPSong.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/URL.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fnd::String kType("mTGE");

const fs::path& root()
{
    static const fs::path& made = *new fs::path([] {
        auto path = fs::temp_directory_path() / ("package-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }());
    static const bool cleaned = (std::atexit([] { fs::remove_all(root()); }), true);
    (void)cleaned;
    return made;
}

fnd::Ref<fnd::URL> urlOf(const fs::path& path) { return fnd::URL::fileURLWithPath(fnd::String(path.string())); }

// Lets the montages released by closed documents go (their last release is
// posted to the main run loop).
void drainMainRunLoop() { fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now()); }

fnd::Ref<TPDocument> makeShow(int slides)
{
    auto doc = TPDocument::document();
    auto layer = TPLayer::layer();
    doc->addLayer(layer);
    const int containers = slides * 2 / 5;
    int made = 0;
    for (int c = 0; c < containers; ++c) {
        const int count = c == containers - 1 ? slides - made : (c % 2 ? 3 : 2);
        std::vector<fnd::Ref<TPSlide>> shown;
        for (int s = 0; s < count; ++s, ++made) {
            auto slide = TPSlide::slideWithPath(fnd::String("/bench/photos/photo-" + std::to_string(made) + ".jpg"));
            slide->addFilter(TPFilter::filterWithID(fnd::String("sepia")));
            auto path = TPAnimationPath::animationPath();
            path->addKeyframe(TPAnimationKeyframe1D::keyframe1DWithScalar(0, 0));
            path->addKeyframe(TPAnimationKeyframe1D::keyframe1DWithScalar(1, 1));
            slide->setAnimationPathForKey(path, fnd::String("opacity"));
            shown.push_back(slide);
        }
        auto effect = TPEffect::effectWithEffectID(fnd::String("Bench"));
        effect->addSlides(shown);
        effect->addFilter(TPFilter::filterWithID(fnd::String("blur")));
        auto container = TPEffectContainer::effectContainer();
        container->addEffect(effect);
        container->setDuration(4);
        auto transition = TPTransition::transitionWithTransitionID(fnd::String("Dissolve"));
        transition->setDuration(1);
        container->setTransition(transition);
        layer->addEffectContainer(container);
    }
    for (int i = 0; i < 10; ++i) {
        const fnd::String song("/bench/songs/song-" + std::to_string(i) + ".m4a");
        doc->setPropertiesForMediaPath(fnd::Dictionary::createMutable({
                                           { fnd::Value(kTPMetaDataMediaType), fnd::Value(int64_t { 1 }) },
                                           { fnd::Value(kTPMetaDataStartTime), fnd::Value(0.0) },
                                           { fnd::Value(kTPMetaDataStopTime), fnd::Value(120.0) },
                                           { fnd::Value(kTPMetaDataDuration), fnd::Value(120.0) },
                                       }),
            song);
        doc->audioPlaylist()->addSong(TPSong::songWithPath(song));
    }
    return doc;
}

// One show per size, saved once, with its plain counterpart.
struct Show {
    fnd::Ref<TPDocument> doc;
    fs::path package;
    fnd::Value plain; // the saved form read back as a plain property list
    fs::path plainFile;
};

Show& showOf(int slides)
{
    static std::map<int, Show> shows;
    auto [it, made] = shows.try_emplace(slides);
    Show& show = it->second;
    if (made) {
        show.doc = makeShow(slides);
        show.package = root() / ("Show-" + std::to_string(slides) + ".mtge");
        if (!show.doc->saveToURL(*urlOf(show.package), kType, appkit::NSSaveOperation))
            std::abort();
        auto bytes = fnd::Data::dataWithContentsOfFile(fnd::String((show.package / "data.mtgDoc").string()));
        show.plain = bytes ? fnd::plist::read(*bytes) : fnd::Value();
        if (!show.plain.asDictionary())
            std::abort();
        show.plainFile = root() / ("plain-" + std::to_string(slides) + ".plist");
        if (!fnd::plist::writeFile(fnd::String(show.plainFile.string()), show.plain, fnd::plist::Format::Binary, false))
            std::abort();
    }
    return show;
}

void BM_PackageSave(benchmark::State& state)
{
    Show& show = showOf(int(state.range(0)));
    for (auto _ : state)
        if (!show.doc->saveToURL(*urlOf(show.package), kType, appkit::NSSaveOperation))
            state.SkipWithError("save failed");
}

void BM_PlainWrite(benchmark::State& state)
{
    Show& show = showOf(int(state.range(0)));
    const fnd::String file(show.plainFile.string());
    for (auto _ : state)
        if (!fnd::plist::writeFile(file, show.plain, fnd::plist::Format::Binary, false))
            state.SkipWithError("write failed");
}

void BM_PackageOpen(benchmark::State& state)
{
    Show& show = showOf(int(state.range(0)));
    for (auto _ : state) {
        auto doc = TPDocument::document();
        if (!doc->readFromURL(*urlOf(show.package), kType))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(doc->layers().size());
        state.PauseTiming();
        doc->close();
        doc = nullptr;
        drainMainRunLoop();
        state.ResumeTiming();
    }
}

void BM_PlainRead(benchmark::State& state)
{
    Show& show = showOf(int(state.range(0)));
    const fnd::String file(show.plainFile.string());
    for (auto _ : state) {
        auto value = fnd::plist::readFile(file);
        if (!value.asDictionary())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
}

} // namespace

BENCHMARK(BM_PlainWrite)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageSave)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageOpen)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
