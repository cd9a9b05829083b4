// The run-time side of the thread checks: each thread's stack of held ranked
// locks, and the aborts of a broken lock order or a confined object used off
// its owner thread. The messages go to standard error, as an assertion's do,
// because the process ends at once. With FND_LOCK_RANK_EDGES set, the order
// is recorded instead of checked (fnd/LockRank.hpp).

#include "fnd/LockRank.hpp"
#include "fnd/OwnerThread.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

// The sanitizers' stack printer, where the program has one.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace fnd {

bool libraryThreadChecks() noexcept { return FND_THREAD_CHECKS != 0; }

} // namespace fnd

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

// The edge recorder: every distinct (held rank, taken rank) pair of a
// blocking take, appended as a line to the file FND_LOCK_RANK_EDGES names
// when it first appears in the process. Distinct pairs are found in a fixed
// table of hashes of the two rank addresses, claimed by compare-and-swap, so
// a take already seen costs one probe per held lock and never allocates or
// waits. A full table records nothing more and says so once.
class EdgeRecorder {
public:
    static EdgeRecorder* instance() noexcept
    {
        static EdgeRecorder* recorder = open();
        return recorder;
    }

    void record(const LockRank& held, const LockRank& taken) noexcept
    {
        const uint64_t key = hashOf(&held, &taken);
        size_t slot = key & (kSlots - 1);
        for (size_t probes = 0; probes < kMaxProbes; ++probes, slot = (slot + 1) & (kSlots - 1)) {
            uint64_t seen = slots_[slot].load(std::memory_order_relaxed);
            if (seen == key)
                return;
            if (seen == 0 && slots_[slot].compare_exchange_strong(seen, key, std::memory_order_relaxed)) {
                write(held, taken);
                return;
            }
            if (seen == key)
                return;
        }
        if (!full_.exchange(true, std::memory_order_relaxed))
            std::fputs("FND_LOCK_RANK_EDGES: the edge table is full; later edges are not recorded\n", stderr);
    }

private:
    static constexpr size_t kSlots = size_t { 1 } << 16;
    static constexpr size_t kMaxProbes = 64;

    explicit EdgeRecorder(int fd, bool stacks) noexcept
        : fd_(fd)
        , stacks_(stacks)
    {
    }

    static EdgeRecorder* open() noexcept
    {
        const char* path = std::getenv("FND_LOCK_RANK_EDGES");
        if (!path || !*path)
            return nullptr;
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "FND_LOCK_RANK_EDGES: cannot open %s; the lock order is checked\n", path);
            return nullptr;
        }
        const char* stacks = std::getenv("FND_LOCK_RANK_EDGES_STACKS");
        // Leaked on purpose: threads may take locks until the process ends.
        return new EdgeRecorder(fd, stacks && *stacks && *stacks != '0');
    }

    static uint64_t hashOf(const void* a, const void* b) noexcept
    {
        uint64_t h = reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15ull;
        h ^= reinterpret_cast<uintptr_t>(b) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return h ? h : 1; // 0 marks a free slot
    }

    // One line, one write: O_APPEND keeps the lines of parallel test processes whole.
    void write(const LockRank& held, const LockRank& taken) noexcept
    {
        char line[512];
        int n = std::snprintf(line, sizeof line, "%d\t%s\t%d\t%s\n", held.level, held.name, taken.level, taken.name);
        if (n < 0)
            return;
        if (n >= static_cast<int>(sizeof line)) {
            n = static_cast<int>(sizeof line) - 1;
            line[n - 1] = '\n';
        }
        (void)!::write(fd_, line, static_cast<size_t>(n));
        const bool broken = taken.level < held.level || (taken.level == held.level && !(taken.siblings && held.siblings));
        if (stacks_ && broken && __sanitizer_print_stack_trace) {
            std::fprintf(stderr, "FND_LOCK_RANK_EDGES: \"%s\" (rank %d) taken while holding \"%s\" (rank %d):\n", taken.name,
                taken.level, held.name, held.level);
            __sanitizer_print_stack_trace();
        }
    }

    std::atomic<uint64_t> slots_[kSlots] {};
    std::atomic<bool> full_ { false };
    int fd_;
    bool stacks_;
};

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
    if (EdgeRecorder* recorder = EdgeRecorder::instance()) {
        for (int i = 0; i < stack.count; ++i)
            recorder->record(*stack.entries[i].rank, rank);
        return;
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
