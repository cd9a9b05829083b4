// Tasks with real child processes: exit status, launch failures, what the
// child receives (environment, folder, descriptors), the termination
// handler on a driven run loop, terminate, and reaping exactly once.

#include "fnd/Exception.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Task.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"
#include "testing/RunLoopWait.hpp"

#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fnd::Task;
using lumtest::eventually;

// Launches real programs, chiefly /bin/sh and /bin/sleep, and checks what the parent reads back
// and what the child was given. A test typically takes an unlaunched task from taskShell,
// configures it, launches it and waits before asking for the status, since asking while the child
// runs throws. Output comes back through a pipe whose write end the parent closes after the
// launch, because a read to the end finishes only when no writer is left. Reaping is judged from
// /proc.
fnd::Date taskIn(double seconds) { return fnd::Date::dateWithTimeIntervalSinceNow(seconds); }

// The script is a single argument after -c, so the shell and not Task interprets its quotes and
// redirections. The task comes back unlaunched so that the caller can still set descriptors,
// environment or a handler.
fnd::Ref<Task> taskShell(const std::string& script)
{
    auto task = Task::create();
    task->setLaunchPath("/bin/sh");
    task->setArguments({ fnd::String("-c"), fnd::String(script) });
    return task;
}

// Runs `task` with its standard output into a pipe and answers what it wrote.
std::string taskOutputOf(const fnd::Ref<Task>& task)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "<no pipe>";
    task->setStandardOutput(fds[1]);
    fnd::Ref<fnd::Error> error;
    // The result is kept instead of asserted, so both pipe ends are closed on either path and a
    // failed launch shows up as text in the caller's comparison.
    const bool launched = task->launch(&error);
    ::close(fds[1]);
    // Reading comes before waiting: a child that filled the pipe would block in its write and
    // never exit. The parent's own write end must be closed by now, or readAll would not see the
    // end.
    std::string text = launched ? processtest::readAll(fds[0]) : "<not launched: " + error->description().str() + ">";
    ::close(fds[0]);
    task->waitUntilExit();
    return text;
}

// Whether process `pid` still exists (a zombie counts).
bool taskProcessExists(pid_t pid)
{
    // The entry goes only when the exit status has been collected, so false shows that the child
    // was reaped and not merely that it ended.
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(Task, ExitStatusAndRunningState)
{
    auto task = taskShell("exit 3");
    EXPECT_FALSE(task->isRunning());
    // Zero means no process yet. After the exit the number stays readable, which the /proc check
    // below relies on.
    EXPECT_EQ(task->processIdentifier(), 0);
    EXPECT_THROW(task->terminationStatus(), fnd::Exception); // not launched
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(task->launch(&error)) << error->description().str();
    EXPECT_GT(task->processIdentifier(), 0);
    task->waitUntilExit();
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationStatus(), 3);
    EXPECT_EQ(task->terminationReason(), Task::TerminationReason::Exit);
    EXPECT_FALSE(taskProcessExists(task->processIdentifier())); // reaped

    // A launched task is not launched again.
    EXPECT_FALSE(task->launch(&error));
    // The refusal holds even though the child has ended: a task stands for one launch, and another
    // run needs a new task.
    EXPECT_EQ(error->code(), EALREADY);

    auto quick = Task::launchedTaskWithLaunchPath("/bin/sh", { fnd::String("-c"), fnd::String("exit 0") }, &error);
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->waitUntilExit(taskIn(30)));
    EXPECT_EQ(quick->terminationStatus(), 0);
}

TEST(Task, LaunchFailuresGiveErrors)
{
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(Task::launchedTaskWithLaunchPath("/nonexistent/program", {}, &error));
    ASSERT_TRUE(error);
    // A missing program is reported by the launch itself, with the errno as the code, and not as
    // the exit status of a child that started and gave up.
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->code(), ENOENT);

    const auto folder = std::filesystem::temp_directory_path() / "fnd-task-launch";
    std::filesystem::create_directories(folder);
    const auto notExecutable = folder / "script";
    // A file left by an earlier run goes first. The new one is a valid script with mode 0644, so
    // the missing execute bit is the only reason for EACCES.
    std::filesystem::remove(notExecutable);
    { FILE* f = std::fopen(notExecutable.c_str(), "w"); std::fputs("#!/bin/sh\nexit 0\n", f); std::fclose(f); }
    ::chmod(notExecutable.c_str(), 0644);

    struct Case {
        const char* label;
        std::function<void(Task&)> configure;
        int code;
    };
    // Cases that name /bin/true could launch but for the one other setting, so the errno belongs
    // to that setting. The explicit length 3 keeps the NUL inside the argument; without it the
    // string would end after the first letter and nothing would be refused.
    const Case cases[] = {
        { "no launch path", [](Task&) { }, ENOENT },
        { "not executable", [&](Task& t) { t.setLaunchPath(fnd::String(notExecutable.string())); }, EACCES },
        { "missing folder", [](Task& t) { t.setLaunchPath("/bin/true"); t.setCurrentDirectoryPath("/nonexistent/folder"); }, ENOENT },
        { "closed descriptor", [](Task& t) { t.setLaunchPath("/bin/true"); t.setStandardOutput(1000); }, EBADF },
        { "NUL in an argument", [](Task& t) { t.setLaunchPath("/bin/true"); t.setArguments({ fnd::String(std::string("a\0b", 3)) }); }, EINVAL },
        { "\"=\" in a variable name", [](Task& t) { t.setLaunchPath("/bin/true"); t.setEnvironment(std::map<std::string, std::string> { { "A=B", "c" } }); }, EINVAL },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto task = Task::create();
        c.configure(*task);
        // Cleared so that the error of the previous case cannot satisfy the assertion below.
        error = nullptr;
        EXPECT_FALSE(task->launch(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(task->isRunning());
        task->waitUntilExit(); // returns at once
    }
    std::filesystem::remove_all(folder);
}

TEST(Task, EnvironmentFolderAndDescriptorsReachTheChild)
{
    // Canonical because the child prints pwd -P, which resolves symbolic links; a temporary folder
    // reached through a link would otherwise compare unequal.
    const auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path()) / "fnd-task-folder";
    std::filesystem::create_directories(folder);

    // A given environment replaces the parent's; values pass as they are.
    auto given = taskShell("printf '%s|%s|%s' \"$PROBE\" \"${INHERITED-unset}\" \"$(pwd -P)\"");
    // PATH is given again because the map replaces the whole environment. The value of PROBE has a
    // space, a semicolon, a dollar sign and both quotes, so any shell parsing on the way would
    // change it.
    given->setEnvironment(std::map<std::string, std::string> { { "PROBE", "a b;$x'\"" }, { "PATH", "/usr/bin:/bin" } });
    given->setCurrentDirectoryPath(fnd::String(folder.string()));
    ::setenv("INHERITED", "from parent", 1);
    EXPECT_EQ(taskOutputOf(given), "a b;$x'\"|unset|" + folder.string());

    // By default the child inherits the environment and the folder.
    auto inherited = taskShell("printf '%s|%s' \"$INHERITED\" \"$(pwd -P)\"");
    EXPECT_EQ(taskOutputOf(inherited), "from parent|" + std::filesystem::canonical(std::filesystem::current_path()).string());
    ::unsetenv("INHERITED");

    // Only 0, 1 and 2 reach the child, even a descriptor without close-on-exec.
    int leaky[2];
    // Plain pipe leaves close-on-exec off, so exec alone would pass both ends on. Their absence in
    // the child is the task's doing and not the flag's.
    ASSERT_EQ(::pipe(leaky), 0);
    // The shell looks into its own fd folder and prints one "open" for each number it finds. The
    // final "done" proves that the loop ran, so "done" alone means that neither end arrived.
    auto probe = taskShell("for fd in " + std::to_string(leaky[0]) + " " + std::to_string(leaky[1])
        + "; do [ -e /proc/$$/fd/$fd ] && printf 'open %s ' $fd; done; printf done");
    EXPECT_EQ(taskOutputOf(probe), "done");
    ::close(leaky[0]);
    ::close(leaky[1]);

    // Standard input from a descriptor, standard error into standard output's pipe.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // Four bytes fit into the pipe's buffer, so this cannot block although nobody reads yet.
    // Closing the write end afterwards gives cat its end of input.
    ASSERT_EQ(::write(input[1], "ping", 4), 4);
    ::close(input[1]);
    auto echo = taskShell("cat; echo ' to err' >&2");
    echo->setStandardInput(input[0]);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    echo->setStandardOutput(out[1]);
    // Both of the child's outputs lead into one pipe. The text has a fixed order because the shell
    // runs echo only after cat has ended.
    echo->setStandardError(out[1]);
    ASSERT_TRUE(echo->launch());
    ::close(out[1]);
    ::close(input[0]);
    EXPECT_EQ(processtest::readAll(out[0]), "ping to err\n");
    ::close(out[0]);
    echo->waitUntilExit();
    std::filesystem::remove_all(folder);
}

TEST(Task, InheritedDescriptorReachesTheChildUnderItsNumberAlone)
{
    // A close-on-exec pipe end becomes the child's descriptor 3 (the child
    // writes into it); another open descriptor below it does not reach it.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    // The probe reports through the descriptor under test. It would add " open" and a number for
    // each other descriptor it finds, so "hello done" shows that 3 works and that none of the
    // listed ones is there.
    auto task = taskShell("printf hello >&3; for fd in 4 5 6 " + std::to_string(leaky[0]) + " " + std::to_string(leaky[1])
        + "; do [ -e /proc/$$/fd/$fd ] && printf ' open%s' $fd >&3; done; printf ' done' >&3");
    // The first number is the parent's, the second the one the child sees; they need not be equal.
    task->setInheritedDescriptor(pipeFds[1], 3);
    ASSERT_TRUE(task->launch());
    ::close(pipeFds[1]);
    EXPECT_EQ(processtest::readAll(pipeFds[0]), "hello done");
    ::close(pipeFds[0]);
    ::close(leaky[0]);
    ::close(leaky[1]);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 0);

    // A closed source is refused at launch.
    auto refused = taskShell("true");
    // The number was closed above. Setting it is accepted, and only the launch answers with EBADF.
    refused->setInheritedDescriptor(leaky[0], 3);
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(refused->launch(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EBADF);
}

TEST(Task, TerminationHandlerArrivesOnTheDrivenRunLoop)
{
    ASSERT_TRUE(fnd::Thread::isMainThread());
    std::atomic<int> calls { 0 };
    bool onMain = false;
    // No exit status is negative, so a handler that never stored one is told apart from any real
    // result.
    int status = -100;
    auto task = taskShell("exit 7");
    // Set before the launch, so even a child that ends at once finds the handler in place. The
    // plain variables need no lock because the handler runs inside runMode on this same thread.
    task->setTerminationHandler(fnd::RunLoop::main(), [&](Task& ended) {
        ++calls;
        onMain = fnd::Thread::isMainThread();
        status = ended.terminationStatus();
        EXPECT_FALSE(ended.isRunning());
    });
    // Launched from another thread; the handler still comes on the main loop.
    std::thread([&] { EXPECT_TRUE(task->launch()); }).join();
    const pid_t pid = task->processIdentifier();
    task = nullptr; // the pending handler keeps the task
    // Nothing is delivered unless the main loop runs, so each check turns it for up to 0.05
    // seconds until the handler has come or 30 seconds are over.
    EXPECT_TRUE(eventually([&] {
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), taskIn(0.05));
        return calls > 0;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(status, 7);
    EXPECT_FALSE(taskProcessExists(pid));
    // One more turn gives a second delivery the chance to show itself.
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), taskIn(0.05));
    EXPECT_EQ(calls.load(), 1); // once
}

TEST(Task, TerminateEndsASleepingChildPromptly)
{
    auto task = Task::launchedTaskWithLaunchPath("/bin/sleep", { fnd::String("30") });
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isRunning());
    // False says only that the deadline passed; the child goes on and the task can be waited for
    // again.
    EXPECT_FALSE(task->waitUntilExit(taskIn(0.05))); // the bounded wait gives up
    EXPECT_THROW(task->terminationStatus(), fnd::Exception); // still running
    const auto start = std::chrono::steady_clock::now();
    task->terminate();
    EXPECT_TRUE(task->waitUntilExit(taskIn(20)));
    // The limit lies well below the 30 seconds of sleep, so passing means that the signal ended
    // the child and not its own timer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationReason(), Task::TerminationReason::UncaughtSignal);
    // For a signal the status is the bare signal number, not 128 plus the number as a shell
    // reports it. The termination reason tells the two meanings of the status apart.
    EXPECT_EQ(task->terminationStatus(), SIGTERM);
    task->terminate(); // nothing to do once ended
}

TEST(Task, ReapedOnceAcrossThreadsAndNoZombieWhenDestroyedWhileRunning)
{
    // Several threads ask while the termination handler also watches.
    std::atomic<int> calls { 0 };
    std::atomic<bool> loopDone { false };
    // The read holds the shell until a line arrives, so all the askers can be created before the
    // child is able to end.
    auto task = taskShell("read line; exit 5");
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    task->setStandardInput(input[0]);
    // The handler needs a run loop that somebody runs. This thread turns its own until calls
    // changes, and setting loopDone is its last use of the test's locals.
    auto loopThread = fnd::Thread::detach([&] {
        lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return calls != 0; }, std::chrono::seconds(30),
            std::chrono::milliseconds(50));
        loopDone = true;
    });
    ASSERT_TRUE(loopThread);
    task->setTerminationHandler(loopThread->runLoop(), [&](Task& ended) {
        EXPECT_EQ(ended.terminationStatus(), 5);
        ++calls;
    });
    ASSERT_TRUE(task->launch());
    ::close(input[0]);
    std::vector<std::thread> askers;
    std::atomic<int> sawFive { 0 };
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&, i] {
            // One asker blocks in the wait and two poll the state. Either way must lead to the
            // same status, whichever thread noticed the exit first.
            if (i == 0) {
                task->waitUntilExit();
            } else {
                EXPECT_TRUE(eventually([&] { return !task->isRunning(); }, std::chrono::seconds(30)));
            }
            // The kernel hands out an exit status once, so three fives mean that it was stored and
            // shared between the threads.
            if (task->terminationStatus() == 5)
                ++sawFive;
        });
    ASSERT_EQ(::write(input[1], "go\n", 3), 3);
    ::close(input[1]);
    for (auto& asker : askers)
        asker.join();
    EXPECT_EQ(sawFive.load(), 3);
    EXPECT_TRUE(eventually([&] { return loopDone.load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(calls.load(), 1);

    // Destroyed while the child runs: the child goes on and is reaped when it ends.
    auto sleeper = Task::launchedTaskWithLaunchPath("/bin/sleep", { fnd::String("30") });
    ASSERT_TRUE(sleeper);
    const pid_t pid = sleeper->processIdentifier();
    sleeper = nullptr;
    EXPECT_TRUE(taskProcessExists(pid));
    // SIGKILL spares the test the 30 seconds. It would succeed on a zombie too, so only the check
    // after it shows the reaping.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !taskProcessExists(pid); }, std::chrono::seconds(30))) << "left a zombie";
}

} // namespace
