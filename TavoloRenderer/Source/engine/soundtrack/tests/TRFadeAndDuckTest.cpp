// The fade and duck functions: the byte layouts they build and the volume
// tween tracks made for a soundtrack movie's envelopes.

#include "TavoloRenderer/Source/engine/soundtrack/TRFadeAndDuck.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include "media/AtomContainer.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "testing/SilentProcess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using media::fourCC;

// Builds small soundtrack movies from a generated tone and checks the volume tween tracks that
// ApplyFadingAndDuckingToMovie adds to them, together with the byte layouts those tracks are made
// of. A test adds named sound tracks, fills the `fading` and `ducking` dictionaries, applies both
// to the movie and reads the result back through rampsOf, which uses this helper to get at an
// atom's bytes. A group's key in `fading` must match its key in `ducking`, since that is how a
// track gets its priority. Durations in the tween samples count 600 units to the second.
std::vector<uint8_t> leaf(const media::AtomContainer& container, media::AtomRef parent, const char* type)
{
    auto atom = container.findChildByID(parent, fourCC(type), 1);
    EXPECT_NE(atom, media::kNoAtom) << type;
    return container.atomData(atom).value_or(std::vector<uint8_t> {});
}

// The dictionaries carry an envelope as its raw bytes in a Data object, in the same form for fades
// and for ducking windows.
fnd::Value envelopeValue(const TRVolumeEnvelope& envelope)
{
    const auto bytes = envelope.bytes();
    return fnd::Value(fnd::Data::create(bytes.data(), bytes.size()));
}

// One tween sample: its length in 600ths of a second and the volume at its start and end, 255
// being full. { 1200, 0, 255 } is a two second rise from silence.
struct Ramp {
    int64_t duration;
    int from, to;
    // Compares member by member, which EXPECT_EQ on two vectors of ramps relies on.
    bool operator==(const Ramp&) const = default;
};
// GoogleTest finds this operator through the namespace of Ramp and uses it to print the values of
// a failed comparison.
std::ostream& operator<<(std::ostream& out, const Ramp& r)
{
    return out << "{" << r.duration << ", " << r.from << ", " << r.to << "}";
}

class FadeAndDuck : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto folder = std::filesystem::path(std::getenv("TMPDIR"));
        song = (folder / "tone.wav").string();
        // The tone takes a run of ffmpeg to make, so it stays in the temporary folder and is made
        // again when it is missing. Its 20 s are the length that addTrack asks for.
        if (!std::filesystem::exists(song))
            ASSERT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2", song }),
                0);
        movie = media::Movie::createEditable();
    }

    /// A sound track named `name` over the test tone.
    void addTrack(const char* name)
    {
        ASSERT_TRUE(TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
            fnd::String(song), *movie, 0, 0, 20, fnd::String(name), nullptr));
    }

    /// The ramps of the tween track linked to the sound track named `name`.
    std::vector<Ramp> rampsOf(const char* name)
    {
        // Follows the sound track's 'ssrc' reference to its tween track and turns that track's
        // samples into ramps, in order. The ASSERT macros need a function that returns void, so
        // this one uses EXPECT and returns early by hand.
        fnd::Ref<media::Track> sound;
        for (const auto& track : movie->trackObjects())
            if (track->displayName() == name)
                sound = track;
        EXPECT_TRUE(sound);
        // A track without exactly one source reference gives an empty list, which then differs
        // from the ramps a test expects.
        if (!sound || sound->referenceCount(fourCC("ssrc")) != 1)
            return {};
        auto tween = movie->trackWithID(sound->referencedTrackID(fourCC("ssrc"), 1));
        EXPECT_TRUE(tween);
        std::vector<Ramp> ramps;
        auto tweenMedia = tween->media();
        for (size_t i = 0; i < tweenMedia->sampleCount(); ++i) {
            auto sample = tweenMedia->sample(i);
            auto container = media::AtomContainer::createWithBytes(sample->data);
            auto data = leaf(*container, container->findChildByID(media::kRootAtom, fourCC("twen"), 1), "data");
            // The 'data' leaf packs two big-endian 16-bit volumes: the start level at byte 0 and
            // the end level at byte 2.
            ramps.push_back({ sample->duration, *media::readBigEndian16(data, 0), *media::readBigEndian16(data, 2) });
        }
        return ramps;
    }

    fnd::Ref<fnd::Dictionary> group(const char* key, std::initializer_list<std::pair<const char*, TRVolumeEnvelope>> tracks)
    {
        // Puts one group into `fading`. The names must be the ones given to addTrack, or the
        // envelope finds no track to act on.
        auto entries = fnd::Dictionary::createMutable();
        for (const auto& [name, envelope] : tracks)
            entries->setObject(envelopeValue(envelope), fnd::Value(fnd::String(name)));
        fading->setObject(fnd::Value(entries), fnd::Value(fnd::String(key)));
        return entries;
    }
    void ducks(const char* key, int priority, std::initializer_list<TRVolumeEnvelope> envelopes)
    {
        // The list may be empty: the group then lowers nothing but still has a priority, which
        // decides who may lower its own tracks.
        auto list = fnd::Array::createMutable();
        for (const auto& envelope : envelopes)
            list->addObject(envelopeValue(envelope));
        ducking->setObject(fnd::Value(fnd::Dictionary::create({
                               { fnd::String(kTRAudioPriorityKey), fnd::Value(priority) },
                               { fnd::String(kTRDuckingTimVolsKey), fnd::Value(list) },
                           })),
            fnd::Value(fnd::String(key)));
    }

    std::string song;
    fnd::Ref<media::Movie> movie;
    // Group key to a dictionary that leads from track name to envelope bytes.
    fnd::Ref<fnd::Dictionary> fading = fnd::Dictionary::createMutable();
    // Group key to a dictionary with the group's priority and its list of ducking windows.
    fnd::Ref<fnd::Dictionary> ducking = fnd::Dictionary::createMutable();
};

} // namespace

TEST(FadeAndDuckLayouts, HandleDataReferenceIsThirteenBytes)
{
    auto data = fnd::Ref<fnd::Data>::adopt(CreateHandleDataRef());
    ASSERT_TRUE(data);
    const std::vector<uint8_t> expected { 0, 0, 0, 0, 0, 0, 0, 0, 8, 'd', 'a', 't', 'a' };
    // Comparing whole vectors pins the length as well as the content.
    EXPECT_EQ(std::vector<uint8_t>(data->bytes(), data->bytes() + data->length()), expected);
}

TEST(FadeAndDuckLayouts, VolumeAtomContainerIsBigEndian)
{
    // The arguments are the start volume, the end volume, the ramp's offset and its length. They
    // come back as 255 = 0x00FF and 64 = 0x0040 in 'data', 0 in 'twst' and 600 = 0x0258 in 'twdu'.
    auto container = fnd::Ref<media::AtomContainer>::adopt(VolumeAtomContainer(255, 64, 0, 600));
    const auto tween = container->findChildByID(media::kRootAtom, fourCC("twen"), 1);
    ASSERT_NE(tween, media::kNoAtom);
    EXPECT_EQ(container->children(tween).size(), 4u);
    EXPECT_EQ(leaf(*container, tween, "twnt"), (std::vector<uint8_t> { 0, 0, 0, 1 }));
    EXPECT_EQ(leaf(*container, tween, "data"), (std::vector<uint8_t> { 0x00, 0xFF, 0x00, 0x40 }));
    EXPECT_EQ(leaf(*container, tween, "twst"), (std::vector<uint8_t> { 0, 0, 0, 0 }));
    EXPECT_EQ(leaf(*container, tween, "twdu"), (std::vector<uint8_t> { 0, 0, 0x02, 0x58 }));
    // The order of the children is part of the layout: 'twnt' has to come first and 'twdu' last.
    const auto order = container->children(tween);
    EXPECT_EQ(container->typeOf(order[0]), fourCC("twnt"));
    EXPECT_EQ(container->typeOf(order[3]), fourCC("twdu"));
}

TEST(FadeAndDuckLayouts, GainsBecomeVolumesBelowUnity)
{
    EXPECT_EQ(TRVolumeForGain(1), 255);
    EXPECT_EQ(TRVolumeForGain(1.5), 255);
    // 0.5 * 255 is 127.5 and the fraction is dropped. Gains outside 0 to 1 are held at the ends of
    // the range.
    EXPECT_EQ(TRVolumeForGain(0.5), 127);
    EXPECT_EQ(TRVolumeForGain(-1), 0);
}

TEST_F(FadeAndDuck, OneFadingEnvelopeGivesAtMostSixSamples)
{
    addTrack("A-0");
    group("plug", { { "A-0", TRVolumeEnvelope::fading(1, 3, 8, 10, 1) } });
    // The envelope has corners at 1, 3, 8 and 10 s, and the 2 s closing fade of a 20 s movie adds
    // a cut at 18 s. With the movie's end that makes six ramps, whose lengths add up to 12000
    // units, or 20 s.
    ApplyFadingAndDuckingToMovie(movie.get(), 20, 2, 1.0f, fading.get(), ducking.get());
    const std::vector<Ramp> expected {
        { 600, 0, 0 }, // 0 s to the fade-in start
        { 1200, 0, 255 }, { 3000, 255, 255 }, { 1200, 255, 0 }, { 4800, 0, 0 }, // to the closing fade at 18 s
        { 1200, 0, 0 },
    };
    EXPECT_EQ(rampsOf("A-0"), expected);
    // The tween media: 'twen' at 600 units under the handle handler and the 16-byte description.
    auto sound = movie->trackObjects()[0];
    auto tween = movie->trackWithID(sound->referencedTrackID(fourCC("ssrc"), 1));
    auto tweenMedia = tween->media();
    EXPECT_EQ(tweenMedia->mediaType(), media::QTMediaTypeTween);
    EXPECT_EQ(tweenMedia->timeScale(), 600);
    EXPECT_EQ(tweenMedia->dataReferenceType(), "hndl");
    const std::vector<uint8_t> description { 0, 0, 0, 16, 'h', 'n', 'd', 'l', 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(tweenMedia->sampleDescription(0), description);
    EXPECT_EQ(tween->range().duration.seconds(), 20);
    // The link: an input 'in' with the reference index as ID, type 3, sub-input 1.
    auto map = media::AtomContainer::createWithData(*sound->media()->inputMap());
    const auto input = map->findChildByID(media::kRootAtom, fourCC("in"), 1);
    ASSERT_NE(input, media::kNoAtom);
    EXPECT_EQ(leaf(*map, input, "ty"), media::bigEndian32(3));
    EXPECT_EQ(leaf(*map, input, "subi"), media::bigEndian32(1));
}

TEST_F(FadeAndDuck, OverallGainHalvesEveryLevel)
{
    addTrack("A-0");
    group("plug", { { "A-0", TRVolumeEnvelope::fading(0, 0, 20, 20, 1) } });
    // The gain of 0.5 takes 255 down to 127 at both ends of the ramp, and the 10 s of movie are
    // 6000 units.
    ApplyFadingAndDuckingToMovie(movie.get(), 10, 0, 0.5f, fading.get(), ducking.get());
    // Corners 0 and 20 (past the end: nothing), the end at 10 once.
    EXPECT_EQ(rampsOf("A-0"), (std::vector<Ramp> { { 6000, 127, 127 } }));
}

TEST_F(FadeAndDuck, NoEnvelopeRisesFromSilenceToTheFirstCorner)
{
    addTrack("stray");
    ApplyFadingAndDuckingToMovie(movie.get(), 10, 0, 1.0f, fading.get(), ducking.get());
    EXPECT_EQ(rampsOf("stray"), (std::vector<Ramp> { { 6000, 0, 255 } }));
}

TEST_F(FadeAndDuck, OnlyHigherPrioritiesDuckAndTheyMultiply)
{
    addTrack("music");
    addTrack("peer");
    addTrack("voice");
    const auto whole = TRVolumeEnvelope::fading(0, 0, 20, 20, 1); // full volume past the end
    group("background", { { "music", whole } });
    group("same", { { "peer", whole } });
    group("front", { { "voice", whole } });
    // Gives the music's group its priority of 0 without a window of its own.
    ducks("background", 0, {});
    // Two windows of one group overlap: the lower counts; two groups multiply.
    ducks("same", 0, { TRVolumeEnvelope::ducking(2, 8, 0, 0, 0.5f), TRVolumeEnvelope::ducking(4, 6, 0, 0, 0.25f) });
    ducks("front", 1, { TRVolumeEnvelope::ducking(4, 6, 0, 0, 0.5f) });
    // Ramps run from corner to corner. The window of "front" has no slopes, so the music falls
    // evenly from 0 s to reach 127 at 4 s and is back at full by 6 s. Had "same" counted, there
    // would be corners at 2 and 8 s too.
    ApplyFadingAndDuckingToMovie(movie.get(), 10, 0, 1.0f, fading.get(), ducking.get());
    // The music (priority 0) is ducked by "front" only: "same" has its priority.
    EXPECT_EQ(rampsOf("music"), (std::vector<Ramp> { { 2400, 255, 127 }, { 1200, 127, 255 }, { 2400, 255, 255 } }));
    EXPECT_EQ(rampsOf("peer"), rampsOf("music"));
    // The voice (priority 1) is never lowered.
    EXPECT_EQ(rampsOf("voice"), (std::vector<Ramp> { { 6000, 255, 255 } }));
}

TEST_F(FadeAndDuck, TwoHigherGroupsMultiplyTheirLevels)
{
    addTrack("music");
    group("background", { { "music", TRVolumeEnvelope::fading(0, 0, 20, 20, 1) } });
    ducks("background", 0, {});
    ducks("a", 1, { TRVolumeEnvelope::ducking(0, 10, 0, 0, 0.5f) });
    ducks("b", 2, { TRVolumeEnvelope::ducking(0, 10, 0, 0, 0.5f) });
    // The two groups give 0.5 * 0.5 = 0.25, and 0.25 * 255 is 63.75, cut to 63.
    ApplyFadingAndDuckingToMovie(movie.get(), 10, 0, 1.0f, fading.get(), ducking.get());
    EXPECT_EQ(rampsOf("music"), (std::vector<Ramp> { { 6000, 63, 255 } })); // 0.25, up to full at the window end, 10 s
}
