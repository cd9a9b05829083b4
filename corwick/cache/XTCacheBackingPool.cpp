// Large page backings and shared-memory regions kept between pages: fixed
// slots under one mutex, each on the account of the warehouse that gave it
// back.

#include "corwick/cache/XTCacheBackingPool.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <malloc.h>

namespace {

constexpr size_t kDefaultLimit = size_t(256) << 20;
// Blocks and regions have this many slots each, so slots can run out before the byte limit: 64
// blocks of 1 MiB fill the block slots at 64 MiB of the default 256, and the next block given back
// is freed.
constexpr size_t kSlots = 64;

// Empty when bytes is null. A filled slot has a non-null account, since canKeep demands one, so
// credit and debit use it without a check.
struct Kept {
    void* bytes = nullptr;
    size_t size = 0; // usable bytes
    XTCacheBackingAccountRef account;
};

struct KeptRegion {
    fnd::vm::Region region; // empty slots have no address
    XTCacheBackingAccountRef account;
};

struct BackingPool {
    std::mutex lock; // leaf: nothing else is taken, allocated or called under it
    std::array<Kept, kSlots> slots;
    std::array<KeptRegion, kSlots> regions;
    // Changed under the lock together with the slots, so it equals the sum of their sizes whenever
    // the lock is free.
    size_t bytes = 0; // blocks and regions
    size_t limit = kDefaultLimit;
};

BackingPool& pool()
{
    static auto* shared = new BackingPool(); // never freed: pages may go during exit
    return *shared;
}

// Everything taken out of the pool, to be freed (and the accounts let go)
// with no lock held.
struct Taken {
    // Indexed like the pool's slots, with region accounts placed after the block accounts, at
    // kSlots + i. No slot is refilled during the locked pass that empties it, so no index is
    // written twice. Unused block entries stay null, which std::free ignores.
    std::array<void*, kSlots> blocks {};
    std::array<fnd::vm::Region, kSlots> regions {};
    std::array<XTCacheBackingAccountRef, 2 * kSlots> accounts {};
    void free() noexcept
    {
        for (void* block : blocks)
            std::free(block);
        for (fnd::vm::Region& region : regions)
            fnd::vm::deallocate(region);
    }
};

} // namespace

// Pool operations that need the pool's private state.
struct XTCacheBackingPoolSlots {
    // Credit and debit run with the pool lock held, in the same step that fills or empties a slot.
    // Readers of keptBytes take no lock, so they can see the count just before or after such a
    // step.
    static void credit(const XTCacheBackingAccountRef& account, size_t bytes) noexcept
    {
        account->kept_.fetch_add(bytes, std::memory_order_acq_rel);
    }
    static void debit(const XTCacheBackingAccountRef& account, size_t bytes) noexcept
    {
        account->kept_.fetch_sub(bytes, std::memory_order_acq_rel);
    }
    static bool canKeep(const XTCacheBackingAccountRef& account) noexcept { return account && account->isOpen(); }

    // Takes block slot i out into `taken` (lock held).
    static void takeBlock(BackingPool& p, size_t i, Taken& taken) noexcept
    {
        Kept& slot = p.slots[i];
        p.bytes -= slot.size;
        debit(slot.account, slot.size);
        taken.blocks[i] = std::exchange(slot.bytes, nullptr);
        taken.accounts[i] = std::move(slot.account);
        slot.size = 0;
    }
    static void takeRegion(BackingPool& p, size_t i, Taken& taken) noexcept
    {
        KeptRegion& slot = p.regions[i];
        p.bytes -= slot.region.size;
        debit(slot.account, slot.region.size);
        taken.regions[i] = std::exchange(slot.region, fnd::vm::Region {});
        taken.accounts[kSlots + i] = std::move(slot.account);
    }
    // Frees the largest kept blocks and regions that `chosen` accepts until
    // `enough` says so (lock held); what goes is put in `taken`.
    template <typename Chosen, typename Enough>
    static size_t freeLargest(BackingPool& p, Taken& taken, Chosen chosen, Enough enough) noexcept
    {
        size_t freed = 0;
        // The test comes before each choice, so a target already met frees nothing, and the last
        // item taken may overshoot. With 8, 3 and 2 MiB kept and 9 MiB wanted, the 8 and then the
        // 3 go, and the result is 11 MiB.
        while (!enough(freed)) {
            // kSlots is one past the last index and stands for none found.
            size_t block = kSlots, region = kSlots;
            for (size_t i = 0; i < kSlots; ++i) {
                if (p.slots[i].bytes && chosen(p.slots[i].account)
                    && (block == kSlots || p.slots[i].size > p.slots[block].size))
                    block = i;
                if (p.regions[i].region.address && chosen(p.regions[i].account)
                    && (region == kSlots || p.regions[i].region.size > p.regions[region].region.size))
                    region = i;
            }
            // Nothing acceptable is left, so the loop ends with the target unmet.
            if (block == kSlots && region == kSlots)
                break;
            // On equal sizes the block goes first. The other branch can index slots[block] without
            // a check, because the case of neither kind being found has already left the loop.
            if (region != kSlots && (block == kSlots || p.regions[region].region.size > p.slots[block].size)) {
                freed += p.regions[region].region.size;
                takeRegion(p, region, taken);
            } else {
                freed += p.slots[block].size;
                takeBlock(p, block, taken);
            }
        }
        return freed;
    }
};

using Slots = XTCacheBackingPoolSlots;

XTCacheBackingAccountRef XTCacheBackingPool::openAccount() noexcept
{
    // An exception may not leave a noexcept function, so bad_alloc becomes a null account. The
    // other pool methods accept that: release and releaseRegion then free what they get,
    // closeAccount and releaseKept do nothing.
    try {
        return std::make_shared<XTCacheBackingAccount>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void XTCacheBackingPool::closeAccount(const XTCacheBackingAccountRef& account) noexcept
{
    if (!account)
        return;
    // Closed before the drain, so a release that checks the account from here on frees its block
    // instead of adding to what is being emptied.
    account->open_.store(false, std::memory_order_release);
    // Kept sizes cannot add up to the largest size_t, so this runs until the account has nothing
    // left to give.
    releaseKept(account, static_cast<size_t>(-1));
}

void* XTCacheBackingPool::allocate(size_t bytes) noexcept
{
    if (bytes >= kMinimumBytes) {
        XTCacheBackingAccountRef owner; // let go after the lock
        void* kept = nullptr;
        {
            BackingPool& p = pool();
            std::lock_guard guard(p.lock);
            Kept* best = nullptr;
            // Best fit with bounded waste: a request for 4 MiB accepts blocks from 4 to 5 MiB and,
            // offered 4.5 and 5, takes the 4.5. A block of 8 MiB is passed over, so a small page
            // does not tie up a big block.
            for (Kept& slot : p.slots)
                if (slot.bytes && slot.size >= bytes && slot.size - bytes <= bytes / 4
                    && (!best || slot.size < best->size))
                    best = &slot;
            if (best) {
                p.bytes -= best->size;
                Slots::debit(best->account, best->size);
                owner = std::move(best->account);
                kept = std::exchange(best->bytes, nullptr);
                best->size = 0;
            }
        }
        if (kept)
            return kept;
    }
    // Reached by small requests and when no kept block fits. A kept block still has its old bytes
    // and a new one is uninitialised, so the caller cannot rely on the contents either way.
    return std::malloc(bytes);
}

void XTCacheBackingPool::release(void* bytes, const XTCacheBackingAccountRef& account) noexcept
{
    if (!bytes)
        return;
    // The heap may reserve more than was asked for. This usable size is what the fit test in
    // allocate, the limit and the account all work with.
    const size_t size = malloc_usable_size(bytes);
    if (size >= kMinimumBytes && Slots::canKeep(account)) {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        // When the limit would be passed or no slot is empty, control falls out of this block,
        // which drops the lock before the block is freed below.
        if (p.bytes + size <= p.limit)
            for (Kept& slot : p.slots)
                if (!slot.bytes) {
                    slot.bytes = bytes;
                    slot.size = size;
                    slot.account = account;
                    p.bytes += size;
                    Slots::credit(account, size);
                    return;
                }
    }
    std::free(bytes);
}

fnd::vm::Region XTCacheBackingPool::allocateRegion(size_t bytes) noexcept
{
    if (bytes >= kMinimumBytes) {
        fnd::vm::Region kept;
        XTCacheBackingAccountRef owner; // let go after the lock
        {
            BackingPool& p = pool();
            std::lock_guard guard(p.lock);
            // Only an exact size will do, unlike the quarter of slack in allocate: a kept region
            // of 5 MiB does not serve a request for 4.
            for (KeptRegion& slot : p.regions)
                if (slot.region.address && slot.region.size == bytes) {
                    kept = std::exchange(slot.region, fnd::vm::Region {});
                    p.bytes -= kept.size;
                    Slots::debit(slot.account, kept.size);
                    owner = std::move(slot.account);
                    break;
                }
        }
        // Cleared after the lock is dropped, since writing megabytes under it would hold up other
        // threads using the pool. The region has already left its slot, so no one else can take
        // it.
        if (kept.address) {
            // Resident pages cleared in place: cheaper than faulting in fresh zeroed ones.
            std::memset(kept.address, 0, kept.size);
            return kept;
        }
    }
    return fnd::vm::allocate(bytes);
}

void XTCacheBackingPool::releaseRegion(fnd::vm::Region& region, const XTCacheBackingAccountRef& account) noexcept
{
    if (!region.address)
        return;
    if (region.size >= kMinimumBytes && Slots::canKeep(account)) {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        if (p.bytes + region.size <= p.limit)
            for (KeptRegion& slot : p.regions)
                if (!slot.region.address) {
                    p.bytes += region.size;
                    Slots::credit(account, region.size);
                    slot.account = account;
                    // The exchange empties the caller's region, so its owner cannot unmap pages
                    // that the pool now holds.
                    slot.region = std::exchange(region, fnd::vm::Region {});
                    return;
                }
    }
    fnd::vm::deallocate(region);
}

size_t XTCacheBackingPool::releaseKept(const XTCacheBackingAccountRef& account, size_t bytes) noexcept
{
    // The atomic count lets an account that keeps nothing return without taking the pool lock.
    if (!account || bytes == 0 || account->keptBytes() == 0)
        return 0;
    Taken freed;
    size_t count = 0;
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        count = Slots::freeLargest(
            p, freed, [&](const XTCacheBackingAccountRef& owner) { return owner == account; },
            [&](size_t sofar) { return sofar >= bytes; });
    }
    freed.free();
    return count;
}

void XTCacheBackingPool::setLimit(size_t bytes) noexcept
{
    Taken freed;
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        // Stored before trimming, because the stop test reads it. That test watches p.bytes, which
        // falls with each item taken, and ignores the running sum: with 120, 50 and 30 MiB kept, a
        // limit of 100 takes the 120 and stops at 80.
        p.limit = bytes;
        // Largest blocks and regions go first until the pool is within the new limit.
        Slots::freeLargest(
            p, freed, [](const XTCacheBackingAccountRef&) { return true; },
            [&](size_t) { return p.bytes <= p.limit; });
    }
    freed.free();
}

void XTCacheBackingPool::releaseAll() noexcept
{
    Taken freed;
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        // Empties every slot but leaves the limit and the accounts as they are, so later releases
        // fill the pool again; setLimit(0) is what stops it from keeping more.
        for (size_t i = 0; i < kSlots; ++i) {
            if (p.slots[i].bytes)
                Slots::takeBlock(p, i, freed);
            if (p.regions[i].region.address)
                Slots::takeRegion(p, i, freed);
        }
    }
    freed.free();
}

size_t XTCacheBackingPool::keptBytes() noexcept
{
    BackingPool& p = pool();
    std::lock_guard guard(p.lock);
    return p.bytes;
}
