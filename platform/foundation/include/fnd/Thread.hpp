#pragma once
// Thread: one object per operating-system thread of the process. Threads made
// here (detach) get theirs at creation; the process's initial thread is
// Thread::main(); any other thread gets one on its first Thread::current().
// A thread has a name (the full text is kept; the kernel sees the first 15
// bytes), a priority on the 0..1 scale applied as a nice value, a thread
// dictionary, a run loop made on first use, and its kernel thread id.
// Ownership: a running thread made by detach keeps its own object alive; the
// object of a foreign thread lives until that thread ends; main() lives for
// the process. Callers hold Refs or references obtained from current()/main().
// Threads: thread-safe (name and priority under the object's lock). sleepUntil
// and sleepFor act on the calling thread.

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

namespace fnd {

class Dictionary;
class RunLoop;

class Thread final : public Object {
    FND_CLASS(Thread, Object)
public:
    /// Starts a new thread running `body` inside an autorelease scope and
    /// returns its object once the thread is known to the kernel (so its id
    /// and handle are valid at once); null when the system could not start a
    /// thread, so callers must look. An exception escaping `body` is logged.
    [[nodiscard]] static Ref<Thread> detach(std::function<void()> body, const String& name = {});

    /// The calling thread's object.
    static Thread& current();
    /// The process's initial thread.
    static Thread& main();
    /// Whether the caller is the process's initial thread.
    static bool isMainThread();

    String name() const;
    /// Keeps the full name; the kernel's copy is cut to 15 bytes (at a
    /// character boundary). The kernel's name of the initial thread (the
    /// process name) and of an ended thread is left alone.
    void setName(const String& name);

    /// The stored priority, 0..1 (0.5 for a new thread).
    double threadPriority() const;
    /// Stores `priority` (clamped to 0..1) and applies it as the nice value
    /// niceValueForPriority(priority). Answers whether the kernel took it; a
    /// refused change (raising above 0.5 needs privileges) stays stored and
    /// is reported by threadPriority(), without error.
    bool setThreadPriority(double priority);

    /// Kernel thread id (gettid); stays readable after the thread ended.
    pid_t systemThreadID() const noexcept { return tid_; }
    pthread_t nativeHandle() const noexcept { return handle_; }
    /// Whether the thread has not ended yet.
    bool isRunning() const noexcept;
    bool isCurrentThread() const noexcept;

    /// The per-thread dictionary (thread storage): a mutable dictionary made
    /// on first use. Like any mutable dictionary it is confined: use it from
    /// the thread itself, or guard it.
    Dictionary& threadDictionary();

    /// This thread's run loop, made on first use (from any thread).
    RunLoop& runLoop();

    static void sleepUntil(Date date);
    static void sleepFor(double seconds);

    /// Nice value for a priority: 0.5 gives 0, 1.0 gives -10, 0.0 gives 19,
    /// linear in between and rounded to the nearest integer.
    static int niceValueForPriority(double priority) noexcept;

    ~Thread() override;

private:
    Thread(pid_t tid, pthread_t handle, String name);

    struct Detached;
    static Thread* adoptCurrent();
    void finish() noexcept;

    mutable std::mutex mutex_; // guards name_, priority_, dictionary_, runLoop_, running_
    String name_;
    double priority_ = 0.5;
    Ref<Dictionary> dictionary_;
    Ref<RunLoop> runLoop_;
    pid_t tid_;
    pthread_t handle_;
    bool running_ = true;

    friend class ThreadRegistryAccess;
};

} // namespace fnd
