#pragma once
// Virtual memory for the cache memories: zero-filled shared regions that can
// be kept in an entry while unmapped and mapped again. Regions are memfd
// files mapped MAP_SHARED; an entry is a duplicated descriptor of the region's
// file, which keeps the pages while nothing maps them. This small layer
// belongs in the foundation stand-in (fnd::vm) once that exists.
// Failures leave a null address or a -1 descriptor; nothing is reported.
// Ownership: a Region owns its mapping and its descriptor; an Entry owns its
// descriptor. Both are plain values that the caller frees explicitly.
// Threads: the functions are thread-safe; each value is confined to its owner.

#include <cstddef>

namespace xtcache::detail {

struct Region {
    void* address = nullptr;
    size_t size = 0;
    int fd = -1; // the file behind the mapping
};

struct Entry {
    int fd = -1;
    size_t size = 0;
};

/// The virtual-memory page size.
size_t pageSize();
/// A zero-filled, readable and writable shared region of `size` bytes.
Region allocate(size_t size);
/// An entry that keeps the region's pages while the region is unmapped.
Entry makeEntry(const Region& region);
/// Maps the entry shared, read and write; the region holds a descriptor of its own.
Region map(const Entry& entry);
/// Unmaps the region and closes its descriptor; the region becomes empty.
void deallocate(Region& region);
/// Closes the entry's descriptor; the entry becomes empty.
void deallocate(Entry& entry);

} // namespace xtcache::detail
