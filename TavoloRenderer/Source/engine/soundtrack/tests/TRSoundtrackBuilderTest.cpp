// The export soundtrack builder: songs and slide sounds laid on an editable
// movie from files ffmpeg makes at test time, their envelopes, the loop
// padding, warnings for unusable files and saved forms with bad values.

#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

namespace fs = std::filesystem;
using trsoundtracktest::SoundtrackBuilder;

// Checks what a build leaves in two places: the tracks of the editable movie, and the fading
// envelopes, ducking envelopes and warnings of the soundtrack record. Most tests set stop times in
// the asset delegate, make a plug, adjust the playlist or slides of its effect, call build and
// read the tracks back through placed(), which sorts them by start. Movie and record both outlive
// a build, so a test that builds again first replaces whichever of them it goes on to check. The
// automatic switch has to be set before build; the fixture turns it off again around each test.
TEST_F(SoundtrackBuilder, SongsFollowEachOtherAndTheLastIsClippedByTheLoop)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song, song, song }, 25);
    // The end of 1e9 s lies far past the plug, so it is the plug's own 25 s that cut the third
    // song's slot of 20 to 30 s.
    build(*plug, 1e9, false);
    const auto tracks = placed();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_NEAR(tracks[0].start, 0, 1e-3);
    EXPECT_NEAR(tracks[1].start, 10, 1e-3);
    EXPECT_NEAR(tracks[2].start, 20, 1e-3);
    EXPECT_NEAR(tracks[0].length, 10, 1e-3);
    EXPECT_NEAR(movie->duration().seconds(), 30, 1e-3); // inserted whole, silenced by the fade
    // Three songs, three identifiers of the form "%X-0", each with its envelope.
    std::set<std::string> names;
    for (const auto& track : tracks) {
        EXPECT_TRUE(track.name.ends_with("-0")) << track.name;
        names.insert(track.name);
        // An assertion rather than an expectation, because the at() further down would throw for a
        // missing name.
        ASSERT_TRUE(soundtrack.fadingTimVols.count(track.name));
    }
    EXPECT_EQ(names.size(), 3u);
    const auto& last = soundtrack.fadingTimVols.at(tracks[2].name);
    EXPECT_FLOAT_EQ(last.points[3].time, 25); // the plug's end
    EXPECT_TRUE(soundtrack.warnings.empty());
    EXPECT_FALSE(movie->loops());
}

// One object asked for twice in a build keeps its number and changes only the loop index after the
// dash, so fades can be looked up per pass. The same address in another build must still give
// another name.
TEST_F(SoundtrackBuilder, IdentifiersStayDistinctAcrossBuilds)
{
    TRSoundtrackBuild first, second;
    int object = 0;
    const auto a = first.trackIdentifier(&object, 0);
    EXPECT_EQ(first.trackIdentifier(&object, 1), a.substr(0, a.size() - 1) + "1");
    EXPECT_NE(second.trackIdentifier(&object, 0), a); // a new number per build, not the address
}

TEST_F(SoundtrackBuilder, ALaterSongStartCutsTheTrackFront)
{
    const auto song = tone("twenty.wav", 20);
    // The delegate answers 10 s for files it has no entry for, which would put the start time of
    // 12 s behind the song's end. With 20 s, 20 - 12 = 8 s are left to play.
    assets.stops[song] = 20;
    auto plug = plugWithSongs({ song }, 30);
    effect->audioPlaylist()->orderedSongs()->at(0)->setStartTime(12);
    build(*plug, 1e9, false);
    const auto tracks = placed();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_NEAR(tracks[0].start, 0, 1e-3);
    EXPECT_NEAR(tracks[0].length, 8, 1e-3);
    const auto timeline = movie->soundTimeline();
    ASSERT_EQ(timeline.size(), 1u);
    ASSERT_FALSE(timeline[0].edits.empty());
    // mediaStart counts samples, so dividing by the sample rate gives the second of the file at
    // which the track begins. The cut is made in the media: the track itself still starts at 0 in
    // the movie.
    EXPECT_NEAR(double(timeline[0].edits[0].mediaStart) / timeline[0].sampleRate, 12, 1e-3);
}

// Outside export the movie repeats by itself, so it must hold exactly one loop: 30 s over 2 loops
// is 15 s. One 10 s song leaves 5 s to pad, while two songs reach 20 s and lose the last 5 s.
TEST_F(SoundtrackBuilder, LoopingPlugIsPaddedOrCutToOneLoop)
{
    const auto song = tone("ten.wav", 10);
    {
        auto plug = plugWithSongs({ song }, 30, 2);
        build(*plug, 1e9, false);
        EXPECT_TRUE(movie->loops());
        const auto tracks = placed();
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_EQ(tracks[1].name, "padding");
        EXPECT_NEAR(tracks[1].start + tracks[1].length, 15, 2e-3);
        EXPECT_NEAR(movie->duration().seconds(), 15, 2e-3);
    }
    // A fresh movie, as the tracks of the first half would otherwise count towards the duration
    // checked next.
    movie = media::Movie::createEditable();
    {
        auto plug = plugWithSongs({ song, song }, 30, 2);
        build(*plug, 1e9, false);
        EXPECT_TRUE(movie->loops());
        EXPECT_NEAR(movie->duration().seconds(), 15, 2e-3);
    }
}

// For export the passes are written out one after the other, the second from 30 / 2 = 15 s, and
// the movie is not marked as looping. No padding track fills the gap from 10 to 15 s.
TEST_F(SoundtrackBuilder, ExportLaysEveryLoopPassWithItsIndex)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song }, 30, 2);
    build(*plug, 30, true);
    const auto tracks = placed();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_NEAR(tracks[1].start, 15, 1e-3);
    EXPECT_TRUE(tracks[0].name.ends_with("-0"));
    EXPECT_TRUE(tracks[1].name.ends_with("-1"));
    // Without the two characters of the "-0" and "-1" endings the names agree, since both passes
    // come from the same song.
    EXPECT_EQ(tracks[0].name.substr(0, tracks[0].name.size() - 2), tracks[1].name.substr(0, tracks[1].name.size() - 2));
    EXPECT_FALSE(movie->loops());
    // Each pass has an envelope of its own, because the fade times differ between passes.
    EXPECT_EQ(soundtrack.fadingTimVols.size(), 2u);
}

TEST_F(SoundtrackBuilder, PreloadHintUpToFiveSeconds)
{
    const auto song = tone("two.wav", 2);
    // The third argument is the place in the movie, followed by the start within the file and the
    // length. Placing one clip at 5.0 s and one at 5.01 s tests both sides of the limit, which is
    // itself included.
    ASSERT_TRUE(TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
        fnd::String(song), *movie, 5.0, 0, 2, fnd::String("a"), nullptr));
    ASSERT_TRUE(TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
        fnd::String(song), *movie, 5.01, 0, 2, fnd::String("b"), nullptr));
    const auto tracks = placed();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[0].preload);
    EXPECT_FALSE(tracks[1].preload);
    // The preload range is 5 s long although the clip lasts 2 s, so it is not taken from the
    // track's length.
    EXPECT_EQ(movie->trackObjects()[0]->preloadRange().duration.seconds(), 5.0);
}

TEST_F(SoundtrackBuilder, ClipStartingPastTheFileGivesAWarningAndNoTrack)
{
    const auto song = tone("two.wav", 2);
    EXPECT_FALSE(TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
        fnd::String(song), *movie, 0, 5, 2, fnd::String("late"), &soundtrack));
    EXPECT_TRUE(movie->trackObjects().empty());
    ASSERT_EQ(soundtrack.warnings.size(), 1u);
    EXPECT_EQ(soundtrack.warnings[0].path.str(), song);
}

TEST_F(SoundtrackBuilder, UnusableFilesAreReportedAndKeepTheirSlot)
{
    const auto song = tone("ten.wav", 10);
    const auto text = (folder / "notes.wav").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the build opens the file.
    std::ofstream(text) << "not a sound";
    const auto picture = (folder / "still.mkv").string();
    ASSERT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=size=64x48:rate=10:duration=2", "-c:v", "mpeg4", picture }),
        0);
    const auto missing = (folder / "gone.wav").string();
    assets.stops[text] = 5;
    assets.stops[missing] = 5;
    assets.stops[picture] = 5;
    // Has to exist before the build, whose log lines are counted at the end.
    lumtest::LogCapture log;
    auto plug = plugWithSongs({ missing, text, picture, song }, 60);
    build(*plug, 1e9, true);
    const auto tracks = placed();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_NEAR(tracks[0].start, 15, 1e-3); // the three unusable songs keep their 5 s slots
    // The fades are recorded for the unusable songs too, so an entry here does not prove that a
    // track of that name exists.
    EXPECT_EQ(soundtrack.fadingTimVols.size(), 4u);
    const std::vector<TRSoundtrackWarning> expected {
        { fnd::String(missing), fnd::String("file not found") },
        { fnd::String(text), fnd::String("unreadable or not a movie") },
        { fnd::String(picture), fnd::String("the file has no sound") },
    };
    // The whole list is compared, so the warnings must also come in playlist order.
    EXPECT_EQ(soundtrack.warnings, expected);
    EXPECT_EQ(log.count("left out"), 3u);
}

TEST_F(SoundtrackBuilder, PlaylistDuckingAndTheAutomaticSwitch)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song }, 20);
    gAutomaticFadeOutAndDucking = true;
    build(*plug, 1e9, true);
    // A playlist at level 1.0 asks for no ducking, and the switch does not change that. Slide
    // sounds behave differently: there the switch alone is enough.
    EXPECT_TRUE(soundtrack.duckingTimVols.empty()); // level 1.0 tested before the switch
    effect->audioPlaylist()->setDuckLevel(0.5f);
    soundtrack = {};
    build(*plug, 1e9, true);
    ASSERT_EQ(soundtrack.duckingTimVols.size(), 1u);
    // Once the playlist ducks at all, the switch replaces its 0.5 by 0.25 with 1 s ramps. The
    // envelope covers the plug's 20 s, not the song's 10 s.
    EXPECT_EQ(soundtrack.duckingTimVols[0], TRVolumeEnvelope::ducking(0, 20, 1, 1, 0.25f));
}

TEST_F(SoundtrackBuilder, MovieSlideWithoutDurationPlaysForItsShowDuration)
{
    const auto clip = tone("clip.mkv", 8, 880, true);
    auto plug = plugWithSongs({}, 12);
    montage->lock();
    auto slides = effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(clip)),
        montage->videoAssetForFileAtPath(fnd::String(clip)) });
    slides[0]->setAudioFadeOutDuration(2);
    slides[1]->setAudioDuckLevel(0.4f);
    montage->unlock();
    gAutomaticFadeOutAndDucking = true;
    build(*plug, 1e9, true);
    auto tracks = placed();
    ASSERT_EQ(tracks.size(), 2u);
    // Slide 0: no script, from 0 for the plug's 12 s, the movie's 8 s of sound.
    EXPECT_NEAR(tracks[0].start, 0, 1e-3);
    EXPECT_NEAR(tracks[0].length, 8, 0.05);
    // The fade is counted back from the end of the show time, 12 - 2 = 10 s, and not from the end
    // of the 8 s of sound.
    EXPECT_FLOAT_EQ(soundtrack.fadingTimVols.at(tracks[0].name).points[2].time, 10);
    EXPECT_FLOAT_EQ(soundtrack.fadingTimVols.at(tracks[0].name).points[3].time, 12);
    // Slide 1: the script's show time 1 s for 4 s.
    EXPECT_NEAR(tracks[1].start, 1, 1e-3);
    EXPECT_NEAR(tracks[1].length, 4, 1e-3);
    EXPECT_FLOAT_EQ(soundtrack.fadingTimVols.at(tracks[1].name).points[3].time, 5);
    // With the switch every slide sound ducks at 0.25 with 1 s ramps.
    ASSERT_EQ(soundtrack.duckingTimVols.size(), 2u);
    std::vector<TRVolumeEnvelope> ducks = soundtrack.duckingTimVols;
    // Sorted by time so that the checks do not depend on the order in which the slides were
    // visited.
    std::sort(ducks.begin(), ducks.end(), [](auto& a, auto& b) { return a.points[1].time < b.points[1].time; });
    EXPECT_EQ(ducks[0], TRVolumeEnvelope::ducking(0, 12, 1, 1, 0.25f));
    EXPECT_EQ(ducks[1], TRVolumeEnvelope::ducking(1, 5, 1, 1, 0.25f));
    EXPECT_TRUE(soundtrack.warnings.empty());
}

TEST_F(SoundtrackBuilder, BadSavedValuesGiveASaneSoundtrack)
{
    const auto song = tone("two.wav", 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 1e300;
    // One row of bad values; the song fields go to both songs, and volume also serves as the
    // playlist's duck level, so the loud and negative rows test the ducking envelopes as well.
    struct Case {
        const char* what;
        double duration, loops, songDuration, songStart, fade;
        float volume;
    };
    const Case cases[] = {
        { "negative durations", -5, 1, -3, 0, 1, 1 },
        { "NaN everywhere", nan, nan, nan, nan, nan, 1 },
        { "huge durations", huge, 1, huge, 0, huge, 1 },
        { "start past the file", 10, 1, 5, 50, 1, 1 },
        { "no loops", 10, 0, 3, 0, 1, 1 },
        { "half a loop", 10, 0.5, 3, 0, 1, 1 },
        { "a billion loops", 10, 1e9, 3, 0, 1, 1 },
        { "loud", 10, 1, 3, 0, 1, 7.5f },
        { "negative volume", 10, 1, 3, 0, 1, -2 },
        { "fades longer than the song", 10, 1, 3, 0, 60, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        movie = media::Movie::createEditable();
        soundtrack = {};
        // Made with a valid 10 s first and spoilt afterwards, so the root plug's duration, which
        // the helper derives from this argument, stays usable.
        auto plug = plugWithSongs({ song, song }, 10);
        montage->lock();
        plug->setMainDuration(c.duration);
        plug->setNumberOfLoops(c.loops);
        auto playlist = effect->audioPlaylist();
        playlist->setVolume(c.volume);
        playlist->setDuckLevel(c.volume);
        playlist->setFadeInDuration(c.fade);
        for (const auto& each : *playlist->orderedSongs()) {
            each->setDuration(c.songDuration);
            each->setStartTime(c.songStart);
            each->setFadeOutDuration(c.fade);
            each->setVolume(c.volume);
        }
        montage->unlock();
        build(*plug, 1e9, true);
        expectSane(soundtrack);
        // A row may end with no tracks at all; whatever was laid must have a finite start and a
        // positive length.
        for (const auto& track : placed()) {
            EXPECT_TRUE(std::isfinite(track.start));
            EXPECT_GT(track.length, 0);
        }
    }
}

TEST_F(SoundtrackBuilder, TenThousandSongs)
{
    std::vector<std::string> songs(10000, (folder / "absent.wav").string());
    // 10000 songs of 0.05 s take 500 s and fit the plug's 600 s, so none is dropped for starting
    // after its end.
    assets.stops[songs[0]] = 0.05;
    auto plug = plugWithSongs(songs, 600);
    build(*plug, 1e9, true);
    EXPECT_EQ(soundtrack.fadingTimVols.size(), 10000u);
    // The songs share one missing path, which is reported once, while every song still gets its
    // own envelope.
    EXPECT_EQ(soundtrack.warnings.size(), 1u);
    expectSane(soundtrack);
}

TEST_F(SoundtrackBuilder, AMovieSlideWithoutSoundDucksNothing)
{
    // Slide 0 is a silent movie, slide 1 (from 1 s for 4 s) one with sound.
    const auto silent = silentMovie("silent.mkv", 8);
    const auto sounding = tone("sounding.mkv", 8, 880, true);
    for (bool automatic : { false, true }) {
        SCOPED_TRACE(automatic);
        soundtrack = {};
        movie = media::Movie::createEditable();
        // The old montage is demolished before its reference is replaced; TearDown reaches only
        // the last one.
        montage->demolish();
        montage = TCMontage::createFromScratch();
        auto plug = plugWithDuckingSlides(silent, sounding, 12);
        gAutomaticFadeOutAndDucking = automatic;
        build(*plug, 1e9, true);
        ASSERT_EQ(soundtrack.duckingTimVols.size(), 1u);
        // The one envelope runs from 1 to 5 s, the second slide's show time; one from the silent
        // slide would run from 0 to 12 s. Without the switch the slide's own 0.4 applies with no
        // ramps.
        EXPECT_EQ(soundtrack.duckingTimVols[0], automatic ? TRVolumeEnvelope::ducking(1, 5, 1, 1, 0.25f)
                                                          : TRVolumeEnvelope::ducking(1, 5, 0, 0, 0.4f));
    }
}
