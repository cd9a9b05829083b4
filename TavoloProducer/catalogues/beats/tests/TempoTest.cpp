// Tempo estimation and beat tracking: tempo of a steady pulse under both
// genre hints, the tempo choice, the retry, medians, back links, beat order,
// progress, Convolve, and the chunking of long songs (with its mend).

#include "BeatsTestSupport.hpp"

#include "TavoloProducer/catalogues/beats/ZBBeatFunctionGenerator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tavolo::beats;

constexpr double kFrameRate = 44100.0 / 128;

// A generator with room for `frames` function frames at 44.1 kHz, hop 128.
std::unique_ptr<ZBBeatFunctionGenerator> generatorFor(uint32_t frames, double rate = 44100)
{
    return std::make_unique<ZBBeatFunctionGenerator>(1, rate, 1024, 128, 4096, frames * 128, false, 40);
}

void storeAll(ZBBeatFunctionGenerator& g, const std::vector<float>& function)
{
    for (float v : function)
        g.StoreFrame(&v);
}

// A BeatsOverview with room for `frames` beats.
struct Beats {
    explicit Beats(uint32_t frames) : bytes(size_t(beatsOverviewSize(frames)), 0)
    {
        record()->channel = -1;
        record()->frameCount = frames;
    }
    BeatsOverview* record() { return reinterpret_cast<BeatsOverview*>(bytes.data()); }
    std::vector<double> times()
    {
        std::vector<double> t;
        for (uint32_t i = 0; i < record()->beatCount; ++i)
            t.push_back(record()->beats[i].time);
        return t;
    }
    std::vector<unsigned char> bytes;
};

TEST(Tempo, SteadyPulseUnderBothHints)
{
    auto g = generatorFor(20000);
    std::vector<float> f = beats_test::pulses(20000, 172);
    g->SetGenreHint(1);
    ASSERT_EQ(g->FindTempoEstimates(f.data(), 20000, 0, 0, false), 0);
    EXPECT_EQ(g->tempo1(), 120.0f);
    EXPECT_EQ(g->tempo2(), 60.0f);
    EXPECT_GT(g->confidence(), 0.5f);
    // Hint 0 searches no lag below 187 frames (110 BPM).
    g->SetGenreHint(0);
    ASSERT_EQ(g->FindTempoEstimates(f.data(), 20000, 0, 0, false), 0);
    EXPECT_EQ(g->tempo1(), 60.0f);
}

TEST(Tempo, FewerFramesThanTheLagsAreRefused)
{
    auto g = generatorFor(1000);
    std::vector<float> f(723, 0.0f);
    EXPECT_EQ(g->FindTempoEstimates(f.data(), 723, 0, 0, false), -10874); // lags = 724
}

TEST(Tempo, BothTempiZeroSwitchesTheHintOnceThenFails)
{
    // At 200 Hz and hop 128 (1.56 frames a second) the shortest lag searched
    // is 0 under both hints and only lag 1 can be a peak; a function that
    // alternates in sign has a negative autocorrelation there, so no peak
    // and both tempi are 0.
    auto g = generatorFor(64, 200);
    std::vector<float> f(64);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = i % 2 ? -1.0f : 1.0f;
    g->SetGenreHint(1);
    EXPECT_EQ(g->FindTempoEstimates(f.data(), 64, 0, 0, false), -1);
    EXPECT_EQ(g->genreHint(), 0u);
    EXPECT_EQ(g->noTempoReason(), NoTempoReason::NoPulse);
}

// No energy, no tempo: a silent function, or one of values below any sound
// (what samples too small to reach the bands give), has no tempo, not the
// shortest lag's 181 BPM; nor has one that is not finite. The hint stays.
TEST(Tempo, AFunctionWithoutEnergyHasNoTempo)
{
    const struct {
        float value;
        NoTempoReason reason;
    } cases[] = { { 0.0f, NoTempoReason::NoEnergy }, { 1e-30f, NoTempoReason::NoEnergy },
        { NAN, NoTempoReason::NotFinite }, { INFINITY, NoTempoReason::NotFinite } };
    for (const auto& c : cases) {
        auto g = generatorFor(6000);
        g->SetGenreHint(1);
        std::vector<float> f = beats_test::pulses(6000, 172);
        for (float& v : f)
            v = v > 0 ? c.value : 0.0f;
        EXPECT_EQ(g->FindTempoEstimates(f.data(), 6000, 0, 0, false), -1) << c.value;
        EXPECT_EQ(g->tempo1(), 0.0f) << c.value;
        EXPECT_EQ(g->tempo2(), 0.0f) << c.value;
        EXPECT_EQ(g->genreHint(), 1u) << c.value;
        EXPECT_EQ(g->noTempoReason(), c.reason) << c.value;
        // The whole search: no tempo (-1), no beat, no section.
        storeAll(*g, f);
        Beats b(6000);
        EXPECT_EQ(g->FindBeatLocations(*b.record()), -1) << c.value;
        EXPECT_EQ(b.record()->beatCount, 0u);
        EXPECT_TRUE(g->tempoSections().empty());
        EXPECT_EQ(g->noTempoReason(), c.reason) << c.value;
    }
}

TEST(Tempo, Medians)
{
    EXPECT_EQ(ZBBeatFunctionGenerator::Median({ 4, 1, 3, 2 }), 2.5f);
    EXPECT_EQ(ZBBeatFunctionGenerator::Median({ 3, 1, 2 }), 2.0f);
}

TEST(Tempo, ConvolveEqualsTheNaiveFullConvolution)
{
    auto g = generatorFor(100);
    const std::vector<float> h { 0.5f, -1.0f, 2.0f, 0.25f, 3.0f };
    std::vector<float> x(37);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(std::sin(double(i)) + 0.1 * double(i));
    std::vector<float> y(h.size() + x.size() - 1, -99.0f);
    ASSERT_EQ(g->Convolve(h.data(), uint32_t(h.size()), x.data(), uint32_t(x.size()), y.data(), 0, 0), 0);
    for (size_t n = 0; n < y.size(); ++n) {
        double expected = 0;
        for (size_t k = 0; k < h.size(); ++k)
            if (n >= k && n - k < x.size())
                expected += double(h[k]) * double(x[n - k]);
        EXPECT_NEAR(y[n], expected, 1e-5) << n;
    }
}

TEST(Tempo, TheTempoWithConfidenceBelowOneHalfIsTheSecond)
{
    // Pulses every 172 frames; a period of 60 BPM (344) or 120 (172).
    const std::vector<float> f = beats_test::pulses(6000, 172, 100);
    const struct {
        float confidence;
        double spacing;
    } cases[] = { { 0.49f, 344 }, { 0.5f, 172 }, { 0.9f, 172 } };
    for (const auto& c : cases) {
        auto g = generatorFor(6000);
        g->SetTempoEstimates(120, 60, c.confidence);
        std::vector<float> x = f;
        std::vector<double> times(6000);
        std::vector<float> strengths(6000);
        uint32_t count = 0;
        ASSERT_EQ(g->ComputeScores(x.data(), 6000, times.data(), strengths.data(), count, 0, 1), 0);
        ASSERT_GT(count, 5u);
        // Appended last to first.
        const double step = (times[0] - times[count - 1]) / double(count - 1);
        EXPECT_NEAR(step * kFrameRate, c.spacing, 2.0) << c.confidence;
    }
}

TEST(Tempo, BackLinksAreMinusOneUntilTheThresholdAndEndTheTrace)
{
    auto g = generatorFor(6000);
    g->SetTempoEstimates(120, 60, 0.9f);
    std::vector<float> x = beats_test::pulses(6000, 172, 2000);
    std::vector<double> times(6000);
    std::vector<float> strengths(6000);
    uint32_t count = 0;
    ASSERT_EQ(g->ComputeScores(x.data(), 6000, times.data(), strengths.data(), count, 0, 1), 0);
    const std::vector<int64_t>& back = g->lastBackLinks();
    // The local score is the pulses smoothed and advanced by about half a kernel.
    size_t firstReal = 0;
    while (firstReal < back.size() && back[firstReal] == -1)
        ++firstReal;
    EXPECT_GT(firstReal, 1500u);
    EXPECT_LT(firstReal, 2000u);
    for (size_t i = firstReal; i < back.size(); ++i)
        ASSERT_NE(back[i], -1) << i;
    // The trace ends at or before the first pulse.
    ASSERT_GT(count, 0u);
    EXPECT_GE(times[count - 1] * kFrameRate, 1500.0);
    EXPECT_LE(times[count - 1] * kFrameRate, 2000.0 + 2);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_TRUE(strengths[i] >= 0.0f && strengths[i] <= 1.0f) << i;
}

TEST(Tempo, ScoreWithoutPeaksGivesNoBeats)
{
    // A tempo given, a silent function: the score has no peak, no beats.
    auto g = generatorFor(3000);
    g->SetTempoEstimates(120, 60, 0.9f);
    std::vector<float> x(3000, 0.0f);
    std::vector<double> times(3000);
    std::vector<float> strengths(3000);
    uint32_t count = 0;
    EXPECT_EQ(g->ComputeScores(x.data(), 3000, times.data(), strengths.data(), count, 0, 1), 0);
    EXPECT_EQ(count, 0u);
}

TEST(Tempo, NoFramesNeverEntersTheChunkLoop)
{
    auto g = generatorFor(3000);
    Beats b(0);
    EXPECT_EQ(g->FindBeatLocations(*b.record()), -1);
    EXPECT_EQ(b.record()->beatCount, 0u);
}

struct ProgressLog {
    std::vector<float> values;
    int stopAfter = -1;
    static bool record(void* context, float percentage)
    {
        auto* log = static_cast<ProgressLog*>(context);
        log->values.push_back(percentage);
        return log->stopAfter < 0 || int(log->values.size()) <= log->stopAfter;
    }
};

TEST(Tempo, BeatsComeOutSortedWithProgressRisingToOneHundred)
{
    auto g = generatorFor(8000);
    g->SetGenreHint(1);
    storeAll(*g, beats_test::pulses(8000, 172, 50));
    Beats b(8000);
    ProgressLog log;
    b.record()->progressCallback = &ProgressLog::record;
    b.record()->progressContext = &log;
    b.record()->startOffset = kFrameRate * 2; // two seconds
    ASSERT_EQ(g->FindBeatLocations(*b.record()), 0);
    const std::vector<double> t = b.times();
    ASSERT_GT(t.size(), 40u);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_GE(t.front(), 2.0);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_NEAR((t[i] - t[i - 1]) * kFrameRate, 172.0, 1.5) << i;
    // One chunk: B = 100, S = 50; stage 0 reports 0.1 … 0.99, stage 1 up to 1.0.
    ASSERT_FALSE(log.values.empty());
    EXPECT_FLOAT_EQ(log.values.front(), 5.0f);
    EXPECT_FLOAT_EQ(log.values.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(log.values.begin(), log.values.end()));
    EXPECT_NE(std::find(log.values.begin(), log.values.end(), 0.99f * 50.0f), log.values.end());
    EXPECT_NE(std::find(log.values.begin(), log.values.end(), 50.0f + 0.4f * 50.0f), log.values.end());
}

TEST(Tempo, RecordsBeyondTheAnalysisFramesAreRefused)
{
    auto g = generatorFor(1000);
    Beats b(1001);
    EXPECT_EQ(g->FindBeatLocations(*b.record()), -10874);
}

TEST(Tempo, ChunksCoverTheWholeSong)
{
    const uint32_t lags = 724;
    const struct {
        uint32_t n, chunks, lastLength;
    } cases[] = { { 150000, 1, 150000 }, { 250000, 2, 50000 }, { 350000, 2, 150000 }, { 400500, 2, 200500 },
        { 600000, 3, 200000 } };
    for (const auto& c : cases) {
        EXPECT_EQ(ZBBeatFunctionGenerator::ChunkCount(c.n, lags), c.chunks) << c.n;
        uint32_t first, length, covered = 0;
        for (uint32_t k = 0; k < c.chunks; ++k) {
            ZBBeatFunctionGenerator::ChunkBounds(c.n, lags, k, first, length);
            EXPECT_EQ(first, covered);
            covered += length;
        }
        EXPECT_EQ(length, c.lastLength) << c.n;
        EXPECT_EQ(covered, c.n);
    }
}

// Pulses at 96 BPM for 20 s, then at 120 BPM for 20 s: two sections, each
// with its tempo and beats at its own period; the beats where they sound
// are the frame times plus the local score's read-back less the period and
// the frame stamp's lag, per section.
TEST(Tempo, ATempoChangeSplitsTheSearchIntoSections)
{
    const double slow = kFrameRate * 60 / 96, fast = kFrameRate * 60 / 120;
    const uint32_t change = uint32_t(20 * kFrameRate), n = uint32_t(40 * kFrameRate);
    std::vector<float> f(n, 0.0f);
    for (double at = 30; at < n; at += at < change ? slow : fast)
        f[size_t(std::lround(at))] = 1.0f;
    auto g = generatorFor(n);
    g->SetGenreHint(1);
    storeAll(*g, f);
    Beats b(n);
    ASSERT_EQ(g->FindBeatLocations(*b.record()), 0);
    const auto& sections = g->tempoSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].tempo, 96.0f);
    EXPECT_EQ(sections[1].tempo, 120.0f);
    EXPECT_EQ(sections[0].start, 0.0);
    EXPECT_EQ(sections[0].end, sections[1].start);
    EXPECT_NEAR(sections[1].start, 20.0, 2.0);
    EXPECT_NEAR(sections[1].end, n / kFrameRate, 1e-9);
    EXPECT_EQ(sections[0].beats + sections[1].beats, b.record()->beatCount);
    const std::vector<double> t = b.times();
    const std::vector<double>& sounding = g->soundingTimes();
    ASSERT_EQ(sounding.size(), t.size());
    for (size_t i = 1; i < t.size(); ++i) {
        const bool first = t[i] < sections[1].start;
        const double tau = kFrameRate * 60 / (first ? 96.0 : 120.0);
        const double readBack = std::round(0.5 * float(uint32_t(std::roundf(2.1f * float(tau)) + 1)));
        EXPECT_NEAR(sounding[i] - t[i], (readBack - tau) / kFrameRate + kOnsetLagSamples / 44100, 1e-4) << i;
        if (t[i - 1] > sections[1].start + 1 || t[i] < sections[1].start - 1)
            EXPECT_NEAR((t[i] - t[i - 1]) * kFrameRate, first ? slow : fast, 1.5) << i;
    }
    // The record of 67006 as the unit hands it out.
    std::vector<unsigned char> bytes(size_t(tempoSectionsSize(1)), 0);
    auto* record = reinterpret_cast<TempoSections*>(bytes.data());
    record->capacity = 1;
    ASSERT_EQ(g->GetTempoSections(*record), 0);
    EXPECT_EQ(record->count, 2u);
    EXPECT_EQ(record->reason, uint32_t(NoTempoReason::None));
    EXPECT_EQ(record->sections[0].tempo, 96.0f);
}

// A steady pulse is one section, and the search is the one-tempo search.
TEST(Tempo, ASteadyPulseIsOneSection)
{
    const uint32_t n = uint32_t(60 * kFrameRate);
    auto g = generatorFor(n);
    g->SetGenreHint(1);
    const std::vector<float> f = beats_test::pulses(n, 172, 30);
    EXPECT_EQ(g->FindTempoSections(f.data(), n).size(), 1u);
    storeAll(*g, f);
    Beats b(n);
    ASSERT_EQ(g->FindBeatLocations(*b.record()), 0);
    ASSERT_EQ(g->tempoSections().size(), 1u);
    EXPECT_EQ(g->tempoSections()[0].tempo, 120.0f);
    EXPECT_EQ(g->tempoSections()[0].beats, b.record()->beatCount);
}

class LongSong : public testing::TestWithParam<uint32_t> { };

TEST_P(LongSong, HasBeatsToItsEnd)
{
    const uint32_t n = GetParam();
    auto g = generatorFor(n);
    g->SetGenreHint(1);
    storeAll(*g, beats_test::pulses(n, 172, 30));
    Beats b(n);
    ASSERT_EQ(g->FindBeatLocations(*b.record()), 0);
    const std::vector<double> t = b.times();
    ASSERT_FALSE(t.empty());
    EXPECT_GT(t.back() * kFrameRate, double(n) - 400);
    EXPECT_LT(t.front() * kFrameRate, 400.0);
    // No beat missed or doubled across the chunk border.
    EXPECT_NEAR(double(t.size()), double(n - 30) / 172, 2.0);
    for (size_t i = 1; i < t.size(); ++i)
        ASSERT_GT(t[i] - t[i - 1], 0.3) << i;
}

INSTANTIATE_TEST_SUITE_P(Chunks, LongSong, testing::Values(250000u, 350000u, 400500u));

TEST(Tempo, AStopDuringAMultiChunkSearchAnswersMinus128AtOnce)
{
    const uint32_t n = 250000;
    auto g = generatorFor(n);
    g->SetGenreHint(1);
    storeAll(*g, beats_test::pulses(n, 172, 30));
    for (int stopAfter : { 0, 3, 12 }) {
        Beats b(n);
        ProgressLog log;
        log.stopAfter = stopAfter;
        b.record()->progressCallback = &ProgressLog::record;
        b.record()->progressContext = &log;
        EXPECT_EQ(g->FindBeatLocations(*b.record()), -128) << stopAfter;
        // A stop inside Convolve is asked again at its caller's next report.
        EXPECT_GE(int(log.values.size()), stopAfter + 1);
        EXPECT_LE(int(log.values.size()), stopAfter + 2);
        EXPECT_EQ(b.record()->beatCount, 0u);
    }
}

} // namespace
