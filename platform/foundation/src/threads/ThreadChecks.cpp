// The run-time side of the thread checks: each thread's stack of held ranked
// locks, and the aborts of a broken lock order or a confined object used off
// its owner thread. The messages go to standard error, as an assertion's do,
// because the process ends at once.

#include "fnd/LockRank.hpp"
#include "fnd/OwnerThread.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace fnd::detail {
namespace {

struct HeldLock {
    const void* lock;
    const LockRank* rank;
};

// Deep enough for a band read, which holds a page lock and a focus per tile
// of a row of tiles; a deeper nesting is itself a fault. A fixed array, so
// recording a lock never allocates (8 KiB of thread-local storage a thread).
constexpr int kMaxHeldLocks = kMaxHeldLockRanks;

struct HeldStack {
    HeldLock entries[kMaxHeldLocks];
    int count = 0;
};

// Plain data with no destructor, so it is usable until the thread's end.
thread_local HeldStack tHeld;

[[noreturn]] void lockRankFailed(const char* format, const LockRank& taking, const LockRank* held) noexcept
{
    char threadName[32] = "?";
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
    std::fprintf(stderr, "lock order violated on thread %d (\"%s\"): ", currentThreadIDForChecks(), threadName);
    if (held)
        std::fprintf(stderr, format, taking.name, taking.level, held->name, held->level);
    else
        std::fprintf(stderr, format, taking.name, taking.level);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

int findHeld(const HeldStack& stack, const void* lock) noexcept
{
    for (int i = stack.count - 1; i >= 0; --i) {
        if (stack.entries[i].lock == lock)
            return i;
    }
    return -1;
}

} // namespace

void lockRankWillWait(const void* lock, const LockRank& rank, bool recursive) noexcept
{
    const HeldStack& stack = tHeld;
    if (findHeld(stack, lock) >= 0) {
        if (recursive)
            return; // a re-entry waits for nothing
        lockRankFailed("takes \"%s\" (rank %d) again while holding it; it is not recursive", rank, nullptr);
    }
    // The innermost lock held: with every blocking take checked, the levels
    // rise along the stack but for locks got by try_lock, so look at them all.
    const LockRank* innermost = nullptr;
    for (int i = 0; i < stack.count; ++i) {
        const LockRank* held = stack.entries[i].rank;
        if (!innermost || held->level > innermost->level)
            innermost = held;
    }
    if (!innermost || rank.level > innermost->level)
        return;
    if (rank.level < innermost->level)
        lockRankFailed("takes \"%s\" (rank %d) while holding \"%s\" (rank %d)", rank, innermost);
    if (!(rank.siblings && innermost->siblings))
        lockRankFailed("takes \"%s\" (rank %d) while holding \"%s\" (rank %d) of the same rank, which has no siblings",
            rank, innermost);
}

void lockRankDidLock(const void* lock, const LockRank& rank) noexcept
{
    HeldStack& stack = tHeld;
    if (stack.count == kMaxHeldLocks) {
        char format[96];
        std::snprintf(format, sizeof format, "takes \"%%s\" (rank %%d) with %d ranked locks held already, the most a thread may hold",
            kMaxHeldLocks);
        lockRankFailed(format, rank, nullptr);
    }
    stack.entries[stack.count++] = HeldLock { lock, &rank };
}

void lockRankWillUnlock(const void* lock, const LockRank& rank) noexcept
{
    HeldStack& stack = tHeld;
    const int at = findHeld(stack, lock);
    if (at < 0)
        lockRankFailed("releases \"%s\" (rank %d), which it does not hold", rank, nullptr);
    for (int i = at + 1; i < stack.count; ++i)
        stack.entries[i - 1] = stack.entries[i];
    --stack.count;
}

void lockRankAssertHeld(const void* lock, const LockRank& rank) noexcept
{
    if (findHeld(tHeld, lock) < 0)
        lockRankFailed("needs \"%s\" (rank %d) held, and does not hold it", rank, nullptr);
}

int lockRanksHeld() noexcept { return tHeld.count; }

int currentThreadIDForChecks() noexcept
{
    thread_local int tid = static_cast<int>(::gettid());
    return tid;
}

void ownerThreadCheckFailed(const char* what, int owner) noexcept
{
    char threadName[32] = "?";
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
    std::fprintf(stderr, "\"%s\" is confined to thread %d and was used on thread %d (\"%s\")\n", what, owner,
        currentThreadIDForChecks(), threadName);
    std::fflush(stderr);
    std::abort();
}

void handedOwnerCheckFailed(const char* what, int owner, bool handingOver) noexcept
{
    char threadName[32] = "?";
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
    std::fprintf(stderr, "\"%s\" is owned by thread %d and was %s on thread %d (\"%s\") with no hand-over by its owner\n",
        what, owner, handingOver ? "handed over" : "used", currentThreadIDForChecks(), threadName);
    std::fflush(stderr);
    std::abort();
}

} // namespace fnd::detail
