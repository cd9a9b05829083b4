// The statistics log of an authoring run: the lines of each level character
// for character, the full unsigned seed, "None" without a document, and the
// counters' reset and counting by level.
#include "AuthoringDocumentFixture.hpp"
#include "fnd/Clock.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace authtest;
using Lines = std::vector<std::string>;

// Each test drives the fixture's authoring_ through one logging run and compares the captured
// lines with literal text, so changing the wording or spacing of a log line means changing it here
// too.
class StatisticsLog : public AuthoredDocument {
protected:
    /// A run of 2.5 seconds on the manual clock at `level`; the lines logged.
    Lines run(int64_t level, const std::function<void()>& during = {})
    {
        // Time moves only through advance() below, so the elapsed time is the same on each machine
        // and prints as exactly 2.50000.
        fnd::ManualClock clock(fnd::Date(1000));
        lumtest::LogCapture capture;
        authoring_.setLogLevel(level);
        authoring_.startLogging();
        // The callback runs between start and finish because starting at level 2 resets the
        // counters; anything counted earlier would be lost.
        if (during)
            during();
        clock.advance(2.5);
        authoring_.finishLogging();
        Lines lines = capture.lines();
        // One trailing newline is dropped from each line so that expectations can leave it out;
        // empty lines stay in the list and still count.
        for (auto& line : lines)
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
        return lines;
    }
    void addPresets()
    {
        // The columns add up to 4 landscapes (1+2+0+1+0), 4 portraits (0+2+1+1+0) and 1 square.
        // The wide column adds up to 4 as well, so counting it as landscape would give 8.
        const struct {
            const char* id;
            int64_t landscape, portrait, square, wide;
        } presets[] = { { "Ken/Slow", 1, 0, 0, 1 }, { "Grid/Four", 2, 2, 0, 0 },
            { "Single", 0, 1, 0, 0 }, { "Pair/Default", 1, 1, 1, 0 }, { "Wide/Band", 0, 0, 0, 3 } };
        for (const auto& p : presets)
            authoring_.effectWeighter().addItem(Value(p.id), 10,
                fnd::Dictionary::create({ { Value("landscape"), Value(p.landscape) },
                    { Value("portrait"), Value(p.portrait) }, { Value("square"), Value(p.square) },
                    { Value("wideLandscape"), Value(p.wide) } }));
    }
};

TEST_F(StatisticsLog, LevelOneLogsTheSummaryWithTheWholeUnsignedSeed)
{
    // This is the largest 64-bit unsigned value; formatted as signed it would print as -1.
    authoring_.setSeed(18446744073709551615ull);
    EXPECT_EQ(run(1),
        (Lines { "WendlowSlideshow Authoring: Seed #: 18446744073709551615, Style ID: Classic, "
                 "Time Taken: 2.50000" }));
    authoring_.setSeed(42);
    authoring_.setAuthoredDocument(nullptr);
    EXPECT_EQ(run(1), (Lines { "WendlowSlideshow Authoring: Seed #: 42, Style ID: None, Time Taken: 2.50000" }));
    EXPECT_TRUE(run(0).empty());
    EXPECT_TRUE(run(-3).empty());
}

TEST_F(StatisticsLog, LevelTwoAddsTheShapeCountersResetEachRun)
{
    authoring_.setSeed(7);
    const Lines lines = run(2, [&] {
        authoring_.increaseStatistic("numOfLandscapes", 2);
        authoring_.increaseStatistic("numOfPortraits");
        authoring_.increaseStatistic("numOfDZLandscapes", 2);
        authoring_.increaseStatistic("numOfDZSquares");
        authoring_.increaseStatistic("misplacedPortraits");
    });
    // The image count is the sum of landscapes and portraits, 2 + 1 = 3; the drop zone counters do
    // not enter it.
    EXPECT_EQ(lines,
        (Lines { "WendlowSlideshow Authoring: Seed #: 7, Style ID: Classic, Time Taken: 2.50000",
            "Quick Stats:", " - Images: 3 Count, 2 Landscapes, 1 Portraits, Including 0 Movies",
            " - Drop Zones: 2 Landscapes, 0 Portraits, 1 Squares",
            " - Wrong Aspect Ratio Placement: 0 Landscapes, 1 Portraits" }));
    // The next run at level 2 starts from 0; at level 1 nothing is reset or counted.
    EXPECT_EQ(run(2).at(2), " - Images: 0 Count, 0 Landscapes, 0 Portraits, Including 0 Movies");
    // The run at level 2 above left movieCount at 0, so this adds 4. The level 1 run must then
    // keep 4: 5 would mean it counted, 0 that it reset, 1 that it did both.
    authoring_.setLogLevel(2);
    authoring_.increaseStatistic("movieCount", 4);
    run(1, [&] { authoring_.increaseStatistic("movieCount"); });
    EXPECT_EQ(authoring_.statistic("movieCount"), 4);
    EXPECT_EQ(authoring_.statistic("noSuchCounter"), 0);
}

TEST_F(StatisticsLog, LevelThreeAddsTheDropZoneTotalsAndEveryPresetsUsageInOrder)
{
    authoring_.setAuthoredDocument(nullptr);
    addPresets();
    // Indices follow the order of addPresets(): 1 is Grid/Four, 3 is Pair/Default. These counts
    // are made before the run and must survive its start.
    authoring_.effectWeighter().increaseUsageCountOfObjectAtIndex(1);
    authoring_.effectWeighter().increaseUsageCountOfObjectAtIndex(1);
    authoring_.effectWeighter().increaseUsageCountOfObjectAtIndex(3);
    const Lines lines = run(3);
    // One summary line, four quick statistics lines, one totals line and five presets make 11; the
    // assertion stops the test before a shorter list is indexed.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "WendlowSlideshow Authoring: Seed #: 0, Style ID: None, Time Taken: 2.50000");
    // The extra-wide zones are no part of the totals.
    EXPECT_EQ(lines[5], " - Default None Dropzones: 4 Landscapes, 4 Portraits, 1 Squares");
    // Presets that were not used are still listed, with 0.
    EXPECT_EQ(Lines(lines.begin() + 6, lines.end()),
        (Lines { " - Ken/Slow : 0", " - Grid/Four : 2", " - Single : 0", " - Pair/Default : 1",
            " - Wide/Band : 0" }));
}

} // namespace
