#pragma once
// fnd::vm: virtual memory for memories that map their data only while in use.
// A region is zero-filled, readable and writable shared memory: a memfd file
// mapped MAP_SHARED. An entry is a duplicated descriptor of a region's file;
// it keeps the pages while nothing maps them, and can be mapped again.
// Failures leave a null address or a -1 descriptor; nothing is reported.
// Ownership: a Region owns its mapping and its descriptor; an Entry owns its
// descriptor. Both are plain values that the caller frees with deallocate.
// Threads: the functions are thread-safe; each value is confined to its owner.

#include <cstddef>

namespace fnd::vm {

struct Region {
    void* address = nullptr; ///< null when empty
    size_t size = 0; ///< bytes mapped
    int fd = -1; ///< the file behind the mapping
};

struct Entry {
    int fd = -1; ///< -1 when empty
    size_t size = 0; ///< bytes the entry holds
};

/// The virtual-memory page size in bytes.
size_t pageSize();
/// A zero-filled, readable and writable shared region of `size` bytes; empty
/// when `size` is 0 or the memory cannot be had.
Region allocate(size_t size);
/// An entry that keeps the region's pages while the region is unmapped;
/// empty for an empty region.
Entry makeEntry(const Region& region);
/// Maps the entry shared, read and write; the region holds a descriptor of
/// its own, so the entry may be freed independently. Empty on failure.
Region map(const Entry& entry);
/// Unmaps the region and closes its descriptor; the region becomes empty.
void deallocate(Region& region);
/// Closes the entry's descriptor; the entry becomes empty.
void deallocate(Entry& entry);

} // namespace fnd::vm
