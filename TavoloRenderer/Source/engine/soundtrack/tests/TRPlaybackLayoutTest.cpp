// The playback soundtrack's layout of a layer's sound and its loop check.

#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

namespace {
using trsoundtracktest::SoundtrackBuilder;
using PlaybackLayout = SoundtrackBuilder;
} // namespace

// Lays out a plug's songs and slides in a movie and checks the placed tracks, the envelopes and
// the ducking windows that come back, and then the spacer track that gives a movie its loop
// length. Called without a movie, the same layout refreshes envelopes and windows but places no
// tracks. The caller owns the `fading` map and passes it in again to have it updated. In this
// first test three 10 s songs in a 25 s plug start at 0, 10 and 20 s, which leaves 5 s for the
// last.
TEST_F(PlaybackLayout, SongsAreCutAtTheEndOfTheLoop)
{
    const auto song = tone("ten.wav", 10);
    auto plug = plugWithSongs({ song, song, song }, 25);
    std::map<std::string, TRVolumeEnvelope> fading;
    auto result = TRPlaybackLayout::addAudioPlaylistsFromPlug(*plug, movie.get(), 0, fading, &assets);
    ASSERT_EQ(result.tracks.size(), 3u);
    const auto tracks = placed();
    EXPECT_NEAR(tracks[0].start, 0, 1e-3);
    EXPECT_NEAR(tracks[1].start, 10, 1e-3);
    EXPECT_NEAR(tracks[2].start, 20, 1e-3);
    EXPECT_NEAR(tracks[2].length, 5, 1e-3);
    // The three songs share one file yet get an envelope each, so the map's key belongs to the
    // song and not to the file.
    EXPECT_EQ(fading.size(), 3u);
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(PlaybackLayout, CrossingFadesMeetAndVolumeOnlyKeepsTracks)
{
    const auto song = tone("six.wav", 6);
    assets.stops[song] = 6;
    auto plug = plugWithSongs({ song }, 20);
    auto theSong = effect->audioPlaylist()->orderedSongs()->at(0);
    theSong->setFadeInDuration(4);
    theSong->setFadeOutDuration(4);
    std::map<std::string, TRVolumeEnvelope> fading;
    // Two 4 s fades do not fit into a 6 s song, so they meet in its middle, 3 s in. The sound
    // begins at 2 s, which puts both inner corners at 5 s.
    TRPlaybackLayout::addAudioPlaylistsFromPlug(*plug, movie.get(), 2, fading, &assets);
    const auto& envelope = fading.at(TRPlaybackLayout::sourceKey(*theSong));
    EXPECT_FLOAT_EQ(envelope.points[1].time, 5);
    EXPECT_FLOAT_EQ(envelope.points[2].time, 5);
    EXPECT_FLOAT_EQ(envelope.points[1].volume, 1);
    const auto before = movie->trackObjects().size();
    theSong->setVolume(0.5f);
    // With a null movie the song's entry in the map is rewritten with the new volume.
    auto again = TRPlaybackLayout::addAudioPlaylistsFromPlug(*plug, nullptr, 2, fading, &assets);
    EXPECT_TRUE(again.tracks.empty());
    EXPECT_EQ(movie->trackObjects().size(), before);
    EXPECT_FLOAT_EQ(fading.at(TRPlaybackLayout::sourceKey(*theSong)).points[1].volume, 0.5f);
}

TEST_F(PlaybackLayout, SpacerMakesOneLoopOrAnEndlessMovie)
{
    const auto song = tone("ten.wav", 10);
    ASSERT_TRUE(TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
        fnd::String(song), *movie, 0, 0, 10, fnd::String("a"), nullptr));
    // 30 s in 2 loops make a movie of 15 s. The song ends at 10 s, so the spacer has to hold the
    // movie open for the rest.
    auto spacer = TRPlaybackLayout::checkDurationAndLoop(*movie, nullptr, 30, 2);
    ASSERT_TRUE(spacer);
    EXPECT_TRUE(movie->loops());
    EXPECT_NEAR(movie->duration().seconds(), 15, 2e-3);
    EXPECT_EQ(TRPlaybackLayout::checkDurationAndLoop(*movie, spacer, 30, 1), spacer); // moved, not added
    EXPECT_FALSE(movie->loops());
    // A single loop must not wrap, so the spacer moves out to just short of 1e9 s.
    EXPECT_NEAR(spacer->range().time.seconds(), 999999999.99, 1e-3);
    EXPECT_EQ(movie->trackObjects().size(), 2u);
}

TEST_F(PlaybackLayout, AMovieSlideWithoutSoundDucksNothingWithOrWithoutAMovie)
{
    const auto silent = silentMovie("silent.mkv", 8);
    const auto sounding = tone("sounding.mkv", 8, 880, true);
    auto plug = plugWithDuckingSlides(silent, sounding, 12);
    for (bool withMovie : { true, false }) {
        SCOPED_TRACE(withMovie);
        std::map<std::string, TRVolumeEnvelope> fading;
        // Without a movie no track is placed that could show whether a slide has sound, yet both
        // turns must find the same single window.
        auto result = TRPlaybackLayout::addAudioPlaylistsFromPlug(*plug, withMovie ? movie.get() : nullptr, 0, fading, &assets);
        ASSERT_EQ(result.duckingTimVols.size(), 1u); // the sounding slide's only
        EXPECT_FLOAT_EQ(result.duckingTimVols[0].points[1].time, 1);
    }
}
