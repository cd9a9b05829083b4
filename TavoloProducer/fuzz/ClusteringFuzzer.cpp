// libFuzzer target of authoring's clustering, ordering and region records:
// the bytes are decoded into per-path facts of a document (capture dates,
// keywords, places, resolutions and region rectangles, each of any type or
// none, as files and the asset cache give them), then the paths are
// clustered and rated, the prioritised and per-path views taken, the usable
// clusters marked, the paths ordered in every presentation order, and the
// region records built. A record whose ratio is not finite is a finding.
// Paths come from a small set, so repeats are common and the shared asset
// cache stays bounded. The process's home and caches are a temporary folder.

#include "FuzzHome.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kMostPaths = 200;
constexpr int kDistinctPaths = 48;

/// A fact value of a kind the input picks: the right kind, text, a number or an array.
fnd::Value numberLike(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return fnd::Value(in.ConsumeFloatingPoint<double>());
    case 1:
        return fnd::Value(in.ConsumeIntegralInRange<int>(-90, 90));
    case 2:
        return fnd::Value(in.ConsumeRandomLengthString(16));
    default:
        return fnd::Value(fnd::Array::create({ fnd::Value(in.ConsumeIntegral<int8_t>()) }));
    }
}

fnd::Value dateLike(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: // seconds from the reference date, within some decades
        return fnd::Value(fnd::Date(double(in.ConsumeIntegral<int32_t>())));
    case 1: // any double: far past and future, not finite
        return fnd::Value(fnd::Date(in.ConsumeFloatingPoint<double>()));
    case 2:
        return fnd::Value(in.ConsumeRandomLengthString(24));
    default:
        return fnd::Value(in.ConsumeIntegral<int64_t>());
    }
}

fnd::Value regionText(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return fnd::Value(in.ConsumeRandomLengthString(40));
    double v[4];
    for (double& x : v)
        x = in.ConsumeBool() ? in.ConsumeProbability<double>() : in.ConsumeFloatingPoint<double>();
    return fnd::Value(fnd::stringFromRect(fnd::makeRect(v[0], v[1], v[2], v[3])));
}

fnd::Ref<fnd::Dictionary> factsFrom(FuzzedDataProvider& in)
{
    auto facts = fnd::Dictionary::createMutable();
    const uint8_t present = in.ConsumeIntegral<uint8_t>();
    if (present & 1)
        facts->setObject(dateLike(in), fnd::Value(kTPMetaDataCreationDate));
    if (present & 2) {
        auto keywords = fnd::Array::createMutable();
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
            keywords->addObject(in.ConsumeBool() ? fnd::Value(in.ConsumeRandomLengthString(6))
                                                 : numberLike(in));
        facts->setObject(in.ConsumeBool() ? fnd::Value(keywords) : numberLike(in),
            fnd::Value(kTPMetaDataKeywords));
    }
    if (present & 4)
        facts->setObject(numberLike(in), fnd::Value(kTPMetaDataLatitude));
    if (present & 8)
        facts->setObject(numberLike(in), fnd::Value(kTPMetaDataLongitude));
    if (present & 16)
        facts->setObject(numberLike(in), fnd::Value(kTPMetaDataAltitude));
    if (present & 32) {
        fnd::Value resolution;
        if (in.ConsumeBool())
            resolution = fnd::Value(fnd::stringFromSize(fnd::makeSize(
                in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>())));
        else
            resolution = in.ConsumeBool() ? fnd::Value(in.ConsumeRandomLengthString(20)) : numberLike(in);
        facts->setObject(resolution, fnd::Value(kTPMetaDataResolution));
    }
    if (present & 64) {
        auto regions = fnd::Array::createMutable();
        for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n)
            regions->addObject(in.ConsumeBool() ? regionText(in) : numberLike(in));
        facts->setObject(fnd::Value(regions), fnd::Value(kTPMetaDataRegionOfInterestRectangles));
    }
    facts->setObject(fnd::Value(present & 128 ? 3 : 2), fnd::Value(kTPMetaDataMediaType));
    return facts;
}

void checkRecords(TPAuthoringController& authoring, const std::vector<fnd::String>& paths)
{
    for (const fnd::String& path : paths) {
        auto record = authoring.roiInformationForPath(path);
        if (!record)
            __builtin_trap();
        for (const char* key : { "aspectRatio", "imageAspectRatio" }) {
            const fnd::Value ratio = record->objectForKey(fnd::Value(key));
            if (!ratio.isSingle() || !std::isfinite(ratio.floatValue()))
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    producerfuzz::useTemporaryHome("clustering-fuzzer");
    // The skipped assets are logged; the lines are of no use here.
    fnd::setLogSinkForTesting([](std::string_view) { });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    const int order = in.ConsumeIntegralInRange<int>(-1, 7);
    const bool insideRun = in.ConsumeBool();
    const uint64_t seed = in.ConsumeIntegral<uint64_t>();

    auto document = TPDocument::document();
    std::vector<fnd::String> paths;
    while (in.remaining_bytes() > 0 && paths.size() < kMostPaths) {
        const fnd::String path(
            "/fuzz/" + std::to_string(in.ConsumeIntegralInRange<int>(0, kDistinctPaths - 1)) + ".jpg");
        if (in.ConsumeBool())
            document->setPropertiesForMediaPath(factsFrom(in), path);
        paths.push_back(path);
    }

    TPAuthoringController authoring;
    authoring.setAuthoredDocument(document.get());
    authoring.setSeed(seed);
    authoring.setupClustersWithPaths(paths, nullptr);
    auto clusters = TPClusterController::sharedController();
    clusters->addPaths(std::vector<fnd::String>(paths.begin(), paths.begin() + long(paths.size() / 3)),
        fnd::String("user"));
    (void)clusters->orderedAndPrioritizedSlideClusters();
    const auto lists = clusters->clustersBasedOnOrderedPaths(paths);
    authoring.findUsableClustersForUserDefinedSlideOrderPresentation(paths, lists);
    (void)clusters->findTitleSlides(3);
    (void)clusters->nextLeastUsedSlides(4, 0, true);

    authoring.setAuthoring(insideRun);
    auto options = fnd::Dictionary::create({ { fnd::Value(kTPAuthoringImageOrderingMode), fnd::Value(order) } });
    const auto ordered = authoring.orderImages(paths, options.get());
    // Every order shows each given path and no other; only the cluster order
    // may show a repeated path more or fewer times (it places whole clusters).
    std::multiset<std::string> given, shown;
    for (const auto& path : paths)
        given.insert(path.str());
    for (const auto& path : ordered)
        shown.insert(path.str());
    if (order == 0 ? std::set<std::string>(given.begin(), given.end())
                != std::set<std::string>(shown.begin(), shown.end())
                   : given != shown)
        __builtin_trap();
    authoring.cacheROIInformationForImages(ordered, options.get());
    checkRecords(authoring, ordered);

    authoring.cleanupClusters();
    authoring.cleanup();
    authoring.setAuthoredDocument(nullptr);
    document->close();
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
