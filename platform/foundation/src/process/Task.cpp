// Child processes: checks and posix_spawn set-up, the one reaping path, and
// the termination watch (a process descriptor on a run loop, or a thread).

#include "fnd/Task.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"

#include "../threads/ClockDetail.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// Launches a child process, follows it to its end and reports how it ended. launch() checks all
// settings before it spawns, then publishes the process id under mutex_. From there every status
// question goes through reapLocked(), which collects the child once and keeps the result. Waiting
// happens without the lock, so other threads can still query or terminate the child. With a
// handler set, a watch on the run loop or a thread leads to deliverTermination(), and the watch
// holds a reference that keeps the Task alive.
extern char** environ;

FND_DEFINE_CLASS_NAMED(fnd::Task, "NSTask", nullptr)

namespace fnd {

namespace {

// A process descriptor for the child (close-on-exec), or -1 where the kernel
// has none.
int taskOpenProcessDescriptor(pid_t pid) noexcept
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    // Any failure, such as a kernel without the call, gives -1, and waitForEnd() then polls with
    // waitpid instead.
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

bool taskHasNul(std::string_view text) noexcept
{
    return text.find('\0') != std::string_view::npos;
}

// Reaps a child whose Task is gone, so that it leaves no zombie.
void taskReapInBackground(pid_t pid)
{
    // The destructor calls this, so a failed thread start must not escape as an exception.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        log("Task: cannot start a thread to reap process %d", static_cast<int>(pid));
    }
}

// posix_spawn's file actions and attributes, destroyed on every path.
struct TaskSpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;
    bool haveActions = false;
    bool haveAttributes = false;

    TaskSpawnSetup()
    {
        error = ::posix_spawn_file_actions_init(&actions);
        haveActions = error == 0;
        // The attributes are touched only when the actions succeeded, and the two flags tell the
        // destructor which of them exist. Destroying one that was never initialised is undefined.
        if (error == 0) {
            error = ::posix_spawnattr_init(&attributes);
            haveAttributes = error == 0;
        }
    }
    ~TaskSpawnSetup()
    {
        if (haveAttributes)
            ::posix_spawnattr_destroy(&attributes);
        if (haveActions)
            ::posix_spawn_file_actions_destroy(&actions);
    }
    TaskSpawnSetup(const TaskSpawnSetup&) = delete;
    TaskSpawnSetup& operator=(const TaskSpawnSetup&) = delete;
};

} // namespace

Ref<Task> Task::create()
{
    return make<Task>();
}

Ref<Task> Task::launchedTaskWithLaunchPath(const String& path, const std::vector<String>& arguments, Ref<Error>* outError)
{
    auto task = create();
    task->setLaunchPath(path);
    task->setArguments(arguments);
    if (!task->launch(outError))
        return nullptr;
    return task;
}

Task::~Task()
{
    bool running = false;
    {
        std::lock_guard guard(mutex_);
        // reapLocked() collects a child that has already ended, so the background thread is needed
        // only for one still running.
        running = launched_ && !reapLocked();
    }
    // The child keeps running; a thread reaps it when it ends.
    if (running)
        taskReapInBackground(pid_);
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

void Task::setInheritedDescriptor(int parentFd, int childFd)
{
    // Keyed by the child's number, so a second call for the same childFd replaces the first. Only
    // the number is stored: parentFd must still be open when launch() checks it.
    inherited_[childFd] = parentFd;
}

void Task::setTerminationHandler(RunLoop& loop, std::function<void(Task&)> handler)
{
    std::lock_guard guard(mutex_);
    // Ignored after the launch, because launch() decides once whether to start a watch.
    if (launched_)
        return;
    handlerLoop_ = Ref<RunLoop>::retain(&loop);
    handler_ = std::move(handler);
}

bool Task::launch(Ref<Error>* outError)
{
    auto fail = [&](int error) { return Error::fill(outError, Error::posix(error, launchPath_)); };
    {
        std::lock_guard guard(mutex_);
        // A Task runs one process in its life. A failed launch leaves launched_ false, so the
        // caller may correct the settings and try again.
        if (launched_)
            return fail(EALREADY);
    }

    // Texts for the child, refused when a NUL byte would cut them short.
    std::string path(launchPath_.utf8());
    if (path.empty())
        return fail(ENOENT);
    if (taskHasNul(path))
        return fail(EINVAL);
    if (path.front() != '/') {
        // Relative to the parent's folder, not to the child's new one.
        std::error_code error;
        auto folder = std::filesystem::current_path(error);
        if (error)
            return fail(error.value());
        // With the parent in /work, "bin/tool" becomes "/work/bin/tool". A bare "tool" is treated
        // the same way, since posix_spawn does not search PATH.
        path = (folder / path).string();
    }
    std::vector<std::string> argumentTexts;
    // The child sees the launch path as it was given for argv[0], not the absolute form made
    // above.
    argumentTexts.emplace_back(launchPath_.utf8());
    for (const auto& argument : arguments_) {
        if (taskHasNul(argument.utf8()))
            return fail(EINVAL);
        argumentTexts.emplace_back(argument.utf8());
    }
    // The pointers are taken only once all texts are in place: a growing vector moves its strings,
    // and short ones carry their characters with them.
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    // Without an environment of its own the child gets the parent's; one that is set but empty
    // gives the child no variables.
    char** childEnvironment = environ;
    if (environment_) {
        for (const auto& [name, value] : *environment_) {
            // A '=' in a name would shift the split: "A=B" with value "c" would reach the child as
            // A with value "B=c".
            if (name.empty() || name.find('=') != std::string::npos || taskHasNul(name) || taskHasNul(value))
                return fail(EINVAL);
            environmentTexts.push_back(name + "=" + value);
        }
        for (auto& text : environmentTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }
    const std::string folder(currentDirectory_.utf8());
    if (taskHasNul(folder))
        return fail(EINVAL);
    int highest = STDERR_FILENO;
    for (int fd : standard_) {
        // -1 leaves that standard number as the parent has it. F_GETFD fails for a descriptor that
        // is not open, which is better found here than in the child.
        if (fd < -1 || (fd >= 0 && ::fcntl(fd, F_GETFD) == -1))
            return fail(EBADF);
        highest = std::max(highest, fd);
    }
    int highestInherited = STDERR_FILENO;
    for (const auto& [childFd, parentFd] : inherited_) {
        // Numbers 0 to 2 are refused as targets because standard_ sets them.
        if (childFd <= STDERR_FILENO || parentFd < 0 || ::fcntl(parentFd, F_GETFD) == -1)
            return fail(EBADF);
        // Targets count as well as sources, so the temporary numbers above highest collide with
        // neither.
        highest = std::max({ highest, parentFd, childFd });
        highestInherited = std::max(highestInherited, childFd);
    }

    TaskSpawnSetup setup;
    if (setup.error != 0)
        return fail(setup.error);
    // The standard descriptors go in two steps, through numbers above every
    // source, so that one never overwrites the source of another.
    // Inherited descriptors go the same way, after the standard ones.
    std::vector<std::pair<int, int>> moves; // source, target
    for (int i = 0; i < 3; ++i)
        if (standard_[i] >= 0)
            moves.emplace_back(standard_[i], i);
    for (const auto& [childFd, parentFd] : inherited_)
        moves.emplace_back(parentFd, childFd);
    // Swapping output and error, with sources 2 and 1 for targets 1 and 2, has highest at 2: first
    // 2 goes to 3 and 1 to 4, then 3 goes to 1 and 4 to 2. The detour also serves a source equal
    // to its target, since the fresh copy lacks close-on-exec.
    for (size_t i = 0; i < moves.size(); ++i)
        if (int error = ::posix_spawn_file_actions_adddup2(&setup.actions, moves[i].first, highest + 1 + int(i)))
            return fail(error);
    for (size_t i = 0; i < moves.size(); ++i)
        if (int error = ::posix_spawn_file_actions_adddup2(&setup.actions, highest + 1 + int(i), moves[i].second))
            return fail(error);
    if (!folder.empty())
        if (int error = ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str()))
            return fail(error);
    // Nothing but 0, 1, 2 and the inherited descriptors reaches the child,
    // whatever lacks close-on-exec: below the highest inherited one the
    // others are closed one by one, above it all at once.
    for (int fd = STDERR_FILENO + 1; fd < highestInherited; ++fd)
        if (!inherited_.count(fd))
            if (int error = ::posix_spawn_file_actions_addclose(&setup.actions, fd))
                return fail(error);
    // This also closes the temporary copies, which all lie above highestInherited. With 5 and 7
    // inherited, the loop closes 3, 4 and 6, and this call closes from 8 up.
    if (int error = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, highestInherited + 1))
        return fail(error);
    // Blocked and ignored signals survive exec, so without this the child would inherit the
    // launching thread's mask and the parent's ignored signals. SIGKILL and SIGSTOP are left out
    // because their action cannot be changed.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The error is the return value, not errno. No member has changed yet, so a failure leaves the
    // Task unlaunched.
    if (int error = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), childEnvironment))
        return fail(error);
    const int pidfd = taskOpenProcessDescriptor(pid);
    bool watch = false;
    {
        std::lock_guard guard(mutex_);
        pid_ = pid;
        pidfd_ = pidfd;
        launched_ = true;
        // Read under the same lock that sets launched_, so a handler set at the same moment is
        // either seen here or refused by setTerminationHandler().
        watch = static_cast<bool>(handler_);
    }
    if (watch)
        startTerminationWatch();
    return true;
}

// Needs mutex_ held. Returns true once the end is recorded, and false before launch or while the
// child runs. With block set it stays in waitpid, holding the lock, until the child ends.
bool Task::reapLocked(bool block) const
{
    if (!launched_)
        return false;
    if (ended_)
        return true;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    // Set even when waitpid failed, so the id is never asked about again: after reaping, the
    // kernel may give it to another process.
    ended_ = true;
    // A child that calls exit(3) gives status 3 with Exit; one killed by SIGTERM gives 15 with
    // UncaughtSignal.
    if (reaped == pid_ && WIFEXITED(status)) {
        status_ = WEXITSTATUS(status);
        reason_ = TerminationReason::Exit;
    } else if (reaped == pid_ && WIFSIGNALED(status)) {
        status_ = WTERMSIG(status);
        reason_ = TerminationReason::UncaughtSignal;
    } else {
        status_ = -1; // reaped by someone else in the process
        reason_ = TerminationReason::Exit;
    }
    return true;
}

// Returns true when the end was seen and false when the deadline came first. Call it without
// mutex_, which the polling loop locks. The descriptor branch does not reap, so callers follow up
// with reapLocked().
bool Task::waitForEnd(const std::optional<std::chrono::steady_clock::time_point>& deadline) const
{
    // pid_ and pidfd_ do not change after launch.
    if (pidfd_ >= 0) {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                // Worked out anew on each round, so an interrupted poll does not lengthen the
                // wait. Rounding up turns 0.2 ms into 1 ms rather than a poll that returns at
                // once, and the cap keeps the cast within int.
                const double seconds = detail::secondsUntil(*deadline);
                timeout = static_cast<int>(std::min(std::ceil(seconds * 1000.0), double(INT_MAX)));
            }
            pollfd descriptor { pidfd_, POLLIN, 0 };
            const int ready = ::poll(&descriptor, 1, timeout);
            if (ready > 0)
                return true;
            if (ready == 0)
                return false;
            if (errno != EINTR)
                break; // fall back to the loop below
        }
    }
    // No process descriptor: ask the one reaping path at growing intervals.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard guard(mutex_);
            if (reapLocked())
                return true;
        }
        auto next = std::chrono::steady_clock::now() + pause;
        if (deadline) {
            if (std::chrono::steady_clock::now() >= *deadline)
                return false;
            // The pauses run 1, 2, 4, 8 and then 10 ms. The last one is cut at the deadline, and
            // the loop asks once more before it gives up.
            next = std::min(next, *deadline);
        }
        std::this_thread::sleep_until(next);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

bool Task::isRunning() const
{
    std::lock_guard guard(mutex_);
    // Asking may itself reap the child, and the status is then kept for later calls.
    return launched_ && !reapLocked();
}

void Task::terminate()
{
    std::lock_guard guard(mutex_);
    // Under the lock the child cannot be reaped meanwhile, so its id is still its own.
    if (!launched_ || reapLocked())
        return;
#ifdef SYS_pidfd_send_signal
    // The descriptor names exactly this process. If there is none or the call fails, kill with the
    // process id takes over.
    if (pidfd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) == 0)
        return;
#endif
    ::kill(pid_, SIGTERM);
}

void Task::waitUntilExit() const
{
    {
        std::lock_guard guard(mutex_);
        if (!launched_ || reapLocked())
            return;
    }
    const bool exited = waitForEnd(std::nullopt);
    std::lock_guard guard(mutex_);
    // Blocks when the end was seen, because the descriptor can report it slightly before waitpid
    // can collect the child.
    reapLocked(exited);
}

bool Task::waitUntilExit(Date limit) const
{
    const auto deadline = detail::steadyDeadline(limit);
    {
        std::lock_guard guard(mutex_);
        // A task that was never launched counts as finished here, so true does not prove that a
        // status exists.
        if (!launched_ || reapLocked())
            return true;
    }
    const bool exited = waitForEnd(deadline);
    std::lock_guard guard(mutex_);
    // After a timeout this is a last look without blocking, so a child that ended right at the
    // limit still gives true.
    return reapLocked(exited);
}

int Task::terminationStatus() const
{
    std::lock_guard guard(mutex_);
    if (!launched_)
        raise(NSInvalidArgumentException, String("Task terminationStatus: task not launched"));
    // Collects the child itself if it has ended, so no earlier wait call is needed.
    if (!reapLocked())
        raise(NSInvalidArgumentException, String("Task terminationStatus: task still running"));
    return status_;
}

Task::TerminationReason Task::terminationReason() const
{
    std::lock_guard guard(mutex_);
    if (!launched_)
        raise(NSInvalidArgumentException, String("Task terminationReason: task not launched"));
    if (!reapLocked())
        raise(NSInvalidArgumentException, String("Task terminationReason: task still running"));
    return reason_;
}

pid_t Task::processIdentifier() const
{
    std::lock_guard guard(mutex_);
    // Kept after the end, when the kernel may already have given the number to another process.
    return pid_;
}

void Task::startTerminationWatch()
{
    // The descriptor source must be added on the loop's own thread.
    Ref<Task> self = Ref<Task>::retain(this);
    if (pidfd_ >= 0 && handlerLoop_->perform([self] { self->watchFromLoop(); }))
        return;
    if (pidfd_ < 0)
        watchFromThread();
    // Otherwise the loop has ended: there is nobody to tell.
}

void Task::watchFromLoop()
{
    Ref<Task> self = Ref<Task>::retain(this);
    const bool added = handlerLoop_->addDescriptor(
        pidfd_, POLLIN,
        [self](uint32_t) {
            // Removed first, because the descriptor stays readable after the end and the loop
            // would report it again and again.
            self->handlerLoop_->removeDescriptor(self->pidfd_);
            self->deliverTermination();
        },
        RunLoopMode::commonModes());
    if (!added)
        watchFromThread();
}

void Task::watchFromThread()
{
    Ref<Task> self = Ref<Task>::retain(this);
    try {
        // The thread only waits; delivery is passed to the loop, so the handler runs there. If the
        // loop takes no more work, the child is still reaped here and no handler runs.
        std::thread([self] {
            self->waitForEnd(std::nullopt);
            if (!self->handlerLoop_->perform([self] { self->deliverTermination(); })) {
                std::lock_guard guard(self->mutex_);
                self->reapLocked();
            }
        }).detach();
    } catch (const std::system_error&) {
        // The child is still collected by the next status call or by the destructor.
        log("Task: cannot start a thread to watch process %d", static_cast<int>(pid_));
    }
}

void Task::deliverTermination()
{
    std::function<void(Task&)> handler;
    {
        std::lock_guard guard(mutex_);
        if (!reapLocked()) {
            // Reported before the end could be reaped: wait for it again.
            handler = nullptr;
        } else {
            // Taken out under the lock, so the handler runs at most once even if two reports
            // arrive, and what it holds is released after the call.
            handler = std::exchange(handler_, nullptr);
            if (!handler)
                return; // delivered already
        }
    }
    if (!handler) {
        watchFromThread();
        return;
    }
    // Called without mutex_, because the handler may ask for the status, which takes that lock.
    handler(*this);
}

} // namespace fnd
