// The legacy export soundtrack: background music lowered around every other
// sound, the final fade, the cut to the duration, and the ducking times
// sorted and merged.

#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

namespace {

using trsoundtracktest::SoundtrackBuilder;
using LegacySoundtrack = SoundtrackBuilder;
using Window = TRLegacySoundtrack::Window;

// Builds the legacy export soundtrack from a small montage and reads back the volume tweens of its
// sound tracks, to check where the background music is lowered, where it returns and where the
// final fade lies. trackNamed picks a track, tweenOf follows its reference to the tween track, and
// leafValue unpacks the numbers of an atom for a Sample. Times in a Sample count 600 units to the
// second. The ducking times are also tested on their own, as a list of encoded doubles turned into
// sorted, merged windows.
struct Sample {
    int64_t duration;
    // The ramp begins `offset` units into the sample and lasts `rampLength`; until then the level
    // is `from`. { 12000, 11400, 600, 255, 0 } is 20 s at full volume with a fade in the last
    // second.
    int32_t offset, rampLength;
    int from, to;
    bool operator==(const Sample&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sample& s)
{
    return out << "{" << s.duration << ", " << s.offset << ", " << s.rampLength << ", " << s.from << ", " << s.to
               << "}";
}

uint32_t leafValue(const media::AtomContainer& container, media::AtomRef parent, const char* type)
{
    // An atom without readable data gives 0 and no failed expectation, so it is the comparison of
    // whole samples that has to catch a broken layout.
    auto data = container.atomData(container.findChildByID(parent, media::fourCC(type), 1));
    return data ? media::readBigEndian32(*data).value_or(0) : 0;
}

/// The samples of the tween track linked to `track`.
std::vector<Sample> tweenOf(media::Movie& movie, media::Track& track)
{
    std::vector<Sample> out;
    // Without exactly one 'ssrc' reference there is no tween to read, and the empty result differs
    // from the expected samples. A missing tween track or medium ends the same way through the
    // loop condition.
    if (track.referenceCount(media::fourCC("ssrc")) != 1)
        return out;
    auto tween = movie.trackWithID(track.referencedTrackID(media::fourCC("ssrc"), 1));
    auto tweenMedia = tween ? tween->media() : nullptr;
    for (size_t i = 0; tweenMedia && i < tweenMedia->sampleCount(); ++i) {
        auto sample = tweenMedia->sample(i);
        auto container = media::AtomContainer::createWithBytes(sample->data);
        auto twen = container->findChildByID(media::kRootAtom, media::fourCC("twen"), 1);
        // One 32-bit word holds both levels, the start in the upper half and the end in the lower,
        // so 255 to 64 is 0x00FF0040.
        const uint32_t levels = leafValue(*container, twen, "data");
        out.push_back({ sample->duration, int32_t(leafValue(*container, twen, "twst")),
            int32_t(leafValue(*container, twen, "twdu")), int(levels >> 16), int(levels & 0xFFFF) });
    }
    return out;
}

fnd::Ref<media::Track> trackNamed(media::Movie& movie, const char* name)
{
    // Takes the first match. The media type is checked so that only a sound track can come back,
    // and callers assert on the result because it is null when nothing matches.
    for (const auto& track : movie.trackObjects())
        if (track->displayName() == name && track->mediaType() == media::QTMediaTypeSound)
            return track;
    return nullptr;
}

} // namespace

TEST(LegacyDuckingTimes, StoredFormAndWindows)
{
    EXPECT_EQ(TRLegacySoundtrack::duckingTimeValue(-10), -10); // a duck-out at 0 reads as -10; used as 0
    EXPECT_FALSE(TRLegacySoundtrack::isDuckIn(-10));
    // One double holds both the time and the kind, and isDuckIn tells the kinds apart. A duck-in
    // before the start keeps its negative time here; it is moved to 0 when the windows are made.
    EXPECT_EQ(TRLegacySoundtrack::duckingTimeValue(TRLegacySoundtrack::encodeDuckOut(7.5)), 7.5);
    EXPECT_EQ(TRLegacySoundtrack::duckingTimeValue(-1), -1);
    EXPECT_TRUE(TRLegacySoundtrack::isDuckIn(-1));
    // Encodes the pairs as they are listed, without sorting, so that a case can hand over times in
    // the wrong order.
    auto pairs = [](std::initializer_list<std::pair<double, double>> list) {
        std::vector<double> stored;
        for (auto [in, out] : list) {
            stored.push_back(TRLegacySoundtrack::encodeDuckIn(in));
            stored.push_back(TRLegacySoundtrack::encodeDuckOut(out));
        }
        return stored;
    };
    struct Case {
        const char* what;
        std::vector<double> stored;
        std::vector<Window> windows;
    };
    // The way down and the way back take one second each. A window that ends at 5 s is therefore
    // busy until 6 s, and one that starts at 6 s joins it, giving 2 to 9 s. A window from 4 to 4.5
    // s is stretched to 5 s, the end of its way down.
    const Case cases[] = {
        { "in order", pairs({ { 2, 5 }, { 10, 12 } }), { { 2, 5 }, { 10, 12 } } },
        { "out of order", pairs({ { 10, 12 }, { 2, 5 } }), { { 2, 5 }, { 10, 12 } } },
        { "overlapping", pairs({ { 2, 8 }, { 4, 6 } }), { { 2, 8 } } },
        { "ramps meeting", pairs({ { 2, 5 }, { 6, 9 } }), { { 2, 9 } } },
        { "before the start", pairs({ { -1, 3 } }), { { 0, 3 } } },
        { "shorter than its ramp", pairs({ { 4, 4.5 } }), { { 4, 5 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRLegacySoundtrack::windowsFromDuckingTimes(c.stored), c.windows) << c.what;
}

TEST_F(LegacySoundtrack, BackgroundMusicAloneFadesOverTheLastSecond)
{
    const auto song = tone("thirty.wav", 30);
    assets.stops[song] = 30;
    plugWithSongs({ song }, 40, 1, "backgroundAudio");
    // The 30 s song outlasts the 20 s asked for, so the cut and the fade fall inside it. The 0.8
    // becomes the volume of the movie itself; the tween still starts from 255.
    auto built = TRLegacySoundtrack::build(*montage->rootPlug(), 20, 0.8f, &assets);
    ASSERT_TRUE(built);
    EXPECT_NEAR(built->duration().seconds(), 20, 1e-3);
    EXPECT_FLOAT_EQ(built->volume(), 0.8f);
    auto music = trackNamed(*built, "isBackgroundAudio");
    ASSERT_TRUE(music);
    EXPECT_EQ(tweenOf(*built, *music), (std::vector<Sample> { { 12000, 11400, 600, 255, 0 } }));
}

TEST_F(LegacySoundtrack, ForegroundSoundDucksTheMusicAndFades)
{
    const auto song = tone("thirty.wav", 30);
    const auto voice = tone("voice.wav", 5, 660);
    assets.stops[song] = 30;
    assets.stops[voice] = 5;
    plugWithSongs({ song }, 40, 1, "backgroundAudio");
    plugWithSongs({ voice, voice }, 12, 1, "main"); // at 0 s and 5 s: one window, 0 s to 10 s
    // The music's samples run from 0 to 1 s, 1 to 11 s and 11 to 20 s. The return starts 5400
    // units into the second, at 10 s, and the final fade 4800 units into the third, at 19 s.
    auto built = TRLegacySoundtrack::build(*montage->rootPlug(), 20, 1.0f, &assets);
    ASSERT_TRUE(built);
    auto music = trackNamed(*built, "isBackgroundAudio");
    ASSERT_TRUE(music);
    // Down within the first second (the duck-in at -1 s used as 0), back
    // from 10 s, then the final fade.
    EXPECT_EQ(tweenOf(*built, *music), (std::vector<Sample> {
                                           { 600, 0, 600, 255, 64 },
                                           { 6000, 5400, 600, 64, 255 },
                                           { 5400, 4800, 600, 255, 0 },
                                       }));
    // The foreground sound fades over the last second only.
    size_t foreground = 0;
    for (const auto& track : built->trackObjects())
        if (track->mediaType() == media::QTMediaTypeSound && track->displayName() != "isBackgroundAudio") {
            ++foreground;
            EXPECT_EQ(tweenOf(*built, *track), (std::vector<Sample> { { 12000, 11400, 600, 255, 0 } }));
        }
    // Without this count the loop would also pass when it found no foreground track.
    EXPECT_EQ(foreground, 2u);
}

TEST_F(LegacySoundtrack, ShortSoundtrackFadesFromItsStart)
{
    const auto song = tone("two.wav", 2);
    assets.stops[song] = 2;
    plugWithSongs({ song }, 2, 1, "main");
    // Half a second is shorter than the usual one second fade, so the ramp shrinks to the whole
    // length: 300 units from offset 0.
    auto built = TRLegacySoundtrack::build(*montage->rootPlug(), 0.5, 1.0f, &assets);
    ASSERT_TRUE(built);
    EXPECT_NEAR(built->duration().seconds(), 0.5, 1e-3); // cut to exactly D
    auto track = built->trackObjects()[0];
    ASSERT_EQ(track->mediaType(), media::QTMediaTypeSound);
    EXPECT_EQ(tweenOf(*built, *track), (std::vector<Sample> { { 300, 0, 300, 255, 0 } }));
    EXPECT_FALSE(TRLegacySoundtrack::build(*montage->rootPlug(), 0, 1.0f, &assets));
    // NaN compares false with everything, so a plain test for a duration of 0 or less would let it
    // through.
    EXPECT_FALSE(TRLegacySoundtrack::build(*montage->rootPlug(), std::nan(""), 1.0f, &assets));
}

TEST_F(LegacySoundtrack, SlideDucksForItsPlacedClip)
{
    const auto song = tone("thirty.wav", 30);
    assets.stops[song] = 30;
    const auto clip = tone("clip.mkv", 8, 880, true);
    plugWithSongs({ song }, 40, 1, "backgroundAudio");
    plugWithSongs({}, 12, 1, "main");
    montage->lock();
    // Slide 0 shows a still (no sound); slide 1 the movie.
    effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String((folder / "still.jpg").string())),
        montage->videoAssetForFileAtPath(fnd::String(clip)) });
    montage->unlock();
    std::vector<TRSoundtrackWarning> warnings;
    // The clip starts at 1 s, so the music goes down from 0 s. The second sample runs from 1 to 6
    // s with the return 2400 units in, at 5 s; the third runs from 6 to 20 s with the fade 7800
    // units in, at 19 s.
    auto built = TRLegacySoundtrack::build(*montage->rootPlug(), 20, 1.0f, &assets, &warnings);
    ASSERT_TRUE(built);
    // A still has no sound to place, and that must not be reported as a problem.
    EXPECT_TRUE(warnings.empty());
    auto music = trackNamed(*built, "isBackgroundAudio");
    ASSERT_TRUE(music);
    // The slide at index 1 shows from 1 s for 4 s: its 8 s clip is cut to 4 s
    // and the music comes back from 5 s, not from 9 s.
    EXPECT_EQ(tweenOf(*built, *music), (std::vector<Sample> {
                                           { 600, 0, 600, 255, 64 },
                                           { 3000, 2400, 600, 64, 255 },
                                           { 8400, 7800, 600, 255, 0 },
                                       }));
}
