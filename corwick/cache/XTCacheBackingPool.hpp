#pragma once
// The process-wide pool of large page backings that outlive their page: a
// backing freed by a RAM warehouse or a cache memory is kept, bytes as they
// are, and the next backing of about its size takes it before the heap is
// asked, so a steady run of renders writes into pages that are already
// backed instead of faulting in (and having the kernel zero) fresh ones.
// Only blocks of at least kMinimumBytes are kept (smaller ones come from the
// heap's own free lists); the pool holds at most its limit (setLimit, by
// default a quarter of a gigabyte) and is emptied by releaseAll (memory
// pressure). Blocks are malloc blocks throughout: what the pool does not
// keep is freed with std::free.
// Shared-memory regions of the 64-bit memories are kept the same way
// (allocateRegion, releaseRegion: only regions no entry shares pages with),
// zero-filled again when taken, as a fresh region is.
// Threads: any thread; one leaf mutex, held only to move a block in or out
// of fixed slots (nothing is allocated, freed or called under it).

#include "fnd/VirtualMemory.hpp"

#include <cstddef>

class XTCacheBackingPool {
public:
    static constexpr size_t kMinimumBytes = size_t(1) << 20;

    /// A kept block of at least `bytes` (and at most a quarter more), out of
    /// the pool; else a new malloc block. Null when the heap has no memory.
    static void* allocate(size_t bytes) noexcept;
    /// Gives back a malloc block (null is ignored): kept when it is large
    /// enough and the limit allows, else freed (outside the lock).
    static void release(void* bytes) noexcept;
    /// A kept region of exactly `bytes`, zero-filled; else fnd::vm::allocate.
    static fnd::vm::Region allocateRegion(size_t bytes) noexcept;
    /// Gives back a region that is the only holder of its pages (no entry
    /// made from it is open); kept as allocateRegion keeps blocks, else
    /// deallocated. The region becomes empty.
    static void releaseRegion(fnd::vm::Region& region) noexcept;
    /// The most the pool keeps, in bytes; 0 keeps nothing. Blocks over a
    /// lower limit are freed now.
    static void setLimit(size_t bytes) noexcept;
    /// Frees every kept block.
    static void releaseAll() noexcept;
    /// Bytes kept now.
    static size_t keptBytes() noexcept;
};
