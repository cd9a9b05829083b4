// The playback soundtrack's tables, volumes and seeks, and requests from
// other threads performed on the main thread.

#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRLayerSoundRequests.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

#include "media/AudioOutput.hpp"
#include "testing/RunLoopWait.hpp"

#include <atomic>
#include <thread>

namespace {

using trsoundtracktest::SoundtrackBuilder;

// Drives a playback soundtrack through a host whose show time, playing state, volume and lengths
// are fields of the fixture, so a test sets the clock by hand. Add and remove requests change the
// movie kept for a top-level plug; updateVolumes then works out track and movie volumes for the
// show time, while setMoviesTime, resume and task move or start the movies. Requests take effect
// at once on the main thread and are queued when they come from another. The host refers to the
// fixture's montage, assets and output, so the soundtrack must be shut down before they go.
class PlaybackSoundtrack : public SoundtrackBuilder {
protected:
    void SetUp() override
    {
        SoundtrackBuilder::SetUp();
        TRPlaybackSoundtrack::Host host;
        // The callbacks capture the fixture and read its fields when they are called, so assigning
        // to a field is enough to change what the soundtrack sees.
        host.showTime = [this] { return showTime.load(); };
        host.isPlaying = [this] { return playing.load(); };
        host.volume = [this] { return rendererVolume; };
        host.showLength = [this] { return showLength; };
        host.closingFadeLength = [this] { return closingFade; };
        // The fixture owns `assets`, so the shared pointer gets a deleter that does nothing; the
        // default one would try to delete a member.
        host.assetDelegate = [this] { return std::shared_ptr<MediaManagementProtocol>(&assets, [](MediaManagementProtocol*) { }); };
        // Looks the plug up in the montage of the moment, which matters where a test replaces the
        // montage. An unknown ID, or a root that is no parallelizer, gives no timing.
        host.plugTiming = [this](const std::string& id) -> std::optional<TRPlaybackSoundtrack::Host::PlugTiming> {
            auto root = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
            auto plug = root ? root->plugForID(fnd::String(id)) : nullptr;
            if (!plug)
                return std::nullopt;
            return TRPlaybackSoundtrack::Host::PlugTiming { plug->timeIn(), plug->fullDuration(), plug->numberOfLoops() };
        };
        host.output = &output;
        soundtrack = TRPlaybackSoundtrack::make(std::move(host));
    }
    void TearDown() override
    {
        // Comes before the base's TearDown, so that the soundtrack is shut down while the montage
        // its callbacks read is still in place. One test has already called cleanup by then, so a
        // second call must do no harm.
        soundtrack->cleanup();
        SoundtrackBuilder::TearDown();
    }

    TRPlaybackSoundtrack::AddRequest add(const fnd::Ref<TCPlugParallel>& plug, const char* layer, int priority)
    {
        // Fills in a request with the plug's own timing, much as a layer's request would be. The
        // volume-only flag keeps its default, and `layerKey` lets a later removal name the same
        // layer.
        TRPlaybackSoundtrack::AddRequest request;
        request.plugID = plug->idInSupercontainer()->str();
        request.audioPriority = priority;
        request.numberOfLoops = plug->numberOfLoops();
        request.fullDuration = plug->fullDuration();
        request.layerKey = layer;
        request.plug = plug;
        return request;
    }

    // Atomic, so that a callback may read the value on one thread while the test sets it on
    // another.
    std::atomic<double> showTime { 0 };
    std::atomic<bool> playing { false };
    float rendererVolume = 1.0f;
    double showLength = 1000, closingFade = 0;
    // Declared before `soundtrack` and therefore destroyed after it, because the host holds a
    // plain pointer to it. With the null sink nothing reaches a sound device.
    media::AudioOutput output { std::make_unique<media::NullSink>() };
    std::shared_ptr<TRPlaybackSoundtrack> soundtrack;
};

// Hands the layers' sound requests to the soundtrack, as the renderer does.
struct SoundtrackHandler final : TRLayerAudioHandler {
    // Keeps a reference and a plain pointer, so the soundtrack and the assets must outlive the
    // handler.
    SoundtrackHandler(TRPlaybackSoundtrack& soundtrack, MediaManagementProtocol* assets)
        : soundtrack(soundtrack), assets(assets)
    {
    }
    void addTracksForLayer(TRLayer& layer, bool volumeOnly) override
    {
        // When the layer yields no request, nothing is posted.
        if (auto request = trsoundtrack::addRequestForLayer(layer, assets, volumeOnly))
            soundtrack.postAdd(*request);
    }
    void removeTracksForLayer(TRLayer& layer, bool canRemoveMovie) override
    {
        if (auto request = trsoundtrack::removeRequestForLayer(layer, canRemoveMovie))
            soundtrack.postRemove(*request);
    }
    TRPlaybackSoundtrack& soundtrack;
    MediaManagementProtocol* assets;
};

size_t soundTracks(media::Movie& movie)
{
    // The spacer is a sound track too, so the expected counts are the songs plus one.
    size_t count = 0;
    for (const auto& track : movie.trackObjects())
        count += track->mediaType() == media::QTMediaTypeSound;
    return count;
}

} // namespace

TEST_F(PlaybackSoundtrack, VolumeOnlyRequestsRewriteEnvelopesOnly)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song, song }, 30);
    auto request = add(plug, "layer", 1);
    request.updateVolumeOnly = true;
    soundtrack->postAdd(request);
    EXPECT_EQ(soundtrack->movieCount(), 0u); // no movie yet: nothing
    EXPECT_EQ(soundtrack->audioDuration(), 0.0);
    request.updateVolumeOnly = false;
    soundtrack->postAdd(request);
    auto movie = soundtrack->movieForPlug("main");
    ASSERT_TRUE(movie);
    const size_t tracks = movie->trackObjects().size();
    EXPECT_EQ(soundTracks(*movie), 3u); // two songs and the spacer
    EXPECT_NEAR(soundtrack->audioDuration(), 1e9, 1e-3); // a plug that does not loop never ends
    EXPECT_NEAR(soundtrack->soundEnd(), 20.0, 1e-3); // where its two songs end, the spacer aside
    double fromElsewhere = 0;
    // Joining first orders the write of `fromElsewhere` before the comparison.
    std::thread([&] { fromElsewhere = soundtrack->lastAudioDuration(); }).join();
    EXPECT_EQ(fromElsewhere, soundtrack->audioDuration());
    // At 5 s the show is inside the first song, which is the movie's first track, so that track's
    // volume is the one to read.
    showTime = 5;
    soundtrack->updateVolumes();
    EXPECT_FLOAT_EQ(movie->trackObjects()[0]->volume(), 1.0f);
    // The new volume travels in two steps: the request rewrites the envelope, and updateVolumes
    // applies it to the track at the show time. It shows in the track's volume, where ducking
    // shows in the movie's.
    effect->audioPlaylist()->setVolume(0.5f);
    request.updateVolumeOnly = true;
    soundtrack->postAdd(request);
    EXPECT_EQ(movie->trackObjects().size(), tracks);
    soundtrack->updateVolumes();
    EXPECT_FLOAT_EQ(movie->trackObjects()[0]->volume(), 0.5f);
}

TEST_F(PlaybackSoundtrack, RemovingLayersAndMovies)
{
    const auto song = tone("ten.wav", 10);
    // 30 s in 2 loops give a movie of 15 s, although the song ends at 10 s.
    auto plug = plugWithSongs({ song }, 30, 2);
    soundtrack->postAdd(add(plug, "sub", 1));
    auto movie = soundtrack->movieForPlug("main");
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->loops());
    EXPECT_NEAR(movie->duration().seconds(), 15, 2e-3);
    // Names the plug and the layer, says that the movie stays, and repeats the 2 loops and 30 s of
    // the add request, so the loop length remains 15 s.
    soundtrack->postRemove({ "main", "sub", false, 2, 30 });
    EXPECT_EQ(soundTracks(*movie), 1u); // the spacer alone, still ending the loop
    EXPECT_NEAR(movie->duration().seconds(), 15, 2e-3);
    soundtrack->postAdd(add(plug, "top", 1));
    // With the flag set the movie goes along with the layer, and the soundtrack's duration falls
    // back to 0.
    soundtrack->postRemove({ "main", "top", true, 2, 30 });
    EXPECT_EQ(soundtrack->movieCount(), 0u);
    EXPECT_EQ(soundtrack->audioDuration(), 0.0);
}

TEST_F(PlaybackSoundtrack, DuckingClosingFadeAndRendererVolume)
{
    const auto music = tone("ten.wav", 10);
    const auto clip = tone("clip.mkv", 8, 880, true);
    auto background = plugWithSongs({ music }, 60, 1, "backgroundAudio");
    auto foreground = plugWithSongs({}, 60, 1, "main");
    montage->lock();
    auto slides = effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(clip)) });
    slides[0]->setAudioDuckLevel(0.5f);
    montage->unlock();
    // The priorities decide who gives way: the music has 0 and the slide 1, so the slide lowers
    // the music and not the other way round.
    soundtrack->postAdd(add(background, "music", 0));
    soundtrack->postAdd(add(foreground, "slide", 1));
    auto musicMovie = soundtrack->movieForPlug("backgroundAudio");
    auto slideMovie = soundtrack->movieForPlug("main");
    ASSERT_TRUE(musicMovie && slideMovie);
    showTime = 4;
    soundtrack->updateVolumes();
    EXPECT_FLOAT_EQ(musicMovie->volume(), 0.5f);
    EXPECT_FLOAT_EQ(slideMovie->volume(), 1.0f);
    // The renderer's volume multiplies with the ducking, so the music goes to 0.5 * 0.5 = 0.25
    // while the slide, which is not ducked, goes to 0.5.
    rendererVolume = 0.5f;
    soundtrack->updateVolumes();
    EXPECT_FLOAT_EQ(musicMovie->volume(), 0.25f);
    EXPECT_FLOAT_EQ(slideMovie->volume(), 0.5f);
    rendererVolume = 1.0f;
    // The closing fade runs from 58 to 60 s, so 59 s is half way. At 75 s the same slope would
    // give (60 - 75) / 2 = -7.5, which has to be held at 0.
    showLength = 60, closingFade = 2;
    showTime = 59; // past the slide: no ducking; half way through the closing fade
    soundtrack->updateVolumes();
    EXPECT_FLOAT_EQ(musicMovie->volume(), 0.5f);
    showTime = 75; // past the end: silent, never a negative gain
    soundtrack->updateVolumes();
    EXPECT_EQ(musicMovie->volume(), 0.0f);
}

TEST_F(PlaybackSoundtrack, SeeksWrapLoopingMovies)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song }, 30, 2);
    soundtrack->postAdd(add(plug, "layer", 1));
    auto movie = soundtrack->movieForPlug("main");
    ASSERT_TRUE(movie);
    // The movie is 15 s long, and 40 s is two whole turns and 10 s more.
    soundtrack->setMoviesTime(40);
    EXPECT_NEAR(movie->currentTime().seconds(), 10, 1e-3);
}

TEST_F(PlaybackSoundtrack, RequestsFromOtherThreadsRunOnTheMainThread)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song }, 30, 2);
    const auto request = add(plug, "layer", 1);
    auto volumeOnly = request;
    volumeOnly.updateVolumeOnly = true;
    std::atomic<bool> posted { false };
    // The first post creates the movie and the 20 that follow carry volumes alone, so however they
    // mix with the seeks there must be one movie at the end.
    std::thread renderThread([&] {
        soundtrack->postAdd(request);
        for (int i = 0; i < 20; ++i)
            soundtrack->postAdd(volumeOnly);
        posted = true;
    });
    std::thread seeker([&] {
        for (int i = 0; i < 20; ++i)
            soundtrack->setMoviesTime(i);
    });
    // Requests from the other threads run while the main run loop turns, so the test has to turn
    // it. Updating volumes in the condition puts main thread work in between them.
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        soundtrack->updateVolumes();
        return posted.load() && soundtrack->movieCount() == 1;
    }));
    renderThread.join();
    // The run loop is not turning during this join, so setMoviesTime must return without waiting
    // for the main thread, or the test would hang.
    seeker.join();
    // Drain what is still queued, then the tables hold the one movie.
    soundtrack->setMoviesTime(40);
    bool drained = false;
    // Queued last, the flag shows that the earlier requests have run, provided that queued work
    // runs in order.
    fnd::performOnMainThread([&] { drained = true; }, false);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return drained; }));
    auto movie = soundtrack->movieForPlug("main");
    ASSERT_TRUE(movie);
    // The song and the spacer: the volume-only requests have added no track.
    EXPECT_EQ(soundTracks(*movie), 2u);
}

TEST_F(PlaybackSoundtrack, ATickStartsAStoppedMovieWhereTheShowIs)
{
    // Resumed at 3 s, started by the first tick one interval later: it
    // starts at 3.05 s, in step with the pictures, not where resume left it.
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song }, 30);
    soundtrack->postAdd(add(plug, "layer", 1));
    auto movie = soundtrack->movieForPlug("main");
    ASSERT_TRUE(movie);
    showTime = 3;
    playing = true;
    // Resuming puts the movie at the show time but leaves its rate at 0; the start comes with the
    // next tick.
    soundtrack->resume();
    EXPECT_NEAR(movie->currentTime().seconds(), 3, 1e-3);
    EXPECT_EQ(movie->rate(), 0.0f);
    showTime = 3.05;
    // The tick has to seek as well as start, since the show has moved on by 0.05 s while the movie
    // stood still.
    soundtrack->task(true);
    EXPECT_EQ(movie->rate(), 1.0f);
    EXPECT_NEAR(movie->currentTime().seconds(), 3.05, 1e-3);
    // A tick after the renderer stopped playing ends the timer; cleanup
    // stops the movie and later requests are ignored.
    playing = false;
    soundtrack->task(true);
    soundtrack->cleanup();
    EXPECT_EQ(movie->rate(), 0.0f);
    soundtrack->postAdd(add(plug, "layer", 1));
    soundtrack->setMoviesTime(5);
    EXPECT_EQ(soundtrack->movieCount(), 0u);
}

TEST_F(PlaybackSoundtrack, EditsOfAPlayingContainersPlaylistAreHeardInItsLayersNextPass)
{
    // The top-level plug's container is of each layer kind in turn; its
    // playlist's volume, then its songs, change while its layer plays.
    const auto song = tone("ten.wav", 10);
    const auto other = tone("other.wav", 10, 660);
    enum class Kind { Effect, Parallelizer, Serializer };
    for (Kind kind : { Kind::Effect, Kind::Parallelizer, Kind::Serializer }) {
        // The number in the trace is the kind's place in the enum: 0 effect, 1 parallelizer, 2
        // serializer.
        SCOPED_TRACE(static_cast<int>(kind));
        trlayertest::LeafLayers leaves; // effect layers inside the groups stay out of the way
        if (kind == Kind::Effect)
            TRSetEffectLayerMaker({}); // the top-level effect layer is the real one
        // This turn gets a new montage, so that the plug and songs of the previous kind are not
        // left behind under the same ID.
        montage->demolish();
        montage = TCMontage::createFromScratch();
        montage->lock();
        fnd::Ref<TCContainer> container;
        if (kind == Kind::Effect) {
            auto effectContainer = montage->createEffectContainer();
            effectContainer->setEffectID(fnd::String("TwoUp"));
            container = effectContainer;
        } else if (kind == Kind::Parallelizer) {
            container = montage->createParallelizerContainer();
        } else {
            container = montage->createSerializerContainer();
        }
        // The ID "main" is also the name under which movieForPlug finds the movie.
        auto plug = trlayertest::rootContainer(*montage).setPlugForContainer(container, fnd::String("main"));
        plug->setMainDuration(30);
        montage->rootPlug()->setMainDuration(30);
        auto playlist = container->audioPlaylistCreateIfNeeded();
        playlist->addSongForAsset(montage->audioAssetForFileAtPath(fnd::String(song)));
        montage->unlock();

        auto renderer = TRRenderer::createWithParameters();
        // Installed before the layers exist, so that the request from their first pass reaches the
        // soundtrack.
        TRSetLayerAudioHandler(std::make_shared<SoundtrackHandler>(*soundtrack, &assets));
        auto top = TRCreateTopLayer(*montage->rootPlug(), renderer->parameters());
        ASSERT_TRUE(top);
        // The layers ask for their sound while they prerender; the test posts no request of its
        // own here.
        top->prerenderInContext(trlayertest::headlessContext(), 0);
        auto movie = soundtrack->movieForPlug("main");
        ASSERT_TRUE(movie);
        EXPECT_EQ(soundTracks(*movie), 2u); // the song and the spacer
        showTime = 5;
        soundtrack->updateVolumes();
        EXPECT_FLOAT_EQ(movie->trackObjects()[0]->volume(), 1.0f);

        montage->lock();
        playlist->setVolume(0.5f);
        montage->unlock();
        // The edit reaches the soundtrack through this pass: the layer has to notice the changed
        // volume and send a request.
        top->prerenderInContext(trlayertest::headlessContext(), 0.5);
        soundtrack->updateVolumes();
        EXPECT_FLOAT_EQ(movie->trackObjects()[0]->volume(), 0.5f);

        montage->lock();
        playlist->addSongForAsset(montage->audioAssetForFileAtPath(fnd::String(other)));
        montage->unlock();
        top->prerenderInContext(trlayertest::headlessContext(), 1.0);
        // Looked up again, so that the test does not depend on the same movie object being kept
        // when a song is added.
        movie = soundtrack->movieForPlug("main");
        ASSERT_TRUE(movie);
        EXPECT_EQ(soundTracks(*movie), 3u);

        // A time far beyond the show makes the layers leave, and the top-level one takes its movie
        // with it, so the next kind starts without the old movie.
        top->prerenderInContext(trlayertest::headlessContext(), 1e250);
        top->cleanup();
        renderer->cleanup();
        // The handler refers to this fixture's soundtrack, so it must not stay installed after the
        // test.
        TRSetLayerAudioHandler(nullptr);
    }
}
