#pragma once
// Task (NSTask): one child process started with posix_spawn. Set the launch
// path, the arguments, and when wanted the environment (default: the
// parent's), the current folder and the standard descriptors (default: the
// parent's), then launch(). The launch path is the program itself (no shell,
// no search of PATH; a relative path is taken from the parent's current
// folder); the arguments reach it as they are, with the launch path as
// argv[0]. The child gets no other descriptor of the parent, starts with an
// empty signal mask and every signal at its default action.
// The child is reaped exactly once, by whichever of isRunning,
// waitUntilExit, terminationStatus or the termination watch sees it end
// first. A termination handler runs on the run loop given to it (from a
// process descriptor source, or a waiting thread where the kernel has no
// process descriptors). A Task destroyed while its child runs leaves the
// child running; a small thread waits for it, so no zombie is left.
// Ownership: the caller keeps the standard descriptors it hands over (the
// child gets copies at launch). While a termination handler is pending the
// watch keeps the Task (and the run loop) alive.
// Threads: configure and launch on one thread; isRunning, waitUntilExit,
// terminate and the termination queries from any thread.

#include "fnd/Date.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/String.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fnd {

class Task final : public Object {
    FND_CLASS(Task, Object)
    enum class TerminationReason { Exit = 1, UncaughtSignal = 2 };

    static Ref<Task> create();
    /// A task for `path` with `arguments`, launched; null (and the error)
    /// when the launch failed.
    static Ref<Task> launchedTaskWithLaunchPath(const String& path, const std::vector<String>& arguments,
        Ref<Error>* outError = nullptr);

    // Configuration, before launch.
    void setLaunchPath(const String& path) { launchPath_ = path; }
    const String& launchPath() const noexcept { return launchPath_; }
    void setArguments(std::vector<String> arguments) { arguments_ = std::move(arguments); }
    const std::vector<String>& arguments() const noexcept { return arguments_; }
    /// The child's whole environment; nullopt inherits the parent's.
    void setEnvironment(std::optional<std::map<std::string, std::string>> environment) { environment_ = std::move(environment); }
    const std::optional<std::map<std::string, std::string>>& environment() const noexcept { return environment_; }
    /// Empty: the parent's current folder.
    void setCurrentDirectoryPath(const String& path) { currentDirectory_ = path; }
    const String& currentDirectoryPath() const noexcept { return currentDirectory_; }
    /// Descriptors the child gets as 0, 1 and 2; -1 inherits the parent's.
    void setStandardInput(int fd) noexcept { standard_[0] = fd; }
    void setStandardOutput(int fd) noexcept { standard_[1] = fd; }
    void setStandardError(int fd) noexcept { standard_[2] = fd; }
    /// The child gets a copy of the parent's `parentFd` as `childFd` (above
    /// 2), so a program can be handed one end of a socket pair; every other
    /// descriptor stays closed in the child. Setting a `childFd` again
    /// replaces its source.
    void setInheritedDescriptor(int parentFd, int childFd);
    /// Calls `handler` once on `loop` after the child has ended and was reaped.
    void setTerminationHandler(RunLoop& loop, std::function<void(Task&)> handler);

    /// Starts the child. Fails with an Error (NSPOSIXErrorDomain) for a
    /// program that cannot be started, a bad descriptor, folder or text
    /// (a NUL byte, an environment name with "="), and with EALREADY once the
    /// task was launched.
    bool launch(Ref<Error>* outError = nullptr);

    /// Launched and not yet ended.
    bool isRunning() const;
    /// Sends SIGTERM (nothing once the child has ended or before launch).
    void terminate();
    /// Blocks until the child has ended (at once before launch).
    void waitUntilExit() const;
    /// As waitUntilExit, giving up at `limit`; answers whether it ended.
    bool waitUntilExit(Date limit) const;

    /// The exit code, or the number of the signal that ended the child (-1
    /// when something else in the process reaped it). Throws
    /// NSInvalidArgumentException before launch or while the child runs.
    int terminationStatus() const;
    /// Throws as terminationStatus does.
    TerminationReason terminationReason() const;
    /// 0 before launch.
    pid_t processIdentifier() const;

    Task() = default;
    ~Task() override;

private:
    /// Reaps without blocking; answers whether the child has ended. Needs mutex_.
    /// Reaps the child if it has ended; with `block`, waits for it (used once
    /// its process descriptor says it exited: the kernel signals that a moment
    /// before the child can be reaped).
    bool reapLocked(bool block = false) const;
    /// Blocks until the child has ended (it may not be reaped yet) or until
    /// `deadline` (null: no limit); answers whether it ended.
    bool waitForEnd(const std::optional<std::chrono::steady_clock::time_point>& deadline) const;
    void startTerminationWatch();
    void watchFromLoop();
    void watchFromThread();
    void deliverTermination();

    String launchPath_;
    std::vector<String> arguments_;
    std::optional<std::map<std::string, std::string>> environment_;
    String currentDirectory_;
    int standard_[3] { -1, -1, -1 };
    std::map<int, int> inherited_; // child descriptor -> parent descriptor
    Ref<RunLoop> handlerLoop_;

    mutable std::mutex mutex_; // guards everything below
    std::function<void(Task&)> handler_;
    pid_t pid_ = 0;
    int pidfd_ = -1; // the child's process descriptor, when the kernel gave one
    bool launched_ = false;
    mutable bool ended_ = false;
    mutable int status_ = 0;
    mutable TerminationReason reason_ = TerminationReason::Exit;
};

} // namespace fnd
