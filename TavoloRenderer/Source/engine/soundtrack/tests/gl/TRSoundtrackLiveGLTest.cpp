// The playback soundtrack end to end in a real renderer on llvmpipe: the
// layer tree asks for its sound on the render thread, the main thread lays
// the audio movies and plays them into a capture sink; a manual clock moves
// the show and the soundtrack's 0.05 s timer in steps of 50 ms, and the
// sound pulled after each step is compared, per frequency, with the fades,
// the ducking, the closing fade and the renderer's volume. The show plays
// from 0 s to 20 s with a seek from another thread and the background loop.

#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackLoudness.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"
#include "fnd/Clock.hpp"
#include "fnd/RunLoopMode.hpp"
#include "media/AudioOutput.hpp"
#include "testing/RunLoopWait.hpp"

#include <optional>
#include <thread>

using namespace trsoundtracktest;

namespace {

class SoundtrackLive : public SoundtrackBuilder {
protected:
    // The real tree's top layer: the renderer fixture leaves no top-layer
    // factory installed when it goes.
    void SetUp() override
    {
        SoundtrackBuilder::SetUp();
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    }
    std::shared_ptr<MediaManagementProtocol> delegate()
    {
        return std::shared_ptr<MediaManagementProtocol>(&assets, [](MediaManagementProtocol*) {});
    }
    /// One pass of the main run loop: the timer if due, then the work posted.
    static void servePosted()
    {
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    }
};

double envelope(std::array<std::pair<float, float>, 4> points, double t)
{
    TRVolumeEnvelope e;
    for (size_t i = 0; i < 4; ++i)
        e.points[i] = { points[i].first, points[i].second };
    return e.valueAt(t);
}

} // namespace

TEST_F(SoundtrackLive, PlayedSoundFollowsFadesDuckingSeekAndLoop)
{
    GL_REQUIRE_CONTEXT();
    const auto low = tone("low.wav", 6, 440);
    const auto high = tone("high.wav", 6, 660);
    const auto clip = movieWithTone("clip.mkv", 6, 880);
    const auto missing = (folder / "missing.wav").string();
    for (const auto& path : { low, high, clip, missing })
        assets.stops[path] = 6;

    // The background music: two 6 s songs with 2 s fades, looping every 10 s
    // over the 20 s show (the second song is cut at the loop's end).
    auto background = plugWithSongs({ low, high }, 20, 2, "backgroundAudio");
    for (const auto& song : *effect->audioPlaylist()->orderedSongs()) {
        song->setFadeInDuration(2);
        song->setFadeOutDuration(2);
    }
    // The foreground: a movie slide sounding from 12 s to 17 s, ducking the music.
    auto foreground = plugWithSongs({}, 5, 1, "main");
    montage->lock();
    foreground->setTimeIn(12);
    effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(clip)) });
    montage->unlock();
    // A playlist whose only song is missing: its warning, and no sound.
    plugWithSongs({ missing }, 20, 1, "extra");

    auto* capture = new media::CaptureSink();
    media::AudioOutput output { std::unique_ptr<media::AudioSink>(capture) };
    trlayertest::LeafLayers leaves;
    lumtest::LogCapture log;
    trenginetest::RendererGLFixture f(16, 16);
    gAutomaticFadeOutAndDucking
        = true; // priorities 0 and 1, ducks to 0.25 with 1 s ramps, a 2 s closing fade
    f.renderer->setAudioOutput(&output);
    f.renderer->setAssetManagementDelegate(delegate());
    f.renderer->setMasterClock(0); // frames only when asked for
    f.renderer->setMontage(montage);
    f.renderer->requestRendering(true);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        auto soundtrack = f.renderer->playbackSoundtrack();
        return soundtrack && soundtrack->movieForPlug("backgroundAudio")
            && soundtrack->movieForPlug("extra");
    }));
    auto soundtrack = f.renderer->playbackSoundtrack();
    EXPECT_EQ(log.count("soundtrack: left out \"" + missing + "\": file not found"), 1u);
    EXPECT_FALSE(soundtrack->movieForPlug("main")); // its layer comes in 10 s before 12 s

    // The manual clock only while the show plays: the renderer's configuring
    // calls and its tear-down serve the run loop for 0.05 s at a time, which
    // a clock standing still would never end.
    std::optional<fnd::ManualClock> clock;
    clock.emplace(fnd::Date(1000));
    f.renderer->resume();
    ASSERT_TRUE(
        lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return soundtrack->hasTimer(); }));

    struct Window {
        double show;
        size_t first;
    };
    std::vector<Window> windows;
    std::vector<float> left;
    double show = 0, master = 0;
    for (int step = 1; show < 19.95 - 1e-9; ++step) {
        show += kWindowSeconds;
        master += kWindowSeconds;
        // The renderer's volume, set on the main thread, takes effect at the tick.
        if (std::fabs(show - 14) < 1e-6 || std::fabs(show - 15) < 1e-6)
            f.renderer->setVolume(show < 14.5 ? 0.5f : 1.0f);
        clock->setNow(fnd::Date(1000 + kWindowSeconds * step + 1e-6));
        f.renderer->setMasterClock(master);
        if (step % 10 == 0)
            f.renderer->requestRendering(true); // the layers' requests, from the render thread
        servePosted();
        if (step == 80) {
            // From 4 s to 7 s, set from a third thread; then the warm-up task
            // puts every movie there with its volumes at once.
            std::thread seeker([&] { f.renderer->setTime(7.0); });
            seeker.join();
            servePosted();
            f.renderer->warmupAudio();
            show = 7.0;
        }
        auto block = capture->pull(kWindowFrames);
        ASSERT_EQ(block.size(), size_t(2 * kWindowFrames)) << "at " << show;
        windows.push_back({ show, left.size() });
        for (int i = 0; i < kWindowFrames; ++i)
            left.push_back(block[2 * size_t(i)]);
    }
    ASSERT_TRUE(soundtrack->movieForPlug("main"));
    EXPECT_TRUE(soundtrack->movieForPlug("backgroundAudio")->loops());
    // The longest movie: the foreground's, which never ends (1e9 s); the same
    // asked from another thread.
    EXPECT_NEAR(f.renderer->audioDuration(), 1e9, 1e-3);
    double fromElsewhere = 0;
    std::thread([&] { fromElsewhere = f.renderer->audioDuration(); }).join();
    EXPECT_EQ(fromElsewhere, f.renderer->audioDuration());

    auto local = [](double t) { return std::fmod(t, 10.0); };
    auto duck = [](double t) {
        return envelope({ { { 11, 1 }, { 12, 0.25f }, { 17, 0.25f }, { 18, 1 } } }, t);
    };
    auto closing = [](double t) { return std::clamp((20 - t) / 2, 0.0, 1.0); };
    auto volume = [](double t) { return t >= 14 && t < 15 ? 0.5 : 1.0; };
    struct Band {
        double frequency;
        std::function<double(double)> gain;
    } bands[] = {
        { 440,
            [&](double t) {
                return envelope({ { { 0, 0 }, { 2, 1 }, { 4, 1 }, { 6, 0 } } }, local(t)) * duck(t)
                    * closing(t) * volume(t);
            } },
        { 660,
            [&](double t) {
                return envelope({ { { 6, 0 }, { 8, 1 }, { 8, 1 }, { 10, 0 } } }, local(t)) * duck(t)
                    * closing(t) * volume(t);
            } },
        { 880,
            [&](double t) {
                return envelope({ { { 12, 0 }, { 12, 1 }, { 17, 1 }, { 17, 0 } } }, t) * closing(t)
                    * volume(t);
            } },
    };
    // Every tone has the same level: the 440 Hz song at full volume sets it.
    const auto reference = std::find_if(
        windows.begin(), windows.end(), [](auto& w) { return std::fabs(w.show - 3) < 1e-6; });
    ASSERT_NE(reference, windows.end());
    const double full = bandAmplitude(&left[reference->first], 440);
    ASSERT_GT(full, 0.05);
    for (const auto& band : bands) {
        int within = 0;
        for (const auto& w : windows) {
            const double measured = decibels(bandAmplitude(&left[w.first], band.frequency) / full);
            const auto range = allowedRange(band.gain, w.show);
            switch (judge(measured, range)) {
            case Verdict::Within:
                ++within;
                break;
            case Verdict::Outside:
                ADD_FAILURE() << band.frequency << " Hz at " << w.show << " s: " << measured
                              << " dB, allowed " << range.first << " to " << range.second;
                break;
            case Verdict::NotSilent:
                ADD_FAILURE() << band.frequency << " Hz at " << w.show << " s: " << measured
                              << " dB, not silent";
                break;
            default:
                break;
            }
        }
        EXPECT_GT(within, 40) << band.frequency << " Hz";
    }
    // The ducked music at 13 s: a quarter, -12 dB.
    const auto ducked = std::find_if(
        windows.begin(), windows.end(), [](auto& w) { return std::fabs(w.show - 13) < 1e-6; });
    ASSERT_NE(ducked, windows.end());
    EXPECT_NEAR(decibels(bandAmplitude(&left[ducked->first], 440) / full), decibels(0.25), 0.5);
    f.renderer->pause();
    clock.reset();
}

TEST_F(SoundtrackLive, RequestsSeeksAndVolumesFromThreeThreads)
{
    // While the show plays on the wall clock: the render thread rebuilds a
    // layer's sound on every change of its start (set on the main thread),
    // a third thread seeks, the main thread changes the volume and serves.
    GL_REQUIRE_CONTEXT();
    const auto song = tone("ten.wav", 10);
    plugWithSongs({ song }, 20, 1, "backgroundAudio");
    auto foreground = plugWithSongs({ song }, 20, 1, "main");
    media::AudioOutput output { std::make_unique<media::NullSink>() };
    trlayertest::LeafLayers leaves;
    trenginetest::RendererGLFixture f(16, 16);
    f.renderer->setAudioOutput(&output);
    f.renderer->setAssetManagementDelegate(delegate());
    f.renderer->setMontage(montage);
    f.renderer->requestRendering(true);
    f.renderer->resume();
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        auto soundtrack = f.renderer->playbackSoundtrack();
        return soundtrack && soundtrack->hasTimer() && soundtrack->movieCount() == 2;
    }));
    std::thread seeker([&] {
        for (int i = 0; i < 40; ++i)
            f.renderer->setTime(i % 8);
    });
    for (int i = 0; i < 40; ++i) {
        f.renderer->setVolume(i % 2 ? 0.5f : 1.0f);
        montage->lock();
        foreground->setTimeIn(0.25 * (i % 3));
        montage->unlock();
        fnd::RunLoop::main().runMode(
            fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
    }
    seeker.join();
    f.renderer->pause();
    // A last frame, then everything posted has run: one song and the spacer
    // on each movie, however many rebuilds came in between.
    f.renderer->requestRendering(true);
    bool drained = false;
    fnd::performOnMainThread([&] { drained = true; }, false);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return drained; }));
    auto soundtrack = f.renderer->playbackSoundtrack();
    ASSERT_EQ(soundtrack->movieCount(), 2u);
    for (const char* plug : { "backgroundAudio", "main" }) {
        size_t sounds = 0;
        for (const auto& track : soundtrack->movieForPlug(plug)->trackObjects())
            sounds += track->mediaType() == media::QTMediaTypeSound;
        EXPECT_EQ(sounds, 2u) << plug;
    }
    EXPECT_FALSE(soundtrack->hasTimer());
}

TEST_F(SoundtrackLive, CleanupOnAnotherThreadEndsTheSoundtrackOnTheMainThread)
{
    // The renderer is cleaned up and let go on another thread while its
    // movie plays: the soundtrack stops and drops its movies on the main
    // thread, which holds the renderer until then.
    GL_REQUIRE_CONTEXT();
    const auto song = tone("ten.wav", 10);
    plugWithSongs({ song }, 20, 1, "backgroundAudio");
    media::AudioOutput output { std::make_unique<media::NullSink>() };
    trlayertest::LeafLayers leaves;
    trenginetest::RendererGLFixture f(16, 16);
    f.renderer->setAudioOutput(&output);
    f.renderer->setAssetManagementDelegate(delegate());
    f.renderer->setMontage(montage);
    f.renderer->requestRendering(true);
    f.renderer->resume();
    std::shared_ptr<TRPlaybackSoundtrack> soundtrack;
    fnd::Ref<media::Movie> movie;
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        soundtrack = f.renderer->playbackSoundtrack();
        movie = soundtrack ? soundtrack->movieForPlug("backgroundAudio") : nullptr;
        return movie && movie->rate() > 0; // started by a tick
    }));
    std::atomic<bool> ended { false };
    std::thread owner([&ended, renderer = std::move(f.renderer)]() mutable {
        renderer->cleanup();
        renderer = nullptr;
        ended = true;
    });
    ASSERT_TRUE(lumtest::runLoopUntil(
        fnd::RunLoop::main(), [&] { return ended.load() && soundtrack->isCleanedUp(); }));
    owner.join();
    EXPECT_EQ(movie->rate(), 0.0f);
    EXPECT_EQ(soundtrack->movieCount(), 0u);
    EXPECT_FALSE(soundtrack->hasTimer());
}

TEST_F(SoundtrackLive, ASoundtrackMadeWhileTheShowPlaysStarts)
{
    // Playback resumes before any layer has asked for sound (the only plug
    // with sound starts at 15 s, its layer comes in at 5 s): the soundtrack
    // made by the first request later starts its timer, and the movie plays.
    GL_REQUIRE_CONTEXT();
    const auto song = tone("ten.wav", 10);
    auto late = plugWithSongs({ song }, 5, 1, "backgroundAudio");
    montage->lock();
    late->setTimeIn(15);
    montage->rootPlug()->setMainDuration(20);
    montage->unlock();
    media::AudioOutput output { std::make_unique<media::NullSink>() };
    trlayertest::LeafLayers leaves;
    trenginetest::RendererGLFixture f(16, 16);
    f.renderer->setAudioOutput(&output);
    f.renderer->setAssetManagementDelegate(delegate());
    f.renderer->setMasterClock(0);
    f.renderer->setMontage(montage);
    f.renderer->resume();
    ASSERT_TRUE(
        lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return f.renderer->isPlaying(); }));
    bool served = false; // the resume's main-thread half has run by then
    fnd::performOnMainThread([&] { served = true; }, false);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return served; }));
    EXPECT_FALSE(f.renderer->playbackSoundtrack());
    f.renderer->setMasterClock(6);
    f.renderer->requestRendering(true);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        auto soundtrack = f.renderer->playbackSoundtrack();
        auto movie = soundtrack ? soundtrack->movieForPlug("backgroundAudio") : nullptr;
        return movie && movie->rate() > 0 && soundtrack->hasTimer();
    }));
    f.renderer->pause();
}

TEST_F(SoundtrackLive, OffscreenNeitherSeeksNorStopsButCleanupStops)
{
    // In mode 1 setting the time leaves the movies where they are and a
    // pause leaves them playing; cleanup still stops them (a movie let go
    // while playing would go on sounding in the output).
    GL_REQUIRE_CONTEXT();
    const auto song = tone("ten.wav", 10);
    plugWithSongs({ song }, 20, 1, "backgroundAudio");
    // Nothing is pulled from the capture sink, so a movie stands where it was put.
    media::AudioOutput output { std::make_unique<media::CaptureSink>() };
    trlayertest::LeafLayers leaves;
    trenginetest::RendererGLFixture f(16, 16);
    f.renderer->setAudioOutput(&output);
    f.renderer->setAssetManagementDelegate(delegate());
    f.renderer->setMasterClock(0);
    f.renderer->setMontage(montage);
    f.renderer->resume();
    fnd::Ref<media::Movie> movie;
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        auto soundtrack = f.renderer->playbackSoundtrack();
        movie = soundtrack ? soundtrack->movieForPlug("backgroundAudio") : nullptr;
        return movie && movie->rate() > 0;
    }));
    auto soundtrack = f.renderer->playbackSoundtrack();
    f.renderer->setMode(1);
    const double before = movie->currentTime().seconds();
    f.renderer->setTime(before + 5);
    f.renderer->pause();
    bool served = false;
    fnd::performOnMainThread([&] { served = true; }, false);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return served; }));
    EXPECT_NEAR(movie->currentTime().seconds(), before, 1e-3); // not moved to the new time
    EXPECT_GT(movie->rate(), 0.0f);
    f.renderer->cleanup();
    EXPECT_EQ(movie->rate(), 0.0f);
    EXPECT_TRUE(soundtrack->isCleanedUp());
}
