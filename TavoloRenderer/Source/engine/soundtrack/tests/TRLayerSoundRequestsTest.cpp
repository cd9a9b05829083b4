// What layers of a real tree ask of the playback soundtrack: the top-level
// plug's ID, priority, loops and duration, the layer's start in the show
// summed over the walk up, which layers have sound, and which removal takes
// the movie with it.

#include "TavoloRenderer/Source/engine/soundtrack/TRLayerSoundRequests.hpp"

#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

#include <mutex>

namespace {

using trsoundtracktest::SoundtrackBuilder;
using LayerSoundRequests = SoundtrackBuilder;

struct RequestRecorder final : TRLayerAudioHandler {
    explicit RequestRecorder(MediaManagementProtocol* assets)
        : delegate(assets)
    {
    }
    void addTracksForLayer(TRLayer& layer, bool volumeOnly) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (auto request = trsoundtrack::addRequestForLayer(layer, delegate, volumeOnly))
            adds[request->plug.get()] = *request;
    }
    void removeTracksForLayer(TRLayer& layer, bool canRemoveMovie) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (auto request = trsoundtrack::removeRequestForLayer(layer, canRemoveMovie))
            removes[layer.plug()] = *request;
    }
    MediaManagementProtocol* delegate;
    std::mutex mutex;
    std::map<const TCPlug*, TRPlaybackSoundtrack::AddRequest> adds;
    std::map<const TCPlug*, TRPlaybackSoundtrack::RemoveRequest> removes;
};

} // namespace

TEST_F(LayerSoundRequests, TopLevelWalkGivesIDPriorityAndOffset)
{
    trlayertest::LeafLayers leaves;
    auto renderer = TRRenderer::createWithParameters();
    auto recorder = std::make_shared<RequestRecorder>(&assets);
    TRSetLayerAudioHandler(recorder);

    montage->lock();
    auto& root = trlayertest::rootContainer(*montage);
    montage->rootPlug()->setMainDuration(30);
    // "main" from 3 s holds "inner" from 2 s, whose playlist has a song.
    auto group = montage->createParallelizerContainer();
    auto main = root.setPlugForContainer(group, fnd::String("main"));
    main->setTimeIn(3);
    main->setMainDuration(10);
    main->setNumberOfLoops(2);
    main->setAudioPriority(7);
    auto inner = trlayertest::addEffectChild(*montage, *group, "inner", 5);
    inner->setTimeIn(2);
    inner->container()->audioPlaylistCreateIfNeeded()->addSongForAsset(
        montage->audioAssetForFileAtPath(fnd::String((folder / "song.wav").string())));
    // A top-level effect whose movie slide sounds, and one whose slide is
    // past the effect's image inputs (shows nothing, sounds nothing).
    auto movies = trlayertest::addEffectChild(*montage, root, "movies", 10);
    auto moviesEffect = fnd::dynamicRefCast<TCContainerEffect>(movies->container());
    moviesEffect->setEffectID(fnd::String("TwoUp"));
    moviesEffect->addSlidesForAssets(
        { montage->videoAssetForFileAtPath(fnd::String((folder / "a.mkv").string())) });
    auto hidden = trlayertest::addEffectChild(*montage, root, "hidden", 10);
    auto hiddenEffect = fnd::dynamicRefCast<TCContainerEffect>(hidden->container());
    hiddenEffect->setEffectID(fnd::String("TwoUp"));
    auto slides = hiddenEffect->addSlidesForAssets(
        { montage->videoAssetForFileAtPath(fnd::String((folder / "b.jpg").string())),
            montage->videoAssetForFileAtPath(fnd::String((folder / "c.jpg").string())),
            montage->videoAssetForFileAtPath(fnd::String((folder / "d.mkv").string())) });
    montage->unlock();

    auto top = TRCreateTopLayer(*montage->rootPlug(), renderer->parameters());
    ASSERT_TRUE(top);
    for (double t : { 0.0, 0.5, 1.0 })
        top->prerenderInContext(trlayertest::headlessContext(), t);
    {
        std::lock_guard<std::mutex> guard(recorder->mutex);
        ASSERT_EQ(recorder->adds.size(), 2u);
        const auto& request = recorder->adds.at(inner.get());
        EXPECT_EQ(request.plugID, "main");
        EXPECT_DOUBLE_EQ(request.timeOffset, 5.0);
        EXPECT_EQ(request.audioPriority, 7);
        EXPECT_DOUBLE_EQ(request.numberOfLoops, 2);
        EXPECT_DOUBLE_EQ(request.fullDuration, 10);
        EXPECT_FALSE(request.updateVolumeOnly);
        EXPECT_EQ(recorder->adds.at(movies.get()).plugID, "movies");
        EXPECT_FALSE(recorder->adds.contains(hidden.get()));
        EXPECT_FALSE(
            recorder->adds.contains(main.get())); // a group without a playlist has no sound
    }
    // A new start rebuilds the layer's sound; with the automatic switch
    // every plug but "backgroundAudio" has priority 1.
    gAutomaticFadeOutAndDucking = true;
    montage->lock();
    inner->setTimeIn(2.5);
    montage->unlock();
    top->prerenderInContext(trlayertest::headlessContext(), 1.5);
    {
        std::lock_guard<std::mutex> guard(recorder->mutex);
        EXPECT_DOUBLE_EQ(recorder->adds.at(inner.get()).timeOffset, 5.5);
        EXPECT_EQ(recorder->adds.at(inner.get()).audioPriority, 1);
    }
    // Leaving: only the top-level layer's own removal takes the movie.
    top->prerenderInContext(trlayertest::headlessContext(), 1e250);
    {
        std::lock_guard<std::mutex> guard(recorder->mutex);
        ASSERT_TRUE(
            recorder->removes.contains(inner.get()) && recorder->removes.contains(main.get()));
        EXPECT_FALSE(recorder->removes.at(inner.get()).removeMovie);
        EXPECT_TRUE(recorder->removes.at(main.get()).removeMovie);
        EXPECT_EQ(recorder->removes.at(inner.get()).plugID, "main");
        EXPECT_NE(
            recorder->removes.at(inner.get()).layerKey, recorder->removes.at(main.get()).layerKey);
    }
    top->cleanup();
    renderer->cleanup();
    TRSetLayerAudioHandler(nullptr);
}
