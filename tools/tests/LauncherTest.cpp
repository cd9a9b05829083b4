// The relaunch tool: its argument choice, the wait for the old process, the
// machine check, the logged failures and their exit status, and a real
// relaunch after a sleeper has quit.

#include "tools/launcher/Relaunch.hpp"
#include "tools/tests/ToolTestSupport.hpp"

#include "testing/Eventually.hpp"

#include "fnd/Task.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Tests the launcher's functions in-process and the built launcher as a child. The child runs
// share one arrangement: a Folder gives a temporary directory, environmentFor names a report file
// in it, and the launcher hands its environment on to the program it starts, which writes that
// report. A missing report therefore shows that nothing was started, and its contents show how and
// when the successor ran. Tests that need a live old process use a one-second sleeper.
const std::string kLauncher = LAUNCHER_PATH;
const std::string kTarget = RELAUNCH_TARGET_PATH;
const std::string kSeven = std::to_string(launcher::kProcessorTypeI386);
const std::string kSixtyFour = std::to_string(launcher::kProcessorTypeX86_64);

// The directory is named after the test process, so each test here gets the same path in turn.
// Removing it on destruction keeps one test's report from being taken for the next one's; two
// Folders alive at once in a process would share their files.
struct Folder {
    Folder() : path(std::filesystem::temp_directory_path() / ("launcher-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// A file that can't be opened reads as an empty string, which lets a caller poll for a report that
// isn't there yet.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The launcher doesn't read the two RELAUNCH_ variables itself; they reach the target through the
// inherited environment, and the target writes no report unless both are set.
std::map<std::string, std::string> environmentFor(const Folder& folder, pid_t old)
{
    return { { "FND_LOG_STDERR", "1" }, { "RELAUNCH_REPORT", folder.file("report") },
        { "RELAUNCH_OLD_PID", std::to_string(old) } };
}

} // namespace

TEST(Launcher, TheArgumentChoice)
{
    const char* seven[] = { "launcher", "16777223", "/Applications/Lumetra.app", "/bin/x", "Lumetra", "0", "42" };
    auto request = launcher::parseArguments(7, seven);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->processorType, launcher::kProcessorTypeX86_64);
    EXPECT_EQ(request->bundlePath, "/Applications/Lumetra.app");
    EXPECT_EQ(request->executablePath, "/bin/x");
    EXPECT_EQ(request->programName, "Lumetra");
    EXPECT_EQ(request->oldProcess, 42);
    // The same array with a count of 6 is refused: the count decides, not what the array holds.
    EXPECT_FALSE(launcher::parseArguments(6, seven));
    const char* eight[] = { "launcher", "7", "a", "b", "c", "0", "1", "extra" };
    EXPECT_FALSE(launcher::parseArguments(8, eight));
    // Neither "x86" nor "pid" starts with a digit, so atoi gives 0 for both. Parsing still
    // succeeds; relaunch later turns type 0 down, and process 0 means there is nothing to wait
    // for.
    const char* words[] = { "launcher", "x86", "a", "b", "c", "0", "pid" };
    auto loose = launcher::parseArguments(7, words);
    ASSERT_TRUE(loose) << "numbers are read as atoi reads them";
    EXPECT_EQ(loose->processorType, 0);
    EXPECT_EQ(loose->oldProcess, 0);
}

TEST(Launcher, MachinesOfProgramsAndTypes)
{
    EXPECT_EQ(launcher::elfMachineForProcessorType(7), EM_386);
    EXPECT_EQ(launcher::elfMachineForProcessorType(16777223), EM_X86_64);
    EXPECT_EQ(launcher::elfMachineForProcessorType(18), 0);
    EXPECT_EQ(launcher::elfMachineOfFile(kTarget), EM_X86_64);
    Folder folder;
    // The script is 18 bytes long, shorter than the 20-byte header, so the read fails before the
    // ELF magic is compared. The temporary stream closes at the end of the statement, so the text
    // is on disk for the next line.
    std::ofstream(folder.file("script")) << "#!/bin/sh\necho hi\n";
    EXPECT_EQ(launcher::elfMachineOfFile(folder.file("script")), 0);
    EXPECT_EQ(launcher::elfMachineOfFile(folder.file("absent")), 0);
}

TEST(Launcher, WrongArgumentCountsEndAtOnceStartingNothing)
{
    Folder folder;
    // With the program name added, these make argc 6 and 8, one either side of the accepted 7.
    for (size_t count : { 5u, 7u }) {
        std::vector<std::string> arguments { kSixtyFour, "/tmp", kTarget, "Relaunched", "0", "0", "extra" };
        arguments.resize(count);
        const tooltest::Run run = tooltest::runTool(kLauncher, arguments, environmentFor(folder, 0));
        EXPECT_EQ(run.status, 255) << count + 1 << " arguments";
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("report")));
}

TEST(Launcher, FailuresAreLoggedAndAnswer255)
{
    Folder folder;
    struct Case {
        std::vector<std::string> arguments;
        std::string logged;
    };
    // Each case passes the checks that relaunch makes before the one it is meant to fail. Old
    // process 0 skips the wait. The kSeven case asks for EM_386 while the target is EM_X86_64, and
    // the missing file has machine 0, so both end at the same message.
    const Case cases[] = {
        { { kSixtyFour, "/tmp/Lum\xff\xfe.app", kTarget, "Relaunched", "0", "0" }, "bundleFilePath is NULL" },
        { { kSixtyFour, "", kTarget, "Relaunched", "0", "0" }, "info.url is NULL" },
        { { kSeven, "/tmp/Lumetra.app", kTarget, "Relaunched", "0", "0" }, "posix_spawnattr_setbinpref_np failed" },
        { { kSixtyFour, "/tmp/Lumetra.app", folder.file("missing"), "Relaunched", "0", "0" },
            "posix_spawnattr_setbinpref_np failed" },
        { { "18", "/tmp/Lumetra.app", kTarget, "Relaunched", "0", "0" }, "processor type 18" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        const tooltest::Run run = tooltest::runTool(kLauncher, c.arguments, environmentFor(folder, 0));
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.errors.find(c.logged), std::string::npos) << run.errors;
        EXPECT_FALSE(std::filesystem::exists(folder.file("report"))) << "nothing started";
    }
}

TEST(Launcher, AnUnknownTypeWaitsForTheOldProcessThenStartsNothing)
{
    Folder folder;
    auto sleeper = fnd::Task::launchedTaskWithLaunchPath(fnd::String("/bin/sleep"), { fnd::String("1") });
    ASSERT_TRUE(sleeper);
    const pid_t old = sleeper->processIdentifier();
    // Type 18 is refused only after the wait, because relaunch waits before it looks at the type.
    // The launcher counts a zombie as ended, so it doesn't depend on this process collecting the
    // sleeper first.
    const tooltest::Run run = tooltest::runTool(
        kLauncher, { "18", "/tmp/Lumetra.app", kTarget, "Relaunched", "0", std::to_string(old) }, environmentFor(folder, old));
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(sleeper->isRunning()) << "the tool returned only after the old process had quit";
    EXPECT_FALSE(std::filesystem::exists(folder.file("report")));
}

TEST(Launcher, RelaunchesTheSuccessorOnceTheSleeperHasQuit)
{
    Folder folder;
    auto sleeper = fnd::Task::launchedTaskWithLaunchPath(fnd::String("/bin/sleep"), { fnd::String("1") });
    ASSERT_TRUE(sleeper);
    const pid_t old = sleeper->processIdentifier();
    // The folder serves as the bundle path, which relaunch only checks for being non-empty, valid
    // UTF-8 without a zero byte.
    const tooltest::Run run = tooltest::runTool(kLauncher,
        { kSixtyFour, folder.path.string(), kTarget, "LumetraRelaunched", "0", std::to_string(old) },
        environmentFor(folder, old));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_FALSE(sleeper->isRunning());
    // The launcher succeeds once the successor runs its program, which may be before the report is
    // written. The old_ended= line is the last one written, so the lines before it are there too.
    ASSERT_TRUE(lumtest::eventually([&] { return readFile(folder.file("report")).find("old_ended=") != std::string::npos; }));
    const std::string report = readFile(folder.file("report"));
    EXPECT_NE(report.find("argv0=LumetraRelaunched\n"), std::string::npos) << report;
    // The target counts the zero bytes in /proc/self/cmdline, one per argument, so 1 means argv[0]
    // alone.
    EXPECT_NE(report.find("arguments=1\n"), std::string::npos) << "argv holds only the program name";
    EXPECT_NE(report.find("old_ended=1\n"), std::string::npos) << "started only after the old process ended";
}

TEST(Launcher, WaitingForAProcessThatIsGoneReturnsAtOnce)
{
    auto quick = fnd::Task::launchedTaskWithLaunchPath(fnd::String("/bin/true"), {});
    ASSERT_TRUE(quick);
    quick->waitUntilExit();
    // The process has already exited, so either pidfd_open finds no such process or the poll is
    // ready at once. Process 0 is turned away before any system call. A wait that blocked would
    // hang the test rather than fail an expectation.
    launcher::waitForProcessToQuit(quick->processIdentifier());
    launcher::waitForProcessToQuit(0);
    SUCCEED();
}
