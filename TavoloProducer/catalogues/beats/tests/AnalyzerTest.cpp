// The song analyzer end to end, over files made at test time by the ffmpeg
// tool: click tracks at 120 and 90 BPM (WAV, M4A/AAC, MP3) and a music-like
// mix, the beat array, progress and cancelling, the description, files that
// give nil, an empty file, a 12-minute song read in two chunks, and two
// analyzers on two threads.

#include "BeatsTestSupport.hpp"

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "ToolFixtures.hpp"

#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace tavolo::beats;

// A null array gives an empty vector, because the loop tests the reference before asking for its
// count. Tests can thus count beats without first checking that there are onsets.
std::vector<double> numbers(const fnd::Ref<fnd::Array>& array)
{
    std::vector<double> v;
    for (size_t i = 0; array && i < array->count(); ++i)
        v.push_back(array->objectAtIndex(i).doubleValue());
    return v;
}

// Keeps the reported percentages in call order and ends the analysis once one reaches `cancelAt`.
// The default of 1e9 lies far above 100, so a test that leaves it alone records without
// cancelling.
struct Progress {
    std::vector<double> values;
    double cancelAt = 1e9;
    static bool record(void* self, double percentage)
    {
        // The analyzer hands back the context pointer as `self`, so it must point to a live
        // Progress while the analysis runs.
        auto* p = static_cast<Progress*>(self);
        // Stored before the comparison, so the value that cancels is also the last one in the
        // list; the cancel test relies on this.
        p->values.push_back(percentage);
        return percentage < p->cancelAt;
    }
};

// The constant lag of the beats behind the clicks, and the largest
// deviation from it; every click between the first and last beat matched once.
struct Agreement {
    // Both are in seconds. `lag` is signed, positive when beats come after their clicks; `worst`
    // is an absolute distance from `lag`, not from the click.
    double lag = 0, worst = 0;
    size_t missed = 0, doubled = 0;
    long firstClick = -1, lastClick = -1; ///< the clicks of the first and last beat
};

// Measures beats against a grid of clicks at first + n * period. It needs at least one beat, since
// the median is read from the middle of the sorted offsets, and the beats must be in time order.
// Callers assert that the list is long enough before they call.
Agreement agree(const std::vector<double>& beats, double period, double first = beats_test::kClickLeadIn)
{
    Agreement a;
    std::vector<double> offsets;
    // Signed distance from the beat to its nearest click. With a period of 0.5, a beat 1.02 s
    // after `first` gives round(2.04) = 2, so the offset is 1.02 - 1.0 = 0.02 s.
    for (double b : beats)
        offsets.push_back(b - first - std::round((b - first) / period) * period);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // The median, so that a few stray beats do not pull the lag. For an even count it is the upper
    // of the two middle values: index 2 of 4.
    a.lag = sorted[sorted.size() / 2];
    for (size_t i = 0; i < offsets.size(); ++i) {
        // This limit only chooses what is printed; the tests set their own limits on `worst`. The
        // mix test allows 12 ms, so it can print lines here and still pass.
        if (std::fabs(offsets[i] - a.lag) > 0.006)
            std::printf("  beat %zu at %.4f s is %.2f ms off\n", i, beats[i], (offsets[i] - a.lag) * 1000);
        a.worst = std::max(a.worst, std::fabs(offsets[i] - a.lag));
    }
    // The lag is taken off before rounding, so a steady delay cannot push a beat over to the
    // neighbouring click number.
    std::vector<long> clicks;
    for (double b : beats)
        clicks.push_back(std::lround((b - first - a.lag) / period));
    a.firstClick = clicks.empty() ? -1 : clicks.front();
    a.lastClick = clicks.empty() ? -1 : clicks.back();
    // Clicks 3, 4, 4, 7 give one doubled (the second 4) and two missed (7 - 4 - 1, for 5 and 6). A
    // step backwards counts as neither, so order has to be checked separately.
    for (size_t i = 1; i < clicks.size(); ++i) {
        if (clicks[i] == clicks[i - 1])
            ++a.doubled;
        else if (clicks[i] > clicks[i - 1] + 1)
            a.missed += size_t(clicks[i] - clicks[i - 1] - 1);
    }
    return a;
}

// The folder is static and shared by the tests of a suite, so a file name used by two tests would
// be overwritten. ClickTrack derives from this class and uses the same variable.
class Files : public testing::Test {
protected:
    static void SetUpTestSuite() { folder = beats_test::temporaryFolder(); }
    static std::string path(const std::string& name) { return folder + "/" + name; }
    static inline std::string folder;
};

TEST_F(Files, VersionAndFilesThatGiveNil)
{
    EXPECT_EQ(TPAudioAnalyzer::daVersion(), 0.0001f);
    EXPECT_EQ(TPAudioAnalyzer::initWithFilePath(nullptr), nullptr);
    const fnd::String missing(path("missing.wav"));
    EXPECT_EQ(TPAudioAnalyzer::initWithFilePath(&missing), nullptr);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the analyzer opens it.
    std::ofstream(path("text.wav")) << "not a sound file at all";
    const fnd::String text(path("text.wav"));
    EXPECT_EQ(TPAudioAnalyzer::initWithFilePath(&text), nullptr);
    ASSERT_TRUE(mediatest::writeTone(path("tone.wav"), 2, 44100, 2));
    ASSERT_TRUE(mediatest::writeToolMovie(path("movie.mov"), path("tone.wav"), 2));
    const fnd::String movie(path("movie.mov"));
    EXPECT_EQ(TPAudioAnalyzer::initWithFilePath(&movie), nullptr);
    // A truncated file of a longer header.
    ASSERT_TRUE(beats_test::writeClickTrack(path("whole.wav"), 120, 4));
    std::ifstream whole(path("whole.wav"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    // Cutting from the front keeps the header, which still announces the full length while two
    // thirds of the bytes are gone.
    std::ofstream(path("cut.wav"), std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    const fnd::String cut(path("cut.wav"));
    // Two outcomes pass: the file is refused, or it opens and the analysis ends with status 0.
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&cut);
    if (analyzer) // a lying length is read as far as the data goes
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0);
}

// A movie's sound as a program's movie road would give it: clicks at 120 BPM.
class ClickSource : public TPAudioSoundSource {
public:
    double sampleRate() const override { return 44100; }
    int64_t lengthFrames() const override { return 44100 * 10; }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override
    {
        // Limits the request to what is left: at position 440000 of 441000, a request for 4096
        // frames yields 1000. At the end it yields 0 frames with status 0.
        const au::UInt32 frames = au::UInt32(std::min<int64_t>(*ioFrames, lengthFrames() - position_));
        for (au::UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(list->mBuffers[c].mData);
            for (au::UInt32 i = 0; i < frames; ++i) {
                // 22050 frames at 44100 Hz are 0.5 s, one beat at 120 BPM. The phase comes from
                // the absolute position, so a click split between two reads continues without a
                // jump.
                const int64_t phase = (position_ + i) % 22050;
                out[i] = phase < 400 ? float(0.5 * std::sin(0.14 * double(phase))) : 0.0f;
            }
            list->mBuffers[c].mDataByteSize = frames * 4;
        }
        // Moved on after the channel loop, so that the buffers of one read all hold the same
        // stretch of sound.
        position_ += frames;
        *ioFrames = frames;
        return 0;
    }

private:
    int64_t position_ = 0;
};

TEST_F(Files, MoviesAreReadOnlyThroughAnInstalledMovieRoad)
{
    ASSERT_TRUE(mediatest::writeTone(path("road.wav"), 2, 44100, 2));
    ASSERT_TRUE(mediatest::writeToolMovie(path("road.mov"), path("road.wav"), 2));
    const fnd::String movie(path("road.mov"));
    EXPECT_EQ(TPAudioAnalyzer::initWithFilePath(&movie), nullptr);
    std::vector<std::string> asked;
    TPAudioAnalyzer::setMovieSoundSourceFactory([&](const fnd::String& p) -> std::unique_ptr<TPAudioSoundSource> {
        asked.push_back(std::string(p.utf8()));
        return std::make_unique<ClickSource>();
    });
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&movie);
    // The factory is static state and its lambda refers to the local `asked`, so it is removed
    // before an assertion can leave the test. The analysis below must work without it, and other
    // tests expect movies to give nil.
    TPAudioAnalyzer::setMovieSoundSourceFactory(nullptr);
    ASSERT_TRUE(analyzer);
    EXPECT_EQ(asked, std::vector<std::string> { path("road.mov") });
    ASSERT_EQ(analyzer->analyzeForSensitivity(50), 0);
    EXPECT_NEAR(analyzer->tempo(), 120.0, 2.4);
    // Ten seconds hold 20 clicks, at 0, 0.5 and so on to 9.5 s; two may be lost.
    EXPECT_GE(numbers(analyzer->onsets()).size(), 18u);
}

TEST_F(Files, AnEmptyFileAnswersZeroUnanalysed)
{
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0 "
        + mediatest::shellQuoted(path("empty.wav"))));
    const fnd::String empty(path("empty.wav"));
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&empty);
    if (!analyzer)
        GTEST_SKIP() << "the audio file service refuses a file without frames";
    EXPECT_EQ(analyzer->lengthFrames(), 0);
    EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0);
    EXPECT_FALSE(analyzer->onsets());
}

struct Song {
    const char* name;
    double bpm;
    const char* conversion; // ffmpeg arguments, or null for the WAV itself
};

class ClickTrack : public Files, public testing::WithParamInterface<Song> { };

TEST_P(ClickTrack, BeatsLandOnTheClicks)
{
    const Song song = GetParam();
    const double seconds = 20;
    const std::string wav = path(std::string(song.name) + ".wav");
    ASSERT_TRUE(beats_test::writeClickTrack(wav, song.bpm, seconds));
    std::string file = wav;
    // A converted song's name already carries its extension, so "click120.m4a" is made from
    // "click120.m4a.wav" and the two files do not collide.
    if (song.conversion) {
        file = path(song.name);
        ASSERT_TRUE(beats_test::convert(wav, file, song.conversion));
    }
    const fnd::String filePath(file);
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&filePath);
    ASSERT_TRUE(analyzer);
    Progress progress;
    analyzer->setProgressCallback(&Progress::record);
    analyzer->setProgressCallbackContext(&progress);
    ASSERT_EQ(analyzer->analyzeForSensitivity(50), 0);
    EXPECT_FALSE(analyzer->wasCanceled());

    const double period = 60 / song.bpm;
    const std::vector<double> beats = numbers(analyzer->onsets());
    ASSERT_GT(beats.size(), 10u);
    EXPECT_TRUE(std::is_sorted(beats.begin(), beats.end()));
    const Agreement a = agree(beats, period);
    std::printf("%s: %zu beats, lag %.2f ms, worst %.2f ms, tempo %.2f\n", song.name, beats.size(), a.lag * 1000,
        a.worst * 1000, double(analyzer->tempo()));
    // The lag goes into the test report without a limit of its own; the checks below judge the
    // spread around it.
    RecordProperty("lag_ms", std::to_string(a.lag * 1000));
    EXPECT_LE(a.worst, 0.006);
    EXPECT_EQ(a.missed, 0u);
    EXPECT_EQ(a.doubled, 0u);
    // From the first click to the last; the score carries one period past
    // the last click, so a beat may follow it when the file still runs there.
    const long lastClick = long(std::ceil(seconds / period)) - 1;
    // Clicks count from 0: at 120 BPM, 20 s hold 20 / 0.5 = 40 clicks, so the last is number 39
    // and a beat on 40 is still accepted.
    EXPECT_EQ(a.firstClick, 0);
    EXPECT_GE(a.lastClick, lastClick);
    EXPECT_LE(a.lastClick, lastClick + 1);
    EXPECT_LE(beats.back(), seconds + beats_test::kClickLeadIn);
    EXPECT_NEAR(analyzer->tempo(), song.bpm, song.bpm * 0.02);

    // The first beat and every fourth after it negated; 0.0 would be -0.0.
    const std::vector<double> array = numbers(analyzer->beatArray());
    ASSERT_EQ(array.size(), beats.size());
    for (size_t i = 0; i < array.size(); ++i) {
        // The sign bit is read because a comparison with zero would not tell -0.0 from 0.0.
        EXPECT_EQ(std::signbit(array[i]), i % 4 == 0) << i;
        EXPECT_EQ(std::fabs(array[i]), beats[i]);
    }
    // The description: duration from the length, one phase at the tempo.
    const fnd::Ref<fnd::Dictionary> description = analyzer->audioDescription();
    // The cast drops the fraction of a second, so the duration is expected in whole seconds.
    EXPECT_EQ(description->objectForKey(fnd::Value("duration")).longLongValue(), int64_t(seconds + beats_test::kClickLeadIn));
    EXPECT_FLOAT_EQ(float(description->objectForKey(fnd::Value("delay")).doubleValue()), float(beats.front()));
    const fnd::Value phases = description->objectForKey(fnd::Value("phases"));
    ASSERT_TRUE(phases.isObject());
    // Progress rises from the reading (0-50) through the search to 100.
    ASSERT_FALSE(progress.values.empty());
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_LE(progress.values.front(), 50.0);
    EXPECT_DOUBLE_EQ(progress.values.back(), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Songs, ClickTrack,
    testing::Values(Song { "click120", 120, nullptr }, Song { "click90", 90, nullptr },
        Song { "click120.m4a", 120, "-c:a aac -b:a 192k" }, Song { "click90.m4a", 90, "-c:a aac -b:a 192k" },
        Song { "click120.mp3", 120, "-c:a libmp3lame -b:a 192k" }, Song { "click90.mp3", 90, "-c:a libmp3lame -b:a 192k" }),
    [](const testing::TestParamInfo<Song>& info) {
        // Test names may hold only letters, digits and underscores, so "click120.m4a" becomes
        // "click120_m4a".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST_F(Files, AMusicLikeMixHasItsTempo)
{
    // Kick on every beat of 120 BPM, a hat between, and a held chord.
    const std::string channel = "0.6*exp(-mod(t\\,0.5)*30)*sin(2*PI*(50+120*exp(-mod(t\\,0.5)*40))*mod(t\\,0.5))"
                                "+0.1*exp(-mod(t+0.25\\,0.5)*80)*sin(2*PI*7000*t)*sin(2*PI*5311*t)"
                                "+0.08*(sin(2*PI*261.6*t)+sin(2*PI*329.6*t)+sin(2*PI*392*t))";
    // The bar separates the expressions of the two channels, which are the same here. Commas
    // inside them are escaped because a bare comma would end the filter.
    const std::string expr = "aevalsrc='" + channel + "|" + channel + "':s=44100:d=20";
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + expr
        + " -af adelay=300\\|300 -c:a pcm_s16le " + mediatest::shellQuoted(path("mix.wav"))));
    const fnd::String mix(path("mix.wav"));
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&mix);
    ASSERT_TRUE(analyzer);
    ASSERT_EQ(analyzer->analyzeForSensitivity(50), 0);
    EXPECT_NEAR(analyzer->tempo(), 120.0, 2.4);
    const std::vector<double> beats = numbers(analyzer->onsets());
    ASSERT_GT(beats.size(), 20u);
    // A fixed shift between the kicks and the default first click ends up in the lag, so this
    // checks even spacing and not absolute position.
    const Agreement a = agree(beats, 0.5);
    std::printf("mix: %zu beats, lag %.2f ms, worst %.2f ms\n", beats.size(), a.lag * 1000, a.worst * 1000);
    EXPECT_LE(a.worst, 0.012);
    EXPECT_EQ(a.doubled, 0u);
    EXPECT_EQ(a.missed, 0u);
}

TEST_F(Files, ACancelAtThirtyPercentGivesMinus128AndNoOnsets)
{
    ASSERT_TRUE(beats_test::writeClickTrack(path("cancel.wav"), 120, 30));
    const fnd::String file(path("cancel.wav"));
    // 30 stops the analysis during the reading, which reports up to 50, and 75 stops it during the
    // search.
    for (double at : { 30.0, 75.0 }) {
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        ASSERT_TRUE(analyzer);
        Progress progress;
        progress.cancelAt = at;
        analyzer->setProgressCallback(&Progress::record);
        analyzer->setProgressCallbackContext(&progress);
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), -128) << at;
        EXPECT_TRUE(analyzer->wasCanceled());
        EXPECT_FALSE(analyzer->onsets());
        EXPECT_FALSE(analyzer->beatArray());
        EXPECT_GE(progress.values.back(), at);
    }
    // A callback without a context is not called.
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
    Progress progress;
    // Zero would cancel at the first report, so status 0 and an empty list together show that the
    // callback was not called.
    progress.cancelAt = 0;
    analyzer->setProgressCallback(&Progress::record);
    EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0);
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(Files, TwoAnalyzersOnTwoThreads)
{
    ASSERT_TRUE(beats_test::writeClickTrack(path("a.wav"), 120, 12));
    ASSERT_TRUE(beats_test::writeClickTrack(path("b.wav"), 90, 12));
    // Each thread writes its own element and both are joined before the reading, so no lock is
    // needed. A failed analysis leaves 0, which the tempo checks then catch.
    double tempi[2] = { 0, 0 };
    auto run = [&](int i, const std::string& name) {
        const fnd::String file(path(name));
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        if (analyzer && analyzer->analyzeForSensitivity(50) == 0)
            tempi[i] = analyzer->tempo();
    };
    std::thread first(run, 0, "a.wav"), second(run, 1, "b.wav");
    first.join();
    second.join();
    EXPECT_NEAR(tempi[0], 120, 2.4);
    EXPECT_NEAR(tempi[1], 90, 1.8);
}

TEST_F(Files, ATwelveMinuteSongHasBeatsToItsEnd)
{
    const double seconds = 12 * 60;
    ASSERT_TRUE(beats_test::writeClickTrack(path("long.wav"), 120, seconds));
    const fnd::String file(path("long.wav"));
    auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
    ASSERT_TRUE(analyzer);
    ASSERT_EQ(analyzer->analyzeForSensitivity(50), 0);
    const std::vector<double> beats = numbers(analyzer->onsets());
    ASSERT_FALSE(beats.empty());
    const Agreement a = agree(beats, 0.5);
    std::printf("12 min: %zu beats, lag %.2f ms, worst %.2f ms\n", beats.size(), a.lag * 1000, a.worst * 1000);
    // Two chunks (248063 frames: 200000 and the rest), beats to the end.
    EXPECT_EQ(a.firstClick, 0);
    // 720 s at 0.5 s a beat hold 1440 clicks, numbered to 1439; the next line allows one beat
    // more, at 1440.
    EXPECT_GE(a.lastClick, long(seconds / 0.5) - 1);
    EXPECT_LE(a.lastClick, long(seconds / 0.5));
    EXPECT_EQ(a.missed, 0u);
    EXPECT_EQ(a.doubled, 0u);
    EXPECT_LE(a.worst, 0.006);
}

} // namespace
