// The authoring run: the document's soundtrack, one layer per entry of the
// style's layout, their durations fitted and aligned, the animated sets,
// colours, crops and the version record, in this order.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <mutex>

using U = TPAuthoringUtilities;

namespace {

std::vector<fnd::String> stringsOf(const fnd::Array* values)
{
    std::vector<fnd::String> strings;
    if (values)
        for (const fnd::Value& value : *values)
            if (value.isString())
                strings.push_back(value.stringValue());
    return strings;
}

fnd::Ref<fnd::Array> arrayOf(const std::vector<fnd::String>& strings)
{
    return fnd::Array::create(std::vector<fnd::Value>(strings.begin(), strings.end()));
}

/// Ends the run however it is left: the run flag down, the run's state dropped.
class RunScope {
public:
    explicit RunScope(TPAuthoringController& controller)
        : mController(controller)
    {
    }
    ~RunScope()
    {
        mController.setAuthoring(false);
        mController.cleanup();
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    TPAuthoringController& mController;
};

} // namespace

uint64_t TPAuthoringController::authorDocument(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    // The document outlives the run even when the run is its last owner's.
    const fnd::Ref<TPDocument> keep = fnd::Ref<TPDocument>::retain(&document);
    startLogging();
    const fnd::Ref<fnd::Dictionary> given = tpcontroller::resolvedOptions(options, document);
    const fnd::Dictionary* O = given.get();
    RunScope scope(*this);
    setAuthoredDocument(&document);

    TPMontageLock montage(document.montage().get());
    setAuthoring(true);
    // A cache left by an earlier operation would answer its own style and layer.
    U::clearCache();

    setSeed(U::randomSeedFromOptions(O));

    const fnd::Ref<fnd::Dictionary> work = tpcontroller::mutableOptions(O);
    const fnd::Dictionary* W = work.get();
    const fnd::String style = tpcontroller::resolveRunStyle(*work);
    U::cacheOptions(W);

    const std::vector<fnd::String> videoPaths = document.videoPaths();
    std::vector<fnd::String> audioPaths = document.audioPaths();
    const bool skipClustering = U::ignoreClusteringForImages(arrayOf(videoPaths).get(), W);

    // Soundtrack. A playlist the builder does not make leaves the document's as it is.
    auto adoptPlaylist = [&](const std::vector<fnd::String>& paths) {
        if (auto playlist = createAudioPlayListFromAudioPaths(paths, W))
            document.setAudioPlaylist(playlist);
    };
    const bool replace = U::replaceAudioPlaylistFromOptions(O);
    if (replace)
        if (auto playlist = document.audioPlaylist())
            playlist->removeAllSongs();
    bool usesDefaultAudio = false;
    if (!audioPaths.empty() && replace) {
        adoptPlaylist(audioPaths);
    } else if (!audioPaths.empty()) {
        auto playlist = document.audioPlaylist();
        if (!playlist || playlist->countOfSongs() != audioPaths.size())
            adoptPlaylist(audioPaths);
    } else if (U::useDefaultAudioFromOptions(W)) {
        usesDefaultAudio = true;
        const std::vector<fnd::String> songs
            = stringsOf(TPStyleManager::sharedManager()->songPathsForStyleID(style).get());
        document.setAudioPaths(songs);
        if (!songs.empty())
            adoptPlaylist(songs);
        audioPaths.insert(audioPaths.end(), songs.begin(), songs.end());
    }

    // Beats: the analysis runs beside the run; every later beat reading
    // waits for it (bounded). It gets a copy of the options as they are now,
    // since the run goes on changing its own.
    const bool align = U::alignToBeatsFromOptions(W);
    if (!usesDefaultAudio && align && !audioPaths.empty() && U::createBeatsFromOptions(O))
        createBeatsThreaded(fnd::dynamicRefCast<fnd::Dictionary>(work->copy()), audioPaths);

    if (auto playlist = document.audioPlaylist())
        if (playlist->duration() > 0 && U::audioScalingModeFromOptions(O) == 1
            && !work->containsKey(fnd::Value(kTPAuthoringAudioDuration)))
            work->setObject(
                fnd::Value(playlist->duration()), fnd::Value(kTPAuthoringAudioDuration));

    // Layers: the layout's entries by index; an entry without effects makes
    // no layer and keeps its index, so later layers keep their priorities.
    std::vector<fnd::Ref<TPLayer>> layers;
    const int64_t count = U::numberOfLayersFromOptions(W);
    for (int64_t index = 0; index < count; ++index) {
        U::updateCacheToLayerIndex(index);
        const std::vector<fnd::String> ordered = orderImages(videoPaths, W);
        if (!skipClustering && ordered.size() > 2)
            setupClustersWithPaths(videoPaths, W);
        const fnd::Ref<fnd::Array> effects = effectsForImages(ordered, W);
        if (!effects || effects->isEmpty())
            continue;
        const fnd::Ref<TPLayer> layer = createLayerWithImages(ordered, *effects, W);
        if (!layer)
            continue;
        layer->setAudioPriority(index + 10);
        layers.push_back(layer);
        checkForOffsetsForLayers(layers, W);
        scaleDurationsInLayer(*layer, W);
        if (align && !audioPaths.empty())
            if (auto playlist = document.audioPlaylist())
                if (const auto beats = beatsForAudioPlaylist(*playlist, W);
                    beats && !beats->empty())
                    beatAlignLayer(*layer, *beats, W);
    }

    document.removeAllLayers();
    document.addLayers(layers);
    for (const auto& layer : layers)
        if (layer->isAnimatedSetLayer())
            createAnimatedSetsInLayer(*layer, work);

    matchDurationsForLayers(layers, W);
    fillDurationsForLayers(layers, W);
    checkForOffsetsForLayers(layers, W);
    reconfigureColorSchemeInDocument(document, work);
    // The crop pass names each slide's layer in its options; with the cache
    // still fixed on the last layer every slide would be cropped as that one's.
    U::updateCacheToLayerIndex(-1);
    {
        TPCropController& crops = TPCropController::sharedController();
        TPCropController::GeneratorScope drawsFromThisRun(crops, runGenerator());
        crops.cropSlidesInDocument(document, W);
    }
    setAuthoring(false);

    if (U::collectVersionInformationFromOptions(O))
        document.setDocumentAttribute(
            fnd::Value(collectVersionInformationFromStyle(style)), kTPDocumentAuthoringVersions);
    finishLogging();
    return seed();
}
