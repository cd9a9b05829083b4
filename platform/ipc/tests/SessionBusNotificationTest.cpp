// Distributed notifications on a private session bus (a dbus-daemon of the
// test's own): a child process posts what the test observes and the other
// way round, a removed observer hears nothing, and without a bus the
// centre stays in the process with one info line.
#include "ServiceSupport.hpp"

#include "RunLoopPump.hpp"

#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Center = ipc::DistributedNotificationCenter;

using ipctest::pumpUntil;

// Reads one line from `fd` (bounded).
std::string lineFrom(int fd)
{
    std::string line;
    // `fd` must be non-blocking: an empty pipe then ends the inner loop and the condition is tried
    // again until the time is up, where a blocking read could hang past the bound. Characters read
    // so far stay in `line` between tries, so a line that arrives in pieces is still put together.
    // On a timeout the test is marked failed and the partial line is returned.
    EXPECT_TRUE(lumtest::eventually([&] {
        char c;
        while (::read(fd, &c, 1) == 1) {
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }, std::chrono::seconds(20)));
    return line;
}

// Gives each test a bus daemon of its own and points DBUS_SESSION_BUS_ADDRESS at it, so neither
// the test nor its peers touch the user's bus. A Center has to be created after SetUp to find this
// address.
class SessionBus : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes running at the same time from sharing a
        // socket path.
        folder_ = fs::temp_directory_path() / ("ipc-bus-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        daemon_ = fnd::Task::create();
        daemon_->setLaunchPath("/usr/bin/dbus-daemon");
        daemon_->setArguments({ fnd::String("--session"), fnd::String("--nofork"),
            fnd::String("--address=unix:path=" + (folder_ / "bus").string()), fnd::String("--print-address") });
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        daemon_->setStandardOutput(out[1]);
        ASSERT_TRUE(daemon_->launch());
        ::close(out[1]);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        // Waiting for the printed address also waits for the daemon to be up, so no test connects
        // too early.
        const std::string address = lineFrom(out[0]);
        ::close(out[0]);
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    void TearDown() override
    {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // TearDown runs even when SetUp stopped at a failed ASSERT, so the task may not exist yet.
        // The daemon is ended before its folder is removed.
        if (daemon_) {
            daemon_->terminate();
            daemon_->waitUntilExit();
        }
        fs::remove_all(folder_);
    }

    // The peer program with `mode` and `name`; its standard output in *out.
    fnd::Ref<fnd::Task> peer(const char* mode, const std::string& name, int* out)
    {
        // The caller owns the descriptor left in *out and has to close it. It is non-blocking, as
        // lineFrom needs, and our copy of the write end is closed so that the child holds the only
        // one.
        auto task = fnd::Task::create();
        task->setLaunchPath(IPC_NOTIFICATION_PEER);
        task->setArguments({ fnd::String(mode), fnd::String(name) });
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        task->setStandardOutput(pipeFds[1]);
        EXPECT_TRUE(task->launch());
        ::close(pipeFds[1]);
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        *out = pipeFds[0];
        return task;
    }

    fs::path folder_;
    fnd::Ref<fnd::Task> daemon_;
};

TEST_F(SessionBus, AChildsPostReachesTheTestAndTheTestsPostReachesAChild)
{
    Center center(Center::Transport::SessionBus);
    ASSERT_TRUE(center.isOnSessionBus());
    std::vector<ipc::DistributedNotification> heard;
    int token = 0;
    center.addObserver(&token, [&](const ipc::DistributedNotification& n) { heard.push_back(n); }, fnd::String("org.lumetra.FromChild"));
    int out = -1;
    auto poster = peer("post", "org.lumetra.FromChild", &out);
    // The poster has already ended when the run loop is first pumped. Its notification waits on
    // the test's connection, and the observer runs inside pumpUntil, on this thread, so `heard`
    // needs no lock.
    EXPECT_EQ(ipctest::exitStatusOf(*poster), 0);
    ::close(out);
    pumpUntil([&] { return !heard.empty(); });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "org.lumetra.FromChild");
    EXPECT_FALSE(heard[0].object);
    EXPECT_FALSE(heard[0].userInfo);
    center.removeObserver(&token);

    auto observer = peer("observe", "org.lumetra.FromTest", &out);
    // The post must wait for this line: the bus does not keep a signal for a peer that subscribes
    // later, so an earlier post would be lost and the peer would print nothing.
    EXPECT_EQ(lineFrom(out), "ready");
    EXPECT_TRUE(center.postNotification("org.lumetra.FromTest"));
    EXPECT_EQ(lineFrom(out), "got org.lumetra.FromTest - 0");
    ::close(out);
    EXPECT_EQ(ipctest::exitStatusOf(*observer), 0);
}

TEST_F(SessionBus, OwnPostsComeBackOnceAndARemovedObserverHearsNothing)
{
    Center center(Center::Transport::SessionBus);
    ASSERT_TRUE(center.isOnSessionBus());
    // Expected counts: 0 for the removed observer, 2 for the one without a name, which hears both
    // posts, and 1 for the one that asks for the name and the object "album", which the second
    // post does not match.
    int removed = 0, any = 0, named = 0;
    int removedToken = 0, anyToken = 0, namedToken = 0;
    center.addObserver(&removedToken, [&](const ipc::DistributedNotification&) { ++removed; }, fnd::String("org.lumetra.Own"));
    center.addObserver(&anyToken, [&](const ipc::DistributedNotification&) { ++any; }, std::nullopt);
    fnd::Ref<fnd::Dictionary> info;
    center.addObserver(&namedToken, [&](const ipc::DistributedNotification& n) {
        ++named;
        info = n.userInfo;
    }, fnd::String("org.lumetra.Own"), fnd::String("album"));
    center.removeObserver(&removedToken);
    EXPECT_TRUE(center.postNotification("org.lumetra.Own", fnd::String("album"),
        fnd::Dictionary::create({ { fnd::Value("photos"), fnd::Value(3) } })));
    EXPECT_TRUE(center.postNotification("org.lumetra.Other"));
    // Waits for the observers that must hear something. By then both posts have been handled, so a
    // count of 0 for the removed one means more than that nothing has arrived yet.
    pumpUntil([&] { return any == 2 && named == 1; });
    EXPECT_EQ(removed, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey(fnd::Value("photos")).integerValue(), 3);
    // A user information above 64 KiB is not posted.
    lumtest::LogCapture log;
    // 70000 bytes of data are already above 65536 before any encoding. The post is turned down on
    // the sending side and returns false.
    EXPECT_FALSE(center.postNotification("org.lumetra.Own", std::nullopt,
        fnd::Dictionary::create({ { fnd::Value("big"), fnd::Value(fnd::Data::dataWithLength(70000)) } })));
    center.removeObserver(&anyToken);
    center.removeObserver(&namedToken);
}

// User information from another process that is above 64 KiB, not a
// property list, or keyed above 64 characters: the notification arrives
// without it, and a line says why.
TEST_F(SessionBus, BadUserInformationFromTheBusIsDroppedWithALogLine)
{
    lumtest::LogCapture log;
    Center center(Center::Transport::SessionBus);
    ASSERT_TRUE(center.isOnSessionBus());
    std::vector<ipc::DistributedNotification> heard;
    int token = 0;
    center.addObserver(&token, [&](const ipc::DistributedNotification& n) { heard.push_back(n); }, fnd::String("org.lumetra.Forged"));
    int out = -1;
    auto forger = peer("forge", "org.lumetra.Forged", &out);
    EXPECT_EQ(ipctest::exitStatusOf(*forger), 0);
    ::close(out);
    // The forger sends three notifications, one for each kind of bad information. All three must
    // arrive, since dropping the information must not drop the notification.
    pumpUntil([&] { return heard.size() == 3; });
    for (const auto& n : heard)
        EXPECT_FALSE(n.userInfo);
    size_t dropped = 0;
    for (const std::string& line : log.lines())
        dropped += line.find("dropped") != std::string::npos;
    // One line for each of the three, so none loses its information silently.
    EXPECT_EQ(dropped, 3u);
    center.removeObserver(&token);
}

TEST(SessionBusMissing, WithoutABusTheCentreDeliversInProcessWithOneInfoLine)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the pointer from getenv may no longer be valid after the environment
    // is changed. From here on `saved` just tells whether the variable was set.
    const std::string keep = saved ? saved : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Clearing the address is not enough: D-Bus clients may fall back to a socket named "bus" in
    // the runtime directory. Pointing that at the temporary folder keeps a real session bus from
    // being found.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keepRuntime = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", fs::temp_directory_path().c_str(), 1);
    {
        // The inner scope ends the centre and the capture before the environment is put back.
        lumtest::LogCapture log;
        Center center(Center::Transport::SessionBus);
        EXPECT_FALSE(center.isOnSessionBus());
        EXPECT_EQ(log.lines().size(), 1u);
        int heard = 0;
        int token = 0;
        center.addObserver(&token, [&](const ipc::DistributedNotification&) { ++heard; }, fnd::String("n"));
        EXPECT_TRUE(center.postNotification("n"));
        // The post returns true without a bus too, and the run loop is pumped until the observer
        // has been called, just as with one.
        pumpUntil([&] { return heard == 1; });
        center.removeObserver(&token);
    }
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    // A variable that was not set before is removed again rather than left empty, since later
    // tests in this process share the environment.
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", keepRuntime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
