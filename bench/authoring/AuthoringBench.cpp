// Authoring's preparation of a layer over N photos whose facts (capture
// dates over three years, keywords, places, resolutions, face regions) are
// set on a document: the clusters with their ratings, the prioritised and
// per-path views, the usable-cluster marking, the cluster order and the
// region records, as one authoring run does them. Reported per photo
// ("per_photo", seconds) at N = 1,000 and 10,000; the second should stay
// within 1.5 times the first (no step grows faster than N log N).
// The process's home and caches are a temporary folder. Wall-clock time.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Log.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// Home, caches and zone of the process, set before any manager starts.
const bool kEnvironment = [] {
    std::string pattern = (fs::temp_directory_path() / "authoring-bench-XXXXXX").string();
    if (const char* made = ::mkdtemp(pattern.data())) {
        const std::string home(made);
        ::setenv("HOME", made, 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("FND_LOCAL_ROOT", (home + "/local").c_str(), 1);
        static const std::string root = home;
        std::atexit([] { fs::remove_all(root); });
    }
    ::setenv("TZ", "UTC", 1);
    // The controller logs nothing at level 0; the asset cache may.
    fnd::setLogSinkForTesting([](std::string_view) { });
    return true;
}();

constexpr const char* kKeywords[] = { "family", "beach", "city", "hike", "party", "snow", "zoo",
    "garden", "concert", "market", "museum", "harbour" };
constexpr double kPlaces[][2] = { { 45.07, 7.68 }, { 41.90, 12.49 }, { 48.85, 2.35 },
    { 52.52, 13.40 }, { 40.41, -3.70 }, { 59.33, 18.06 }, { 38.72, -9.14 }, { 50.08, 14.43 } };

/// The facts of photo i of n: taken over three years in bursts of a few
/// minutes, a keyword or two, a place for most, landscape or portrait, and
/// one to three face regions for a third of them.
fnd::Ref<fnd::Dictionary> factsOf(size_t i, size_t n)
{
    auto facts = fnd::Dictionary::createMutable();
    const double threeYears = 3 * 365.0 * 86400;
    const double burst = double(i / 7) * (threeYears / double(n / 7 + 1));
    facts->setObject(fnd::Value(fnd::Date(7.3e8 + burst + double(i % 7) * 40)),
        fnd::Value(kTPMetaDataCreationDate));
    auto keywords = fnd::Array::createMutable();
    keywords->addObject(fnd::Value(kKeywords[(i / 11) % std::size(kKeywords)]));
    if (i % 3 == 0)
        keywords->addObject(fnd::Value(kKeywords[(i / 5) % std::size(kKeywords)]));
    facts->setObject(fnd::Value(keywords), fnd::Value(kTPMetaDataKeywords));
    if (i % 5 != 0) {
        const auto& place = kPlaces[(i / 13) % std::size(kPlaces)];
        facts->setObject(fnd::Value(place[0]), fnd::Value(kTPMetaDataLatitude));
        facts->setObject(fnd::Value(place[1]), fnd::Value(kTPMetaDataLongitude));
        facts->setObject(fnd::Value(double(i % 4) * 10), fnd::Value(kTPMetaDataAltitude));
    }
    const bool portrait = i % 4 == 1;
    facts->setObject(fnd::Value(fnd::stringFromSize(fnd::makeSize(portrait ? 3000 : 4000,
                         portrait ? 4000 : 3000))),
        fnd::Value(kTPMetaDataResolution));
    if (i % 3 == 0) {
        auto regions = fnd::Array::createMutable();
        for (size_t r = 0; r <= i % 3 + (i / 3) % 3; ++r)
            regions->addObject(fnd::Value(
                fnd::stringFromRect(fnd::makeRect(0.1 + 0.25 * double(r), 0.2, 0.2, 0.3))));
        facts->setObject(fnd::Value(regions), fnd::Value(kTPMetaDataRegionOfInterestRectangles));
    }
    facts->setObject(fnd::Value(2), fnd::Value(kTPMetaDataMediaType));
    return facts;
}

/// A document holding the facts of n photos, and their paths; one per n.
struct Library {
    fnd::Ref<TPDocument> document;
    std::vector<fnd::String> paths;
};

const Library& library(size_t n)
{
    (void)kEnvironment;
    static std::map<size_t, Library>& made = *new std::map<size_t, Library>;
    Library& library = made[n];
    if (!library.document) {
        library.document = TPDocument::document();
        library.paths.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            library.paths.emplace_back("/photos/" + std::to_string(i) + ".jpg");
            library.document->setPropertiesForMediaPath(factsOf(i, n), library.paths.back());
        }
    }
    return library;
}

const fnd::Ref<fnd::Dictionary>& clusterOrder()
{
    static const fnd::Ref<fnd::Dictionary>& options = *new fnd::Ref<fnd::Dictionary>(
        fnd::Dictionary::create({ { fnd::Value(kTPAuthoringImageOrderingMode), fnd::Value(0) } }));
    return options;
}

void perPhoto(benchmark::State& state, size_t n)
{
    state.counters["per_photo"] = benchmark::Counter(double(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// The slides filed into their clusters, then rated and prioritised.
void BM_ClusteringAndRatings(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Library& photos = library(n);
    TPAuthoringController authoring;
    authoring.setAuthoredDocument(photos.document.get());
    for (auto _ : state) {
        authoring.setupClustersWithPaths(photos.paths, clusterOrder().get());
        benchmark::DoNotOptimize(
            TPClusterController::sharedController()->orderedAndPrioritizedSlideClusters());
        authoring.cleanupClusters();
    }
    perPhoto(state, n);
}

/// The cluster order over clusters set up before, and the usable-cluster marking.
void BM_ClusterOrder(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Library& photos = library(n);
    TPAuthoringController authoring;
    authoring.setAuthoredDocument(photos.document.get());
    authoring.setAuthoring(true);
    authoring.setupClustersWithPaths(photos.paths, clusterOrder().get());
    auto clusters = TPClusterController::sharedController();
    for (auto _ : state) {
        const auto ordered = authoring.orderImages(photos.paths, clusterOrder().get());
        authoring.findUsableClustersForUserDefinedSlideOrderPresentation(
            ordered, clusters->clustersBasedOnOrderedPaths(ordered));
    }
    authoring.cleanupClusters();
    perPhoto(state, n);
}

/// The region-of-interest records of every photo.
void BM_RegionRecords(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Library& photos = library(n);
    TPAuthoringController authoring;
    authoring.setAuthoredDocument(photos.document.get());
    for (auto _ : state) {
        authoring.cacheROIInformationForImages(photos.paths, clusterOrder().get());
        benchmark::DoNotOptimize(authoring.cachedROIInformation());
    }
    authoring.cleanup();
    perPhoto(state, n);
}

/// All of it, as a run prepares one layer.
void BM_PrepareLayer(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Library& photos = library(n);
    TPAuthoringController authoring;
    authoring.setAuthoredDocument(photos.document.get());
    authoring.setAuthoring(true);
    for (auto _ : state) {
        authoring.setupClustersWithPaths(photos.paths, clusterOrder().get());
        auto clusters = TPClusterController::sharedController();
        benchmark::DoNotOptimize(clusters->orderedAndPrioritizedSlideClusters());
        const auto ordered = authoring.orderImages(photos.paths, clusterOrder().get());
        authoring.findUsableClustersForUserDefinedSlideOrderPresentation(
            ordered, clusters->clustersBasedOnOrderedPaths(ordered));
        authoring.cacheROIInformationForImages(ordered, clusterOrder().get());
        benchmark::DoNotOptimize(authoring.cachedROIInformation());
        authoring.cleanupClusters();
    }
    authoring.cleanup();
    perPhoto(state, n);
}

#define AUTHORING_BENCHMARK(name)                                                                  \
    BENCHMARK(name)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
AUTHORING_BENCHMARK(BM_ClusteringAndRatings);
AUTHORING_BENCHMARK(BM_ClusterOrder);
AUTHORING_BENCHMARK(BM_RegionRecords);
AUTHORING_BENCHMARK(BM_PrepareLayer);

} // namespace
