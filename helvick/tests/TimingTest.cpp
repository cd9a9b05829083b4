// Stopwatch, length formatter and the timing log.

#include "helvick/timing/MaximumLengthFormatter.hpp"
#include "helvick/timing/Stopwatch.hpp"
#include "helvick/timing/TimingLog.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <time.h>

namespace {

// Checks the timing tools end to end: stopwatch readings on the wall and CPU clocks, the length
// formatter's verdicts and beeps, and the timing log's two outputs. The log test writes through
// the public calls, captures standard error, then reads the whole log file back through this
// helper and compares both texts exactly. The beep hook, the "logFlags" default and the open log
// file are process-wide, so the tests that use them put them back at the end.
std::string timingFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Stopwatch, ReadingsAndStates)
{
    auto watch = Stopwatch::stopwatch();
    EXPECT_FALSE(watch->isRunning());
    watch->start();
    const uint64_t first = watch->nanoseconds();
    uint64_t second = watch->nanoseconds();
    // Two readings taken close together can be equal, so the loop waits for the clock to move on
    // before the strict comparison.
    while (second == first)
        second = watch->nanoseconds();
    EXPECT_GT(second, first);
    watch->stop();
    EXPECT_EQ(watch->nanoseconds(), watch->nanoseconds());
    // Running is judged by the start reading alone, which stop leaves in place; only the reset
    // below makes it false.
    EXPECT_TRUE(watch->isRunning());
    const StopwatchTimebase& timebase = stopwatchTimebaseInfo();
    // Comparing two separate readings works only because the watch is stopped: both use the stored
    // stop value instead of asking the clock again.
    EXPECT_EQ(watch->absoluteTicks(), watch->nanoseconds() * timebase.denom / timebase.numer);
    EXPECT_DOUBLE_EQ(watch->absoluteTicksPerNanosecond(), 1.0);
    EXPECT_DOUBLE_EQ(watch->milliseconds(), double(watch->nanoseconds()) / 1e6);
    watch->reset();
    EXPECT_FALSE(watch->isRunning());
}

TEST(Stopwatch, CpuClockIgnoresSleeping)
{
    using namespace std::chrono_literals;
    // This thread's own processor time, the measure the stopwatch is judged by.
    auto threadCpu = [] {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec);
    };
    // Asleep for 200 ms of wall time: the process clock moves far less.
    auto sleeping = Stopwatch::cpuStopwatch();
    sleeping->start();
    std::this_thread::sleep_for(200ms);
    sleeping->stop();
    // The CPU clock covers the whole process, so the limit is half the sleep rather than zero,
    // leaving room for work on other threads.
    EXPECT_LT(sleeping->nanoseconds(), 100'000'000u);

    // Busy for 200 ms of this thread's processor time, however loaded the
    // machine is (bounded by 60 s of wall time): the clock counts it.
    auto busy = Stopwatch::cpuStopwatch();
    auto wall = Stopwatch::stopwatch();
    const uint64_t begin = threadCpu();
    busy->start();
    wall->start();
    // The thread clock is read between long stretches of user-mode work: the
    // stopwatch counts user time, and each reading is a system call.
    volatile uint64_t sink = 0;
    // The wall limit ends the loop on a machine that hardly schedules this thread; the assertion
    // after it then reports that cause instead of blaming the stopwatch.
    while (threadCpu() - begin < 200'000'000 && wall->milliseconds() < 60'000)
        for (int i = 0; i < 1'000'000; ++i)
            sink = sink + 1;
    busy->stop();
    ASSERT_GE(threadCpu() - begin, 200'000'000u) << "the thread never had 200 ms of processor time";
    // The thread clock also counts system time, which the stopwatch leaves out, so only half of
    // the 200 ms is demanded.
    EXPECT_GE(busy->nanoseconds(), 100'000'000u);
}

TEST(MaximumLengthFormatter, RefusesBeyondTheMaximumWithOneBeep)
{
    int beeps = 0;
    setMaximumLengthFormatterBeepHook([&beeps] { ++beeps; });
    auto formatter = MaximumLengthFormatter::create();
    EXPECT_EQ(formatter->maximumLength(), 64u);
    // Both start out filled, so the checks below can tell a cleared value from one that was left
    // alone.
    std::optional<fnd::String> newString = fnd::String("x"), error = fnd::String("y");
    EXPECT_TRUE(formatter->isPartialStringValid(std::string(64, 'a'), &newString, &error));
    EXPECT_FALSE(newString);
    EXPECT_FALSE(error);
    EXPECT_EQ(beeps, 0);
    // 65 is the first length over the default of 64. Null output pointers are accepted, since the
    // formatter tests each one before clearing it.
    EXPECT_FALSE(formatter->isPartialStringValid(std::string(65, 'a'), nullptr, nullptr));
    EXPECT_EQ(beeps, 1);
    // A limit of 3 makes the return to 64 in awakeFromNib visible.
    formatter->setMaximumLength(3);
    formatter->awakeFromNib();
    EXPECT_EQ(formatter->maximumLength(), 64u);
    fnd::Value object;
    EXPECT_TRUE(formatter->getObjectValue(&object, "abc", &error));
    EXPECT_EQ(object.asString(), "abc");
    EXPECT_FALSE(formatter->stringForObjectValue(fnd::Value(3)));
    EXPECT_EQ(*formatter->stringForObjectValue("s"), "s");
    // The hook holds a reference to the local counter, so it has to go before this function
    // returns.
    setMaximumLengthFormatterBeepHook(nullptr);
}

TEST(TimingLog, FlagsInTheDefaults)
{
    auto& defaults = fnd::UserDefaults::standard();
    // A string under the flags key reads as no dictionary at all, so every flag is off until the
    // next call stores a real one.
    defaults.setObject(fnd::Value("not a dictionary"), "logFlags");
    EXPECT_FALSE(logFlagForKey("a"));
    setLogFlagForKey(true, "a"); // replaces the bad value whole
    setLogFlagForKey(false, "b");
    EXPECT_TRUE(logFlagForKey("a"));
    EXPECT_FALSE(logFlagForKey("b"));
    auto flags = defaults.dictionaryForKey("logFlags");
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->count(), 2u); // the other key kept
    defaults.removeObjectForKey("logFlags");
}

TEST(TimingLog, LinesToStandardErrorAndTheFile)
{
    const auto folder = std::filesystem::temp_directory_path() / "helvick-timing" / "nested";
    // The log is opened for appending, so lines left by an earlier run would spoil the exact
    // comparison. Removing the parent also makes logToFile create both folder levels itself.
    std::filesystem::remove_all(folder.parent_path());
    setLogFlagForKey(true, "render");
    setLogFlagForKey(false, "quiet");

    testing::internal::CaptureStderr();
    logToFile(fnd::String(folder.string()));
    logToFile(fnd::String(folder.string())); // already open: nothing
    logTimeForKey("render", 1.5, "s", "frame %d \"<b>\"", 7);
    logTimeForKey("quiet", 2.0, "s", "never");
    // A count of 0 makes the value per item 3.0 / 0, printed as "inf" on standard error. The file
    // line has no such column; it joins key and item name into "rendertile" and puts the unit
    // before the description in the comment.
    logTimeForKeyWithDescription("render", 3.0, 0, "ms", "tile", "all & more");
    logFlush();
    logToFile(std::nullopt);
    logToFile(std::nullopt); // closed: nothing
    // Opening the same folder again must add to the file, so the comparison below expects lines
    // from both sessions.
    logToFile(fnd::String(folder.string()));
    logTimeForKey("render", 4.0, "s", "again");
    logToFile(std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string logPath = (folder / "General.log").string();
    const std::string separator = "==================================\n";
    // Separators and the open and close notices go to standard error only. The "quiet" line is in
    // neither output because its flag is off.
    const std::string expected = separator + "log to file: " + logPath + "\n"
        + "render\tframe 7 \"<b>\"\t1.500000\ts\n"
        + "render\tall & more\t3.000000\tms\tinf\tms/tile\n"
        + separator + "end logging\n"
        + separator + "log to file: " + logPath + "\n"
        + "render\tagain\t4.000000\ts\n"
        + separator + "end logging\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(timingFile(folder / "General.log"),
        "<Measurement instrument=\"render\" key=\"frame 7 &quot;&lt;b&gt;&quot;\" value=\"1.500000\" comment=\"s\"/>\n"
        "<Measurement instrument=\"render\" key=\"rendertile\" value=\"3.000000\" comment=\"ms all &amp; more\"/>\n"
        "<Measurement instrument=\"render\" key=\"again\" value=\"4.000000\" comment=\"s\"/>\n");
    fnd::UserDefaults::standard().removeObjectForKey("logFlags");
    std::filesystem::remove_all(folder.parent_path());
}
