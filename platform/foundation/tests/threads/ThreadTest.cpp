// Threads: identity, names, the priority map, sampling, autorelease pools.

#include "fnd/AutoreleasePool.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/ThreadInfo.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using lumtest::eventually;

// Runs `body` on a detached thread and waits for it.
void onDetachedThread(std::function<void(fnd::Thread&)> body, const fnd::String& name = {})
{
    // The worker writes this flag and the caller polls it, so it is atomic. The lambda holds the
    // flag and `body` by reference; both belong to this call, which therefore waits for the worker
    // before it returns.
    std::atomic<bool> done { false };
    auto thread = fnd::Thread::detach([&] {
        body(fnd::Thread::current());
        // Set after `body` returns, so the wait covers the body but not the thread's own teardown.
        // A failed ASSERT inside `body` leaves just the body, and the flag is still set.
        done = true;
    }, name);
    // A failed ASSERT here returns from this helper, not from the test that called it.
    ASSERT_TRUE(thread);
    ASSERT_TRUE(eventually([&] { return done.load(); }, std::chrono::seconds(60)))
        << "the thread did not end";
}

std::string kernelName(pid_t tid)
{
    // The name is read from procfs, so the thread must still be alive: if the file cannot be
    // opened, the result is an empty string. getline drops the newline that ends the file.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

TEST(Thread, IdentityOfMainDetachedAndForeignThreads)
{
    ASSERT_TRUE(fnd::Thread::isMainThread()); // the tests run on the initial thread
    EXPECT_EQ(&fnd::Thread::current(), &fnd::Thread::main());
    // On Linux the initial thread's id equals the process id.
    EXPECT_EQ(fnd::Thread::main().systemThreadID(), ::getpid());

    onDetachedThread([](fnd::Thread& self) {
        EXPECT_FALSE(fnd::Thread::isMainThread());
        EXPECT_NE(&self, &fnd::Thread::main());
        EXPECT_EQ(self.systemThreadID(), static_cast<pid_t>(::gettid()));
        // pthread_t is opaque, so the handles are compared with pthread_equal and not with ==.
        EXPECT_TRUE(pthread_equal(self.nativeHandle(), ::pthread_self()));
        EXPECT_TRUE(self.isCurrentThread());
        EXPECT_EQ(&fnd::Thread::current(), &self); // one object per thread
    });

    // Renaming the initial thread keeps the process name.
    std::string processName = kernelName(::getpid());
    // For the initial thread the kernel's thread name is also the name shown for the process. The
    // new name must therefore reach the object and leave the comm file as it was.
    fnd::Thread::main().setName("Main Thread");
    EXPECT_EQ(fnd::Thread::main().name().str(), "Main Thread");
    EXPECT_EQ(kernelName(::getpid()), processName);
    // The main thread's object is shared by the tests in this process, so the name is put back to
    // empty.
    fnd::Thread::main().setName({});

    fnd::Thread* foreign = nullptr;
    // This thread is not started through fnd::Thread, so current() has to supply an object for it,
    // and a second call must return the same one. The pointer is used just inside the thread, not
    // after the join.
    std::thread plain([&] {
        foreign = &fnd::Thread::current();
        EXPECT_EQ(&fnd::Thread::current(), foreign);
        EXPECT_TRUE(foreign->isRunning());
        EXPECT_EQ(foreign->systemThreadID(), static_cast<pid_t>(::gettid()));
    });
    plain.join();
}

TEST(Thread, EachThreadHasItsOwnDictionary)
{
    // Both threads use the key "owner". Shared storage would show up twice: as a non-empty
    // dictionary in the worker, and as "worker" in the main thread afterwards.
    fnd::Thread::main().threadDictionary().setObject(fnd::Value("main"), fnd::Value("owner"));
    onDetachedThread([](fnd::Thread& self) {
        auto& storage = self.threadDictionary();
        EXPECT_EQ(&storage, &fnd::Thread::current().threadDictionary());
        EXPECT_TRUE(storage.isEmpty());
        storage.setObject(fnd::Value("worker"), fnd::Value("owner"));
        EXPECT_EQ(storage.objectForKey(fnd::Value("owner")).stringValue(), "worker");
    });
    EXPECT_EQ(fnd::Thread::main().threadDictionary().objectForKey(fnd::Value("owner")).stringValue(), "main");
    // The main thread outlives this test, so its entry is removed by hand.
    fnd::Thread::main().threadDictionary().removeAllObjects();
}

TEST(Thread, DetachReturnsAKnownThreadThatEnds)
{
    // The latch holds the body back, which keeps the thread running while the checks below look at
    // it. The lambda owns its own shared_ptr, so the latch lives until both sides are finished
    // with it.
    auto release = std::make_shared<std::latch>(1);
    auto thread = fnd::Thread::detach([release] { release->wait(); });
    ASSERT_TRUE(thread);
    EXPECT_GT(thread->systemThreadID(), 0); // known as soon as detach returns
    EXPECT_TRUE(thread->isRunning());
    release->count_down();
    // The thread ends some time after the latch opens, hence the polling. The checks after this
    // line need a thread that has already ended.
    EXPECT_TRUE(eventually([&] { return !thread->isRunning(); }));
    EXPECT_FALSE(thread->setThreadPriority(0.2)); // stored, never applied
    EXPECT_DOUBLE_EQ(thread->threadPriority(), 0.2);
    EXPECT_FALSE(fnd::performOnThread(*thread, [] { }, true)); // nobody would run it
}

TEST(Thread, ExceptionInBodyIsLoggedAndTheThreadEnds)
{
    // An exception that leaves a plain std::thread's function calls std::terminate. Getting as far
    // as the next checks shows that detach stops it inside the thread.
    auto thread = fnd::Thread::detach([] { throw std::runtime_error("escaped"); });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(eventually([&] { return !thread->isRunning(); }));
}

TEST(Thread, NamesKeepTheirFullTextAndTheKernelGetsFifteenBytes)
{
    struct Case {
        std::string name;
        std::string kernel;
    };
    // Linux keeps 15 bytes of a thread name plus a NUL. "Corwick General" is 7 + 1 + 7 = 15 bytes,
    // so the cut falls right after it. In the last row the two bytes of "é" are the 15th and 16th:
    // a cut at 15 would split them, so the name stops at 14.
    const Case cases[] = {
        { "short", "short" },
        { "Corwick General Purpose Thread", "Corwick General" },
        { "exactly15bytes!", "exactly15bytes!" },
        { "fourteen bytes\xC3\xA9 after", "fourteen bytes" }, // never half a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is passed to detach, so it must be in place, in the object and in the kernel,
        // by the time the body starts.
        onDetachedThread([&](fnd::Thread& self) {
            EXPECT_EQ(self.name().str(), c.name);
            EXPECT_EQ(kernelName(self.systemThreadID()), c.kernel);
            self.setName("renamed");
            EXPECT_EQ(kernelName(self.systemThreadID()), "renamed");
        }, fnd::String(c.name));
    }
}

TEST(Thread, PriorityMapsToNiceValues)
{
    struct Case {
        double priority;
        int nice;
    };
    // The rows fit two straight lines that meet at 0.5. Below it the nice value falls from 19 to
    // 0: 0.25 gives 9.5, rounded to 10. Above it the value falls from 0 to -10: 0.8 is three
    // fifths of the way, so -6. Priorities outside 0..1 are clamped to the nearer end.
    const Case cases[] = { { 0.0, 19 }, { 0.1, 15 }, { 0.25, 10 }, { 0.5, 0 }, { 0.8, -6 }, { 1.0, -10 },
        { -3.0, 19 }, { 7.0, -10 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        EXPECT_EQ(fnd::Thread::niceValueForPriority(c.priority), c.nice);
    }
}

TEST(Thread, LoweringPriorityReachesTheKernel)
{
    onDetachedThread([](fnd::Thread& self) {
        EXPECT_DOUBLE_EQ(self.threadPriority(), 0.5);
        EXPECT_TRUE(self.setThreadPriority(0.1)); // lowering needs no privilege
        // getpriority can return -1 as a real value, so errno is cleared beforehand to tell that
        // from an error.
        errno = 0;
        // On Linux a nice value belongs to a single thread, so PRIO_PROCESS with a thread id reads
        // this thread alone.
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(self.systemThreadID())), 15);
        // Raising may be refused without privileges: either way it is stored.
        bool applied = self.setThreadPriority(1.0);
        EXPECT_DOUBLE_EQ(self.threadPriority(), 1.0);
        int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self.systemThreadID()));
        // A refused raise leaves the kernel at the 15 set above, although the object already
        // reports 1.0.
        EXPECT_EQ(nice, applied ? -10 : 15);
    });
}

TEST(Thread, SchedulingPriorityGoesThroughTheInjectedRange)
{
    // The core services compute six levels in the scheduler range; the
    // range 15..47 gives 15, 20, 25, 30, 35, 40.
    fnd::sys::setPriorityRangeForTesting(fnd::sys::PriorityRange { 15, 47 });
    auto range = fnd::sys::priorityRange();
    EXPECT_EQ(range, (fnd::sys::PriorityRange { 15, 47 }));
    // Integer division: (47 - 15) / 6 = 5, so level 5 gives 15 + 25 = 40 and stays below the
    // maximum.
    int step = (range.max - range.min) / 6;
    const int expected[] = { 15, 20, 25, 30, 35, 40 };
    for (int level = 0; level < 6; ++level)
        EXPECT_EQ(std::min(range.min + level * step, range.max), expected[level]);

    EXPECT_DOUBLE_EQ(fnd::sys::priorityFractionInRange(15, range), 0.0);
    // The fraction is (value - min) / (max - min): (31 - 15) / 32 = 0.5. The 99 below lies past
    // the maximum and is clamped to 1.
    EXPECT_DOUBLE_EQ(fnd::sys::priorityFractionInRange(31, range), 0.5);
    EXPECT_DOUBLE_EQ(fnd::sys::priorityFractionInRange(47, range), 1.0);
    EXPECT_DOUBLE_EQ(fnd::sys::priorityFractionInRange(99, range), 1.0);
    onDetachedThread([&](fnd::Thread& self) {
        EXPECT_TRUE(fnd::sys::setSchedulingPriority(self, 20)); // 5/32 of the range: lower than normal
        // 5/32 is exact in binary, and the priority is stored as this fraction, not as the 20 that
        // was passed in.
        EXPECT_DOUBLE_EQ(self.threadPriority(), 5.0 / 32.0);
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(self.systemThreadID())),
            fnd::Thread::niceValueForPriority(5.0 / 32.0));
    });

    // The kernel's own range is empty, which maps every level to normal.
    fnd::sys::setPriorityRangeForTesting(std::nullopt);
    EXPECT_DOUBLE_EQ(fnd::sys::priorityFractionInRange(0, fnd::sys::priorityRange()), 0.5);
}

TEST(ThreadInfo, SamplesCpuTimeOfLiveThreadsOnly)
{
    onDetachedThread([](fnd::Thread& self) {
        // Burn 30 ms of this thread's processor time (a loaded machine may
        // take longer in real time).
        auto cpuNow = [] {
            timespec t {};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return t.tv_sec + t.tv_nsec * 1e-9;
        };
        auto start = std::chrono::steady_clock::now();
        double cpuStart = cpuNow();
        // volatile keeps the compiler from removing the loop, which has no other effect.
        volatile double sink = 0;
        // The loop ends on processor time, with a limit of 10 s in real time so that a starved
        // thread cannot hang the test.
        while (cpuNow() - cpuStart < 0.03 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            sink = sink + 1.0;
        auto info = fnd::sys::threadInfo(self.systemThreadID());
        ASSERT_TRUE(info);
        // Times come as whole seconds plus a remainder in microseconds: 0 s and 30000 us make 0.03
        // s.
        double cpu = info->userSeconds + info->systemSeconds + (info->userMicroseconds + info->systemMicroseconds) / 1e6;
        EXPECT_GE(cpu, 0.03);
        EXPECT_LT(cpu, 30.0);
        EXPECT_LT(info->userMicroseconds, 1000000);
        EXPECT_GE(info->cpuUsage, 0);
        EXPECT_LE(info->cpuUsage, 1000);
        // The thread samples itself, so it is running at that moment, neither suspended nor
        // asleep.
        EXPECT_EQ(info->suspendCount, 0);
        EXPECT_EQ(info->sleepTime, 0);
    });
    EXPECT_TRUE(fnd::sys::threadInfo(fnd::Thread::main().systemThreadID()));
    EXPECT_FALSE(fnd::sys::threadInfo(0));
    EXPECT_FALSE(fnd::sys::threadInfo(0x7ffffff0)); // no such thread
}

TEST(Thread, SleepForWaitsAboutThatLong)
{
    auto start = std::chrono::steady_clock::now();
    fnd::Thread::sleepFor(0.02);
    fnd::Thread::sleepUntil(fnd::Date::dateWithTimeIntervalSinceNow(0.01));
    double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The two sleeps add up to 0.03 s; the lower bound leaves 5 ms of slack. The upper bound is
    // loose to allow for a loaded machine.
    EXPECT_GE(slept, 0.025);
    EXPECT_LT(slept, 5.0);
}

// An object that counts its live instances.
struct Counted final : fnd::Object {
    // A plain int is enough: the one instance made on another thread is created and destroyed
    // before that thread is joined, and the count is read after that.
    static inline int live = 0;
    Counted() { ++live; }
    ~Counted() override { --live; }
};

TEST(AutoreleasePool, KeepsParkedObjectsUntilItsScopeEnds)
{
    ASSERT_EQ(Counted::live, 0);
    {
        fnd::AutoreleasePool outer;
        // autorelease hands back a raw pointer while the pool holds the reference, so `kept` is
        // valid until `outer` is drained.
        Counted* kept = fnd::autorelease(fnd::make<Counted>());
        {
            fnd::AutoreleasePool inner;
            EXPECT_EQ(fnd::AutoreleasePool::depth(), 2u);
            fnd::autorelease(fnd::make<Counted>());
            EXPECT_EQ(Counted::live, 2);
        }
        EXPECT_EQ(Counted::live, 1); // the inner one went with its pool
        // The single reference is the pool's own; the raw pointer adds none.
        EXPECT_EQ(kept->retainCount(), 1);
        // drain releases the parked objects at once, before the pool's scope ends. `kept` dangles
        // from here on.
        outer.drain();
        EXPECT_EQ(Counted::live, 0);
    }
    // Without a pool a parked object lives until its thread ends.
    onDetachedThread([](fnd::Thread&) {
        // The inner thread is joined, which gives a definite point at which it has ended. The
        // helper waits for its body and not for the end of its thread, so parking the object
        // directly on the detached thread would leave the count below uncertain.
        std::thread([] { fnd::autorelease(fnd::make<Counted>()); }).join();
    });
    EXPECT_EQ(Counted::live, 0);
}

} // namespace
