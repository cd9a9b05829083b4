// Playlist beats: the beat list built from the songs' stored beats (also
// from damaged ones), the closest-beat and halving searches, and the
// analysis thread, which holds the beat lock from before its first song to
// after its last while beat reading waits for it with a deadline.
#include "TavoloProducer/authoring/beats/TPBeatAnalysis.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/tests/AuthoringDocumentFixture.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "ToolFixtures.hpp"
#include "fnd/Thread.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using authtest::AuthoredDocument;
using fnd::String;
using fnd::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Times are in seconds. `start` is where playing begins inside the song itself, so a stored beat
// at 12 in a song started at 10 falls 2 s into its part of the list.
struct Song {
    std::string path;
    double start;
    double duration;
};

fnd::Ref<TPAudioPlaylist> playlistOf(const std::vector<Song>& songs)
{
    auto playlist = TPAudioPlaylist::audioPlaylist();
    for (const Song& s : songs) {
        auto song = TPSong::songWithPath(String(s.path));
        song->setStartTime(s.start);
        song->setDuration(s.duration);
        playlist->addSong(song);
    }
    return playlist;
}

// Takes `Value`s rather than doubles so that a test can also store entries that are not numbers.
void storeBeats(const std::string& path, std::vector<Value> beats)
{
    TPSongManager::sharedManager()->storeBeats(fnd::Array::create(std::move(beats)), String(path));
}

std::vector<Value> numbers(std::initializer_list<double> times)
{
    std::vector<Value> values;
    for (double t : times)
        values.emplace_back(t);
    return values;
}

/// Lets a test's analyser wait until the test releases it; releases on destruction.
class Gate {
public:
    ~Gate() { open(); }
    // Once open, the gate stays open, so a `pass()` that comes later returns at once.
    void open()
    {
        {
            // The flag changes under the mutex; otherwise a waiter that had just found it false
            // could miss the notification and sleep on.
            std::lock_guard held(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass()
    {
        std::unique_lock held(mutex_);
        // The predicate covers both a gate opened before this call and a wake-up without a
        // notification.
        opened_.wait(held, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class PlaylistBeats : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        TPSongManager::releaseSharedManager();
    }
    void TearDown() override
    {
        // The wait comes before the manager is released, because an analysis still running may
        // store its beats through the shared manager.
        EXPECT_TRUE(authoring_.waitForBeatAnalysis(60s));
        TPSongManager::releaseSharedManager();
        AuthoredDocument::TearDown();
    }
    // Gives the analysis belonging to the fixture's controller, so an analyser set on it is the
    // one that `createBeatsThreaded` runs.
    std::shared_ptr<TPBeatAnalysis> analysis() { return TPBeatAnalysis::of(authoring_); }
};

TEST_F(PlaylistBeats, EverySongsPlayedBeatsAndItsEndLieOnOneTimeLine)
{
    // Played from 10 to 30 s: 9.5 and 31 fall outside and are dropped, and the sign of a beat is
    // ignored. -10 becomes 0, 12 becomes 2, 29.9 becomes 19.9 and -30 becomes 20, so both ends of
    // the window count. With the leading 0 and the song's end at 20, the list has six elements.
    storeBeats("/music/one.m4a", numbers({ 9.5, -10.0, 12.0, 29.9, -30.0, 31.0 }));
    storeBeats("/music/first.m4a", numbers({ 5, 10 }));
    // The second song starts where the first ends, so its beat at 3 lands at 20 + 3 = 23 and its
    // end at 20 + 15 = 35.
    storeBeats("/music/second.m4a", numbers({ 3 }));
    const struct {
        const char* label;
        std::vector<Song> songs;
        std::vector<double> list;
    } cases[] = {
        { "one song played from 10 s for 20 s, bar beats negative",
            { { "/music/one.m4a", 10, 20 } }, { 0, 0, 2, 19.9, 20, 20 } },
        { "two songs one after another",
            { { "/music/first.m4a", 0, 20 }, { "/music/second.m4a", 0, 15 } },
            { 0, 5, 10, 20, 23, 35 } },
        { "no songs", {}, { 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto list = authoring_.beatsForAudioPlaylist(*playlistOf(c.songs), nullptr);
        ASSERT_TRUE(list);
        // Fatal on a mismatch, because the loop below indexes the list by the expected size.
        ASSERT_EQ(list->size(), c.list.size());
        for (size_t i = 0; i < c.list.size(); ++i)
            EXPECT_DOUBLE_EQ((*list)[i], c.list[i]) << "element " << i;
    }
}

TEST_F(PlaylistBeats, ASongWithoutStoredBeatsMakesTheListNil)
{
    storeBeats("/music/known.m4a", numbers({ 1, 2 }));
    // An empty stored list counts the same as none at all. One such song voids the whole list,
    // although the known song before it has beats.
    storeBeats("/music/empty.m4a", {});
    for (const char* missing : { "/music/unknown.m4a", "/music/empty.m4a" }) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(authoring_.beatsForAudioPlaylist(
            *playlistOf({ { "/music/known.m4a", 0, 5 }, { missing, 0, 5 } }), nullptr));
    }
}

// Stored beats come from the song cache and the styles; song times from the model.
TEST_F(PlaylistBeats, DamagedBeatsAndSongTimesKeepTheListAscendingAndFinite)
{
    // In the window from 10 to 15 s only 14, 11 and -12 count, giving 1, 2 and 4 once sorted. The
    // other entries add nothing.
    storeBeats("/music/unsorted.m4a",
        { Value(14.0), Value(11.0), Value(kNaN), Value("x"), Value(-12.0), Value(kInfinity),
            Value(true) });
    // Used twice below, with a duration of NaN and of -4. Both count as length 0, so each adds its
    // beat and its end at 5 and the time line does not move.
    storeBeats("/music/zero.m4a", numbers({ 0.0 }));
    storeBeats("/music/plain.m4a", numbers({ 1.0, -kInfinity }));
    const auto list = authoring_.beatsForAudioPlaylist(*playlistOf({
                                                           { "/music/unsorted.m4a", 10, 5 },
                                                           { "/music/zero.m4a", 0, kNaN },
                                                           { "/music/zero.m4a", 0, -4 },
                                                           { "/music/plain.m4a", kNaN, 2 },
                                                       }),
        nullptr);
    ASSERT_TRUE(list);
    // 0 opens the list; 1, 2, 4 and the end 5 come from the first song; four more 5s come from the
    // two songs without length. The last song's NaN start counts as 0, so its beat lands at 5 + 1
    // = 6 and its end at 5 + 2 = 7.
    const std::vector<double> expected { 0, 1, 2, 4, 5, 5, 5, 5, 5, 6, 7 };
    EXPECT_EQ(*list, expected);

    // A time line that runs past the doubles has no beats to align to.
    storeBeats("/music/long.m4a", numbers({ 1 }));
    EXPECT_FALSE(authoring_.beatsForAudioPlaylist(
        *playlistOf({ { "/music/long.m4a", 0, 1e308 }, { "/music/long.m4a", 0, 1e308 } }),
        nullptr));
}

TEST_F(PlaylistBeats, ClosestBeatIsTheEarlierOfTwoEquallyNearAndZeroKeepsTheIndex)
{
    const std::vector<double> four { 0, 1, 2, 3 };
    // Two equal beats at the front: for 0.4 the index has to be that of the first one.
    const std::vector<double> twin { 0, 0, 2 };
    const struct {
        const std::vector<double>& beats;
        double time;
        double beat;
        int64_t index; // -1: the index variable keeps its value (7)
    } cases[] = {
        { four, 1.5, 1, 1 },
        { four, 2.6, 3, 3 },
        { four, 0, 0, -1 },
        { twin, 0.4, 0, 0 },
        { four, 1e9, 3, 3 }, // farther from every beat than the walk's first bound
        { four, -1e9, 0, 0 },
        { four, kNaN, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // A value that none of the expected indices uses, so an index left unwritten can be told
        // from one that was written.
        int64_t index = 7;
        EXPECT_EQ(authoring_.findClosestBeatForTime(c.time, c.beats, &index), c.beat);
        EXPECT_EQ(index, c.index == -1 ? 7 : c.index);
    }
}

TEST_F(PlaylistBeats, HalvingFindsABeatWithinAHundredthOfASecond)
{
    const std::vector<double> beats { 0, 1, 2, 3, 4 };
    // A range is a start index and a length. An empty range gives its start without comparing the
    // beat: 3.005 yields 0. The range from 3 with length 5 reaches past the five beats and finds
    // nothing, although beat 3 lies within the hundredth.
    const struct {
        fnd::Range range;
        double time;
        size_t index;
    } cases[] = {
        { { 0, 5 }, 3.005, 3 },
        { { 0, 0 }, 3.005, 0 },
        { { 3, 5 }, 3.005, fnd::kNotFound },
        { { 0, 5 }, 0.004, 0 },
        { { 0, 5 }, 9.0, fnd::kNotFound }, // runs past the end
        { { 2, fnd::kNotFound }, 3.0, fnd::kNotFound }, // a length beyond any list
        { { 0, 5 }, kNaN, fnd::kNotFound },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(authoring_.indexOfBeatWithTimestamp(c.time, beats, c.range), c.index);
    }
}

// The run goes on only once the analysis holds the beat lock, so a reading
// made after that sees what the analysis stored, however the threads run.
TEST_F(PlaylistBeats, BeatReadingComesAfterTheAnalysis)
{
    const std::string song = "/music/new.m4a";
    Gate gate;
    // Guards the two vectors, which the analysis thread fills. The checks at the end read them
    // without it, since the analysis has ended by then.
    std::mutex seen;
    std::vector<std::string> analysed, threads;
    // The lambda refers to the test's locals, so the analysis has to end before they go out of
    // scope. The recording lock is given up before the gate, so it is not held while the thread
    // waits.
    analysis()->setSongAnalyser([&](const String& path) {
        {
            std::lock_guard held(seen);
            analysed.push_back(path.str());
            threads.push_back(fnd::Thread::current().name().str());
        }
        gate.pass();
        storeBeats(path.str(), numbers({ 1, 2 }));
    });
    const auto playlist = playlistOf({ { song, 0, 3 } });
    EXPECT_EQ(authoring_.beatWaitDeadline(), 120s);
    // Nothing is stored for this song yet, so a reading that did not wait for the analysis would
    // give no list.
    authoring_.createBeatsThreaded(nullptr, { String(song) });

    std::optional<std::vector<double>> read;
    // Reads on a second thread because the call may block until the gate opens, and this thread is
    // the one that opens it. `read` is looked at only after the join.
    std::thread reader([&] { read = authoring_.beatsForAudioPlaylist(*playlist, nullptr); });
    gate.open();
    reader.join();
    ASSERT_TRUE(authoring_.waitForBeatAnalysis(60s));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<double> { 0, 1, 2, 3 }));
    EXPECT_EQ(analysed, std::vector<std::string> { song });
    EXPECT_EQ(threads, std::vector<std::string> { TPBeatAnalysis::kThreadName });
}

// A wait that expires skips the alignment with one log line; later readings
// do not wait again while that analysis runs (each layer of a run reads the
// beats), and wait again once it has ended.
TEST_F(PlaylistBeats, AnExpiredWaitSkipsBeatAlignmentUntilTheAnalysisEnds)
{
    const std::string song = "/music/slow.m4a";
    // Beats are stored beforehand, so a missing list below can come only from the expired wait and
    // not from a song without beats.
    storeBeats(song, numbers({ 1 }));
    Gate gate;
    // Only waits and stores nothing, so the list read at the end is built from the beat stored
    // above.
    analysis()->setSongAnalyser([&](const String&) { gate.pass(); });
    const auto playlist = playlistOf({ { song, 0, 3 } });
    authoring_.createBeatsThreaded(nullptr, { String(song) });
    lumtest::LogCapture log;
    authoring_.setBeatWaitDeadline(20ms);
    EXPECT_FALSE(authoring_.beatsForAudioPlaylist(*playlist, nullptr));
    EXPECT_EQ(log.count("beat alignment skipped"), 1u);
    // The long deadline shows that the next reading does not wait: the gate is still closed, so a
    // wait would last the full two minutes and add a second log line.
    authoring_.setBeatWaitDeadline(120s);
    EXPECT_FALSE(authoring_.beatsForAudioPlaylist(*playlist, nullptr));
    EXPECT_EQ(log.count("beat alignment skipped"), 1u);
    EXPECT_EQ(analysis()->runningCount(), 1u);

    gate.open();
    ASSERT_TRUE(authoring_.waitForBeatAnalysis(60s));
    const auto list = authoring_.beatsForAudioPlaylist(*playlist, nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<double> { 0, 1, 3 }));
}

TEST_F(PlaylistBeats, TheStylesOwnSongsStartNoAnalysis)
{
    // Empty files will do, as the analyser set below only records the paths it is given.
    for (const char* name : { "calm.wav", "bright.wav" })
        cattest::writeText(user_ / "Audio" / name, "");
    writeStyle("Tunes",
        { { Value("songs"),
            cattest::array({ cattest::dictValue({ { Value("path"), Value("calm.wav") } }),
                cattest::dictValue({ { Value("path"), Value("bright.wav") } }) }) } });
    // The songs are passed on under the paths the style manager gives, not under the bare names
    // written in the style.
    const auto own = TPStyleManager::sharedManager()->songPathsForStyleID(String("Tunes"));
    ASSERT_TRUE(own);
    ASSERT_EQ(own->count(), 2u);
    std::vector<String> styleSongs { own->objectAtIndex(0).asString(),
        own->objectAtIndex(1).asString() };

    std::mutex seen;
    std::vector<std::string> analysed;
    analysis()->setSongAnalyser([&](const String& path) {
        std::lock_guard held(seen);
        analysed.push_back(path.str());
    });
    const auto options
        = fnd::Dictionary::create({ { Value(kTPAuthoringStyleID), Value("Tunes") } });
    authoring_.createBeatsThreaded(options, styleSongs);
    ASSERT_TRUE(authoring_.waitForBeatAnalysis(60s));
    EXPECT_TRUE(analysed.empty());

    auto mixed = styleSongs;
    // Placed between the style's two songs, so songs on both sides of it have to be left out.
    mixed.insert(mixed.begin() + 1, String("/music/mine.m4a"));
    authoring_.createBeatsThreaded(options, mixed);
    ASSERT_TRUE(authoring_.waitForBeatAnalysis(60s));
    EXPECT_EQ(analysed, std::vector<std::string> { "/music/mine.m4a" });
}

// A click track of 120 beats per minute, made by sox, analysed through the
// song manager on the analysis thread.
TEST_F(PlaylistBeats, AClickTrackIsAnalysedThroughTheSongManager)
{
    const std::string click = (std::filesystem::temp_directory_path() / "click.wav").string();
    // Each click is 0.02 s of tone and 0.48 s of silence, together 0.5 s. Played once and repeated
    // 15 times, that makes 16 clicks in 8 s, the duration the playlist gives the song.
    ASSERT_TRUE(mediatest::runCommand("sox -n -r 44100 -c 2 " + mediatest::shellQuoted(click)
        + " synth 0.02 sine 1000 pad 0 0.48 repeat 15"));
    const auto playlist = playlistOf({ { click, 0, 8 } });
    EXPECT_FALSE(authoring_.beatsForAudioPlaylist(*playlist, nullptr));

    authoring_.createBeatsThreaded(nullptr, { String(click) });
    // Needs no explicit wait: the reading itself waits for the analysis started above, well within
    // the default deadline of 120 s.
    const auto list = authoring_.beatsForAudioPlaylist(*playlist, nullptr);
    ASSERT_TRUE(list);
    // More than eight elements also keeps the `size() - 3` below from wrapping around.
    ASSERT_GT(list->size(), 8u);
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
    // The last element is the song's end, 0 + 8, and not a detected beat.
    EXPECT_EQ(list->back(), 8);
    size_t halfSeconds = 0;
    // Leaves out the gap from the leading 0 to the first beat and the one from the last beat to
    // the song's end, as neither is a beat interval. That leaves `size() - 3` gaps: with 17
    // elements there are 14, and at least 8 must be within 0.05 s of half a second.
    for (size_t i = 2; i + 1 < list->size(); ++i)
        halfSeconds += std::fabs((*list)[i] - (*list)[i - 1] - 0.5) < 0.05;
    EXPECT_GT(halfSeconds, (list->size() - 3) / 2) << "most beats half a second apart";
}

} // namespace
