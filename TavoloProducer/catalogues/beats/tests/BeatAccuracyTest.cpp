// Beats a user can trust, over songs made at test time with known beats:
// click tracks at four tempi and three sample rates (mono too), a band song
// with a break, one that ends on an off-beat hi-hat, a tempo change, and
// input without a beat (silence, sound below any level, samples that are not
// finite numbers or far out of range, from files and through the movie road).
// Beats are compared with the known ones by F-measure (±70 ms) and mean offset.

#include "BeatsTestSupport.hpp"
#include "SongSynthesis.hpp"
#include "testing/LogCapture.hpp"

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace tavolo::beats;
using beats_test::Score;
using beats_test::SongPart;
using beats_test::Synthesized;

std::vector<double> numbers(const fnd::Ref<fnd::Array>& array)
{
    std::vector<double> v;
    for (size_t i = 0; array && i < array->count(); ++i)
        v.push_back(array->objectAtIndex(i).doubleValue());
    return v;
}

std::vector<fnd::Ref<fnd::Dictionary>> phasesOf(const TPAudioAnalyzer& analyzer)
{
    std::vector<fnd::Ref<fnd::Dictionary>> phases;
    const auto array = analyzer.audioDescription()->objectForKey(fnd::Value("phases")).asArray();
    for (size_t i = 0; array && i < array->count(); ++i)
        phases.push_back(array->objectAtIndex(i).asDictionary());
    return phases;
}

class Accuracy : public testing::Test {
protected:
    static void SetUpTestSuite() { folder = beats_test::temporaryFolder(); }
    static std::string path(const std::string& name) { return folder + "/" + name; }
    static inline std::string folder;

    // Analyses the song written as `name`; its score against the known beats.
    static std::unique_ptr<TPAudioAnalyzer> analyse(const std::string& name, const Synthesized& song, Score* score)
    {
        EXPECT_TRUE(beats_test::writeWav(path(name), song));
        const fnd::String file(path(name));
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        EXPECT_TRUE(analyzer);
        if (!analyzer)
            return nullptr;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0);
        *score = beats_test::scoreBeats(numbers(analyzer->onsets()), song.beats);
        std::printf("%s: F %.3f, mean offset %+.1f ms, tempo %.1f, %zu sections\n", name.c_str(), score->f,
            score->meanOffset * 1000, double(analyzer->tempo()), analyzer->tempoSections().size());
        return analyzer;
    }
};

struct ClickCase {
    double bpm;
    int rate;
    int channels;
};

class Clicks : public Accuracy, public testing::WithParamInterface<ClickCase> { };

TEST_P(Clicks, BeatsSoundOnTheClicks)
{
    const ClickCase c = GetParam();
    const Synthesized song = beats_test::clickTrack(c.bpm, 20, c.rate, c.channels);
    Score score;
    auto analyzer = analyse("clicks.wav", song, &score);
    ASSERT_TRUE(analyzer);
    EXPECT_GE(score.f, 0.98);
    EXPECT_LE(std::fabs(score.meanOffset), 0.010);
    EXPECT_NEAR(analyzer->tempo(), c.bpm, c.bpm * 0.02);
    ASSERT_EQ(analyzer->tempoSections().size(), 1u);
    ASSERT_EQ(phasesOf(*analyzer).size(), 1u);
    EXPECT_FLOAT_EQ(phasesOf(*analyzer)[0]->objectForKey(fnd::Value("bpm")).floatValue(), analyzer->tempo());
    // The frame times stay as the search stamps them: earlier, by the same lag for every beat.
    const std::vector<double> onsets = numbers(analyzer->onsets());
    ASSERT_EQ(analyzer->frameTimes().size(), onsets.size());
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(onsets[i] - analyzer->frameTimes()[i], onsets[0] - analyzer->frameTimes()[0], 1e-9);
    EXPECT_GT(onsets[0] - analyzer->frameTimes()[0], 0.0);
}

INSTANTIATE_TEST_SUITE_P(TempiAndRates, Clicks,
    testing::Values(ClickCase { 72, 44100, 2 }, ClickCase { 100, 44100, 2 }, ClickCase { 128, 44100, 2 },
        ClickCase { 150, 44100, 2 }, ClickCase { 72, 48000, 2 }, ClickCase { 100, 48000, 2 }, ClickCase { 128, 48000, 2 },
        ClickCase { 150, 48000, 2 }, ClickCase { 72, 22050, 2 }, ClickCase { 100, 22050, 2 }, ClickCase { 128, 22050, 2 },
        ClickCase { 150, 22050, 2 }, ClickCase { 72, 22050, 1 }, ClickCase { 100, 22050, 1 }, ClickCase { 128, 22050, 1 },
        ClickCase { 150, 22050, 1 }),
    [](const testing::TestParamInfo<ClickCase>& info) {
        return std::to_string(int(info.param.bpm)) + "bpm_" + std::to_string(info.param.rate) + "Hz_"
            + (info.param.channels == 1 ? "mono" : "stereo");
    });

TEST_F(Accuracy, ABandSongWithABreak)
{
    const Synthesized song = beats_test::bandSong({ { 112, 8 }, { 112, 4, false }, { 112, 8 } });
    Score score;
    auto analyzer = analyse("break.wav", song, &score);
    ASSERT_TRUE(analyzer);
    EXPECT_GE(score.f, 0.95);
    EXPECT_NEAR(analyzer->tempo(), 112, 2.3);
    EXPECT_EQ(analyzer->tempoSections().size(), 1u);
}

// The song's last sound is a hi-hat half a beat after the last beat: the
// trace must start on the beat, not on that off-beat, or the whole tail
// after the break sits half a beat off.
TEST_F(Accuracy, AnOffBeatAtTheEndDoesNotShiftTheTail)
{
    const Synthesized song = beats_test::bandSong({ { 112, 8 }, { 112, 4, false }, { 112, 6 } }, 44100, 0.3, true);
    Score score;
    auto analyzer = analyse("offbeat.wav", song, &score);
    ASSERT_TRUE(analyzer);
    EXPECT_GE(score.f, 0.95);
    const std::vector<double> onsets = numbers(analyzer->onsets());
    ASSERT_FALSE(onsets.empty());
    // The last beat found is one of the song's beats.
    double nearest = 1e9;
    for (double b : song.beats)
        nearest = std::min(nearest, std::fabs(onsets.back() - b));
    EXPECT_LE(nearest, 0.07);
}

TEST_F(Accuracy, ATempoChangeGivesEachSectionItsTempoAndBeats)
{
    const Synthesized song = beats_test::bandSong({ { 96, 12 }, { 120, 14 } });
    Score score;
    auto analyzer = analyse("change.wav", song, &score);
    ASSERT_TRUE(analyzer);
    EXPECT_GE(score.f, 0.85);
    const auto& sections = analyzer->tempoSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_NEAR(sections[0].bpm, 96, 2);
    EXPECT_NEAR(sections[1].bpm, 120, 2.4);
    // The change (at 30.3 s) within a few seconds; the sections cover the song.
    EXPECT_NEAR(sections[1].start, 0.3 + 12 * 4 * 0.625, 3.0);
    EXPECT_EQ(sections[0].start, 0.0);
    EXPECT_EQ(sections[0].end, sections[1].start);
    EXPECT_NEAR(sections[1].end, double(song.samples.size() / 2) / 44100, 1e-6);
    // One phase a section, with its duration and tempo.
    const auto phases = phasesOf(*analyzer);
    ASSERT_EQ(phases.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(phases[i]->objectForKey(fnd::Value("bpm")).floatValue(), sections[i].bpm);
        EXPECT_NEAR(phases[i]->objectForKey(fnd::Value("duration")).doubleValue(), sections[i].end - sections[i].start, 1e-9);
    }
    // Each section's beats follow its own period.
    const std::vector<double> onsets = numbers(analyzer->onsets());
    for (size_t i = 1; i < onsets.size(); ++i) {
        const double period = onsets[i] < sections[1].start - 1.5 ? 0.625 : onsets[i - 1] > sections[1].start + 1.5 ? 0.5 : 0;
        if (period > 0)
            EXPECT_NEAR(onsets[i] - onsets[i - 1], period, 0.03) << i;
    }
}

// Nothing analysed has no tempo: status 0 (or the refusal), no beats, no
// tempo, no phase, and a line in the log that says why.
void expectNoTempo(const TPAudioAnalyzer& analyzer)
{
    EXPECT_TRUE(numbers(analyzer.onsets()).empty());
    EXPECT_EQ(analyzer.tempo(), 0.0f);
    EXPECT_TRUE(analyzer.tempoSections().empty());
    EXPECT_TRUE(phasesOf(analyzer).empty());
    EXPECT_EQ(analyzer.audioDescription()->objectForKey(fnd::Value("delay")).doubleValue(), 0.0);
}

TEST_F(Accuracy, SilenceAndSoundBelowAnyLevelHaveNoTempo)
{
    const struct {
        const char* name;
        float value;
        bool asFloat;
    } cases[] = { { "silence.wav", 0.0f, false }, { "denormal.wav", 1e-40f, true }, { "tiny.wav", 1e-12f, true } };
    for (const auto& c : cases) {
        Synthesized song;
        song.samples.assign(size_t(44100) * 30 * 2, c.value);
        ASSERT_TRUE(beats_test::writeWav(path(c.name), song, c.asFloat));
        const fnd::String file(path(c.name));
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        ASSERT_TRUE(analyzer) << c.name;
        lumtest::LogCapture log;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), 0) << c.name;
        expectNoTempo(*analyzer);
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_NE(log.lines()[0].find("the beat function has no energy"), std::string::npos) << log.lines()[0];
        EXPECT_EQ(analyzer->audioDescription()->objectForKey(fnd::Value("duration")).longLongValue(), 30);
    }
}

TEST_F(Accuracy, SamplesThatAreNotFiniteAreRefused)
{
    const float cases[] = { NAN, INFINITY, -INFINITY, 1e30f };
    for (const float bad : cases) {
        // A click track with one bad sample in the middle, as a float WAV.
        Synthesized song = beats_test::clickTrack(120, 10, 44100, 2);
        song.samples[song.samples.size() / 2 + 1] = bad;
        ASSERT_TRUE(beats_test::writeWav(path("bad.wav"), song, true));
        const fnd::String file(path("bad.wav"));
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&file);
        ASSERT_TRUE(analyzer) << bad;
        lumtest::LogCapture log;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), -50) << bad;
        expectNoTempo(*analyzer);
        ASSERT_EQ(log.lines().size(), 2u) << bad;
        EXPECT_NE(log.lines()[0].find(std::string("sample ") + std::to_string(song.samples.size() / 4) + " of channel 1 is "
                      + (std::isfinite(bad) ? "out of range" : "not a finite number")),
            std::string::npos)
            << log.lines()[0];
        EXPECT_EQ(log.lines()[1], "AudioUnitRender=-50\n");
    }
}

// The movie road gives whatever its decoder does: the same rules hold.
class ConstantSource : public TPAudioSoundSource {
public:
    explicit ConstantSource(float value) : value_(value) { }
    double sampleRate() const override { return 44100; }
    int64_t lengthFrames() const override { return 44100 * 10; }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override
    {
        const au::UInt32 n = au::UInt32(std::min<int64_t>(*ioFrames, lengthFrames() - position_));
        for (au::UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            std::fill_n(static_cast<float*>(list->mBuffers[c].mData), n, value_);
            list->mBuffers[c].mDataByteSize = n * 4;
        }
        position_ += n;
        *ioFrames = n;
        return 0;
    }

private:
    float value_;
    int64_t position_ = 0;
};

TEST_F(Accuracy, TheMovieRoadKeepsTheSameRules)
{
    const struct {
        float value;
        int16_t status;
    } cases[] = { { 0.0f, 0 }, { 1e-40f, 0 }, { NAN, -50 }, { INFINITY, -50 }, { 3e38f, -50 } };
    for (const auto& c : cases) {
        const fnd::String movie(path("movie.mov"));
        TPAudioAnalyzer::setMovieSoundSourceFactory(
            [&](const fnd::String&) -> std::unique_ptr<TPAudioSoundSource> { return std::make_unique<ConstantSource>(c.value); });
        auto analyzer = TPAudioAnalyzer::initWithFilePath(&movie);
        TPAudioAnalyzer::setMovieSoundSourceFactory(nullptr);
        ASSERT_TRUE(analyzer) << c.value;
        lumtest::LogCapture log;
        EXPECT_EQ(analyzer->analyzeForSensitivity(50), c.status) << c.value;
        expectNoTempo(*analyzer);
        EXPECT_FALSE(log.lines().empty()) << c.value;
    }
}

} // namespace
