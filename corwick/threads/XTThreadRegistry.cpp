// XTThread: the class registry of running threads, priority levels and CPU sampling.

#include "corwick/base/XTID.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <cerrno>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Made once and never freed: the shared threads outlive static destruction.
struct Registry {
    // Guards both `threads` and `ids`. Functions in this file hold it only while they read or
    // change the list.
    std::mutex lock;
    std::vector<fnd::Ref<XTThread>> threads;
    fnd::Ref<XTID> ids = XTID::create();
};

Registry& registry()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static Registry* const sRegistry = [] {
        auto* r = new Registry();
        r->threads.reserve(20);
        return r;
    }();
    return *sRegistry;
}

// Nice values of the priority levels where the scheduler's range is empty.
constexpr std::array<int, 6> kNiceValues = { 10, 5, 0, -2, -5, -10 };

struct PriorityMap {
    std::array<int, 6> levels;
    // Tells setPriority how to apply `levels`: true for setpriority() on the kernel thread id,
    // false for the scheduling priority of the OS thread.
    bool nice;
};

const PriorityMap& priorityMapState()
{
    // The range is read on the first use only, so one map serves the whole process. A range of 0
    // to 0 counts as empty and selects the nice values.
    static const PriorityMap sMap = [] {
        const auto range = fnd::sys::priorityRange();
        if (range.max <= range.min)
            return PriorityMap { kNiceValues, true };
        return PriorityMap { XTThread::priorityMapForRange(range), false };
    }();
    return sMap;
}

} // namespace

// Registry

void XTThread::addThread(const fnd::Ref<XTThread>& thread)
{
    if (!thread)
        return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // The ID is drawn and set under the lock before the thread joins the list, so a lookup through
    // the registry meets no thread still waiting for its ID.
    thread->setThreadID(static_cast<uint32_t>(r.ids->nextID()));
    r.threads.push_back(thread);
}

// Matches by address and drops the first hit only; an unknown or null pointer changes nothing. A
// thread added twice needs two removals.
void XTThread::removeThread(const XTThread* thread)
{
    // Declared before the guard and therefore destroyed after it. If this was the last reference,
    // the thread's destructor runs with the mutex free and may use the registry again.
    fnd::Ref<XTThread> removed; // released after the lock
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (auto it = r.threads.begin(); it != r.threads.end(); ++it) {
        if (it->get() == thread) {
            removed = std::move(*it);
            r.threads.erase(it);
            break;
        }
    }
}

pid_t XTThread::currentMachThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

fnd::Ref<XTThread> XTThread::currentThread() { return threadForMachThread(currentMachThread()); }

// Linear search by kernel thread id. The returned reference is taken while the lock is held, so a
// concurrent removeThread cannot free the thread in between.
fnd::Ref<XTThread> XTThread::threadForMachThread(pid_t machThread)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& thread : r.threads) {
        if (thread->machThread() == machThread)
            return thread;
    }
    return nullptr;
}

namespace {

// Copies the references so that callers can query each thread without the registry lock. A thread
// removed meanwhile stays alive in the copy and still shows up in the result.
std::vector<fnd::Ref<XTThread>> snapshot()
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.threads;
}

} // namespace

fnd::Ref<fnd::Array> XTThread::threadList()
{
    auto list = fnd::Array::createMutable(10);
    for (const auto& thread : snapshot())
        list->addObject(thread->threadInfo());
    return list;
}

fnd::Ref<fnd::Array> XTThread::threadStatus()
{
    auto list = fnd::Array::createMutable(10);
    for (const auto& thread : snapshot())
        list->addObject(thread->threadStatusInfo());
    return list;
}

void XTThread::inspectThreadList()
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
}

fnd::Ref<fnd::Dictionary> XTThread::threadInfo()
{
    auto info = fnd::Dictionary::createMutable(10);
    info->setObject(name(), "XT_ThreadNameKey");
    info->setObject(fnd::Value(threadID()), "XT_ThreadIDKey");
    info->setObject(fnd::Value(state()), "XT_ThreadStateKey");
    info->setObject(fnd::Value(type()), "XT_ThreadTypeKey");
    return info;
}

fnd::Ref<fnd::Dictionary> XTThread::threadStatusInfo()
{
    auto info = fnd::Dictionary::createMutable(10);
    info->setObject(fnd::Value(threadID()), "XT_ThreadIDKey");
    auto sample = XTThreadSample::create();
    // Fills the record in place with a fresh reading, so the CPU figures date from this call and
    // not from userTime() or its siblings.
    sampleThread(sample->sampleData());
    info->setObject(sample, "XT_ThreadSampleKey");
    info->setObject(fnd::Value(sentCount()), "XT_ThreadMessagesSentKey");
    info->setObject(fnd::Value(receivedCount()), "XT_ThreadMessagesReceivedKey");
    info->setObject(fnd::Value(queue()->count()), "XT_ThreadMessagesQueuedKey");
    return info;
}

// Priorities

std::array<int, 6> XTThread::priorityMapForRange(fnd::sys::PriorityRange range)
{
    std::array<int, 6> levels {};
    // Integer division, so the remainder is lost. A range of 1 to 99 gives step 98 / 6 = 16 and
    // the levels 1, 17, 33, 49, 65, 81.
    const int step = (range.max - range.min) / 6;
    levels[0] = range.min;
    for (int k = 1; k < 6; ++k)
        levels[k] = std::min(range.min + k * step, range.max);
    return levels;
}

const std::array<int, 6>& XTThread::priorityMap() { return priorityMapState().levels; }

bool XTThread::priorityMapUsesNiceValues() { return priorityMapState().nice; }

void XTThread::setPriority(int32_t level)
{
    // Stored before any check, so a level set while the thread is not running is kept for
    // applyStoredPriorities.
    priority_.store(level, std::memory_order_relaxed);
    // The cast turns negative levels into huge values, so one comparison keeps the index below
    // within 0 to 5.
    if (!isRunning() || static_cast<uint32_t>(level) > 5)
        return;
    const PriorityMap& map = priorityMapState();
    const int value = map.levels[level];
    if (map.nice) {
        // An id of 0 would make setpriority() act on the calling thread, hence the test before the
        // call.
        const pid_t tid = machThread();
        // Raising above the default needs privileges; a refusal keeps the level stored.
        if (tid != 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) != 0 && errno != EACCES
            && errno != EPERM)
            fnd::log("XTThread '%@': nice value %d not applied (errno %d)", name(), value, errno);
    } else if (auto os = OSThread()) {
        fnd::sys::setSchedulingPriority(*os, value);
    }
}

void XTThread::setDiskPriority(int32_t value)
{
    diskPriority_.store(value, std::memory_order_relaxed);
    // setDiskIOPolicy is given no thread, so the policy is applied only when this thread makes the
    // call itself.
    if (isRunning() && isCurrentThread())
        fnd::sys::setDiskIOPolicy(value);
}

void XTThread::applyStoredPriorities()
{
    setPriority(priority());
    setDiskPriority(diskPriority());
}

// CPU sampling

void XTThread::loadMachThreadInfo()
{
    // Has to run on the new thread itself, because both ids are those of the caller. They are
    // stored first since updateMachThreadInfo samples by machThread().
    machThread_.store(currentMachThread(), std::memory_order_release);
    pthread_.store(::pthread_self(), std::memory_order_release);
    updateMachThreadInfo();
}

void XTThread::updateMachThreadInfo()
{
    std::lock_guard guard(sampleLock_);
    ::sampleThread(&machInfo_, machThread());
}

XTThreadSample_st* XTThread::sampleThread(XTThreadSample_st* sample) const
{
    // Writes to the caller's buffer and takes no sampleLock_. The pointer comes back unchanged,
    // null included.
    if (sample)
        ::sampleThread(sample, machThread());
    return sample;
}

double XTThread::userTime()
{
    // `sample_` is shared by the four time and CPU getters, so refilling and reading it happen
    // under one lock. Each getter samples anew: user time and system time from two calls belong to
    // different moments.
    std::lock_guard guard(sampleLock_);
    ::sampleThread(&sample_, machThread());
    return threadUserTime(&sample_);
}

double XTThread::systemTime()
{
    std::lock_guard guard(sampleLock_);
    ::sampleThread(&sample_, machThread());
    return threadSystemTime(&sample_);
}

double XTThread::totalTime()
{
    std::lock_guard guard(sampleLock_);
    ::sampleThread(&sample_, machThread());
    return threadTotalTime(&sample_);
}

double XTThread::cpuPercent()
{
    std::lock_guard guard(sampleLock_);
    ::sampleThread(&sample_, machThread());
    return threadCPUPercent(&sample_);
}
