// The frame timing log: its per-user place, its mode, its line formats, and
// a link planted where it goes is never followed.

#include "TavoloRenderer/Source/engine/renderer/TRRenderingTimesLog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison rather than an exception.
std::string trRead(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The clock is passed in as numbers, which makes the logged text predictable. The whole-frame time
// is finish minus begin, so the log shows 0.50000 although the two steps add up to only 0.375.
void trWriteEntry(double showTime, double now)
{
    TRRenderingTimesEntry entry;
    TRRenderingTimesBegin(entry, showTime, now);
    TRRenderingTimesTook(entry, "rendering", 0.25);
    TRRenderingTimesTook(entry, "flushing", 0.125);
    TRRenderingTimesFinish(entry, now + 0.5);
}

} // namespace

TEST(RenderingTimesLog, EntriesGoToTheUsersCacheFolderReadableOnlyByTheUser)
{
    TRRenderingTimesResetForTesting();
    const fs::path path = TRRenderingTimesLogPath();
    fs::remove(path);
    EXPECT_EQ(path, fs::path(std::getenv("XDG_CACHE_HOME")) / "com.corvane.WendlowSlideshow" / "RenderingTimes.log");
    trWriteEntry(1.5, 100);
    trWriteEntry(1.6, 100.1); // 0.1 s later: 5 frames dropped
    TRRenderingTimesResetForTesting();
    EXPECT_EQ(trRead(path),
        "frame 1.50000 rendered at 100.00000\n\trendering took 0.25000 sec\n\tflushing took 0.12500 sec\n\twhole frame took 0.50000 sec\n"
        "frame 1.60000 rendered at 100.10000\n\t#### 5 frames dropped ####\n\trendering took 0.25000 sec\n"
        "\tflushing took 0.12500 sec\n\twhole frame took 0.50000 sec\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries. 0600 means read and write for
    // the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A new process truncates the earlier content.
    trWriteEntry(2, 200);
    TRRenderingTimesResetForTesting();
    // Searching backwards from position 0 can match only at the very start, so an older frame left
    // in front of the new one would fail here.
    EXPECT_EQ(trRead(path).rfind("frame 2.00000", 0), 0u);
}

TEST(RenderingTimesLog, APlantedLinkIsNotFollowed)
{
    TRRenderingTimesResetForTesting();
    const fs::path path = TRRenderingTimesLogPath();
    fs::create_directories(path.parent_path());
    const fs::path victim = fs::path(std::getenv("HOME")) / "precious.txt";
    std::ofstream(victim) << "keep me";
    // An existing name would make create_symlink throw. Removing a link left by an earlier run
    // deletes the link itself, not its target.
    fs::remove(path);
    fs::create_symlink(victim, path);
    trWriteEntry(1, 10);
    TRRenderingTimesResetForTesting();
    // The two checks belong together: the log neither wrote through the link nor replaced it with
    // a file of its own.
    EXPECT_EQ(trRead(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(path));
}
