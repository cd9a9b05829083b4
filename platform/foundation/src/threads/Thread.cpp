// Thread objects: creation, identity, names, priorities and sleeping.

#include "fnd/Thread.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"

#include "ClockDetail.hpp"
#include "ThreadsLog.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

FND_DEFINE_CLASS_NAMED(fnd::Thread, "NSThread", nullptr)

namespace fnd {

namespace {

pid_t currentTid() noexcept { return static_cast<pid_t>(::gettid()); }

// The kernel keeps 15 bytes of a name; cut at a UTF-8 character boundary.
std::string kernelName(std::string_view name)
{
    constexpr size_t kKernelNameBytes = 15;
    if (name.size() <= kKernelNameBytes)
        return std::string(name);
    size_t cut = kKernelNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

// The calling thread's object, for every thread but the main one. Its
// destructor, at thread exit, ends the object's life as a running thread.
struct CurrentSlot {
    Ref<Thread> thread;
    ~CurrentSlot();
};

thread_local CurrentSlot tCurrent;

} // namespace

class ThreadRegistryAccess {
public:
    static Thread* makeMain()
    {
        // The process's initial thread has the process id as its thread id.
        pthread_t handle = currentTid() == ::getpid() ? ::pthread_self() : pthread_t {};
        return new Thread(::getpid(), handle, String());
    }
    static Ref<Thread> makeForeign() { return Ref<Thread>::adopt(new Thread(currentTid(), ::pthread_self(), String())); }
    static Ref<Thread> makeDetached(const String& name) { return Ref<Thread>::adopt(new Thread(0, pthread_t {}, name)); }
    static void started(Thread& thread)
    {
        thread.tid_ = currentTid();
        thread.handle_ = ::pthread_self();
    }
    static void finish(Thread& thread) noexcept { thread.finish(); }
};

namespace {

CurrentSlot::~CurrentSlot()
{
    if (thread)
        ThreadRegistryAccess::finish(*thread);
}

Thread& mainThreadObject()
{
    static Thread* main = ThreadRegistryAccess::makeMain(); // lives for the process
    return *main;
}

// Made while the library loads, which is normally on the initial thread.
[[maybe_unused]] Thread& gMainAtLoad = mainThreadObject();

} // namespace

Thread::Thread(pid_t tid, pthread_t handle, String name) : name_(std::move(name)), tid_(tid), handle_(handle)
{
    if (tid_ != 0 && !name_.utf8().empty())
        ::pthread_setname_np(handle_, kernelName(name_.utf8()).c_str());
}

Thread::~Thread() = default;

Ref<Thread> Thread::detach(std::function<void()> body, const String& name)
{
    Ref<Thread> thread = ThreadRegistryAccess::makeDetached(name);
    struct Start {
        std::mutex mutex;
        std::condition_variable ready;
        bool started = false;
    };
    auto start = std::make_shared<Start>();
    try {
        std::thread([thread, start, body = std::move(body)]() mutable {
            ThreadRegistryAccess::started(*thread);
            tCurrent.thread = thread;
            {
                std::lock_guard guard(thread->mutex_);
                if (!thread->name_.utf8().empty())
                    ::pthread_setname_np(::pthread_self(), kernelName(thread->name_.utf8()).c_str());
            }
            {
                std::lock_guard guard(start->mutex);
                start->started = true;
            }
            start->ready.notify_all();
            start.reset();
            {
                AutoreleasePool pool;
                try {
                    body();
                } catch (...) {
                    detail::logCaughtException("detached thread");
                }
                body = nullptr; // what it captured goes inside the pool
            }
            ThreadRegistryAccess::finish(*thread);
            tCurrent.thread = nullptr;
        }).detach();
    } catch (const std::system_error& error) {
        detail::logThreads(std::string("Thread: cannot start a thread: ") + error.what());
        return nullptr;
    }
    std::unique_lock guard(start->mutex);
    start->ready.wait(guard, [&] { return start->started; });
    return thread;
}

Thread& Thread::current()
{
    if (isMainThread())
        return main();
    auto& slot = tCurrent.thread;
    if (!slot)
        slot = ThreadRegistryAccess::makeForeign();
    return *slot;
}

Thread& Thread::main() { return mainThreadObject(); }

bool Thread::isMainThread() { return currentTid() == ::getpid(); }

void Thread::finish() noexcept
{
    Ref<RunLoop> loop;
    {
        std::lock_guard guard(mutex_);
        running_ = false;
        loop = runLoop_;
    }
    if (loop)
        loop->close();
}

bool Thread::isRunning() const noexcept
{
    std::lock_guard guard(mutex_);
    return running_;
}

bool Thread::isCurrentThread() const noexcept { return tid_ == currentTid(); }

String Thread::name() const
{
    std::lock_guard guard(mutex_);
    return name_;
}

void Thread::setName(const String& name)
{
    std::lock_guard guard(mutex_);
    name_ = name;
    // Only while the thread runs: a dead thread's id may belong to another.
    // The initial thread's kernel name is the process name that tools show,
    // so it stays as it is.
    if (running_ && tid_ != 0 && tid_ != ::getpid() && (tid_ == currentTid() || handle_ != pthread_t {}))
        ::pthread_setname_np(tid_ == currentTid() ? ::pthread_self() : handle_, kernelName(name.utf8()).c_str());
}

double Thread::threadPriority() const
{
    std::lock_guard guard(mutex_);
    return priority_;
}

int Thread::niceValueForPriority(double priority) noexcept
{
    if (std::isnan(priority))
        priority = 0.5;
    priority = std::clamp(priority, 0.0, 1.0);
    double nice = priority >= 0.5 ? -10.0 * (priority - 0.5) / 0.5 : 19.0 * (0.5 - priority) / 0.5;
    return static_cast<int>(std::lround(nice));
}

bool Thread::setThreadPriority(double priority)
{
    if (std::isnan(priority))
        return false;
    priority = std::clamp(priority, 0.0, 1.0);
    std::lock_guard guard(mutex_);
    priority_ = priority;
    if (!running_ || tid_ == 0)
        return false;
    // A refused change (EACCES or EPERM without privileges) stays stored.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), niceValueForPriority(priority)) == 0;
}

Dictionary& Thread::threadDictionary()
{
    std::lock_guard guard(mutex_);
    if (!dictionary_)
        dictionary_ = Dictionary::createMutable();
    return *dictionary_;
}

RunLoop& Thread::runLoop()
{
    std::lock_guard guard(mutex_);
    if (!runLoop_) {
        runLoop_ = Ref<RunLoop>::adopt(new RunLoop(tid_));
        if (!running_)
            runLoop_->close();
    }
    return *runLoop_;
}

void Thread::sleepUntil(Date date) { std::this_thread::sleep_until(detail::steadyDeadline(date)); }

void Thread::sleepFor(double seconds) { std::this_thread::sleep_until(detail::steadyAfter(seconds)); }

} // namespace fnd
