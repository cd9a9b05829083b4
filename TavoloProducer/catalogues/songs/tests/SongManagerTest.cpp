// The song manager over songs written by sox and ffmpeg at test time: the
// cache file, stamps, merging, progress, waveforms and the service road.
#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"
#include "TavoloProducer/catalogues/songs/QT32ServerAnalysisService.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "ToolFixtures.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using tavolo::beats::kTPAudioAnalyzerVersion;

fs::path freshFolder(const std::string& name)
{
    static std::atomic<int> counter { 0 };
    auto folder = fs::temp_directory_path() / (name + "-" + std::to_string(counter++));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Builds a record with the types the merge reads: a whole-number duration, a float delay and one
// phase spanning the full duration. A NaN delay makes it unsound on purpose.
fnd::Ref<fnd::Dictionary> description(double duration, double delay, double bpm)
{
    auto phase = fnd::Dictionary::create({ { fnd::Value("duration"), fnd::Value(duration) },
        { fnd::Value("bpm"), fnd::Value(bpm) } });
    return fnd::Dictionary::create({ { fnd::Value("duration"), fnd::Value(int64_t(duration)) },
        { fnd::Value("delay"), fnd::Value(float(delay)) },
        { fnd::Value("phases"), fnd::Value(fnd::Array::create({ fnd::Value(phase) })) } });
}

// The times are kept in the order given, so a test can also build a descending array that the
// manager has to refuse.
fnd::Ref<fnd::Array> beats(std::initializer_list<double> times)
{
    std::vector<fnd::Value> values;
    for (double t : times)
        values.emplace_back(t);
    return fnd::Array::create(std::move(values));
}

// An empty version leaves the key out altogether. No stamps are written, so the manager believes
// these entries even though their song paths do not exist on disk.
bool writeCache(const fs::path& folder, const fnd::Value& version, const fnd::String& song,
    const fnd::Ref<fnd::Dictionary>& songDescription, const fnd::Ref<fnd::Array>& songBeats)
{
    auto file = fnd::Dictionary::createMutable();
    if (version.hasValue())
        file->setObject(version, fnd::Value("audioAnalyzerVersion"));
    file->setObject(
        fnd::Value(fnd::Dictionary::create({ { fnd::Value(song), fnd::Value(songDescription) } })),
        fnd::Value("descriptions"));
    file->setObject(
        fnd::Value(fnd::Dictionary::create({ { fnd::Value(song), fnd::Value(songBeats) } })),
        fnd::Value("beats"));
    return fnd::plist::writeFile(
        (folder / "SongCache.plist").string(), fnd::Value(file), fnd::plist::Format::Binary, true);
}

// Holds the media shared by the suite. The files are only read here; the test that needs a
// changing song works on its own copy.
class SongManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        songs_ = new fs::path(freshFolder("songs"));
        // Each round is 0.02 s of tone and 0.48 s of silence; played once and repeated 15 times,
        // that makes 16 clicks in 8 seconds, a steady 120 per minute.
        ASSERT_TRUE(mediatest::runCommand("sox -n -r 44100 -c 2 "
            + mediatest::shellQuoted(path("click.wav"))
            + " synth 0.02 sine 1000 pad 0 0.48 repeat 15"));
        ASSERT_TRUE(mediatest::writeTone(path("tone.wav"), 1.0, 44100, 2));
        ASSERT_TRUE(
            mediatest::convertWithTool(path("click.wav"), path("click.m4a"), "-c:a aac -b:a 128k"));
        // The movie carries the click sound, so beats are expected from it just as from the plain
        // file.
        ASSERT_TRUE(mediatest::writeToolMovie(path("movie.mov"), path("click.wav"), 4.0));
    }
    static void TearDownTestSuite()
    {
        // The error_code overload reports a failed removal without throwing, so clean-up cannot
        // fail the suite.
        std::error_code ignored;
        fs::remove_all(*songs_, ignored);
        delete songs_;
    }
    static std::string path(const std::string& name) { return (*songs_ / name).string(); }
    static fs::path* songs_;
};

fs::path* SongManagerTest::songs_ = nullptr;

// Covers a matching version, a different one and none at all. The last two must leave the manager
// empty and the file deleted.
TEST_F(SongManagerTest, CacheVersionDecidesWhetherTheFileLoads)
{
    const fnd::String song("/music/known.mp3");
    const struct {
        fnd::Value version;
        bool loads;
    } cases[] = { { fnd::Value(kTPAudioAnalyzerVersion), true }, { fnd::Value(0.0002f), false },
        { fnd::Value(), false } };
    for (const auto& c : cases) {
        const fs::path folder = freshFolder("song-version");
        ASSERT_TRUE(
            writeCache(folder, c.version, song, description(100, 0.5, 120), beats({ -0.5, 1.0 })));
        auto manager = TPSongManager::create(fnd::String(folder.string()));
        EXPECT_EQ(manager->cachedSongCount(), c.loads ? 1u : 0u);
        // The constructor itself removes a refused file, so the effect is visible with no further
        // call.
        EXPECT_EQ(fs::exists(folder / "SongCache.plist"), c.loads);
        EXPECT_EQ(manager->cachedBeatsForSongAtPath(song) != nullptr, c.loads);
    }
}

// Counts its calls in the context and answers true, so the analysis runs to its end.
bool countingCallback(void* context, double)
{
    ++*static_cast<int*>(context);
    return true;
}

TEST_F(SongManagerTest, FirstAnalysisMakesTheFolderAndWritesTheFile)
{
    // Two levels matter here: the outer folder exists and the inner one does not, so the
    // constructor has to create it.
    const fs::path folder = freshFolder("song-first") / "not yet made";
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    EXPECT_TRUE(fs::is_directory(folder));
    int calls = 0;
    const fnd::String click(path("click.wav"));
    const auto first = manager->descriptionForSongAtPath(click, countingCallback, &calls);
    ASSERT_TRUE(first);
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(fs::exists(folder / "SongCache.plist"));
    const auto clickBeats = manager->cachedBeatsForSongAtPath(click);
    ASSERT_TRUE(clickBeats);
    EXPECT_GT(clickBeats->count(), 4u);
    // A memory hit: no callback, the same object.
    calls = 0;
    // Compares pointers, not contents: the first call already returned the stored object, and a
    // hit must hand out that same one.
    EXPECT_EQ(
        manager->descriptionForSongAtPath(click, countingCallback, &calls).get(), first.get());
    EXPECT_EQ(calls, 0);
    // A fresh manager reads it back equal.
    auto again = TPSongManager::create(fnd::String(folder.string()));
    // Asks for cached beats first, which never starts an analysis, so they can only come from the
    // file.
    ASSERT_TRUE(again->cachedBeatsForSongAtPath(click));
    EXPECT_TRUE(again->cachedBeatsForSongAtPath(click)->isEqual(*clickBeats));
    EXPECT_TRUE(again->descriptionForSongAtPath(click, nullptr, nullptr)->isEqual(*first));
}

// Answers false at the first report, which asks the analyzer to stop.
bool stoppingCallback(void*, double) { return false; }

// A stopped run must leave no description and no beats, and must not be remembered as a failure.
TEST_F(SongManagerTest, FailedOrStoppedAnalysisStoresNothingAndIsRetried)
{
    const fs::path folder = freshFolder("song-failed");
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    const fnd::String tone(path("click.wav"));
    int context = 0; // the analyzer calls back only with a context
    EXPECT_FALSE(manager->descriptionForSongAtPath(tone, stoppingCallback, &context));
    EXPECT_FALSE(manager->cachedBeatsForSongAtPath(tone));
    EXPECT_EQ(manager->cachedSongCount(), 0u);
    // The same path now succeeds, which shows that the stopped run did not block a later one.
    EXPECT_TRUE(manager->descriptionForSongAtPath(tone, nullptr, nullptr));
    // Plain text under a sound file's name: neither the analyzer nor the service behind it may
    // turn this into beats.
    std::ofstream(folder / "not a song.mp3") << "nothing";
    EXPECT_FALSE(manager->beatsForSongAtPath(
        fnd::String((folder / "not a song.mp3").string()), nullptr, nullptr));
    // An empty path is turned away before a table or a file is looked at.
    EXPECT_FALSE(manager->beatsForSongAtPath(fnd::String(), nullptr, nullptr));
}

// The path names no real song, so the three beats can come only from the table. With no stamp
// beside them they are not stale, and no analysis starts.
TEST_F(SongManagerTest, StoredBeatsStayInMemory)
{
    const fs::path folder = freshFolder("song-store");
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    manager->storeBeats(beats({ -0.0, 0.5, 1.0 }), "/style/song.m4a");
    EXPECT_EQ(manager->beatsForSongAtPath("/style/song.m4a", nullptr, nullptr)->count(), 3u);
    // Neither storing beats nor reading them back writes the cache file.
    EXPECT_FALSE(fs::exists(folder / "SongCache.plist"));
}

// Loads two known songs from a handmade cache file, so the merged numbers can be checked exactly
// and no sound is analysed.
TEST_F(SongManagerTest, MergingKeepsEachSongsTimes)
{
    const fs::path folder = freshFolder("song-merge");
    auto file = fnd::Dictionary::createMutable();
    file->setObject(fnd::Value(kTPAudioAnalyzerVersion), fnd::Value("audioAnalyzerVersion"));
    file->setObject(fnd::Value(fnd::Dictionary::create(
                        { { fnd::Value("/a.mp3"), fnd::Value(description(100, 0.5, 120)) },
                            { fnd::Value("/b.mp3"), fnd::Value(description(200, 1.25, 90)) } })),
        fnd::Value("descriptions"));
    file->setObject(fnd::Value(fnd::Dictionary::create(
                        { { fnd::Value("/a.mp3"), fnd::Value(beats({ -0.5, 1.0 })) },
                            { fnd::Value("/b.mp3"), fnd::Value(beats({ -1.25, 2.0, 2.5 })) } })),
        fnd::Value("beats"));
    ASSERT_TRUE(fnd::plist::writeFile(
        (folder / "SongCache.plist").string(), fnd::Value(file), fnd::plist::Format::Binary, true));
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    const auto merged
        = manager->descriptionForSongsAtPaths({ "/a.mp3", "/b.mp3" }, nullptr, nullptr);
    ASSERT_TRUE(merged);
    // The first song's delay stands for the whole; the second song's 1.25 turns up as a phase
    // below.
    EXPECT_FLOAT_EQ(merged->objectForKey(fnd::Value("delay")).floatValue(), 0.5f);
    EXPECT_EQ(merged->objectForKey(fnd::Value("duration")).integerValue(), 300);
    const auto phases = merged->objectForKey(fnd::Value("phases")).asArray();
    // One phase from each song plus the separator between them, which sits at index 1.
    ASSERT_EQ(phases->count(), 3u);
    const auto separator = phases->objectAtIndex(1).asDictionary();
    EXPECT_FLOAT_EQ(separator->objectForKey(fnd::Value("duration")).floatValue(), 1.25f);
    EXPECT_EQ(separator->objectForKey(fnd::Value("bpm")).doubleValue(), 0.0);
    const auto mergedBeats = merged->objectForKey(fnd::Value("beats")).asArray();
    ASSERT_EQ(mergedBeats->count(), 5u);
    // The first two beats are from /a.mp3, so index 2 is the first beat of /b.mp3, still at its
    // own -1.25 and not moved by the 100 seconds before it.
    EXPECT_EQ(mergedBeats->objectAtIndex(2).doubleValue(), -1.25);
    // The first song is known, yet one song that cannot be described makes the whole result null.
    EXPECT_FALSE(
        manager->descriptionForSongsAtPaths({ "/a.mp3", "/missing.mp3" }, nullptr, nullptr));
}

// Calls the forwarding function directly, with no analysis, to check its arithmetic.
TEST_F(SongManagerTest, MergedProgressScalesBySong)
{
    struct Seen {
        double last = -1;
    } seen;
    auto callback = [](void* context, double percentage) {
        static_cast<Seen*>(context)->last = percentage;
        return true;
    };
    // Index 1 of 3: the first song is done, so 50 percent of the second gives (100 + 50) / 3 = 50.
    TPMergedProgressContext merged { callback, &seen, 1, 3 };
    EXPECT_TRUE(MainProgressCallback(&merged, 50.0));
    EXPECT_DOUBLE_EQ(seen.last, 50.0);
    merged.songIndex = 2;
    // The end of the last song must land exactly on 100: (200 + 100) / 3.
    MainProgressCallback(&merged, 100.0);
    EXPECT_DOUBLE_EQ(seen.last, 100.0);
}

// Replaces a song's contents under the same path. The old entry is still in the cache file, and
// its stamp must keep it from being used.
TEST_F(SongManagerTest, ChangedSongFilesAreAnalysedAgain)
{
    const fs::path folder = freshFolder("song-stamp");
    const fs::path song = folder / "song.wav";
    fs::copy_file(path("click.wav"), song);
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    const auto first
        = manager->descriptionForSongAtPath(fnd::String(song.string()), nullptr, nullptr);
    ASSERT_TRUE(first);
    fs::copy_file(path("tone.wav"), song, fs::copy_options::overwrite_existing);
    // Five seconds is far beyond the thousandth that stamps may differ by, so the change shows
    // even if the copy fell within the same clock tick.
    fs::last_write_time(song, fs::last_write_time(song) + std::chrono::seconds(5));
    // A new manager gets the old stamp from the cache file, so the check also covers saving and
    // loading stamps.
    auto reread = TPSongManager::create(fnd::String(folder.string()));
    const auto second
        = reread->descriptionForSongAtPath(fnd::String(song.string()), nullptr, nullptr);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->isEqual(*first));
}

// Puts one damaged and one sound song in the same file; the damaged one must go without taking the
// other along or having the whole file refused.
TEST_F(SongManagerTest, DamagedCacheEntriesAreDropped)
{
    const fs::path folder = freshFolder("song-damaged");
    // Wrong in several ways: the duration is not a number, the delay is a string and there are no
    // phases.
    auto bad = fnd::Dictionary::create({ { fnd::Value("duration"), fnd::Value(std::nan("")) },
        { fnd::Value("delay"), fnd::Value("x") } });
    auto file = fnd::Dictionary::createMutable();
    file->setObject(fnd::Value(kTPAudioAnalyzerVersion), fnd::Value("audioAnalyzerVersion"));
    file->setObject(
        fnd::Value(fnd::Dictionary::create({ { fnd::Value("/bad.mp3"), fnd::Value(bad) },
            { fnd::Value("/good.mp3"), fnd::Value(description(10, 0, 100)) } })),
        fnd::Value("descriptions"));
    // The damaged beats run backwards, 1.0 before 0.5.
    file->setObject(fnd::Value(fnd::Dictionary::create(
                        { { fnd::Value("/bad.mp3"), fnd::Value(beats({ 1.0, 0.5 })) },
                            { fnd::Value("/good.mp3"), fnd::Value(beats({ -0.0, 0.5 })) } })),
        fnd::Value("beats"));
    ASSERT_TRUE(fnd::plist::writeFile(
        (folder / "SongCache.plist").string(), fnd::Value(file), fnd::plist::Format::Binary, true));
    // Has to exist before the manager is created, because the line is logged during construction.
    lumtest::LogCapture log;
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    // The count is two for one song: /bad.mp3 loses its description and its beats, and both go
    // into a single line.
    EXPECT_EQ(log.count("dropped 2"), 1u);
    EXPECT_EQ(manager->cachedSongCount(), 1u);
    EXPECT_TRUE(manager->cachedBeatsForSongAtPath("/good.mp3"));
    EXPECT_FALSE(manager->cachedBeatsForSongAtPath("/bad.mp3"));
}

// Answers with whatever the test put into its fields, ignoring the path, so unsound replies and a
// stopped task can be produced at will.
class ScriptedService final : public tp::SongAnalysisService {
public:
    int16_t analyzeAudioAtPath(
        const fnd::String&, fnd::Ref<fnd::Dictionary>* d, fnd::Ref<fnd::Array>* b) override
    {
        ++calls;
        *d = replyDescription;
        *b = replyBeats;
        return status;
    }
    // Turning the field off makes qt32Server drop this service and call the launcher again.
    bool isRunning() const override { return running; }
    int16_t status = 0;
    fnd::Ref<fnd::Dictionary> replyDescription;
    fnd::Ref<fnd::Array> replyBeats;
    bool running = true;
    int calls = 0;
};

// Sends one movie through a series of scripted replies and checks after each whether anything was
// stored.
TEST_F(SongManagerTest, MoviesGoToTheServiceAndItsRepliesAreChecked)
{
    const fs::path folder = freshFolder("song-service");
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    auto service = std::make_shared<ScriptedService>();
    int launches = 0;
    // The launcher gives back the same object each time, so replies can be changed between calls
    // while launches are counted.
    manager->setServiceLauncher([&]() -> std::shared_ptr<tp::SongAnalysisService> {
        ++launches;
        return service;
    });
    const fnd::String movie(path("movie.mov"));
    // In order: a delay that is not a number, beats that run backwards, sound data with a failing
    // status, and a good reply. The good one must stay last, since once it is stored later calls
    // would be answered from memory and not reach the service.
    const struct {
        fnd::Ref<fnd::Dictionary> description;
        fnd::Ref<fnd::Array> beats;
        int16_t status;
        bool stored;
    } replies[] = {
        { description(4, std::nan(""), 120), beats({ 0.5 }), 0, false },
        { description(4, 0.5, 120), beats({ 0.5, 0.25 }), 0, false },
        { description(4, 0.5, 120), beats({ -0.5, 1.0 }), -128, false },
        { description(4, 0.5, 120), beats({ -0.5, 1.0 }), 0, true },
    };
    for (const auto& reply : replies) {
        service->replyDescription = reply.description;
        service->replyBeats = reply.beats;
        service->status = reply.status;
        EXPECT_EQ(
            manager->descriptionForSongAtPath(movie, nullptr, nullptr) != nullptr, reply.stored);
        EXPECT_EQ(manager->cachedBeatsForSongAtPath(movie) != nullptr, reply.stored);
    }
    // The three refused replies did not cause a relaunch, because a bad reply says nothing about
    // the service still running.
    EXPECT_EQ(launches, 1); // started once
    service->running = false;
    EXPECT_TRUE(manager->qt32Server());
    // The scripted service still reports itself stopped, so another qt32Server call before this
    // line would launch a third time.
    EXPECT_EQ(launches, 2); // started again after its task stopped
}

// Sets no launcher, so the constructor's default choice has to get beats out of the movie's sound.
TEST_F(SongManagerTest, InProcessServiceAnalysesAMoviesSound)
{
    const fs::path folder = freshFolder("song-movie");
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    const fnd::String movie(path("movie.mov"));
    const auto found = manager->descriptionForSongAtPath(movie, nullptr, nullptr);
    ASSERT_TRUE(found);
    ASSERT_TRUE(manager->cachedBeatsForSongAtPath(movie));
    EXPECT_GT(manager->cachedBeatsForSongAtPath(movie)->count(), 2u);
}

// Runs an actual service program, so the request and the reply cross a process boundary before the
// same checks and storing.
TEST_F(SongManagerTest, MoviesGoThroughTheRealServiceProgram)
{
    const fs::path folder = freshFolder("song-qt32");
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    int launches = 0;
    manager->setServiceLauncher([&]() -> std::shared_ptr<tp::SongAnalysisService> {
        ++launches;
        // The program's path is given by a build-time macro, so the test does not depend on where
        // a bundled one would be found.
        return tp::QT32ServerAnalysisService::launch(TP_QT32_SERVER);
    });
    const fnd::String movie(path("movie.mov"));
    const auto found = manager->descriptionForSongAtPath(movie, nullptr, nullptr);
    ASSERT_TRUE(found);
    const auto movieBeats = manager->cachedBeatsForSongAtPath(movie);
    ASSERT_TRUE(movieBeats);
    EXPECT_GT(movieBeats->count(), 2u);
    // Stored like an in-process analysis: a fresh manager reads it back.
    auto reread = TPSongManager::create(fnd::String(folder.string()));
    ASSERT_TRUE(reread->cachedBeatsForSongAtPath(movie));
    EXPECT_TRUE(reread->cachedBeatsForSongAtPath(movie)->isEqual(*movieBeats));
    // Two calls giving the same object mean that the program is still running after its reply; a
    // stopped one would have been replaced and counted as a launch.
    EXPECT_EQ(manager->qt32Server(), manager->qt32Server()); // started once
    EXPECT_EQ(launches, 1);
}

// Decodes the same song in two layouts and compares each sample with a separate tool's output,
// then checks what the outputs hold after errors.
TEST_F(SongManagerTest, WaveformsMatchTheToolsDecode)
{
    auto manager = TPSongManager::create(fnd::String(freshFolder("song-wave").string()));
    // In a planar format, bytes per frame cover one channel: 4 bytes for one 32-bit float.
    au::AudioStreamBasicDescription planar { 44100, au::kAudioFormatLinearPCM,
        au::kAudioFormatFlagsNativeFloatPacked | au::kAudioFormatFlagIsNonInterleaved, 4, 1, 4, 2,
        32, 0 };
    // Interleaved frames hold both channels, so two 16-bit samples again make 4 bytes.
    au::AudioStreamBasicDescription interleaved { 44100, au::kAudioFormatLinearPCM,
        au::kAudioFormatFlagIsSignedInteger | au::kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0 };
    const std::vector<float> reference = mediatest::decodeWithTool(path("click.wav"), 44100, 2);
    ASSERT_FALSE(reference.empty());

    void* samples = nullptr;
    int64_t frames = 0;
    ASSERT_EQ(manager->copyWaveformForSongAtPath(
                  fnd::String(path("click.wav")), planar, &samples, &frames),
        0);
    // The reference is interleaved stereo, so it has two values for each frame.
    ASSERT_EQ(size_t(frames) * 2, reference.size());
    const float* floats = static_cast<const float*>(samples);
    // Planar channel c starts at c * frames, while the reference keeps the channels side by side
    // at i * 2 + c.
    double worst = 0;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(
                worst, double(std::fabs(floats[c * frames + i] - reference[size_t(i) * 2 + c])));
    // Allows one step of 16-bit sound, 1 / 32768.
    EXPECT_LE(worst, 1.0 / 32768);
    // The buffer belongs to the caller, and the next call overwrites the pointer without freeing
    // it.
    std::free(samples);

    ASSERT_EQ(manager->copyWaveformForSongAtPath(
                  fnd::String(path("click.wav")), interleaved, &samples, &frames),
        0);
    ASSERT_EQ(size_t(frames) * 2, reference.size());
    const int16_t* shorts = static_cast<const int16_t*>(samples);
    int worstLSB = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        // The clamp matters at full scale: 1.0 * 32768 is one more than a 16-bit sample can hold,
        // so 32767 is expected.
        const int expected
            = int(std::lround(std::clamp(reference[i] * 32768.0, -32768.0, 32767.0)));
        worstLSB = std::max(worstLSB, std::abs(shorts[i] - expected));
    }
    EXPECT_LE(worstLSB, 1);
    std::free(samples);

    // Missing pointers: -50, nothing touched.
    samples = reinterpret_cast<void*>(0x1);
    // The fake address is only compared, never followed. It would read null here if the outputs
    // were cleared before the arguments were checked.
    EXPECT_EQ(manager->copyWaveformForSongAtPath(
                  fnd::String(path("click.m4a")), planar, &samples, nullptr),
        -50);
    EXPECT_EQ(samples, reinterpret_cast<void*>(0x1));
    frames = 7;
    EXPECT_EQ(manager->copyWaveformForSongAtPath(
                  fnd::String(path("click.m4a")), planar, nullptr, &frames),
        -50);
    // The 7 must survive in the same way when the samples pointer is the missing one.
    EXPECT_EQ(frames, 7);
    // A failure: non-zero, NULL and 0.
    samples = reinterpret_cast<void*>(0x1);
    // The fake address is set again to show that the outputs are cleared before the file is
    // opened; otherwise the error path would pass this address to free.
    EXPECT_NE(
        manager->copyWaveformForSongAtPath("/no/such/song.mp3", planar, &samples, &frames), 0);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(frames, 0);
}

// Two threads ask for beats while a third keeps reading the tables, so lookups overlap with
// storing.
TEST_F(SongManagerTest, ThreadsAskingBeatsWhileAnotherReadsCachedOnes)
{
    const fs::path folder = freshFolder("song-threads");
    auto manager = TPSongManager::create(fnd::String(folder.string()));
    const fnd::String click(path("click.wav"));
    const fnd::String tone(path("tone.wav"));
    std::atomic<bool> done { false };
    // Uses the lookup that never analyses, so it competes only for the table lock. The results are
    // ignored, since null is right until a song is stored.
    std::thread reader([&] {
        while (!done.load()) {
            (void)manager->cachedBeatsForSongAtPath(click);
            (void)manager->cachedBeatsForSongAtPath(tone);
        }
    });
    // This thread and the next want the same song: whichever gets the analysis lock later finds
    // the result in memory.
    std::thread first([&] { EXPECT_TRUE(manager->beatsForSongAtPath(click, nullptr, nullptr)); });
    std::thread second([&] {
        EXPECT_TRUE(manager->beatsForSongAtPath(click, nullptr, nullptr));
        EXPECT_TRUE(manager->beatsForSongAtPath(tone, nullptr, nullptr));
    });
    first.join();
    second.join();
    // Set only after both analysing threads have ended, so the reader keeps going through the
    // whole of their work.
    done = true;
    reader.join();
    // One entry for each path, although the click song was asked for twice.
    EXPECT_EQ(manager->cachedSongCount(), 2u);
}

} // namespace
