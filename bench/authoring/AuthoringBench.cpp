// Authoring's preparation of a layer over N photos whose facts (capture
// dates over three years, keywords, places, resolutions, face regions) are
// set on a document: the clusters with their ratings, the prioritised and
// per-path views, the usable-cluster marking, the cluster order and the
// region records, as one authoring run does them. Reported per photo
// ("per_photo", seconds) at N = 1,000 and 10,000; the second should stay
// within 1.5 times the first (no step grows faster than N log N).
// The process's home and caches are a temporary folder. Wall-clock time.
#include "AuthoringBenchSupport.hpp"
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

const bool kEnvironment = (authoringbench::temporaryHome("authoring-bench"), true);
using authoringbench::factsOf;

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
