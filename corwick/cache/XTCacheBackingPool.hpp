#pragma once
// The process-wide pool of large page backings that outlive their page: a
// backing freed by a RAM warehouse or a cache memory is kept, bytes as they
// are, and the next backing of about its size takes it before the heap is
// asked, so a steady run of renders writes into pages that are already
// backed instead of faulting in (and having the kernel zero) fresh ones.
// Only blocks of at least kMinimumBytes are kept (smaller ones come from the
// heap's own free lists); the pool holds at most its limit (setLimit, by
// default a quarter of a gigabyte) and is emptied by releaseAll. Blocks are
// malloc blocks throughout: what the pool does not keep is freed with
// std::free.
// Shared-memory regions of the 64-bit memories are kept the same way
// (allocateRegion, releaseRegion: only regions no entry shares pages with),
// zero-filled again when taken, as a fresh region is.
// Budgets: every kept block is on the account of the warehouse whose memory
// gave it back (XTCacheBackingAccount): the warehouse counts its account's
// kept bytes in its bytes used and frees them first when its budget is
// exceeded (releaseKept). A block given back with no open account is freed,
// never kept: the pool keeps nothing that no budget counts. A block taken
// again leaves its account, whoever takes it.
// Threads: any thread; one leaf mutex, held only to move a block in or out
// of fixed slots (nothing is allocated, freed or called under it); an
// account's kept count is atomic, read without the lock.

#include "fnd/VirtualMemory.hpp"

#include <atomic>
#include <cstddef>
#include <memory>

struct XTCacheBackingPoolSlots;

/// The bytes the pool keeps for one warehouse.
class XTCacheBackingAccount {
public:
    size_t keptBytes() const noexcept { return kept_.load(std::memory_order_acquire); }
    bool isOpen() const noexcept { return open_.load(std::memory_order_acquire); }

private:
    friend class XTCacheBackingPool;
    friend struct XTCacheBackingPoolSlots;
    std::atomic<size_t> kept_ { 0 };
    std::atomic<bool> open_ { true };
};

using XTCacheBackingAccountRef = std::shared_ptr<XTCacheBackingAccount>;

class XTCacheBackingPool {
public:
    static constexpr size_t kMinimumBytes = size_t(1) << 20;

    /// A new open account (null when the heap has no memory for it).
    static XTCacheBackingAccountRef openAccount() noexcept;
    /// Frees what the account keeps; what is given back on it later is freed.
    static void closeAccount(const XTCacheBackingAccountRef& account) noexcept;

    /// A kept block of at least `bytes` (and at most a quarter more), out of
    /// the pool; else a new malloc block. Null when the heap has no memory.
    static void* allocate(size_t bytes) noexcept;
    /// Gives back a malloc block (null is ignored): kept on the account when
    /// it is large enough, the account is open and the limit allows, else
    /// freed (outside the lock).
    static void release(void* bytes, const XTCacheBackingAccountRef& account) noexcept;
    /// A kept region of exactly `bytes`, zero-filled; else fnd::vm::allocate.
    static fnd::vm::Region allocateRegion(size_t bytes) noexcept;
    /// Gives back a region that is the only holder of its pages (no entry
    /// made from it is open); kept as release keeps blocks, else
    /// deallocated. The region becomes empty.
    static void releaseRegion(fnd::vm::Region& region, const XTCacheBackingAccountRef& account) noexcept;
    /// Frees the account's kept blocks and regions, largest first, until at
    /// least `bytes` are freed or it keeps none; the bytes freed.
    static size_t releaseKept(const XTCacheBackingAccountRef& account, size_t bytes) noexcept;
    /// The most the pool keeps, in bytes; 0 keeps nothing. Blocks over a
    /// lower limit are freed now.
    static void setLimit(size_t bytes) noexcept;
    /// Frees every kept block.
    static void releaseAll() noexcept;
    /// Bytes kept now, on every account.
    static size_t keptBytes() noexcept;
};
