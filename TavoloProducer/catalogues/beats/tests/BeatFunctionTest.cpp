// The beat function generator: analysis frame counts, genre hints, the
// function of silence and of onsets, reading back (channel sums, too many
// frames, unstored ranges), stage names.

#include "BeatsTestSupport.hpp"

#include "TavoloProducer/catalogues/beats/ZBBeatFunctionGenerator.hpp"

#include "fnd/String.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace tavolo::beats;
using beats_test::ListOver;

// A record with room for `frames` values.
struct Overview {
    explicit Overview(uint32_t frames, int32_t channel = -1, double first = 0)
        : bytes(kGenericOverviewHeaderSize + 4 * size_t(frames) + 4, 0)
    {
        record()->tag = kBeatFunctionOverviewTag;
        record()->channel = channel;
        record()->frameCount = frames;
        record()->firstFrame = first;
    }
    GenericOverview* record() { return reinterpret_cast<GenericOverview*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

ZBBeatFunctionGenerator makeGenerator(uint32_t channels, uint32_t length, bool partial = false)
{
    return ZBBeatFunctionGenerator(channels, 44100, 1024, 128, 4096, length, partial, 40);
}

void feed(ZBBeatFunctionGenerator& g, std::vector<std::vector<float>> audio)
{
    const size_t frames = audio[0].size();
    for (size_t at = 0; at < frames; at += 4096) {
        std::vector<std::vector<float>> slice;
        for (auto& channel : audio)
            slice.emplace_back(channel.begin() + long(at), channel.begin() + long(std::min(frames, at + 4096)));
        ListOver list(slice);
        g.Process(list.list(), uint32_t(slice[0].size()));
    }
}

TEST(BeatFunction, AnalysisFrameCounts)
{
    EXPECT_EQ(makeGenerator(2, 44100 * 60).analysisFrameCount(), 20672u);
    EXPECT_EQ(makeGenerator(2, 895).analysisFrameCount(), 0u);
    EXPECT_EQ(makeGenerator(2, 896).analysisFrameCount(), 7u);
    // The hop is clamped to the frame size.
    EXPECT_EQ(ZBBeatFunctionGenerator(1, 44100, 1024, 4096, 4096, 2048, false, 40).hopSize(), 1024u);
}

TEST(BeatFunction, GenreHints)
{
    auto g = makeGenerator(1, 44100);
    EXPECT_EQ(g.genreHint(), 0u);
    EXPECT_EQ(g.tempoCentre(), 60.0f);
    const struct {
        uint32_t hint;
        float centre, minimum, maximum;
    } cases[] = { { 1, 120, 30, 180 }, { 0, 60, 20, 110 }, { 1, 120, 30, 180 }, { 7, 120, 30, 180 } };
    for (const auto& c : cases) {
        g.SetGenreHint(c.hint);
        EXPECT_EQ(g.genreHint(), c.hint);
        EXPECT_EQ(g.tempoCentre(), c.centre) << c.hint;
        EXPECT_EQ(g.tempoMinimum(), c.minimum) << c.hint;
        EXPECT_EQ(g.tempoMaximum(), c.maximum) << c.hint;
    }
}

TEST(BeatFunction, SilenceGivesExactZerosAndOnsetsGivePositivePeaks)
{
    auto silent = makeGenerator(1, 44100);
    feed(silent, { std::vector<float>(44100, 0.0f) });
    EXPECT_EQ(silent.GetSpectralTimeStamp(), double((44100 - 1024) / 128 + 1));
    Overview o(300, 0);
    ASSERT_EQ(silent.GetFunctionOverview(*o.record()), 0);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(o.record()->values[i], 0.0f) << i;
    EXPECT_EQ(o.record()->valuesPerFrame, 1u);

    // A burst after silence: the function rises where it starts.
    auto g = makeGenerator(1, 44100);
    std::vector<float> audio(44100, 0.0f);
    for (size_t i = 22050; i < 22050 + 2000; ++i)
        audio[i] = float(0.5 * std::sin(0.3 * double(i)));
    feed(g, { audio });
    Overview b(300, 0);
    ASSERT_EQ(g.GetFunctionOverview(*b.record()), 0);
    uint32_t peak = 0;
    for (uint32_t i = 0; i < 300; ++i)
        if (b.record()->values[i] > b.record()->values[peak])
            peak = i;
    // The first frame holding the burst is 165; the function peaks once the
    // window's centre is inside it.
    EXPECT_GE(peak, 165u);
    EXPECT_LE(peak, 190u);
    EXPECT_GT(b.record()->maximumValue, 0.0f);
    EXPECT_EQ(b.record()->maximumValue, b.record()->values[peak]);
}

TEST(BeatFunction, ChannelMinusOneSumsTheChannels)
{
    auto g = makeGenerator(2, 44100);
    std::vector<float> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(0.3 * std::sin(0.05 * double(i)) * ((i / 5000) % 2));
        right[i] = float(0.2 * std::sin(0.11 * double(i)) * ((i / 3000) % 2));
    }
    feed(g, { left, right });
    Overview sum(200, -1), l(200, 0), r(200, 1);
    ASSERT_EQ(g.GetFunctionOverview(*sum.record()), 0);
    ASSERT_EQ(g.GetFunctionOverview(*l.record()), 0);
    ASSERT_EQ(g.GetFunctionOverview(*r.record()), 0);
    EXPECT_EQ(sum.record()->valuesPerFrame, 1u);
    bool different = false;
    for (uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(sum.record()->values[i], l.record()->values[i] + r.record()->values[i]) << i;
        different |= l.record()->values[i] != r.record()->values[i];
    }
    EXPECT_TRUE(different);
    Overview bad(10, 2);
    EXPECT_EQ(g.GetFunctionOverview(*bad.record()), -10851);
}

TEST(BeatFunction, ReadingBackRefusals)
{
    auto g = makeGenerator(1, 44100);
    feed(g, { std::vector<float>(44100, 0.1f) });
    // More than the analysis frames: -10874, the record untouched.
    Overview tooMany(g.analysisFrameCount() + 1, 0);
    const std::vector<unsigned char> before = tooMany.bytes;
    EXPECT_EQ(g.GetFunctionOverview(*tooMany.record()), -10874);
    EXPECT_EQ(tooMany.bytes, before);
    // A range not wholly stored fails with the store's status, or reads zeros when partial.
    const uint32_t stored = uint32_t(g.GetSpectralTimeStamp());
    Overview beyond(20, 0, double(stored - 10));
    EXPECT_EQ(g.GetFunctionOverview(*beyond.record()), FunctionStore::kTooMuch);
    auto partial = makeGenerator(1, 44100, true);
    feed(partial, { std::vector<float>(44100, 0.1f) });
    Overview tail(20, 0, double(stored - 10));
    EXPECT_EQ(partial.GetFunctionOverview(*tail.record()), 0);
    for (uint32_t i = 10; i < 20; ++i)
        EXPECT_EQ(tail.record()->values[i], 0.0f);
    Overview nan(5, 0, NAN);
    EXPECT_NE(g.GetFunctionOverview(*nan.record()), 0);
}

TEST(BeatFunction, ReadyAnalysisStartsAgain)
{
    auto g = makeGenerator(1, 44100);
    feed(g, { std::vector<float>(8192, 0.1f) });
    EXPECT_GT(g.GetSpectralTimeStamp(), 0.0);
    g.ReadyAnalysis();
    EXPECT_EQ(g.GetSpectralTimeStamp(), 0.0);
}

TEST(BeatFunction, StageNames)
{
    auto g = makeGenerator(1, 44100);
    fnd::Ref<fnd::Array> names;
    ASSERT_EQ(g.GetBeatStageNames(names), 0);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 2u);
    EXPECT_EQ(names->objectAtIndex(0).stringValue(), fnd::String("Tempo Estimate"));
    EXPECT_EQ(names->objectAtIndex(1).stringValue(), fnd::String("Beat Grid Estimate"));
}

} // namespace
